// The 256-bit quotients and the chain kernel shared by the AVX2 and AVX-512
// kernel files.  Only those two files include it, each compiling its own
// copy with its own instruction set (internal linkage, as in
// kernel_interface.hpp); both compile with FMA.
#pragma once

#include <immintrin.h>

#include "methods/kernel_interface.hpp"

namespace itersolve::kernels {
namespace {

// p / d, correctly rounded, for finite p and finite non-zero d of 24
// significant bits (single-precision values widened), from r = 1/d
// correctly rounded:
//   q0 = p r (rounded),  e = p - q0 d (exact),  q = q0 + e r (rounded once).
// q0 is within 2^-52 |p/d| of p/d, so e, a multiple of ulp(q0) ulp(d) below
// 2^-51 |p| in magnitude, has at most 27 significant bits: the fused
// multiply-add forms it exactly.  q0 + e r differs from p/d by
// e (r - 1/d), below 2^-103 |p/d|; p/d is never a midpoint between two
// doubles (a 54-bit odd significand times d's 24 bits is no 24-bit p) and
// is at least 2^-78 |p/d| away from each, so rounding q0 + e r gives the
// rounding of p/d.  Every intermediate stays in the normal double range.
// For p = ±0, q0 is the zero of the quotient's sign but q is +0 (e is +0
// and +0 + -0 is +0); q | (q0 & sign) restores it, and leaves a non-zero q,
// which has q0's sign, as it is.  Where p or d is not finite or d is zero,
// e and so q are not a number.
inline __m256d reciprocal_quotient(__m256d p, __m256d d, __m256d r) {
    const __m256d q0 = _mm256_mul_pd(p, r);
    const __m256d e = _mm256_fnmadd_pd(q0, d, p);
    const __m256d q = _mm256_fmadd_pd(e, r, q0);
    return _mm256_or_pd(q, _mm256_and_pd(q0, _mm256_set1_pd(-0.0)));
}

// p / d, correctly rounded, in every lane: by the division, or by
// reciprocal_quotient with its lanes that are not a number (a p or d that
// is not finite, a zero d, or a quotient that is itself not a number) taken
// again by the division.
template <QuotientMethod M>
inline __m256d quotient(__m256d p, __m256d d, __m256d r) {
    if constexpr (M == QuotientMethod::division) {
        return _mm256_div_pd(p, d);
    } else {
        const __m256d q = reciprocal_quotient(p, d, r);
        const __m256d special = _mm256_cmp_pd(q, q, _CMP_UNORD_Q);
        return _mm256_testz_pd(special, special) ? q : _mm256_blendv_pd(q, _mm256_div_pd(p, d), special);
    }
}

inline __m256d reciprocal_of(__m256d d) { return _mm256_div_pd(_mm256_set1_pd(1.0), d); }

// The pipelined Jacobi blocks divide by a = |d| and put d's sign back in
// the chain's step: x - q = x - s q' with q' = p / a and s = ±1 with d's
// sign, one fused negated multiply-add whose product s q' is exact, so that
// it rounds once, as the subtraction does.  Divided by a positive a, the
// residual step written as
//   q0 = p r,  e' = q0 a - p (exact),  q' = q0 - e' r
// keeps the sign of a zero p without reciprocal_quotient's fix-up: e' is +0
// and q0 - (+0) is q0, the zero of p's sign; for a non-zero p, e' = -e and
// q' is reciprocal_quotient's value.  Not a number where p or a is not
// finite or a is zero, as there.  By the division, a is d and s is 1.
struct SignedDivisor256 {
    __m256d a, r, s;  // |d|, 1/|d| correctly rounded, ±1 with d's sign
};

template <QuotientMethod M>
inline SignedDivisor256 divisor_for(__m256d d) {
    const __m256d one = _mm256_set1_pd(1.0);
    if constexpr (M == QuotientMethod::division) return {d, one, one};
    const __m256d a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
    return {a, reciprocal_of(a), _mm256_or_pd(one, _mm256_and_pd(d, _mm256_set1_pd(-0.0)))};
}

// q' with x - s q' = x - p / d.
template <QuotientMethod M>
inline __m256d quotient_by_magnitude(__m256d p, const SignedDivisor256& v) {
    if constexpr (M == QuotientMethod::division) return _mm256_div_pd(p, v.a);
    const __m256d q0 = _mm256_mul_pd(p, v.r);
    const __m256d e = _mm256_fmsub_pd(q0, v.a, p);
    return _mm256_fnmadd_pd(e, v.r, q0);
}

// The q' that leaves every value as it is, -0 included: x - s q' is
// x + (-0) when q' is the zero of s's sign.
inline __m256d no_correction(const SignedDivisor256& v) { return _mm256_and_pd(v.s, _mm256_set1_pd(-0.0)); }

// Eight quotients of one row: q[t] = (a[t] v[t]) / d, dd holding d and rr
// its reciprocal in every lane.
template <QuotientMethod M>
inline void quotients8(const float* a, const float* v, __m256d dd, __m256d rr, double* q) {
    const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(v));
    _mm256_storeu_pd(q, quotient<M>(_mm256_cvtps_pd(_mm256_castps256_ps128(p)), dd, rr));
    _mm256_storeu_pd(q + 4, quotient<M>(_mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)), dd, rr));
}

// The quotients of one row (see RowQuotients) in 256-bit vectors.
template <QuotientMethod M>
void quotients_256(const RowQuotients& r) {
    const __m256d dd = _mm256_set1_pd(static_cast<double>(r.d));
    const __m256d rr = reciprocal_of(dd);
    std::int64_t t = 0;
    for (; t + 8 <= r.count; t += 8) quotients8<M>(r.a + t, r.v + t, dd, rr, r.q + t);
    for (; t < r.count; ++t) r.q[t] = static_cast<double>(r.a[t] * r.v[t]) / static_cast<double>(r.d);
}

// chain_ahead (see RowChain): every 32 links of the chain, 32 of the next
// row's quotients, which do not wait on the chain and so fill the cycles in
// which each link waits on the last.  In 256-bit vectors on either path:
// 512-bit operations would take the ports the chain's scalar conversions
// wait for.  The side sweep is left whole to the caller: taken alongside the
// chain, its tiles slowed the chain by more than they cost on their own.
template <QuotientMethod M>
double chain_ahead_256(const RowChain& c) {
    assert(row_chain_well_formed(c));
    const RowQuotients& next = c.next_row;
    const __m256d dd = _mm256_set1_pd(static_cast<double>(next.d));
    const __m256d rr = reciprocal_of(dd);
    double x = c.x;
    std::int64_t done = 0;
    std::int64_t t = 0;
    for (; t + 32 <= c.count; t += 32) {
        if (done + 32 <= next.count) {
            for (int k = 0; k < 32; k += 8)
                quotients8<M>(next.a + done + k, next.v + done + k, dd, rr, next.q + done + k);
            done += 32;
        }
        x = corrected_chain(x, c.q + t, 32);
    }
    x = corrected_chain(x, c.q + t, c.count - t);
    quotients_256<M>(
        {.a = next.a + done, .v = next.v + done, .d = next.d, .count = next.count - done, .q = next.q + done});
    return x;
}

}  // namespace
}  // namespace itersolve::kernels
