// The quotients of stored entries (sparse_kernels.hpp), eight at a time:
// the vector's components gathered by column, the eight products rounded to
// single precision, widened and divided by their rows' diagonal elements,
// four to a vector.
#include <immintrin.h>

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

}  // namespace itersolve::kernels
