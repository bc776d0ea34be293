// The stream of iterates a method produces.
//
// A method routine hands each iterate to its observer as the iteration that
// produced it ends, in order k = 1, 2, ..., ITER, so that whatever records
// the iterates (the report's iteration table, the convergence picture, a
// file of every digit, a progress line) sees them while the run goes on and
// nothing needs to keep the whole history.
#pragma once

#include <cstdint>
#include <span>

namespace itersolve {

class IterateObserver {
public:
    virtual ~IterateObserver() = default;

    // Iteration k has ended: Xk holds X(k), its n components, and `change`
    // the norm of DIFF = XOLD - X(k) that the stopping test compared with
    // TOL (the infinity norm widened to double, or the unrounded root of the
    // Euclidean norm).  Xk is valid only during the call.
    virtual void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) = 0;
};

}  // namespace itersolve
