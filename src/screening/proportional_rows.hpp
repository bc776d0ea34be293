// Step 3 of the screening (screen_matrix.hpp): the search for proportional
// rows.  Each row of A is scaled by its first element of largest magnitude,
// with its sign; two rows i < j agree when their scaled values differ by
// less than the single nearest to 1.0E-6 in every column (a difference that
// is not a number agrees).
#pragma once

#include <cstddef>

#include "run/run_stop.hpp"

namespace itersolve {

// Whether some pair of rows of A (n x n, row-major, read only) agrees: the
// finding of comparing every column of every pair, found without comparing
// them pair by pair (see proportional_rows.cpp).  Every row must hold a
// non-zero element (step 1 sees to it).  `interrupt` is looked at before each
// block of columns; a run asked to stop ends there.
bool has_agreeing_scaled_rows(const float* A, std::size_t n, InterruptRequest interrupt);

// The first agreeing pair in the order of rows (i < j, 0-based) and how many
// other rows agree with some row; found is false when no pair agrees.  A
// matrix without such a pair costs what has_agreeing_scaled_rows costs; one
// with a pair is searched a second time, collecting every pair.
struct AgreeingRows {
    bool found = false;
    std::size_t i = 0, j = 0;
    std::size_t more_rows = 0;
};
AgreeingRows first_agreeing_scaled_rows(const float* A, std::size_t n, InterruptRequest interrupt);

}  // namespace itersolve
