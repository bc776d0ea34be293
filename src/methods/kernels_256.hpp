// The chain kernel shared by the AVX2 and AVX-512 kernel files, with the
// next row's quotients in 256-bit packets on both.  Only those two files
// include it, each compiling its own copy with its own instruction set
// (internal linkage, as in kernel_interface.hpp); both compile with FMA.
#pragma once

#include <immintrin.h>

#include <cassert>
#include <cstdint>

#include "methods/kernel_interface.hpp"
#include "methods/packet_256.hpp"
#include "methods/vector_quotients.hpp"

namespace itersolve::kernels {
namespace {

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
    using P = Packet256;
    const P::Doubles dd = P::splat(static_cast<double>(next.d));
    const P::Doubles rr = reciprocal_of<P>(dd);
    double x = c.x;
    std::int64_t done = 0;
    std::int64_t t = 0;
    for (; t + kChainPiece <= c.count; t += kChainPiece) {
        if (done + kChainPiece <= next.count) {
            for (int k = 0; k < kChainPiece; k += 2 * P::kLanes)
                quotients_of_two_packets<P, M>(next.a + done + k, next.v + done + k, dd, rr, next.q + done + k);
            done += kChainPiece;
        }
        x = chain_by_bits(x, c.q + t, kChainPiece);
    }
    x = chain_by_bits(x, c.q + t, c.count - t);
    row_quotients<P, M>(
        {.a = next.a + done, .v = next.v + done, .d = next.d, .count = next.count - done, .q = next.q + done});
    return x;
}

// The kernels of a vector path: its row sweep by each quotient method, one
// row's quotients in its packet P, and the chain kernel above.
template <class P, RowSweepFn SweepByDivision, RowSweepFn SweepByReciprocal>
const KernelSet& vector_kernel_set(QuotientMethod method) {
    using enum QuotientMethod;
    static constexpr KernelSet kDivision{SweepByDivision, row_quotients<P, division>, chain_ahead_256<division>};
    static constexpr KernelSet kReciprocal{SweepByReciprocal, row_quotients<P, reciprocal>,
                                           chain_ahead_256<reciprocal>};
    return method == division ? kDivision : kReciprocal;
}

}  // namespace
}  // namespace itersolve::kernels
