// The 256-bit packet: four double-precision lanes, with the operations the
// vector kernels are written in (see vector_quotients.hpp).  Only the
// translation units compiled for AVX2 and FMA include it (the AVX2 and the
// AVX-512 kernel files); the packet and everything written over it have
// internal linkage, as in kernel_interface.hpp, so each of those files keeps
// its own copy compiled with its own instruction set.
//
// Every operation is one correctly rounded IEEE operation per lane, or a
// bit operation; the fused ones round once.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace itersolve::kernels {
namespace {

struct Packet256 {
    static constexpr int kLanes = 4;
    using Doubles = __m256d;
    // kLanes single-precision values, and twice as many (one product of
    // a row's elements by the vector's per lane).
    using Singles = __m128;
    using Products = __m256;
    // A lane mask: all bits set in a lane that is selected.
    using Mask = __m256d;

    static Doubles splat(double x) { return _mm256_set1_pd(x); }
    static Doubles zero() { return _mm256_setzero_pd(); }

    static Doubles load(const double* p) { return _mm256_loadu_pd(p); }
    static Doubles load_aligned(const double* p) { return _mm256_load_pd(p); }
    static void store(double* p, Doubles v) { _mm256_storeu_pd(p, v); }
    static void store_aligned(double* p, Doubles v) { _mm256_store_pd(p, v); }
    // The first m lanes (m may lie outside 0..kLanes); the others are 0 on
    // loading and left as they are on storing.
    static Mask first_lanes(int m) {
        alignas(32) static const std::int64_t bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
        return _mm256_loadu_pd(reinterpret_cast<const double*>(bits + 4 - std::clamp(m, 0, 4)));
    }
    static Doubles load_first(const double* p, int m) {
        return _mm256_maskload_pd(p, _mm256_castpd_si256(first_lanes(m)));
    }
    static void store_first(double* p, int m, Doubles v) {
        _mm256_maskstore_pd(p, _mm256_castpd_si256(first_lanes(m)), v);
    }

    static Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
    static Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    static Doubles div(Doubles a, Doubles b) { return _mm256_div_pd(a, b); }
    static Doubles fmadd(Doubles a, Doubles b, Doubles c) { return _mm256_fmadd_pd(a, b, c); }    // a b + c
    static Doubles fmsub(Doubles a, Doubles b, Doubles c) { return _mm256_fmsub_pd(a, b, c); }    // a b - c
    static Doubles fnmadd(Doubles a, Doubles b, Doubles c) { return _mm256_fnmadd_pd(a, b, c); }  // c - a b

    // |a|; the sign bit of a alone (+0 or -0); a with b's sign bit or-ed in.
    static Doubles magnitude(Doubles a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static Doubles sign_of(Doubles a) { return _mm256_and_pd(a, _mm256_set1_pd(-0.0)); }
    static Doubles or_sign(Doubles a, Doubles b) { return _mm256_or_pd(a, sign_of(b)); }

    // static_cast<double>(static_cast<float>(a)) in every lane.
    static Doubles rounded_to_single(Doubles a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
    static Doubles widen(Singles a) { return _mm256_cvtps_pd(a); }

    // a[t] v[t] for t = 0..2 kLanes - 1, rounded to single precision, and
    // the two halves of such products widened.
    static Products products(const float* a, const float* v) {
        return _mm256_mul_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(v));
    }
    static Doubles widen_low(Products p) { return _mm256_cvtps_pd(_mm256_castps256_ps128(p)); }
    static Doubles widen_high(Products p) { return _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)); }

    // The lanes that are not a number; whether a mask selects none; per
    // lane, t where the mask selects it and f elsewhere; the mask as bits
    // (bit t for lane t).
    static Mask not_a_number(Doubles a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static bool none(Mask m) { return _mm256_testz_pd(m, m) != 0; }
    static Doubles select(Mask m, Doubles t, Doubles f) { return _mm256_blendv_pd(f, t, m); }
    static unsigned bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
};

}  // namespace
}  // namespace itersolve::kernels
