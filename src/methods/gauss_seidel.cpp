#include "methods/gauss_seidel.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

#include "methods/kernel_interface.hpp"
#include "methods/sparse_rows.hpp"

namespace itersolve {
namespace {

// Rows are taken in blocks of this many.  A block's corrections by the
// components already final before it (the columns left of the block) are
// independent across its rows and run in the vector kernels, one row per
// lane, mostly while the previous block's chains run; the rest of each row
// is its dependent chain.
constexpr std::int64_t kBlockRows = 32;

// The sweeps of one Gauss-Seidel call, x(k) from XOLD = x(k-1), with the
// work arrays they keep from sweep to sweep.
class GaussSeidelSweep {
public:
    GaussSeidelSweep(const kernels::KernelSet& kernels, const float* A, const float* B, std::int64_t n,
                     const float* XOLD, double omega)
        : kernels_(kernels), A_(A), B_(B), n_(n), XOLD_(XOLD), omega_(omega), diagonal_(static_cast<std::size_t>(n)),
          quotients_(static_cast<std::size_t>(n)), next_quotients_(static_cast<std::size_t>(n)) {
        for (std::int64_t i = 0; i < n; ++i) diagonal_[static_cast<std::size_t>(i)] = A[i * n + i];
    }

    // x(k) into Xk, from XOLD.
    void compute_iterate(float* Xk) {
        if (n_ > 0) kernels_.quotients(xold_quotients_of_row(0, quotients_.data()));
        // No column is final before the first block: its rows start from
        // B(i)/A(i,i).
        kernels_.row_sweep({.A = A_, .n = n_, .D = diagonal_.data(), .B = B_, .v = Xk, .row_begin = 0,
                            .row_end = std::min(n_, kBlockRows), .col_end = 0, .out = block_start_});
        for (std::int64_t b = 0; b < n_; b += kBlockRows)
            solve_block_and_start_next(Xk, b, std::min(n_, b + kBlockRows));
    }

private:
    // The quotients of row i's corrections by XOLD(i+1..N),
    // (A(i,j) XOLD(j)) / A(i,i) for j > i, stored to q.
    kernels::RowQuotients xold_quotients_of_row(std::int64_t i, double* q) const {
        return {.a = A_ + i * n_ + i + 1, .v = XOLD_ + i + 1, .d = diagonal_[static_cast<std::size_t>(i)],
                .count = n_ - i - 1, .q = q};
    }

    // Rows [b, e) of x(k).  On entry block_start_ holds each row's value
    // corrected by the columns left of the block, and quotients_ row b's
    // quotients by XOLD.  Each row takes its corrections by the block's
    // components already final, then its chain of corrections by XOLD;
    // alongside the chains, the next block's rows are corrected by the
    // columns left of this block and the next row's quotients are formed.
    // The next block's rows then take the columns of this block, so that
    // block_start_ is ready for it.
    void solve_block_and_start_next(float* Xk, std::int64_t b, std::int64_t e) {
        kernels::RowSweep next_block{.A = A_, .n = n_, .D = diagonal_.data(), .B = B_, .v = Xk, .row_begin = e,
                                     .row_end = std::min(n_, e + kBlockRows), .col_begin = 0, .col_end = b,
                                     .state = next_block_state_};
        const bool more = e < n_;
        for (std::int64_t i = b; i < e; ++i) {
            const float* Ai = A_ + i * n_;
            const float d = diagonal_[static_cast<std::size_t>(i)];
            float x = block_start_[i - b];
            for (std::int64_t j = b; j < i; ++j) x = corrected(x, Xk[j], Ai[j], d);
            const bool last = i + 1 == n_;
            const kernels::RowQuotients next_row =
                last ? kernels::RowQuotients{.a = A_, .v = XOLD_, .d = 1.0f, .count = 0, .q = next_quotients_.data()}
                     : xold_quotients_of_row(i + 1, next_quotients_.data());
            const auto value = static_cast<float>(kernels_.chain_ahead({.x = x,
                                                                        .q = quotients_.data(),
                                                                        .count = n_ - i - 1,
                                                                        .next_row = next_row,
                                                                        .side = more ? &next_block : nullptr}));
            // Relaxed before any later row reads it (successive
            // over-relaxation).
            Xk[i] = omega_ == 1.0 ? value : relaxed(XOLD_[i], value, omega_);
            quotients_.swap(next_quotients_);
        }
        if (more) {
            next_block.col_end = e;
            kernels_.row_sweep(next_block);
            for (std::int64_t r = 0; r < next_block.row_end - e; ++r)
                block_start_[r] = static_cast<float>(next_block_state_[r]);
        }
    }

    const kernels::KernelSet& kernels_;
    const float* A_;
    const float* B_;
    std::int64_t n_;
    const float* XOLD_;
    double omega_;                 // the relaxation factor; 1: none
    std::vector<float> diagonal_;  // the diagonal elements A(i,i)
    // The quotients of the current row's corrections by XOLD, and of the
    // next row's, formed while the current row's chain runs.
    std::vector<double> quotients_, next_quotients_;
    // The next block's rows corrected so far, carried between the pieces of
    // their sweep.
    double next_block_state_[kBlockRows];
    // The current block's rows corrected by the columns left of the block.
    float block_start_[kBlockRows];
};

}  // namespace

IterationOutcome gauss_seidel(MethodServices& services, const float* A, const float* B, std::int64_t n, float TOL,
                              std::int32_t MAXIT, StoppingCriterion criterion) {
    assert(n >= 0);
    WorkVectors work(services.memory, n, services.variant.start);  // XOLD arrives holding x(0)
    if (MAXIT < 1) return work.outcome(IterationEnd::limit_reached, 0);
    if (const auto rows = sparse_sweeps_serve(services.variant, n)
                              ? SparseRows::of(services.memory, A, n, services.sweeps.sparse_sweeps)
                              : std::nullopt)
        return gauss_seidel_on_sparse_rows(services, work, *rows, A, B, TOL, MAXIT, criterion);

    GaussSeidelSweep sweep(kernels::kernels_for(services.sweeps), A, B, n, work.XOLD.data(), services.variant.omega);
    float* Xk = work.XNEW.data();
    // Counted in 64 bits, so that MAXIT = 2^31 - 1 ends the loop without
    // the count overflowing.
    for (std::int64_t iteration = 1; iteration <= MAXIT; ++iteration) {
        const auto k = static_cast<std::int32_t>(iteration);
        sweep.compute_iterate(Xk);
        if (const auto outcome = stop_repeat_or_advance(services, work, Xk, n, k, MAXIT, criterion, TOL))
            return *outcome;
    }
    return work.outcome(IterationEnd::limit_reached, MAXIT);
}

}  // namespace itersolve
