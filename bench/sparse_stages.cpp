/*
 * Builds three n x n test systems at most once per name and caches them. Each matrix lives in an
 * anonymous mapping, so that only the pages holding nonzeros are ever materialised. The registered
 * stages build a SparseRows index from the dense array outside the timing and time single Jacobi
 * or Gauss-Seidel sweeps, alternating between two vectors. The structural-floor stage precomputes
 * every independent quotient and times only the chain of float roundings, with one dependent
 * product per row. Two exporters scan the same cached matrix, one writing binary triplets and B,
 * the other a dense text data file.
 */
#include "sparse_stages.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "methods/sparse_rows.hpp"
#include "methods/sweep_configuration.hpp"
#include "methods/sweep_workers.hpp"
#include "run/arrays.hpp"

namespace itersolve::bench {
namespace {

// A matrix held as a run holds it, n x n, but mapped so that the pages of
// its zeros are never touched: the grid and tridiagonal matrices would take
// 0.4 and 1.6 GB written out.
class ZeroMappedMatrix {
public:
    // The byte count is formed in size_t; n = 20,000 gives 1.6e9 bytes.
    explicit ZeroMappedMatrix(std::int64_t n) : bytes_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4) {
        // Anonymous pages read as zeros until written, and MAP_NORESERVE asks for no swap
        // reservation for the whole range.
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // data_ is null when the mapping fails, and the destructor then unmaps nothing.
        data_ = p == MAP_FAILED ? nullptr : static_cast<float*>(p);
#ifdef MADV_NOHUGEPAGE
        // Keeps a write to one nonzero from materialising a whole huge page of zeros around it.
        if (data_) ::madvise(p, bytes_, MADV_NOHUGEPAGE);
#endif
    }
    ~ZeroMappedMatrix() {
        if (data_) ::munmap(data_, bytes_);
    }
    // Copying is deleted because two copies would unmap the same range.
    ZeroMappedMatrix(const ZeroMappedMatrix&) = delete;
    ZeroMappedMatrix& operator=(const ZeroMappedMatrix&) = delete;
    float* data() const { return data_; }

private:
    std::size_t bytes_;
    float* data_;
};

struct SparseSystem {
    // n = 0 marks a cache slot whose system has not been built yet.
    std::int64_t n = 0;
    std::unique_ptr<ZeroMappedMatrix> A;
    std::vector<float> B;
};

constexpr int kGridSide = 100;

// operator[] inserts an empty slot for a new name. A name other than "grid" or "tridiagonal"
// builds the dense system of order 2000.
const SparseSystem& sparse_system(const std::string& name) {
    static std::map<std::string, SparseSystem> cache;
    SparseSystem& s = cache[name];
    if (s.n != 0) return s;
    // Orders: grid 100 x 100 = 10,000, tridiagonal 20,000, dense 2,000.
    s.n = name == "grid" ? std::int64_t{kGridSide} * kGridSide : name == "tridiagonal" ? 20000 : 2000;
    const std::int64_t n = s.n;
    s.A = std::make_unique<ZeroMappedMatrix>(n);
    float* A = s.A->data();
    s.B.resize(static_cast<std::size_t>(n));
    // Seeded by n, so within one build each system is the same on every run.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < n; ++i) {
        float* Ai = A + i * n;
        if (name == "grid") {
            // Five points: 4 on the diagonal, -1 to each neighbour: diagonally
            // dominant, strictly in the rows of the boundary, and slow to
            // converge, so that 1,000 iterations never repeat.
            const std::int64_t r = i / kGridSide, c = i % kGridSide;
            // Row i is grid point (i / 100, i % 100); neighbours at plus or minus 1 and 100 are
            // left out on the edges, so row 0 has only columns 1 and 100.
            if (r > 0) Ai[i - kGridSide] = -1.0f;
            if (c > 0) Ai[i - 1] = -1.0f;
            Ai[i] = 4.0f;
            if (c + 1 < kGridSide) Ai[i + 1] = -1.0f;
            if (r + 1 < kGridSide) Ai[i + kGridSide] = -1.0f;
        } else if (name == "tridiagonal") {
            if (i > 0) Ai[i - 1] = u(rng);
            // The off-diagonals lie in [-1, 1], so 3 exceeds their magnitudes' sum of at most 2.
            Ai[i] = 3.0f;
            if (i + 1 < n) Ai[i + 1] = u(rng);
        } else {
            float sum = 0.0f;
            for (std::int64_t j = 0; j < n; ++j) {
                Ai[j] = u(rng);
                if (j != i) sum += std::abs(Ai[j]);
            }
            // The diagonal is 1.5 times the off-diagonal magnitudes plus 1, which makes the row
            // strictly dominant.
            Ai[i] = 1.5f * sum + 1.0f;
        }
        // B lies in [-10, 10], drawn after its row, so its draws interleave with A's.
        s.B[static_cast<std::size_t>(i)] = 10.0f * u(rng);
    }
    return s;
}

