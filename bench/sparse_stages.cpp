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
    explicit ZeroMappedMatrix(std::int64_t n) : bytes_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4) {
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<float*>(p);
#ifdef MADV_NOHUGEPAGE
        if (data_) ::madvise(p, bytes_, MADV_NOHUGEPAGE);
#endif
    }
    ~ZeroMappedMatrix() {
        if (data_) ::munmap(data_, bytes_);
    }
    ZeroMappedMatrix(const ZeroMappedMatrix&) = delete;
    ZeroMappedMatrix& operator=(const ZeroMappedMatrix&) = delete;
    float* data() const { return data_; }

private:
    std::size_t bytes_;
    float* data_;
};

struct SparseSystem {
    std::int64_t n = 0;
    std::unique_ptr<ZeroMappedMatrix> A;
    std::vector<float> B;
};

constexpr int kGridSide = 100;

const SparseSystem& sparse_system(const std::string& name) {
    static std::map<std::string, SparseSystem> cache;
    SparseSystem& s = cache[name];
    if (s.n != 0) return s;
    s.n = name == "grid" ? std::int64_t{kGridSide} * kGridSide : name == "tridiagonal" ? 20000 : 2000;
    const std::int64_t n = s.n;
    s.A = std::make_unique<ZeroMappedMatrix>(n);
    float* A = s.A->data();
    s.B.resize(static_cast<std::size_t>(n));
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < n; ++i) {
        float* Ai = A + i * n;
        if (name == "grid") {
            // Five points: 4 on the diagonal, -1 to each neighbour: diagonally
            // dominant, strictly in the rows of the boundary, and slow to
            // converge, so that 1,000 iterations never repeat.
            const std::int64_t r = i / kGridSide, c = i % kGridSide;
            if (r > 0) Ai[i - kGridSide] = -1.0f;
            if (c > 0) Ai[i - 1] = -1.0f;
            Ai[i] = 4.0f;
            if (c + 1 < kGridSide) Ai[i + 1] = -1.0f;
            if (r + 1 < kGridSide) Ai[i + kGridSide] = -1.0f;
        } else if (name == "tridiagonal") {
            if (i > 0) Ai[i - 1] = u(rng);
            Ai[i] = 3.0f;
            if (i + 1 < n) Ai[i + 1] = u(rng);
        } else {
            float sum = 0.0f;
            for (std::int64_t j = 0; j < n; ++j) {
                Ai[j] = u(rng);
                if (j != i) sum += std::abs(Ai[j]);
            }
            Ai[i] = 1.5f * sum + 1.0f;
        }
        s.B[static_cast<std::size_t>(i)] = 10.0f * u(rng);
    }
    return s;
}

const char* const kSparseNames[] = {"grid", "tridiagonal", "dense"};

// Sweeps from x to y and back, so that each takes the last one's iterate.
void sparse_stage(benchmark::State& state, const std::string& name, bool gauss, int threads,
                  const std::function<std::shared_ptr<void>()>& widen) {
    const SparseSystem& s = sparse_system(name);
    const std::shared_ptr<void> widened = threads > 1 ? widen() : nullptr;
    ArrayAllocator memory;
    const auto rows = SparseRows::of(memory, s.A->data(), s.n, SparseSweeps::always);
    if (!rows) {
        state.SkipWithError("no index");
        return;
    }
    const SweepConfiguration sweeps = default_sweep_configuration();
    SweepWorkers workers(threads > 1 ? sparse_sweep_threads(*rows, threads) : 1);
    std::vector<float> x(static_cast<std::size_t>(s.n)), y(x.size());
    for (auto _ : state) {
        if (gauss) gauss_seidel_sparse_sweep(*rows, s.A->data(), s.B.data(), x.data(), y.data());
        else jacobi_sparse_sweep(*rows, s.A->data(), s.B.data(), x.data(), y.data(), sweeps.kernel_path, workers);
        x.swap(y);
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = static_cast<double>(rows->entries());
    state.counters["workers"] = workers.size();
}

}  // namespace

void register_sparse_stages(std::function<std::shared_ptr<void>()> widen_to_all_processors) {
    for (const char* name : kSparseNames) {
        const std::string N = name;
        const auto add = [&](const std::string& stage, bool gauss, int threads) {
            benchmark::RegisterBenchmark(("sparse/" + N + "/" + stage).c_str(),
                                         [=](benchmark::State& s) { sparse_stage(s, N, gauss, threads, widen_to_all_processors); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        };
        add("jacobi_t1", false, 1);
        add("jacobi_t2", false, 2);
        add("gauss", true, 1);
    }
}

bool write_sparse_matrix(const std::string& name, std::FILE* out) {
    bool known = false;
    for (const char* n : kSparseNames) known = known || name == n;
    if (!known) return false;
    const SparseSystem& s = sparse_system(name);
    struct Entry {
        std::int32_t row, column;
        float value;
    };
    std::vector<Entry> entries;
    for (std::int64_t i = 0; i < s.n; ++i)
        for (std::int64_t j = 0; j < s.n; ++j)
            if (const float a = s.A->data()[i * s.n + j]; a != 0.0f)
                entries.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), a});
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
            line += a == 0.0f ? "0" : a == 4.0f ? "4" : "-1";
            line += j + 1 < s.n ? ' ' : '\n';
        }
        std::fwrite(line.data(), 1, line.size(), out);
    }
    char buf[32];
    for (float b : s.B) {
        std::snprintf(buf, sizeof buf, "%.6f\n", static_cast<double>(b));
        std::fputs(buf, out);
    }
}

}  // namespace itersolve::bench
