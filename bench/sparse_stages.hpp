// The sweeps over the nonzero entries of each row (methods/sparse_rows.hpp)
// on the matrices the benchmark makes: a five-point grid of 100 x 100
// points (N = 10,000), a tridiagonal system (N = 20,000) and a dense random
// one (N = 2,000), all diagonally dominant.
//
//   sparse/NAME/jacobi_t1, sparse/NAME/jacobi_t2   one Jacobi sweep, 1 and 2 threads
//   sparse/NAME/gauss                               one Gauss-Seidel sweep
//
// each reporting "entries", the stored entries off the diagonal it corrects
// by.  The index is built once, outside the timing; the dense sweeps of the
// dense matrix are the jacobi/2000 and gauss/2000 stages.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace itersolve::bench {

// widen_to_all_processors() gives the two-thread stages every processor
// for as long as they hold what it returns.
void register_sparse_stages(std::function<std::shared_ptr<void>()> widen_to_all_processors);

// Writes the matrix NAME (grid, tridiagonal or dense) and its B for the
// SciPy comparison (bench/scipy_sparse.py): N and the count of stored
// entries as two 64-bit integers, then each entry as (row, column: 32-bit
// integers, value: 32-bit float) in row order, then B as N 32-bit floats;
// all little-endian.  False for a name that is none of them.
bool write_sparse_matrix(const std::string& name, std::FILE* out);

// Writes the grid system as a dense data file (N, the rows of A, B), for
// timing whole runs of the programs on it.
void write_grid_data_file(std::FILE* out);

}  // namespace itersolve::bench
