// The quotients of stored entries (sparse_kernels.hpp), eight at a time:
// the vector's components gathered by column, the eight products rounded to
// single precision, widened and divided by their rows' diagonal elements.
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

}  // namespace itersolve::kernels
