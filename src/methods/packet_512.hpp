// The 512-bit packet: eight double-precision lanes, with the same
// operations as the 256-bit packet (packet_256.hpp), which the vector
// kernels are written in.  Only the translation unit compiled for AVX-512
// (F, VL, DQ) includes it; internal linkage, as there, so that nothing
// compiled for AVX-512 can be taken by the linker for another file.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace itersolve::kernels {
namespace {

// The compiler's conversions between 8 singles and 8 doubles, and its cast
// to the low half, start from a deliberately undefined vector, which its
// flow analysis reports as uninitialised wherever they are inlined.  These
// three are the only callers of them, and the only code that silences that
// report (but for the AVX-512 kernels' own transposition).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
inline __m512d widen(__m256 v) { return _mm512_cvtps_pd(v); }
inline __m256 narrow(__m512d v) { return _mm512_cvtpd_ps(v); }
inline __m256 low_half(__m512 v) { return _mm512_castps512_ps256(v); }
#pragma GCC diagnostic pop

struct Packet512 {
    static constexpr int kLanes = 8;
    using Doubles = __m512d;
    using Singles = __m256;
    using Products = __m512;
    // A lane mask: bit t selects lane t.
    using Mask = __mmask8;

    static Doubles splat(double x) { return _mm512_set1_pd(x); }
    static Doubles zero() { return _mm512_setzero_pd(); }

    static Doubles load(const double* p) { return _mm512_loadu_pd(p); }
    static Doubles load_aligned(const double* p) { return _mm512_load_pd(p); }
    static void store(double* p, Doubles v) { _mm512_storeu_pd(p, v); }
    static void store_aligned(double* p, Doubles v) { _mm512_store_pd(p, v); }
    // The first m lanes, 0 <= m <= kLanes; the others are 0 on loading and
    // left as they are on storing.
    static Mask first_lanes(int m) { return static_cast<Mask>((1u << m) - 1u); }
    static Doubles load_first(const double* p, int m) { return _mm512_maskz_loadu_pd(first_lanes(m), p); }
    static void store_first(double* p, int m, Doubles v) { _mm512_mask_storeu_pd(p, first_lanes(m), v); }

    static Doubles add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static Doubles sub(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    static Doubles div(Doubles a, Doubles b) { return _mm512_div_pd(a, b); }
    static Doubles fmadd(Doubles a, Doubles b, Doubles c) { return _mm512_fmadd_pd(a, b, c); }    // a b + c
    static Doubles fmsub(Doubles a, Doubles b, Doubles c) { return _mm512_fmsub_pd(a, b, c); }    // a b - c
    static Doubles fnmadd(Doubles a, Doubles b, Doubles c) { return _mm512_fnmadd_pd(a, b, c); }  // c - a b

    // |a|; the sign bit of a alone; a with b's sign bit or-ed in, in one
    // three-way logic operation.
    static Doubles magnitude(Doubles a) { return _mm512_abs_pd(a); }
    static Doubles sign_of(Doubles a) {
        return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(kSign)));
    }
    static Doubles or_sign(Doubles a, Doubles b) {
        constexpr int kFirstOrSecondAndThird = 0xF8;  // a | (b & c)
        return _mm512_castsi512_pd(_mm512_ternarylogic_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b),
                                                             _mm512_set1_epi64(kSign), kFirstOrSecondAndThird));
    }

    static Doubles rounded_to_single(Doubles a) { return widen(narrow(a)); }
    static Doubles widen(Singles a) { return itersolve::kernels::widen(a); }

    static Products products(const float* a, const float* v) {
        return _mm512_mul_ps(_mm512_loadu_ps(a), _mm512_loadu_ps(v));
    }
    static Doubles widen_low(Products p) { return widen(low_half(p)); }
    static Doubles widen_high(Products p) { return widen(_mm512_extractf32x8_ps(p, 1)); }

    static Mask not_a_number(Doubles a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
    static bool none(Mask m) { return m == 0; }
    static Doubles select(Mask m, Doubles t, Doubles f) { return _mm512_mask_mov_pd(f, m, t); }
    static unsigned bits(Mask m) { return m; }

private:
    static constexpr std::int64_t kSign = std::int64_t{1} << 63;
};

}  // namespace
}  // namespace itersolve::kernels
