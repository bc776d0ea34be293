// The arithmetic of the vector kernels, written once over a packet P
// (packet_256.hpp, packet_512.hpp): the quotient by a row's diagonal element
// by either method (see QuotientMethod), the signed-divisor form the
// pipelined blocks use, the chain's step and the quotients of one row.  Only the kernel
// files compiled for a vector instruction set include it, after the packets
// they use; internal linkage, as in kernel_interface.hpp, so that each file
// instantiates it with its own instruction set.
#pragma once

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
template <class P>
inline typename P::Doubles reciprocal_quotient(typename P::Doubles p, typename P::Doubles d, typename P::Doubles r) {
    const auto q0 = P::mul(p, r);
    const auto e = P::fnmadd(q0, d, p);
    const auto q = P::fmadd(e, r, q0);
    return P::or_sign(q, q0);
}

// p / d, correctly rounded, in every lane: by the division, or by
// reciprocal_quotient with its lanes that are not a number (a p or d that
// is not finite, a zero d, or a quotient that is itself not a number) taken
// again by the division.
template <class P, QuotientMethod M>
inline typename P::Doubles quotient(typename P::Doubles p, typename P::Doubles d, typename P::Doubles r) {
    if constexpr (M == QuotientMethod::division) {
        return P::div(p, d);
    } else {
        const auto q = reciprocal_quotient<P>(p, d, r);
        const auto special = P::not_a_number(q);
        return P::none(special) ? q : P::select(special, P::div(p, d), q);
    }
}

template <class P>
inline typename P::Doubles reciprocal_of(typename P::Doubles d) {
    return P::div(P::splat(1.0), d);
}

// The pipelined blocks divide by a = |d| and put d's sign back in the
// chain's step: x - q = x - s q' with q' = p / a and s = ±1 with d's sign,
// one fused negated multiply-add whose product s q' is exact, so that it
// rounds once, as the subtraction does.  Divided by a positive a, the
// residual step written as
//   q0 = p r,  e' = q0 a - p (exact),  q' = q0 - e' r
// keeps the sign of a zero p without reciprocal_quotient's fix-up: e' is +0
// and q0 - (+0) is q0, the zero of p's sign; for a non-zero p, e' = -e and
// q' is reciprocal_quotient's value.  Not a number where p or a is not
// finite or a is zero, as there.  By the division, a is d and s is 1.
template <class P>
struct SignedDivisor {
    typename P::Doubles a, r, s;  // |d|, 1/|d| correctly rounded, ±1 with d's sign
};

template <class P, QuotientMethod M>
inline SignedDivisor<P> divisor_for(typename P::Doubles d) {
    const auto one = P::splat(1.0);
    if constexpr (M == QuotientMethod::division) return {d, one, one};
    const auto a = P::magnitude(d);
    return {a, reciprocal_of<P>(a), P::or_sign(one, d)};
}

// q' with x - s q' = x - p / d.
template <class P, QuotientMethod M>
inline typename P::Doubles quotient_by_magnitude(typename P::Doubles p, const SignedDivisor<P>& v) {
    if constexpr (M == QuotientMethod::division) return P::div(p, v.a);
    const auto q0 = P::mul(p, v.r);
    const auto e = P::fmsub(q0, v.a, p);
    return P::fnmadd(e, v.r, q0);
}

// The q' that leaves every value as it is, -0 included: x - s q' is
// x + (-0) when q' is the zero of s's sign.
template <class P>
inline typename P::Doubles no_correction(const SignedDivisor<P>& v) {
    return P::sign_of(v.s);
}

// One link of a row's chain in every lane: x - q, rounded to single
// precision and widened again; with a quotient q' of SignedDivisor, x - s q'.
template <class P>
inline typename P::Doubles corrected(typename P::Doubles x, typename P::Doubles q) {
    return P::rounded_to_single(P::sub(x, q));
}

template <class P, QuotientMethod M>
inline typename P::Doubles corrected_by_magnitude(typename P::Doubles x, typename P::Doubles q,
                                                  const SignedDivisor<P>& v) {
    if constexpr (M == QuotientMethod::division) return corrected<P>(x, q);
    return P::rounded_to_single(P::fnmadd(q, v.s, x));
}

// 2 P::kLanes quotients of one row: q[t] = (a[t] v[t]) / d, dd holding d
// and rr its reciprocal in every lane.
template <class P, QuotientMethod M>
inline void quotients_of_two_packets(const float* a, const float* v, typename P::Doubles dd,
                                     typename P::Doubles rr, double* q) {
    const auto p = P::products(a, v);
    P::store(q, quotient<P, M>(P::widen_low(p), dd, rr));
    P::store(q + P::kLanes, quotient<P, M>(P::widen_high(p), dd, rr));
}

// The quotients of one row (see RowQuotients): two packets at a time, the
// last few by the scalar division.
template <class P, QuotientMethod M>
void row_quotients(const RowQuotients& r) {
    const auto dd = P::splat(static_cast<double>(r.d));
    const auto rr = reciprocal_of<P>(dd);
    std::int64_t t = 0;
    for (; t + 2 * P::kLanes <= r.count; t += 2 * P::kLanes)
        quotients_of_two_packets<P, M>(r.a + t, r.v + t, dd, rr, r.q + t);
    for (; t < r.count; ++t) r.q[t] = static_cast<double>(r.a[t] * r.v[t]) / static_cast<double>(r.d);
}

}  // namespace
}  // namespace itersolve::kernels
