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
//
// Each finding names the place: a stop carries its reason ("A(137,137) is
// zero", "rows 2 and 5 are proportional"), the warning is returned as a
// DominanceFinding.  The rows are counted on the way to the finding or, past
// it, only on the path that reports it, so a matrix that passes costs what it
// did.
#pragma once

#include <cstdint>
#include <string>

#include "run/arrays.hpp"
#include "recio/record_writer.hpp"

namespace itersolve {

enum class ScreeningKind { full, reduced };

// Step 4's finding: the first row that is not diagonally dominant, its
// diagonal magnitude and the sum it was compared with, and how many later
// rows are not dominant either.  row is 0 when every row is dominant.
struct DominanceFinding {
    std::int64_t row = 0;  // 1-based
    float diagonal = 0.0f;
    float off_diagonal = 0.0f;
    std::int64_t more_rows = 0;
    // "row 12: |A(12,12)| = 3 is less than the sum of the other magnitudes, 6"
    std::string text() const;
    bool operator==(const DominanceFinding&) const = default;
};

DominanceFinding screen_matrix(RecordWriter& console, const float* A, std::int64_t n, ScreeningKind kind,
                               InterruptRequest interrupt);
inline DominanceFinding screen_matrix(RecordWriter& console, const float* A, std::int64_t n, ScreeningKind kind) {
    return screen_matrix(console, A, n, kind, InterruptRequest{});
}

// Step 1's stop, shared with the plain transcription: names the first
// diagonal element at fault (A(first + 1, first + 1)) and counts the later ones.
[[noreturn]] void stop_at_zero_diagonal(const float* A, std::int64_t n, std::int64_t first);
// Step 3's stop: names rows i + 1 and j + 1 (i < j), and the count of other
// rows that agree with some row, when known (below 0: not counted).
[[noreturn]] void stop_at_proportional_rows(std::int64_t i, std::int64_t j, std::int64_t more_rows);
// Step 4's two console records.
void write_dominance_warning(RecordWriter& console);

// The bytes a run sets aside for the full screening's scratch, for a system
// of order n: a scaled copy of A and one row of differences, the arrays the
// plain transcription (screen_matrix_plain) obtains; kUncountableBytes when
// they cannot be counted.  screen_matrix itself obtains no
// array: its search for proportional rows forms the quotients as it goes,
// in vectors of its own of a few hundred bytes a row, well under these bytes
// for all but small orders.
std::uint64_t screening_scratch_bytes(std::int64_t n, ScreeningKind kind);

}  // namespace itersolve
