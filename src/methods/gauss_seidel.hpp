// Gauss-Seidel iteration.
//
// From x(0) = 0, for k = 1, 2, ..., MAXIT and each row i = 1..N in turn:
//
//   x(k,i) = ( B(i) - sum_{j<i} A(i,j) x(k,j) - sum_{j>i} A(i,j) x(k-1,j) ) / A(i,i)
//
// row i using the components 1..i-1 of the same sweep, already final, and
// the components i+1..N of the previous iterate XOLD = x(k-1).  The sums
// are never formed: x(k,i) starts from B(i)/A(i,i) in single precision and
// takes one correction per column j != i, in ascending order,
//
//   x = x - (x(k,j) A(i,j)) / A(i,i)     j < i
//   x = x - (A(i,j) XOLD(j)) / A(i,i)    j > i
//
// each rounded as `corrected` says, divided by A(i,i) afresh: every
// quotient is the correctly rounded one a division gives, never the product
// by a rounded reciprocal (see QuotientMethod).  After the sweep
// DIFF = XOLD - x(k) feeds the stopping test of the criterion; the iteration
// stops at the first k that passes it, or earlier at the first k whose
// iterate has a component that is not finite.
//
// With a relaxation factor omega other than 1 (MethodVariant), each x(k,i)
// is relaxed as `relaxed` says before any later row reads it: successive
// over-relaxation.  A starting vector takes the place of x(0) = 0.
//
// The outcome: diverged when an iterate is not finite, tolerance_met when
// the test passes, limit_reached when iteration MAXIT ends without either.
#pragma once

#include "methods/method.hpp"

namespace itersolve {

IterationOutcome gauss_seidel(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                              std::int32_t MAXIT, StoppingCriterion criterion);

}  // namespace itersolve
