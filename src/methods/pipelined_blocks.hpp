// The software-pipelined blocks of a band of rows, and the check of a block
// taken by the reciprocal, written over a packet P (see
// vector_quotients.hpp); a kernel file gives them its own tiles (the AVX2
// kernels 8 x 8, the AVX-512 kernels 8 x 16).  Internal linkage, as in
// kernel_interface.hpp.
#pragma once

#include <cassert>
#include <cstdint>

#include "methods/kernel_interface.hpp"
#include "methods/vector_quotients.hpp"

namespace itersolve::kernels {
namespace {

// The values of a group of 8 rows, one lane per row, in 8 / P::kLanes
// packets.
template <class P>
struct Rows8 {
    typename P::Doubles part[8 / P::kLanes];
};

// Bit t set where lane t of the 8 is not a number.
template <class P>
inline std::uint8_t lanes_not_a_number(const Rows8<P>& x) {
    unsigned bits = 0;
    for (int k = 0; k < 8 / P::kLanes; ++k) bits |= P::bits(P::not_a_number(x.part[k])) << (k * P::kLanes);
    return static_cast<std::uint8_t>(bits);
}

// After a block of columns taken by the reciprocal (the quotients q' of
// SignedDivisor) for one group of rows: a quotient whose p or d is not
// finite, or whose d is zero, is not a number, and so is every value of its
// row's chain after it.  A value that was not a number before the block
// (bits was_not_a_number) is kept as it was, as x - q keeps it, where the
// fused step would give q' when both are not numbers; a row whose value was
// a number before the block and is none after it takes the block again by
// the division, from its value before the block: by_division(x) gives the
// group's values x advanced over the block's columns by the division.  before
// holds the values before the block (aligned to the packet; kept in memory,
// since it is read only in those two rare cases).  Returns the lanes that
// are not a number after the block.
template <class P, class ByDivision>
inline std::uint8_t checked_block(Rows8<P>& x, const double (&before)[8], std::uint8_t was_not_a_number,
                                  ByDivision&& by_division) {
    constexpr int kParts = 8 / P::kLanes;
    if (was_not_a_number != 0)
        for (int k = 0; k < kParts; ++k) {
            const auto was = P::load_aligned(before + k * P::kLanes);
            x.part[k] = P::select(P::not_a_number(was), was, x.part[k]);
        }
    std::uint8_t now = lanes_not_a_number(x);
    if ((now & ~was_not_a_number) != 0) {
        for (int k = 0; k < kParts; ++k) x.part[k] = P::load_aligned(before + k * P::kLanes);
        x = by_division(x);
        now = lanes_not_a_number(x);
    }
    return now;
}

// The blocks of W columns [c0, c1) of a band of G groups of 8 rows,
// advancing the groups' values x (divisor: each group's SignedDivisor, one
// per packet of its 8 lanes).
//
// block_quotients(c, u, out) stores the quotients q' of group u's tile of
// the block at column c, column by column (out + 8t holds column t's 8
// lanes; out is aligned to 64 bytes), the lane of a row meeting its own
// diagonal column holding no_correction.  by_division(c, u, y) gives group
// u's values y advanced over the block at column c by the division.
//
// Software-pipelined: while group u's quotients of the next block are
// formed, the G chains take their steps for the current block's columns
// u W/G to (u + 1) W/G - 1.  A chain's step (subtract, round, widen) has a
// long latency; spread between independent quotient work, the steps never
// hold the processor up, where a block's steps taken all together would.
// By the reciprocal, each group's block is checked by checked_block.
template <class P, int G, int W, QuotientMethod M, class BlockQuotients, class ByDivision>
    requires(W % G == 0)
inline void pipelined_blocks(std::int64_t c0, std::int64_t c1, const SignedDivisor<P> (&divisor)[G][8 / P::kLanes],
                             Rows8<P> (&x)[G], BlockQuotients&& block_quotients, ByDivision&& by_division) {
    constexpr int kParts = 8 / P::kLanes;
    assert(c0 % W == 0 && c1 % W == 0);
    // Group u's tile quotients of the block at column c go to q[b][u], b
    // alternating from block to block.
    alignas(64) double q[2][G][8 * W];
    // Column t of the current block for every chain: x - s q'.
    const auto step = [&](const double* block, int t) {
        for (int w = 0; w < G; ++w)
            for (int k = 0; k < kParts; ++k)
                x[w].part[k] = corrected_by_magnitude<P, M>(
                    x[w].part[k], P::load_aligned(block + w * 8 * W + 8 * t + k * P::kLanes), divisor[w][k]);
    };
    // By the reciprocal: each group's values before the current block, and
    // the lanes that were not a number then.
    alignas(64) double before[G][8];
    std::uint8_t not_a_number[G] = {};
    if (c0 < c1)
        for (int u = 0; u < G; ++u) block_quotients(c0, u, q[0][u]);
    int b = 0;
    for (std::int64_t c = c0; c < c1; c += W) {
        if constexpr (M == QuotientMethod::reciprocal)
            for (int u = 0; u < G; ++u)
                for (int k = 0; k < kParts; ++k) P::store_aligned(before[u] + k * P::kLanes, x[u].part[k]);
        const bool more = c + W < c1;
        for (int u = 0; u < G; ++u) {
            if (more) block_quotients(c + W, u, q[b ^ 1][u]);
            for (int k = 0; k < W / G; ++k) step(q[b][0], u * (W / G) + k);
        }
        if constexpr (M == QuotientMethod::reciprocal)
            for (int u = 0; u < G; ++u)
                not_a_number[u] = checked_block<P>(x[u], before[u], not_a_number[u],
                                                   [&](Rows8<P> y) { return by_division(c, u, y); });
        b ^= 1;
    }
}

}  // namespace
}  // namespace itersolve::kernels
