// The vector kernels behind the two methods: their inner interface, shared
// by the dispatch and the per-path translation units (each compiled for its
// own instruction set).
//
// The methods' arithmetic fixes every bit of every stored value, so the
// kernels never change an operation's result: each correction is still one
// single-precision product, one correctly rounded double-precision quotient
// by the diagonal element (by division, or by the construction from the
// row's reciprocal that gives the same bits: see QuotientMethod), one
// double-precision subtraction and one rounding to single precision, in the
// same order per row.  They only do several rows at once
// (one row per vector lane) or compute the independent products and
// quotients of a row ahead of its dependent chain.
//
// The preconditions stated below are checked by assertions in debug builds.
#pragma once

#include <cassert>
#include <cstdint>

#include "methods/sweep_configuration.hpp"

namespace itersolve::kernels {

// Rows [row_begin, row_end) of one sweep over the columns [col_begin,
// col_end):
//
//   x = B(i) / D(i)                   single precision, when col_begin == 0
//   x = x - (v(j) * A(i,j)) / D(i)   col_begin <= j < col_end, j != i, ascending
//
// each correction rounded as `corrected` does; out[i - row_begin] = x.
// A is n x n row-major, D holds the diagonal elements, v the vector the
// corrections multiply (XOLD for Jacobi, the current iterate for
// Gauss-Seidel).  The diagonal column is skipped only where it falls inside
// the columns; then row_begin must be a multiple of 8, so that each group of
// 8 rows meets its diagonal in one aligned block of 8 columns.  col_begin is
// a multiple of 8.
//
// A sweep may be taken in pieces of columns: with `state` set, x starts from
// state[i - row_begin] (unless col_begin is 0) and ends there, and out is
// not written; state holds single-precision values widened to double.
struct RowSweep {
    const float* A;
    std::int64_t n;
    const float* D;
    const float* B;
    const float* v;
    std::int64_t row_begin;
    std::int64_t row_end;
    std::int64_t col_begin = 0;
    std::int64_t col_end = 0;
    float* out = nullptr;
    double* state = nullptr;
};

using RowSweepFn = void (*)(const RowSweep&);

// q[t] = double(a[t] * v[t]) / double(d) for t = 0..count-1, the product
// rounded to single precision first: the quotients of one row's
// corrections, which do not depend on the value being corrected.
struct RowQuotients {
    const float* a;
    const float* v;
    float d;
    std::int64_t count;
    double* q;
};

using QuotientsFn = void (*)(const RowQuotients&);

// One row's dependent chain, x = x - q[t] for t = 0..count-1 (see
// corrected_chain), with work that does not depend on it done alongside, in
// the cycles each link of the chain waits on the last:
//  - next_row: the next row's quotients (see RowQuotients), formed while
//    the chain runs, so they cost little more than the chain alone;
//  - side, when set: a row sweep taken in pieces of columns (see
//    RowSweep::state) whose columns [col_begin, col_end) are advanced
//    alongside; side->col_begin moves on as its columns are done, and the
//    columns left undone stay for the caller.  How much of it a path
//    advances is the path's own choice: the portable path takes 16 columns
//    of all its rows per 32 links; the AVX2 and AVX-512 paths take none,
//    since their vector work beside a chain slowed the chain by more than it
//    cost on its own.  side->col_end is a multiple of 8.
// chain_ahead (the chain, with work for what comes after it done ahead)
// returns the chain's final value.
struct RowChain {
    double x;  // a single-precision value, widened
    const double* q;
    std::int64_t count;
    RowQuotients next_row;
    RowSweep* side = nullptr;
};

using ChainAheadFn = double (*)(const RowChain&);

// The three kernels of one instruction-set path.
struct KernelSet {
    RowSweepFn row_sweep;
    QuotientsFn quotients;
    ChainAheadFn chain_ahead;
};

// The kernels of each path; the vector paths form their quotients as
// `method` says (see QuotientMethod), the portable path always divides.
const KernelSet& portable_kernels();
const KernelSet& avx2_kernels(QuotientMethod method);
const KernelSet& avx512_kernels(QuotientMethod method);

// The kernels of `path`, or of the widest path the processor offers when
// `path` is wider, forming quotients as `method` says.
const KernelSet& kernels_for(KernelPath path, QuotientMethod method);
inline const KernelSet& kernels_for(const SweepConfiguration& sweeps) {
    return kernels_for(sweeps.kernel_path, sweeps.quotient_method);
}

// The helpers below are compiled into each kernel file with that file's
// instruction set.  They have internal linkage so that each file keeps its
// own copy: a shared inline copy could be taken by the linker from the
// AVX-512 file and then run on a processor without AVX-512.
namespace {

// The preconditions of a RowSweep stated above.
inline bool row_sweep_well_formed(const RowSweep& s) {
    const bool meets_diagonal = s.row_begin < s.col_end && s.col_begin < s.row_end;
    return 0 <= s.row_begin && s.row_begin <= s.row_end && s.row_end <= s.n && 0 <= s.col_begin &&
           s.col_begin <= s.col_end && s.col_end <= s.n && s.col_begin % 8 == 0 &&
           (!meets_diagonal || s.row_begin % 8 == 0) && (s.state != nullptr || s.out != nullptr);
}

// The preconditions of a RowChain: counts of at least 0, and a side sweep
// that carries its state and ends on a multiple of 8 columns.
inline bool row_chain_well_formed(const RowChain& c) {
    return c.count >= 0 && c.next_row.count >= 0 &&
           (c.side == nullptr ||
            (c.side->state != nullptr && c.side->col_end % 8 == 0 && row_sweep_well_formed(*c.side)));
}

// The dependent chain of one row: x = x - q[t] for t = 0..count-1, each
// difference taken in double precision and rounded to single precision
// before the next.  x holds a single-precision value.
inline double corrected_chain(double x, const double* q, std::int64_t count) {
    for (std::int64_t t = 0; t < count; ++t) x = static_cast<double>(static_cast<float>(x - q[t]));
    return x;
}

// chain_ahead (see RowChain) over one path's quotient and row-sweep
// kernels: per 32 links of the chain, the next row's next 32 quotients and
// 16 columns of the side sweep, then the rest of the quotients after the
// chain.
template <QuotientsFn Quotients, RowSweepFn Sweep>
double chain_ahead_with(const RowChain& c) {
    assert(row_chain_well_formed(c));
    const RowQuotients& next = c.next_row;
    double x = c.x;
    std::int64_t done = 0;
    std::int64_t t = 0;
    for (; t + 32 <= c.count; t += 32) {
        if (done + 32 <= next.count) {
            Quotients({.a = next.a + done, .v = next.v + done, .d = next.d, .count = 32, .q = next.q + done});
            done += 32;
        }
        if (c.side && c.side->col_begin < c.side->col_end) {
            RowSweep piece = *c.side;
            piece.col_end = c.side->col_begin + 16 < c.side->col_end ? c.side->col_begin + 16 : c.side->col_end;
            Sweep(piece);
            c.side->col_begin = piece.col_end;
        }
        x = corrected_chain(x, c.q + t, 32);
    }
    x = corrected_chain(x, c.q + t, c.count - t);
    if (done < next.count) {
        const std::int64_t rest = next.count - done;
        Quotients({.a = next.a + done, .v = next.v + done, .d = next.d, .count = rest, .q = next.q + done});
    }
    return x;
}

}  // namespace

}  // namespace itersolve::kernels
