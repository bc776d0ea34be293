// The quotients of stored entries (sparse_kernels.hpp), eight at a time:
// the vector's components gathered by column, the eight products rounded to
// single precision, widened and divided by their rows' diagonal elements.
#include <algorithm>

#include "methods/packet_512.hpp"
#include "methods/sparse_kernels.hpp"

namespace itersolve::kernels {

void entry_quotients_avx512(const EntryQuotients& e) {
    std::int64_t t = 0;
    for (; t + 8 <= e.count; t += 8) {
        const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e.columns + t));
        const __m256 components = _mm256_i32gather_ps(e.v, columns, 4);
        const __m256 products = _mm256_mul_ps(components, _mm256_loadu_ps(e.values + t));
        _mm512_storeu_pd(e.q + t, _mm512_div_pd(widen(products), widen(_mm256_loadu_ps(e.d + t))));
    }
    entry_quotients_scalar(e, t);
}

void row_chains_avx512(const RowChains& c) {
    const __m512i first = _mm512_set1_epi64(c.first), one = _mm512_set1_epi64(1);
    std::int64_t r = 0;
    for (; r + 8 <= c.rows; r += 8) {
        __m512i at = _mm512_sub_epi64(_mm512_loadu_si512(c.begins + r), first);
        const __m512i stop = _mm512_sub_epi64(_mm512_loadu_si512(c.begins + r + 1), first);
        alignas(64) std::int64_t counts[8];
        _mm512_store_si512(counts, _mm512_sub_epi64(stop, at));
        const std::int64_t longest = *std::max_element(counts, counts + 8);
        __m512d x = widen(_mm256_div_ps(_mm256_loadu_ps(c.B + r), _mm256_loadu_ps(c.d + r)));
        for (std::int64_t t = 0; t < longest; ++t) {
            const __mmask8 live = _mm512_cmplt_epi64_mask(at, stop);
            const __m512d q = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), live, at, c.q, 8);
            x = widen(narrow(_mm512_sub_pd(x, q)));
            at = _mm512_add_epi64(at, one);
        }
        _mm256_storeu_ps(c.out + r, narrow(x));
    }
    row_chains_scalar(c, r);
}

}  // namespace itersolve::kernels
