#include "methods/sparse_rows.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <climits>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "methods/sparse_kernels.hpp"
#include "methods/sweep_workers.hpp"

namespace itersolve {
namespace {

// The index is taken when it is cheaper: from order 64, with at most one
// entry in 32 off the diagonal stored.  A Jacobi sweep over stored entries
// costs a few times what the dense kernels spend on one entry, a
// Gauss-Seidel one about the same, so that leaves a wide margin.
constexpr std::int64_t kSmallestOrder = 64;
constexpr std::int64_t kEntriesShare = 32;

// The most entries off the diagonal the index is taken for, -1 for none;
// orders whose columns do not fit 31 bits have no index (nor could their
// dense matrix be held).
std::int64_t most_entries_taken(std::int64_t n) {
    return n < kSmallestOrder || n > INT32_MAX ? -1 : n * n / kEntriesShare;
}

// Columns are looked at in pieces of this many: a piece of zeros is passed
// over after one test of all its columns together.
constexpr std::int64_t kPiece = 64;

// Where a row's nonzero entries lie: in the pieces of columns first .. end-1
// (first = end when there are none).
struct NonzeroPieces {
    std::int32_t first = 0, end = 0;
};

// The nonzero entries of row i off the diagonal, and the pieces that hold
// its nonzero entries (the diagonal element's included).
std::int64_t stored_in_row(const float* Ai, std::int64_t i, std::int64_t n, NonzeroPieces& pieces) {
    std::int64_t count = 0;
    pieces = {};
    for (std::int64_t j0 = 0; j0 < n; j0 += kPiece) {
        const std::int64_t j1 = std::min(n, j0 + kPiece);
        std::uint32_t nonzero_bits = 0;
        for (std::int64_t j = j0; j < j1; ++j) nonzero_bits |= std::bit_cast<std::uint32_t>(Ai[j]) << 1;
        if (nonzero_bits == 0) continue;
        for (std::int64_t j = j0; j < j1; ++j) count += (std::bit_cast<std::uint32_t>(Ai[j]) << 1) != 0;
        const auto piece = static_cast<std::int32_t>(j0 / kPiece);
        if (pieces.first == pieces.end) pieces.first = piece;
        pieces.end = piece + 1;
    }
    return count - (Ai[i] != 0.0f);
}

bool finite_and_not_zero(float d) { return std::isfinite(d) && d != 0.0f; }

// The value of row i of x(k) that the dense row gives, when the sparse row's
// value came out a zero (see sparse_rows.hpp).  z is the sparse row's value
// after its last correction whose quotient is not a zero, or its start value
// B(i)/A(i,i) when there is none, and `after` that correction's column (-1
// for the start): a zero too, and the dense row's value there.  From there
// every correction's quotient is a zero whose sign is that of
// A(i,j) v(j) / A(i,i): +0 stays +0, and -0 stays -0 until a quotient -0
// makes it +0.  v(j) gives the component that multiplies column j.
template <class Component>
float dense_sign_of_zero(const float* Ai, std::int64_t i, std::int64_t n, float d, float z, std::int64_t after,
                         Component v) {
    if (!std::signbit(z)) return z;
    const bool d_negative = std::signbit(d);
    for (std::int64_t j = after + 1; j < n; ++j)
        if (j != i && (std::signbit(Ai[j]) != (std::signbit(v(j)) != d_negative))) return 0.0f;
    return z;
}

// A row's walk through its stored corrections again, to find where its
// last correction whose quotient is not a zero leaves it; quotient(t) gives
// the quotient of its t-th entry.  Then dense_sign_of_zero.
template <class Quotient, class Component>
float zero_as_dense_row_gives(const SparseRows& s, const float* A, const float* B, std::int64_t i, Quotient quotient,
                              Component v) {
    const std::int64_t n = s.order();
    const float d = s.diagonal[i];
    double x = static_cast<float>(B[i] / d);
    float z = static_cast<float>(x);
    std::int64_t after = -1;
    const std::int64_t count = s.begins[i + 1] - s.begins[i];
    for (std::int64_t t = 0; t < count; ++t) {
        const double q = quotient(t);
        x = static_cast<float>(x - q);
        if (q != 0.0) {  // also a NaN quotient
            z = static_cast<float>(x);
            after = s.stored[s.begins[i] + t].column;
        }
    }
    return dense_sign_of_zero(A + i * n, i, n, d, z, after, v);
}

// ---- Jacobi

// Bands of rows shared out among threads, and the least stored entries a
// thread is worth.
constexpr std::int64_t kBandRows = 512;
constexpr std::int64_t kMinEntriesPerThread = 8192;

// Row i of a Jacobi sweep, every column, as the plain transcription has it.
float jacobi_dense_row(const float* A, const float* B, const float* XOLD, std::int64_t i, std::int64_t n) {
    const float* Ai = A + i * n;
    const float d = Ai[i];
    float x = B[i] / d;
    for (std::int64_t j = 0; j < n; ++j)
        if (j != i) x = corrected(x, XOLD[j], Ai[j], d);
    return x;
}

class JacobiRows {
public:
    JacobiRows(const SparseRows& s, const float* A, const float* B, const float* XOLD, kernels::StoredRowsFn kernel)
        : s_(s), A_(A), B_(B), XOLD_(XOLD), kernel_(kernel) {}

