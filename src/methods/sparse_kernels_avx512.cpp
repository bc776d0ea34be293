// The Jacobi rows over stored entries (sparse_kernels.hpp), eight rows to a
// vector: each step gathers every lane's next entry (column and value in
// one 64-bit element) and the component of XOLD it multiplies.
#include <algorithm>

#include "methods/packet_512.hpp"
#include "methods/sparse_kernels.hpp"

namespace itersolve::kernels {

// The compiler's permutations, extractions and masked gathers start from a
// deliberately undefined vector, which its flow analysis reports as
// uninitialised wherever they are inlined (see packet_512.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void stored_rows_avx512(const StoredRows& s) {
    const __m512i one = _mm512_set1_epi64(1);
    // The low halves of eight 64-bit elements, then their high halves.
    const __m512i halves = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const auto* stored = reinterpret_cast<const long long*>(s.stored);
    std::int64_t r = 0;
    for (; r + 8 <= s.rows; r += 8) {
        __m512i at = _mm512_loadu_si512(s.begins + r);
        const __m512i stop = _mm512_loadu_si512(s.begins + r + 1);
        alignas(64) std::int64_t counts[8];
        _mm512_store_si512(counts, _mm512_sub_epi64(stop, at));
        const std::int64_t longest = *std::max_element(counts, counts + 8);
        const __m256 d = _mm256_loadu_ps(s.d + r);
        const __m512d wide_d = widen(d);
        __m512d x = widen(_mm256_div_ps(_mm256_loadu_ps(s.B + r), d));
        for (std::int64_t t = 0; t < longest; ++t) {
            const __mmask8 live = _mm512_cmplt_epi64_mask(at, stop);
            const __m512i entries = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), live, at, stored, 8);
            const __m512i split = _mm512_permutexvar_epi32(halves, entries);
            const __m256i columns = _mm512_castsi512_si256(split);
            const __m256 values = _mm256_castsi256_ps(_mm512_extracti64x4_epi64(split, 1));
            const __m256 components = _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), live, columns, s.v, 4);
            const __m512d q = _mm512_div_pd(widen(_mm256_mul_ps(components, values)), wide_d);
            x = widen(narrow(_mm512_mask_sub_pd(x, live, x, q)));
            at = _mm512_add_epi64(at, one);
        }
        _mm256_storeu_ps(s.out + r, narrow(x));
    }
    stored_rows_scalar(s, r);
}
#pragma GCC diagnostic pop

}  // namespace itersolve::kernels
