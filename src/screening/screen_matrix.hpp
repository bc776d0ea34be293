// Screening of the coefficient matrix before the iteration.
//
// Steps, each over all rows before the next begins (an earlier finding wins):
//  1. zero diagonal (both forms): a diagonal element that is zero of either
//     sign, or not a number, ends the run: "Please ensure non-zero diagonals."
//  2. row scaling (full form): SCALED(i,j) = A(i,j)/SCALE(i) in single
//     precision, SCALE(i) the first element of largest magnitude in row i,
//     with its sign, so rows that are negative multiples of each other scale
//     to the same row.
//  3. proportional rows (full form): rows i < j whose scaled rows agree in
//     every column (|SCALED(i,l) - SCALED(j,l)| below the single nearest to
//     1.0E-6) end the run: "No unique solution."
//  4. diagonal dominance (both forms): at the first row where |A(i,i)| is
//     not >= the single-precision running sum of the off-diagonal
//     magnitudes, two console records warn and the run goes on:
//     "Matrix A is not diagonally dominant." / "Thus solution obtained may
//     be erroneous."
// A is n x n, row-major, and read only; n = 0 examines nothing.  A run asked
// to stop (interrupt) ends during step 3 at the latest.
#pragma once

#include <cstdint>

#include "run/arrays.hpp"
#include "recio/record_writer.hpp"

namespace itersolve {

enum class ScreeningKind { full, reduced };

void screen_matrix(RecordWriter& console, const float* A, std::int64_t n, ScreeningKind kind,
                   InterruptRequest interrupt);
inline void screen_matrix(RecordWriter& console, const float* A, std::int64_t n, ScreeningKind kind) {
    screen_matrix(console, A, n, kind, InterruptRequest{});
}

// The bytes a run sets aside for the full screening's scratch, for a system
// of order n: a scaled copy of A and one row of differences, the arrays the
// plain transcription (screen_matrix_plain) obtains; kUncountableBytes when
// they cannot be counted.  screen_matrix itself obtains no
// array: its search for proportional rows forms the quotients as it goes,
// in vectors of its own of a few hundred bytes a row, well under these bytes
// for all but small orders.
std::uint64_t screening_scratch_bytes(std::int64_t n, ScreeningKind kind);

}  // namespace itersolve
