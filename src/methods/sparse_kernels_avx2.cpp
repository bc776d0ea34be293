// The Jacobi rows over stored entries (sparse_kernels.hpp), four rows to a
// vector: each step gathers every lane's next entry (column and value in
// one 64-bit element) and the component of XOLD it multiplies.
#include <immintrin.h>

#include <algorithm>

#include "methods/sparse_kernels.hpp"

namespace itersolve::kernels {

void stored_rows_avx2(const StoredRows& s) {
    const __m256i one = _mm256_set1_epi64x(1);
    // The low halves of four 64-bit elements, then their high halves.
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const auto* stored = reinterpret_cast<const long long*>(s.stored);
    std::int64_t r = 0;
    for (; r + 4 <= s.rows; r += 4) {
        __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.begins + r));
        const __m256i stop = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.begins + r + 1));
        alignas(32) std::int64_t counts[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), _mm256_sub_epi64(stop, at));
        const std::int64_t longest = *std::max_element(counts, counts + 4);
        const __m128 d = _mm_loadu_ps(s.d + r);
        const __m256d wide_d = _mm256_cvtps_pd(d);
        __m256d x = _mm256_cvtps_pd(_mm_div_ps(_mm_loadu_ps(s.B + r), d));
        for (std::int64_t t = 0; t < longest; ++t) {
            const __m256i live = _mm256_cmpgt_epi64(stop, at);
            const __m256i entries = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), stored, at, live, 8);
            const __m256i split = _mm256_permutevar8x32_epi32(entries, halves);
            const __m128i columns = _mm256_castsi256_si128(split);
            const __m128 values = _mm_castsi128_ps(_mm256_extracti128_si256(split, 1));
            const __m128 live_lanes = _mm_castsi128_ps(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(live, halves)));
            const __m128 components = _mm_mask_i32gather_ps(_mm_setzero_ps(), s.v, columns, live_lanes, 4);
            const __m256d q = _mm256_div_pd(_mm256_cvtps_pd(_mm_mul_ps(components, values)), wide_d);
            const __m256d next = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(x, q)));
            x = _mm256_blendv_pd(x, next, _mm256_castsi256_pd(live));
            at = _mm256_add_epi64(at, one);
        }
        _mm_storeu_ps(s.out + r, _mm256_cvtpd_ps(x));
    }
    stored_rows_scalar(s, r);
}

}  // namespace itersolve::kernels
