#include "methods/plain_methods.hpp"

#include <cassert>

namespace itersolve {

IterationEnd gauss_seidel_plain(MethodServices& io, const float* A, const float* B, std::int64_t n, float TOL,
                        std::int32_t MAXIT, StoppingCriterion criterion, std::int32_t& ITER) {
    assert(n >= 0);
    WorkVectors w(io.memory, n);
    const float* XOLD = w.XOLD.data();
    float* Xk = w.XNEW.data();
    ITER = 0;
    std::optional<IterationEnd> end;
    for (std::int32_t k = 1; k <= MAXIT; ++k) {
        for (std::int64_t i = 0; i < n; ++i) {
            const float* Ai = A + i * n;
            const float d = Ai[i];
            float x = B[i] / d;
            for (std::int64_t j = 0; j < i; ++j) x = corrected(x, Xk[j], Ai[j], d);
            for (std::int64_t j = i + 1; j < n; ++j) x = corrected(x, Ai[j], XOLD[j], d);
            Xk[i] = x;
        }
        end = stop_or_advance(io, w, Xk, n, k, criterion, TOL, ITER);
        if (end) break;
    }
    if (MAXIT >= 1 && !end)
        write_record(io.console, {"Maximum number of iterations is reached before tolerance is satisfied."});
    return end.value_or(IterationEnd::limit_reached);
}

IterationEnd jacobi_plain(MethodServices& io, const float* A, const float* B, std::int64_t n, float TOL, std::int32_t MAXIT,
                  StoppingCriterion criterion, std::int32_t& ITER) {
    assert(n >= 0);
    WorkVectors w(io.memory, n);
    const float* XOLD = w.XOLD.data();
    float* Xk = w.XNEW.data();
    ITER = 0;
    std::optional<IterationEnd> end;
    for (std::int32_t k = 1; k <= MAXIT; ++k) {
        for (std::int64_t i = 0; i < n; ++i) {
            const float* Ai = A + i * n;
            const float d = Ai[i];
            float x = B[i] / d;
            for (std::int64_t j = 0; j < n; ++j)
                if (j != i) x = corrected(x, XOLD[j], Ai[j], d);
            Xk[i] = x;
        }
        end = stop_or_advance(io, w, Xk, n, k, criterion, TOL, ITER);
        if (end) break;
    }
    if (MAXIT >= 1 && ITER == MAXIT) write_record(io.console, {"Maximum number of iterations is achieved."});
    return end.value_or(IterationEnd::limit_reached);
}

}  // namespace itersolve
