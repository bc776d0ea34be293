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

}  // namespace itersolve
