// Sweeps over the nonzero entries of each row, for matrices that are mostly
// zeros.
//
// The index holds, for each row i, the entries A(i,j) off the diagonal that
// are not zeros (+0 and -0 are zeros, a NaN is not), in ascending column
// order, and the diagonal elements.  A sweep over it takes the same
// corrections as the dense sweep (methods/gauss_seidel.hpp, jacobi.hpp), in
// the same order, but for those of the zeros, which it skips.  A skipped
// correction is x = x - (A(i,j) v(j)) / A(i,i) with A(i,j) = +0 or -0, and
//  - with v(j) finite and A(i,i) finite and not zero its quotient is a zero,
//    and x - (+-0) is x, but for x = -0 and a quotient -0, which gives +0.
//    So the sparse row's running value and the dense row's differ at most in
//    the sign of a zero, and the first correction after that whose quotient
//    is not a zero makes them equal again: a row can only differ when its
//    value comes out a zero, and then the sign the dense row gives is worked
//    out from the signs of the zero quotients after the row's last
//    correction whose quotient is not a zero (dense_sign_of_zero);
//  - with v(j) infinite or NaN its quotient is NaN.  Jacobi's v is XOLD,
//    always finite (an iterate that is not finite ends the iteration); a
//    Gauss-Seidel sweep takes the rest of its rows densely from the first
//    component of its own that is not finite;
//  - with A(i,i) zero, infinite or NaN the quotients are NaN or zeros of
//    other signs: such a row is always computed densely.
// So every iterate has the dense sweep's bits, on every kernel path and
// thread count.
#pragma once

#include <cstdint>
#include <optional>

#include "methods/method.hpp"
#include "methods/sparse_kernels.hpp"
#include "methods/sweep_workers.hpp"
#include "run/arrays.hpp"

namespace itersolve {

// Whether a run of this variant may sweep over the nonzero entries at all:
// the full sweeps alone carry the relaxed step, and a starting vector that
// holds a value that is not finite would make a skipped term 0 * XOLD(j) a
// NaN that the full sweep gives (every later XOLD is finite: an iterate that
// is not ends the iteration).
bool sparse_sweeps_serve(const MethodVariant& variant, std::int64_t n);

class SparseRows {
public:
    // The index of A's nonzero entries (A n x n, row-major) when `choice`
    // asks for it: when_cheaper, for n >= 64 and at most n*n/32 nonzero
    // entries off the diagonal; always, for n >= 1.  Nothing otherwise, or
    // when its memory cannot be had: then the methods sweep every column.
    static std::optional<SparseRows> of(ArrayAllocator& memory, const float* A, std::int64_t n, SparseSweeps choice);

    SparseRows(SparseRows&& other) noexcept;
    SparseRows& operator=(SparseRows&&) = delete;
    SparseRows(const SparseRows&) = delete;
    SparseRows& operator=(const SparseRows&) = delete;
    ~SparseRows();

    std::int64_t order() const { return n_; }
    std::int64_t entries() const { return begins[n_]; }

    // Row i's entries are stored[begins[i]] .. stored[begins[i+1] - 1], the
    // first below[i] of them left of the diagonal.
    const std::int64_t* begins = nullptr;
    const std::int32_t* below = nullptr;
    const float* diagonal = nullptr;
    const kernels::StoredEntry* stored = nullptr;

private:
    SparseRows(ArrayAllocator& memory, void* block, std::uint64_t bytes, std::int64_t n);
    ArrayAllocator* memory_;
    void* block_;
    std::uint64_t bytes_;
    std::int64_t n_;
};

// The bytes of the index of a matrix of order n with `entries` nonzero
// entries off its diagonal: 8 per entry (its column and value) and 16 per
// row, plus 8.
std::uint64_t sparse_rows_bytes(std::int64_t n, std::int64_t entries);
// The most bytes the index takes in a run (SparseSweeps::when_cheaper):
// 0 below order 64.
std::uint64_t sparse_rows_bytes_bound(std::int64_t n);

// The method routines (see method.hpp) over the index of A, with the work
// vectors already obtained and MAXIT >= 1.
IterationOutcome jacobi_on_sparse_rows(MethodServices& services, WorkVectors& work, const SparseRows& rows,
                                       const float* A, const float* B, float TOL, std::int32_t MAXIT,
                                       StoppingCriterion criterion);
IterationOutcome gauss_seidel_on_sparse_rows(MethodServices& services, WorkVectors& work, const SparseRows& rows,
                                             const float* A, const float* B, float TOL, std::int32_t MAXIT,
                                             StoppingCriterion criterion);

// One sweep each, x(k) into Xk from XOLD, as the routines above take them;
// the Jacobi sweep shares its bands of rows among `workers`, which
// sparse_sweep_threads sizes for the index and the configuration's bound.
int sparse_sweep_threads(const SparseRows& rows, int max_threads);
void jacobi_sparse_sweep(const SparseRows& rows, const float* A, const float* B, const float* XOLD, float* Xk,
                         KernelPath path, SweepWorkers& workers);
void gauss_seidel_sparse_sweep(const SparseRows& rows, const float* A, const float* B, const float* XOLD,
                               float* Xk);

}  // namespace itersolve