    // Rows [begin, end) of x(k) into Xk: by the path's kernel, then the
    // rows whose value came out a zero or whose diagonal element is zero or
    // not finite as the dense row gives them.
    void sweep(float* Xk, std::int64_t begin, std::int64_t end) const {
        kernel_({.stored = s_.stored, .begins = s_.begins + begin, .d = s_.diagonal + begin, .B = B_ + begin,
                 .v = XOLD_, .rows = end - begin, .out = Xk + begin});
        for (std::int64_t i = begin; i < end; ++i)
            if (Xk[i] == 0.0f || !finite_and_not_zero(s_.diagonal[i])) Xk[i] = dense_bits(i);
    }

private:
    float dense_bits(std::int64_t i) const {
        if (!finite_and_not_zero(s_.diagonal[i])) return jacobi_dense_row(A_, B_, XOLD_, i, s_.order());
        const auto quotient = [this, i](std::int64_t t) {
            const kernels::StoredEntry& e = s_.stored[s_.begins[i] + t];
            return static_cast<double>(XOLD_[e.column] * e.value) / static_cast<double>(s_.diagonal[i]);
        };
        return zero_as_dense_row_gives(s_, A_, B_, i, quotient, [this](std::int64_t j) { return XOLD_[j]; });
    }

    const SparseRows& s_;
    const float* A_;
    const float* B_;
    const float* XOLD_;
    kernels::StoredRowsFn kernel_;
};

// ---- Gauss-Seidel

// Row i of a Gauss-Seidel sweep, every column, as the plain transcription
// has it.
float gauss_seidel_dense_row(const float* A, const float* B, const float* Xk, const float* XOLD, std::int64_t i,
                             std::int64_t n) {
    const float* Ai = A + i * n;
    const float d = Ai[i];
    float x = B[i] / d;
    for (std::int64_t j = 0; j < i; ++j) x = corrected(x, Xk[j], Ai[j], d);
    for (std::int64_t j = i + 1; j < n; ++j) x = corrected(x, Ai[j], XOLD[j], d);
    return x;
}

// x(k) into Xk from XOLD: each row over its stored entries, the components
// of this sweep left of the diagonal, XOLD right of it; densely from the
// first component that is not finite on.
void gauss_seidel_sweep(const SparseRows& s, const float* A, const float* B, const float* XOLD, float* Xk) {
    const std::int64_t n = s.order();
    bool dense_rest = false;
    float previous = 0.0f;  // X(k,i-1), held so that the next row need not load it
    for (std::int64_t i = 0; i < n; ++i) {
        const float d = s.diagonal[i];
        float x;
        if (dense_rest || !finite_and_not_zero(d)) {
            x = gauss_seidel_dense_row(A, B, Xk, XOLD, i, n);
        } else {
            const std::int64_t first = s.begins[i], split = first + s.below[i], last = s.begins[i + 1];
            // The entry next left of the diagonal, in most rows of a banded
            // matrix, takes the component just computed from the register.
            const bool next_left = split > first && s.stored[split - 1].column == i - 1;
            x = B[i] / d;
            for (std::int64_t e = first; e < split - next_left; ++e)
                x = corrected(x, Xk[s.stored[e].column], s.stored[e].value, d);
            if (next_left) x = corrected(x, previous, s.stored[split - 1].value, d);
            for (std::int64_t e = split; e < last; ++e)
                x = corrected(x, s.stored[e].value, XOLD[s.stored[e].column], d);
            if (x == 0.0f) {
                const auto quotient = [&](std::int64_t t) {
                    const std::int64_t e = first + t;
                    const kernels::StoredEntry& entry = s.stored[e];
                    const float p = e < split ? Xk[entry.column] * entry.value : entry.value * XOLD[entry.column];
                    return static_cast<double>(p) / static_cast<double>(d);
                };
                const auto component = [&](std::int64_t j) { return j < i ? Xk[j] : XOLD[j]; };
                x = zero_as_dense_row_gives(s, A, B, i, quotient, component);
            }
        }
        Xk[i] = x;
        previous = x;
        dense_rest = dense_rest || !std::isfinite(x);
    }
}

}  // namespace

std::uint64_t sparse_rows_bytes(std::int64_t n, std::int64_t entries) {
    // begins (n + 1 of 8 bytes), below and the diagonal (4 each, then 4 to
    // align the entries to 8 bytes when n is odd), the entries (8 each).
    return saturating_sum(saturating_sum(array_bytes(n, 4), array_bytes(entries, 2)), 8 + 4 * (n % 2));
}

std::uint64_t sparse_rows_bytes_bound(std::int64_t n) {
    const std::int64_t most = most_entries_taken(n);
    return most < 0 ? 0 : sparse_rows_bytes(n, most);
}

std::optional<SparseRows> SparseRows::of(ArrayAllocator& memory, const float* A, std::int64_t n,
                                         SparseSweeps choice) {
    if (n < 1 || choice == SparseSweeps::never) return std::nullopt;
    if (n > INT32_MAX) return std::nullopt;  // see most_entries_taken
    const std::int64_t most = choice == SparseSweeps::always ? n * (n - 1) : most_entries_taken(n);
    if (most < 0) return std::nullopt;
    // Counted row by row, given up as soon as there are too many; where
    // each row's entries lie is kept (when that memory can be had, a small
    // share of A's), so that the index is built from those pieces alone.
    std::vector<NonzeroPieces> spans;
    try {
        spans.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        spans.clear();
    }
    std::int64_t entries = 0;
    NonzeroPieces row_pieces;
    for (std::int64_t i = 0; i < n && entries <= most; ++i) {
        entries += stored_in_row(A + i * n, i, n, row_pieces);
        if (!spans.empty()) spans[static_cast<std::size_t>(i)] = row_pieces;
    }
    if (entries > most) return std::nullopt;

    const std::uint64_t bytes = sparse_rows_bytes(n, entries);
    if (bytes == kUncountableBytes) return std::nullopt;
    void* block = memory.obtain(static_cast<std::size_t>(bytes));
    if (block == nullptr) return std::nullopt;  // the dense sweeps need no more memory
    SparseRows rows(memory, block, bytes, n);
    auto* begins = static_cast<std::int64_t*>(block);
    auto* below = reinterpret_cast<std::int32_t*>(begins + n + 1);
    auto* diagonal = reinterpret_cast<float*>(below + n);
    auto* stored = reinterpret_cast<kernels::StoredEntry*>(diagonal + n + (n % 2));
    std::int64_t e = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float* Ai = A + i * n;
        begins[i] = e;
        const NonzeroPieces pieces =
            spans.empty() ? NonzeroPieces{0, static_cast<std::int32_t>((n + kPiece - 1) / kPiece)}
                          : spans[static_cast<std::size_t>(i)];
        // Pieces of 16 columns that are all zeros are passed over whole.
        for (std::int64_t j0 = pieces.first * kPiece; j0 < std::min(n, pieces.end * kPiece); j0 += 16) {
            const std::int64_t j1 = std::min(n, j0 + 16);
            std::uint32_t nonzero_bits = 0;
            for (std::int64_t j = j0; j < j1; ++j) nonzero_bits |= std::bit_cast<std::uint32_t>(Ai[j]) << 1;
            if (nonzero_bits == 0) continue;
            for (std::int64_t j = j0; j < j1; ++j) {
                if (j == i || Ai[j] == 0.0f) continue;
                stored[e] = {static_cast<std::int32_t>(j), Ai[j]};
                ++e;
                if (j < i) ++below[i];
            }
        }
        diagonal[i] = Ai[i];
    }
    begins[n] = e;
    assert(e == entries);
    rows.begins = begins;
    rows.below = below;
    rows.diagonal = diagonal;
    rows.stored = stored;
    return std::optional<SparseRows>(std::move(rows));
}