// The names that are registered and that write_sparse_matrix accepts.
const char* const kSparseNames[] = {"grid", "tridiagonal", "dense"};

// Sweeps from x to y and back, so that each takes the last one's iterate.
void sparse_stage(benchmark::State& state, const std::string& name, bool gauss, int threads,
                  const std::function<std::shared_ptr<void>()>& widen) {
    const SparseSystem& s = sparse_system(name);
    // Only the two-thread stages widen. The returned handle is held until the stage returns and is
    // then released.
    const std::shared_ptr<void> widened = threads > 1 ? widen() : nullptr;
    ArrayAllocator memory;
    // The index is built once, before the timing loop; an empty result skips the stage with an
    // error.
    const auto rows = SparseRows::of(memory, s.A->data(), s.n, SparseSweeps::always);
    if (!rows) {
        state.SkipWithError("no index");
        return;
    }
    const SweepConfiguration sweeps = default_sweep_configuration();
    SweepWorkers workers(threads > 1 ? sparse_sweep_threads(*rows, threads) : 1);
    // The first sweep starts from zeros.
    std::vector<float> x(static_cast<std::size_t>(s.n)), y(x.size());
    for (auto _ : state) {
        if (gauss) gauss_seidel_sparse_sweep(*rows, s.A->data(), s.B.data(), x.data(), y.data());
        else jacobi_sparse_sweep(*rows, s.A->data(), s.B.data(), x.data(), y.data(), sweeps.kernel_path, workers);
        // The next sweep reads this one's output.
        x.swap(y);
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = static_cast<double>(rows->entries());
    state.counters["workers"] = workers.size();
}

// The chain a Gauss-Seidel sweep cannot go below on this matrix, per stored
// entry off the diagonal: its own dependences.  In each row the correction
// by the component just computed (the entry next left of the diagonal)
// waits on that component through a product, a division, a subtraction
// and a rounding; each other entry's correction only through a subtraction
// and a rounding, its quotient being formed beforehand (here, before the
// timing).  The row's start B(i)/A(i,i) waits on nothing.
void structural_floor_stage(benchmark::State& state, const std::string& name) {
    const SparseSystem& s = sparse_system(name);
    ArrayAllocator memory;
    const auto rows = SparseRows::of(memory, s.A->data(), s.n, SparseSweeps::always);
    if (!rows) {
        state.SkipWithError("no index");
        return;
    }
    const std::int64_t n = s.n;
    std::vector<float> XOLD(static_cast<std::size_t>(n));
    // Values 1/2 to 1/8 in turn, never zero, so no quotient vanishes for want of an iterate.
    for (std::size_t j = 0; j < XOLD.size(); ++j) XOLD[j] = 1.0f / static_cast<float>(j % 7 + 2);
    // Per row: its start, the other entries' quotients in the sweep's order
    // (those before the dependent link first), and the dependent entry (0
    // for none).
    std::vector<double> start(static_cast<std::size_t>(n)), quotients;
    std::vector<std::int64_t> ends_before(static_cast<std::size_t>(n)), ends(static_cast<std::size_t>(n));
    std::vector<float> dependent(static_cast<std::size_t>(n)), diagonal(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const auto r = static_cast<std::size_t>(i);
        const float d = rows->diagonal[i];
        diagonal[r] = d;
        start[r] = static_cast<double>(s.B[r] / d);
        // In row i, stored entries [first, split) lie left of the diagonal (below[i] of them) and
        // [split, last) lie right of it.
        const std::int64_t first = rows->begins[i], split = first + rows->below[i], last = rows->begins[i + 1];
        // True when the last entry left of the diagonal is in column i - 1, the component the
        // previous row has just produced.
        const bool next_left = split > first && rows->stored[split - 1].column == i - 1;
        const auto quotient = [&](std::int64_t e) {
            const kernels::StoredEntry& entry = rows->stored[e];
            // The product is rounded to float before the division in double, as the quotients are
            // formed ahead of the timing.
            return static_cast<double>(entry.value * XOLD[static_cast<std::size_t>(entry.column)]) /
                   static_cast<double>(d);
        };
        // The bool subtracts 1 when there is a dependent entry, leaving it out of the precomputed
        // quotients.
        for (std::int64_t e = first; e < split - next_left; ++e) quotients.push_back(quotient(e));
        ends_before[r] = static_cast<std::int64_t>(quotients.size());
        // Zero marks a row without one, such as grid rows at column 0.
        dependent[r] = next_left ? rows->stored[split - 1].value : 0.0f;
        for (std::int64_t e = split; e < last; ++e) quotients.push_back(quotient(e));
        ends[r] = static_cast<std::int64_t>(quotients.size());
    }
    std::vector<float> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        // previous carries each row's result into the next row's dependent correction; row 0 has
        // none.
        float previous = 0.0f;
        // e runs through the flat quotient list across all rows, using ends_before and ends as
        // per-row bounds.
        std::int64_t e = 0;
        for (std::size_t r = 0; r < out.size(); ++r) {
            double x = start[r];
            // Each correction subtracts in double, rounds to float and widens again, so the
            // rounding stays in the chain.
            for (; e < ends_before[r]; ++e) x = static_cast<double>(static_cast<float>(x - quotients[static_cast<std::size_t>(e)]));
            if (dependent[r] != 0.0f)
                x = static_cast<double>(static_cast<float>(
                    x - static_cast<double>(previous * dependent[r]) / static_cast<double>(diagonal[r])));
            for (; e < ends[r]; ++e) x = static_cast<double>(static_cast<float>(x - quotients[static_cast<std::size_t>(e)]));
            previous = static_cast<float>(x);
            out[r] = previous;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = static_cast<double>(rows->entries());
}

}  // namespace

void register_sparse_stages(std::function<std::shared_ptr<void>()> widen_to_all_processors) {
    for (const char* name : kSparseNames) {
        const std::string N = name;
        // add takes N by reference, but the registered lambda copies N and the widening function,
        // so it outlives this loop.
        const auto add = [&](const std::string& stage, bool gauss, int threads) {
            benchmark::RegisterBenchmark(("sparse/" + N + "/" + stage).c_str(),
                                         [=](benchmark::State& s) { sparse_stage(s, N, gauss, threads, widen_to_all_processors); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        };
        add("jacobi_t1", false, 1);
        add("jacobi_t2", false, 2);
        add("gauss", true, 1);
        benchmark::RegisterBenchmark(("sparse/" + N + "/structural_floor").c_str(),
                                     [=](benchmark::State& s) { structural_floor_stage(s, N); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

bool write_sparse_matrix(const std::string& name, std::FILE* out) {
    bool known = false;
    // The name is checked first; otherwise sparse_system would build and cache the dense system
    // under an unknown name.
    for (const char* n : kSparseNames) known = known || name == n;
    if (!known) return false;
    const SparseSystem& s = sparse_system(name);
    // Three 4-byte members, written raw as 12-byte records.
    struct Entry {
        std::int32_t row, column;
        float value;
    };
    std::vector<Entry> entries;
    // The dense scan visits every column in row order, so the entries come out sorted by row, then
    // column.
    for (std::int64_t i = 0; i < s.n; ++i)
        for (std::int64_t j = 0; j < s.n; ++j)
            if (const float a = s.A->data()[i * s.n + j]; a != 0.0f)
                entries.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), a});
    // Two 64-bit integers come first: the order, then the entry count.
    const std::int64_t head[2] = {s.n, static_cast<std::int64_t>(entries.size())};
    std::fwrite(head, sizeof head, 1, out);
    std::fwrite(entries.data(), sizeof(Entry), entries.size(), out);
    std::fwrite(s.B.data(), sizeof(float), s.B.size(), out);
    return true;
}

void write_grid_data_file(std::FILE* out) {
    const SparseSystem& s = sparse_system("grid");
    std::fprintf(out, "%lld\n", static_cast<long long>(s.n));
    std::string line;
    for (std::int64_t i = 0; i < s.n; ++i) {
        line.clear();
        for (std::int64_t j = 0; j < s.n; ++j) {
            const float a = s.A->data()[i * s.n + j];
            // The grid holds only 0, 4 and -1, so they are written as short literals, and each row
            // is gathered into one string and written at once.
            line += a == 0.0f ? "0" : a == 4.0f ? "4" : "-1";
            line += j + 1 < s.n ? ' ' : '\n';
        }
        std::fwrite(line.data(), 1, line.size(), out);
    }
    char buf[32];
    for (float b : s.B) {
        // B is written with six decimals, as the dense systems' data files write their values.
        std::snprintf(buf, sizeof buf, "%.6f\n", static_cast<double>(b));
        std::fputs(buf, out);
    }
}

}  // namespace itersolve::bench
