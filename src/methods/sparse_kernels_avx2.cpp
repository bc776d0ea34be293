// The quotients of stored entries (sparse_kernels.hpp), eight at a time:
// the vector's components gathered by column, the eight products rounded to
// single precision, widened and divided by their rows' diagonal elements,
// four to a vector.
#include <immintrin.h>

#include <algorithm>

#include "methods/sparse_kernels.hpp"

namespace itersolve::kernels {

void entry_quotients_avx2(const EntryQuotients& e) {
    std::int64_t t = 0;
    for (; t + 8 <= e.count; t += 8) {
        const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e.columns + t));
        const __m256 components = _mm256_i32gather_ps(e.v, columns, 4);
        const __m256 products = _mm256_mul_ps(components, _mm256_loadu_ps(e.values + t));
        const __m256 d = _mm256_loadu_ps(e.d + t);
        _mm256_storeu_pd(e.q + t, _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(products)),
                                                _mm256_cvtps_pd(_mm256_castps256_ps128(d))));
        _mm256_storeu_pd(e.q + t + 4, _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(products, 1)),
                                                    _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1))));
    }
    entry_quotients_scalar(e, t);
}

void row_chains_avx2(const RowChains& c) {
    const __m256i first = _mm256_set1_epi64x(c.first), one = _mm256_set1_epi64x(1);
    std::int64_t r = 0;
    for (; r + 4 <= c.rows; r += 4) {
        __m256i at = _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.begins + r)), first);
        const __m256i stop =
            _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.begins + r + 1)), first);
        alignas(32) std::int64_t counts[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), _mm256_sub_epi64(stop, at));
        const std::int64_t longest = std::max(std::max(counts[0], counts[1]), std::max(counts[2], counts[3]));
        __m256d x = _mm256_cvtps_pd(_mm_div_ps(_mm_loadu_ps(c.B + r), _mm_loadu_ps(c.d + r)));
        for (std::int64_t t = 0; t < longest; ++t) {
            const __m256d live = _mm256_castsi256_pd(_mm256_cmpgt_epi64(stop, at));
            const __m256d q = _mm256_mask_i64gather_pd(_mm256_setzero_pd(), c.q, at, live, 8);
            x = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(x, q)));
            at = _mm256_add_epi64(at, one);
        }
        _mm_storeu_ps(c.out + r, _mm256_cvtpd_ps(x));
    }
    row_chains_scalar(c, r);
}

}  // namespace itersolve::kernels