SparseRows::SparseRows(ArrayAllocator& memory, void* block, std::uint64_t bytes, std::int64_t n)
    : memory_(&memory), block_(block), bytes_(bytes), n_(n) {}

SparseRows::SparseRows(SparseRows&& other) noexcept
    : begins(other.begins), below(other.below), diagonal(other.diagonal), stored(other.stored),
      memory_(other.memory_), block_(std::exchange(other.block_, nullptr)), bytes_(other.bytes_), n_(other.n_) {}

SparseRows::~SparseRows() {
    if (block_ != nullptr) memory_->release(block_, static_cast<std::size_t>(bytes_));
}

int sparse_sweep_threads(const SparseRows& rows, int max_threads) {
    return static_cast<int>(std::min<std::int64_t>(std::max(max_threads, 1),
                                                   std::max<std::int64_t>(1, rows.entries() / kMinEntriesPerThread)));
}

void jacobi_sparse_sweep(const SparseRows& rows, const float* A, const float* B, const float* XOLD, float* Xk,
                         KernelPath path, SweepWorkers& workers) {
    const std::int64_t n = rows.order();
    const JacobiRows sweeps(rows, A, B, XOLD, kernels::stored_rows_kernel_for(path));
    const std::int64_t bands = (n + kBandRows - 1) / kBandRows;
    std::atomic<std::int64_t> next_band{0};
    workers.run([&] {
        for (std::int64_t b = next_band.fetch_add(1, std::memory_order_relaxed); b < bands;
             b = next_band.fetch_add(1, std::memory_order_relaxed))
            sweeps.sweep(Xk, b * kBandRows, std::min(n, (b + 1) * kBandRows));
    });
}

