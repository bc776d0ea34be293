// The plain transcriptions of the two methods: one row at a time, one
// correction at a time, no vectors and no threads.  They define the results
// the optimised routines must reproduce bit for bit, and are what tests and
// benchmarks compare them with.  Same calling convention as the methods
// (the services' sweep configuration is not used; its variant is: x(0)
// from the starting vector, each x(k,i) relaxed as it is stored, the
// relative test).
#pragma once

#include "methods/method.hpp"

namespace itersolve {

// Gauss-Seidel: from x(0) = 0, for k = 1..MAXIT and i = 1..N in turn,
//   x(k,i) = ( B(i) - sum_{j<i} A(i,j) x(k,j) - sum_{j>i} A(i,j) x(k-1,j) ) / A(i,i)
// taken as B(i)/A(i,i) and one correction per column j != i, ascending
// (see gauss_seidel.hpp).
IterationOutcome gauss_seidel_plain(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                                    std::int32_t MAXIT, StoppingCriterion criterion);

// Jacobi: from x(0) = 0, for k = 1..MAXIT and every i = 1..N,
//   x(k,i) = ( B(i) - sum_{j != i} A(i,j) x(k-1,j) ) / A(i,i)
// taken as B(i)/A(i,i) and one correction per column j != i, ascending
// (see jacobi.hpp).
IterationOutcome jacobi_plain(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                              std::int32_t MAXIT, StoppingCriterion criterion);

}  // namespace itersolve
