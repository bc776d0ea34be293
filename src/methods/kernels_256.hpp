// The 256-bit quotients and the chain kernel shared by the AVX2 and AVX-512
// kernel files.  Only those two files include it, each compiling its own
// copy with its own instruction set (internal linkage, as in
// kernel_interface.hpp); both compile with FMA.
#pragma once

#include <immintrin.h>

#include <cassert>
#include <cstdint>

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

// static_cast<double>(static_cast<float>(y)) where that is zero or a normal
// single, by rounding y's encoding to the 24 significant bits of a single:
// adding 2^28 - 1 and the lowest bit kept, then clearing the 29 bits below
// it, rounds the significand to nearest with ties to even, and a carry out
// of the significand raises the exponent, as the rounding does.  Where the
// result is zero or at least 2^-126 and below 2^128 in magnitude, it is the
// conversions' value: a y just below 2^-126 that gives 2^-126 lies within
// 2^-151 of it, where the single's own spacing, 2^-149, rounds it there
// too.  Elsewhere (singles below 2^-126 keep fewer bits, values that round
// to 2^128 or beyond become infinite, and values that are not finite) it is
// not, and chain_by_bits checks for those.  Four integer operations deep,
// about half the latency of the two conversions.
inline __m128d rounded_by_bits(__m128d y) {
    const __m128i bits = _mm_castpd_si128(y);
    const __m128i lowest_kept = _mm_and_si128(_mm_srli_epi64(bits, 29), _mm_set1_epi64x(1));
    const __m128i rounded = _mm_add_epi64(_mm_add_epi64(bits, _mm_set1_epi64x(0x0FFFFFFF)), lowest_kept);
    return _mm_castsi128_pd(_mm_and_si128(rounded, _mm_set1_epi64x(~std::int64_t{0x1FFFFFFF})));
}

// Whether each of the values v[0..count) is zero or at least 2^-126 and
// below 2^128 in magnitude: where rounded_by_bits gives the conversions'
// value.  Not a number and the infinities are outside.  count is a multiple
// of 4.
inline bool zero_or_normal_singles(const double* v, std::int64_t count) {
    assert(count % 4 == 0);
    constexpr std::int64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    constexpr std::int64_t kLeast = std::int64_t{1023 - 126} << 52;  // 2^-126
    constexpr std::int64_t kBeyond = std::int64_t{1023 + 128} << 52;  // 2^128
    __m256i outside = _mm256_setzero_si256();
    for (std::int64_t t = 0; t < count; t += 4) {
        const __m256i m = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + t)),
                                           _mm256_set1_epi64x(kMagnitude));
        const __m256i too_large = _mm256_cmpgt_epi64(m, _mm256_set1_epi64x(kBeyond - 1));
        const __m256i too_small = _mm256_andnot_si256(_mm256_cmpeq_epi64(m, _mm256_setzero_si256()),
                                                      _mm256_cmpgt_epi64(_mm256_set1_epi64x(kLeast), m));
        outside = _mm256_or_si256(outside, _mm256_or_si256(too_large, too_small));
    }
    return _mm256_testz_si256(outside, outside) != 0;
}

// corrected_chain for at most kChainPiece links, each link rounded by
// rounded_by_bits; the values it passes through are kept and checked, and
// if one is outside the range where that rounding is exact, the links are
// taken again by the conversions.  The chain of a row waits on each link's
// rounding in turn, so its latency, not its work, sets the chain's speed.
constexpr std::int64_t kChainPiece = 32;
inline double chain_by_bits(double x, const double* q, std::int64_t count) {
    assert(0 <= count && count <= kChainPiece);
    alignas(32) double passed[kChainPiece];
    __m128d v = _mm_set_sd(x);
    for (std::int64_t t = 0; t < count; ++t) {
        v = rounded_by_bits(_mm_sub_sd(v, _mm_load_sd(q + t)));
        _mm_store_sd(passed + t, v);
    }
    // Zeros up to the next whole vector, which the check lets through.
    std::int64_t checked = count;
    for (; checked % 4 != 0; ++checked) passed[checked] = 0.0;
    return zero_or_normal_singles(passed, checked) ? _mm_cvtsd_f64(v) : corrected_chain(x, q, count);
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
    for (; t + kChainPiece <= c.count; t += kChainPiece) {
        if (done + kChainPiece <= next.count) {
            for (int k = 0; k < kChainPiece; k += 8)
                quotients8<M>(next.a + done + k, next.v + done + k, dd, rr, next.q + done + k);
            done += kChainPiece;
        }
        x = chain_by_bits(x, c.q + t, kChainPiece);
    }
    x = chain_by_bits(x, c.q + t, c.count - t);
    quotients_256<M>(
        {.a = next.a + done, .v = next.v + done, .d = next.d, .count = next.count - done, .q = next.q + done});
    return x;
}

}  // namespace
}  // namespace itersolve::kernels