void gauss_seidel_sparse_sweep(const SparseRows& rows, const float* A, const float* B, const float* XOLD,
                               float* Xk) {
    gauss_seidel_sweep(rows, A, B, XOLD, Xk);
}

IterationOutcome jacobi_on_sparse_rows(MethodServices& services, WorkVectors& work, const SparseRows& rows,
                                       const float* A, const float* B, float TOL, std::int32_t MAXIT,
                                       StoppingCriterion criterion) {
    const std::int64_t n = rows.order();
    SweepWorkers workers(sparse_sweep_threads(rows, services.sweeps.max_threads));
    float* const Xk = work.XNEW.data();
    // Counted in 64 bits, so that MAXIT = 2^31 - 1 ends the loop without
    // the count overflowing.
    for (std::int64_t iteration = 1; iteration <= MAXIT; ++iteration) {
        const auto k = static_cast<std::int32_t>(iteration);
        jacobi_sparse_sweep(rows, A, B, work.XOLD.data(), Xk, services.sweeps.kernel_path, workers);
        if (const auto outcome = stop_repeat_or_advance(services, work, Xk, n, k, MAXIT, criterion, TOL))
            return *outcome;
    }
    return work.outcome(IterationEnd::limit_reached, MAXIT);
}

IterationOutcome gauss_seidel_on_sparse_rows(MethodServices& services, WorkVectors& work, const SparseRows& rows,
                                             const float* A, const float* B, float TOL, std::int32_t MAXIT,
                                             StoppingCriterion criterion) {
    const std::int64_t n = rows.order();
    float* const Xk = work.XNEW.data();
    for (std::int64_t iteration = 1; iteration <= MAXIT; ++iteration) {
        const auto k = static_cast<std::int32_t>(iteration);
        gauss_seidel_sweep(rows, A, B, work.XOLD.data(), Xk);
        if (const auto outcome = stop_repeat_or_advance(services, work, Xk, n, k, MAXIT, criterion, TOL))
            return *outcome;
    }
    return work.outcome(IterationEnd::limit_reached, MAXIT);
}

namespace kernels {
namespace {

void stored_rows_portable(const StoredRows& s) { stored_rows_scalar(s, 0); }

}  // namespace

StoredRowsFn stored_rows_kernel_for(KernelPath path) {
#ifdef ITERSOLVE_X86_KERNELS
    switch (usable_kernel_path(path)) {
        case KernelPath::avx512: return stored_rows_avx512;
        case KernelPath::avx2: return stored_rows_avx2;
        case KernelPath::portable: break;
    }
#else
    (void)path;
#endif
    return stored_rows_portable;
}

}  // namespace kernels

bool sparse_sweeps_serve(const MethodVariant& variant, std::int64_t n) {
    if (variant.relaxes()) return false;
    if (variant.start)
        for (std::int64_t j = 0; j < n; ++j)
            if (!std::isfinite(variant.start[j])) return false;
    return true;
}

}  // namespace itersolve
