/*
 * Plain transcriptions of Gauss-Seidel and Jacobi. Each iteration forms every component of X(k)
 * row by row from B, the row of A and earlier values. It then hands X(k) to stop_or_advance, which
 * either returns the outcome or copies X(k) into XOLD for the next sweep. These routines compute
 * every iteration and do not take the repeat-cycle shortcut.
 */
#include "methods/plain_methods.hpp"

#include <cassert>

namespace itersolve {

IterationOutcome gauss_seidel_plain(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                                    std::int32_t MAXIT, StoppingCriterion criterion) {
    assert(n >= 0);
    WorkVectors w(services.memory, n, services.variant.start);  // XOLD: x(0)
    const double omega = services.variant.omega;
    // previous points into XOLD, so stop_or_advance's copy of X(k) into XOLD makes it X(k-1) for
    // the next sweep without any pointer swap.
    const float* previous = w.XOLD.data();  // XOLD: x(k-1)
    float* Xk = w.XNEW.data();
    // Counted in 64 bits, so that MAXIT = 2^31 - 1 ends the loop without
    // the count overflowing.
    for (std::int64_t iteration = 1; iteration <= MAXIT; ++iteration) {
        const auto k = static_cast<std::int32_t>(iteration);
        for (std::int64_t i = 0; i < n; ++i) {
            const float* Ai = A + i * n;
            const float d = Ai[i];
            float x = B[i] / d;
            // Columns before i read the values this sweep has just stored in Xk, which is what
            // makes this Gauss-Seidel; the corrections run left to right, each one rounded to
            // single precision.
            for (std::int64_t j = 0; j < i; ++j) x = corrected(x, Xk[j], Ai[j], d);
            for (std::int64_t j = i + 1; j < n; ++j) x = corrected(x, Ai[j], previous[j], d);
            Xk[i] = omega == 1.0 ? x : relaxed(previous[i], x, omega);
        }
        if (const auto outcome = stop_or_advance(services, w, Xk, n, k, criterion, TOL)) return *outcome;
    }
    // When MAXIT < 1 the loop never ran, so ITER is 0 rather than MAXIT.
    return w.outcome(IterationEnd::limit_reached, MAXIT < 1 ? 0 : MAXIT);
}

IterationOutcome jacobi_plain(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                              std::int32_t MAXIT, StoppingCriterion criterion) {
    assert(n >= 0);
    WorkVectors w(services.memory, n, services.variant.start);  // XOLD: x(0)
    const double omega = services.variant.omega;
    const float* previous = w.XOLD.data();  // XOLD: x(k-1)
    float* Xk = w.XNEW.data();
    // Counted in 64 bits, so that MAXIT = 2^31 - 1 ends the loop without
    // the count overflowing.
    for (std::int64_t iteration = 1; iteration <= MAXIT; ++iteration) {
        const auto k = static_cast<std::int32_t>(iteration);
        for (std::int64_t i = 0; i < n; ++i) {
            const float* Ai = A + i * n;
            const float d = Ai[i];
            float x = B[i] / d;
            // Every off-diagonal column reads only X(k-1), so the order in which rows are formed
            // does not change the result.
            for (std::int64_t j = 0; j < n; ++j)
                if (j != i) x = corrected(x, previous[j], Ai[j], d);
            Xk[i] = omega == 1.0 ? x : relaxed(previous[i], x, omega);
        }
        if (const auto outcome = stop_or_advance(services, w, Xk, n, k, criterion, TOL)) return *outcome;
    }
    return w.outcome(IterationEnd::limit_reached, MAXIT < 1 ? 0 : MAXIT);
}

}  // namespace itersolve
