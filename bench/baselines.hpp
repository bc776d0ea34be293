// The baselines the optimised stages are measured against: for each stage,
// the straightforward code a competent engineer would write of the same
// arithmetic, with the same results bit for bit, not a literal transcription
// of it.  Single-file, plain C++: no vector intrinsics, no hand-unrolled
// tables, no tricks with the values' bits.
//
//   jacobi_rows_in_flight   Jacobi sweeps, 8 rows' dependent chains
//                           interleaved so that their corrections overlap
//                           (the plain transcription finishes one row's chain
//                           before it starts the next, at the latency of one
//                           correction); optionally on several threads.
//   screen_early_exit       the full screening as the pairwise transcription
//                           does it, each pair of rows compared only up to
//                           the first column where they disagree.
//   from_chars_read_system  the data file read by std::from_chars straight
//                           from the buffer (the transcription splits lines
//                           into strings and calls strtof).
//   to_chars_write_values,  the value layout and the spaced iteration table
//   to_chars_write_iteration_table  with std::to_chars through a 64 KiB
//                           buffer (the transcription calls snprintf per
//                           value into one string of the whole text, and
//                           gives no asterisks or names for values that do
//                           not fit).
//
// Each gives the optimised code's bits and findings; the benchmarks check
// that before they time anything (check_baselines).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace itersolve::bench {

// MAXIT Jacobi sweeps from X = 0 with the infinity norm of each change
// (TOL = 0, so every sweep is done); each iterate is handed on as the
// benchmarks' observer takes it.  Returns the last iterate.
std::vector<float> jacobi_rows_in_flight(const float* A, const float* B, std::int64_t n, std::int32_t MAXIT,
                                         int threads);

// The findings of the full screening, as console text: the stop's message,
// or the two records of a matrix that is not diagonally dominant, or "".
std::string screen_early_exit(const float* A, std::int64_t n);

// N, A (row-major, N x N) and B from the data file's text.
void from_chars_read_system(const std::string& text, std::int64_t& n, float* A, float* B);

// The report's bytes of A through the value layout (write_matrix), and of
// rows 1..iter of X in the spaced iteration table (write_iteration_row),
// appended to `out`; when `flush` is given, it is handed `out` after each
// record that takes it to 64 KiB or more, and at the end, as a buffered
// file would be (it takes the bytes and empties `out`).
using Flush = std::function<void(std::string&)>;
void to_chars_write_values(std::string& out, const float* A, std::int64_t n, const Flush& flush = {});
void to_chars_write_iteration_table(std::string& out, const float* X, std::int64_t n, std::int32_t iter,
                                    const Flush& flush = {});

}  // namespace itersolve::bench
