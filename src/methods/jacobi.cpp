#include "methods/jacobi.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <functional>
#include <vector>

#include "methods/kernel_interface.hpp"
#include "methods/sparse_rows.hpp"
#include "methods/sweep_workers.hpp"

namespace itersolve {

IterationOutcome jacobi(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                        std::int32_t MAXIT, StoppingCriterion criterion) {
    assert(n >= 0);
    WorkVectors work(services.memory, n, services.variant.start);  // XOLD arrives holding x(0)
    if (MAXIT < 1) return work.outcome(IterationEnd::limit_reached, 0);
    if (const auto rows = sparse_sweeps_serve(services.variant, n)
                              ? SparseRows::of(services.memory, A, n, services.sweeps.sparse_sweeps)
                              : std::nullopt)
        return jacobi_on_sparse_rows(services, work, *rows, A, B, TOL, MAXIT, criterion);

    // The rows of a sweep read only XOLD, so they are computed in bands of
    // 64 rows by the vector kernels and, for large systems, shared out band
    // by band among threads: each takes the next band until none is left.
    // Every row's value is the same whichever thread computes it, and in
    // whatever order the bands are taken: every other sweep takes them from
    // the last, so that the rows of A a sweep read last, which are still in
    // the processors' caches, are the next sweep's first.
    constexpr std::int64_t kBandRows = 64;
    std::vector<float> diagonal(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) diagonal[static_cast<std::size_t>(i)] = A[i * n + i];
    const kernels::KernelSet& kernels = kernels::kernels_for(services.sweeps);
    SweepWorkers workers(sweep_threads_for(n, services.sweeps.max_threads));
    const std::int64_t bands = (n + kBandRows - 1) / kBandRows;
    std::atomic<std::int64_t> next_band{0};
    bool from_last = false;
    float* const Xk = work.XNEW.data();
    const double omega = services.variant.omega;
    const float* const XOLD = work.XOLD.data();
    const std::function<void()> sweep_bands = [&] {
        for (std::int64_t taken = next_band.fetch_add(1, std::memory_order_relaxed); taken < bands;
             taken = next_band.fetch_add(1, std::memory_order_relaxed)) {
            const std::int64_t b = from_last ? bands - 1 - taken : taken;
            const std::int64_t begin = b * kBandRows, end = std::min(n, begin + kBandRows);
            kernels.row_sweep({.A = A, .n = n, .D = diagonal.data(), .B = B, .v = work.XOLD.data(),
                               .row_begin = begin, .row_end = end, .col_begin = 0, .col_end = n, .out = Xk + begin});
            // Weighted Jacobi: each row of the band relaxed by the thread
            // that computed it.
            if (omega != 1.0)
                for (std::int64_t i = begin; i < end; ++i) Xk[i] = relaxed(XOLD[i], Xk[i], omega);
        }
    };

    // Counted in 64 bits, so that MAXIT = 2^31 - 1 ends the loop without
    // the count overflowing.
    for (std::int64_t iteration = 1; iteration <= MAXIT; ++iteration) {
        const auto k = static_cast<std::int32_t>(iteration);
        next_band.store(0, std::memory_order_relaxed);
        from_last = k % 2 == 0;
        workers.run(sweep_bands);
        if (const auto outcome = stop_repeat_or_advance(services, work, Xk, n, k, MAXIT, criterion, TOL))
            return *outcome;
    }
    return work.outcome(IterationEnd::limit_reached, MAXIT);
}

}  // namespace itersolve
