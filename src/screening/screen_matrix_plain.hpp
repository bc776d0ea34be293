// The plain transcription of the screening: every row scaled into a copy of A,
// every pair of rows compared in every column and its agreeing columns
// counted, the off-diagonal sums formed row by row.  It defines the findings
// (and the rows they name) the optimised screening must reproduce, and is
// what tests and benchmarks compare it with.  Same calling convention as screen_matrix().
#pragma once

#include "screening/screen_matrix.hpp"

namespace itersolve {

DominanceFinding screen_matrix_plain(RecordWriter& console, ArrayAllocator& memory, const float* A, std::int64_t n,
                                     ScreeningKind kind);

}  // namespace itersolve
