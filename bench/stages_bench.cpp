// One benchmark per stage of a run and per order N, each setting the
// optimised code beside the plain reference of the same arithmetic (the
// literal transcription the tests hold it to) and, where one can do better
// without the optimised code's means, beside the baseline a competent
// engineer would write (bench/baselines.hpp):
//
//   jacobi/N/plain, jacobi/N/opt_t1, jacobi/N/opt_t2   Jacobi sweeps
//   jacobi/N/baseline_t1, jacobi/N/baseline_t2         (8 rows in flight)
//   gauss/N/plain,  gauss/N/opt                        Gauss-Seidel sweeps
//   relaxed/N/gauss, relaxed/N/sor                     at most 10 sweeps unrelaxed and relaxed
//   relaxed/N/jacobi_t1, relaxed/N/jacobi_weighted_t1  (omega 1.25 and 0.8), every sweep
//   relaxed/N/jacobi_t2, relaxed/N/jacobi_weighted_t2  computed
//   residual/N/opt                                     B - A*x of one iterate (one product with A)
//   jacobi/N/PATH-METHOD_t1, jacobi/N/PATH-METHOD_t2,  the same on each
//   gauss/N/PATH-METHOD                                instruction-set path
//                                                      and quotient method
//                                                      the processor offers
//   read/N/plain,   read/N/opt, read/N/opt_t2          the data file's text (2: rows on two threads)
//   echo/N/plain,   echo/N/opt, echo/N/opt_t2          A through the value layout (2: on two threads)
//   echo_wide/N/plain, echo_wide/N/opt                 the same of values near 3.4E+38 (N < 2000)
//   table/N/plain,  table/N/opt                        the iteration table
//   screen/N/plain, screen/N/opt                       full screening, random dense A
//   screen_tridiagonal/N/plain, .../opt                full screening, tridiagonal A
//   screen_constant/N/plain, .../opt                   full screening, constant off-diagonal A
//   read, echo, echo_wide, table, screen*: /N/baseline (from_chars, to_chars,
//                                                      the pairwise loop with an early exit)
//   screen/N/opt_dominant                              the same of the iteration stages' A
//   floor/chain                                        one dependent correction
//   sparse/NAME/jacobi_t1, _t2, sparse/NAME/gauss      one sweep over stored entries of
//                                                      the grid, tridiagonal and dense
//                                                      matrices (sparse_stages.hpp)
//   sparse/NAME/structural_floor                       the chain of a Gauss-Seidel sweep's
//                                                      own dependences on that matrix
//   repeats/1000/run, repeats/1000/table               a Jacobi run whose iterates repeat
//                                                      early, MAXIT = 100,000, into its
//                                                      iteration table; the table alone
//
// The iteration stages report "corrections" (per run of the routine) so that
// the table can give the time of one correction; the I/O stages report bytes.
//
// Every single-threaded benchmark runs on one processor, the first the
// process may use: the processors of a machine need not run at the same
// clock, and a plain loop timed on one and the optimised one on another
// would compare the processors as much as the code.  The two-thread Jacobi
// sweeps get the whole set back while they run.  "opt" is the configuration
// the programs take (default_sweep_configuration).
//
// Before anything is timed, check_baselines holds every baseline to the
// optimised code's bits and findings on the benchmarks' own inputs, and the
// program stops with status 1 if one differs.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "baselines.hpp"
#include "sparse_stages.hpp"
#include "screening/screen_matrix.hpp"
#include "screening/screen_matrix_plain.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "methods/plain_methods.hpp"
#include "plain_io.hpp"
#include "recio/record_reader.hpp"
#include "view_source.hpp"
#include "recio/record_writer.hpp"
#include "run/arrays.hpp"
#include "run/run_stop.hpp"
#include "run/streams.hpp"
#include "solver/data_file.hpp"
#include "solver/report.hpp"
#include "solver/residual.hpp"
#include "solver/settings.hpp"

namespace itersolve::bench {
namespace {

class NullSink final : public ByteSink {
public:
    bool write(const char*, std::size_t n) override {
        bytes += n;
        return true;
    }
    std::size_t bytes = 0;
};

struct System {
    std::int64_t n = 0;
    std::vector<float> A, B;
};

// Random dense and diagonally dominant: off-diagonal elements in [-1, 1],
// each diagonal element above its row's off-diagonal magnitudes.
const System& dominant_system(std::int64_t n) {
    static std::map<std::int64_t, System> cache;
    System& s = cache[n];
    if (s.n == n) return s;
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    s.n = n;
    s.A.resize(static_cast<std::size_t>(n * n));
    s.B.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < n; ++j) {
            const float a = u(rng);
            s.A[static_cast<std::size_t>(i * n + j)] = a;
            if (j != i) sum += std::abs(a);
        }
        s.A[static_cast<std::size_t>(i * n + i)] = 1.5f * sum + 1.0f;
        s.B[static_cast<std::size_t>(i)] = 10.0f * u(rng);
    }
    return s;
}

// Random dense, every element in [-1, 1] (no two rows proportional).
const std::vector<float>& dense_matrix(std::int64_t n) {
    static std::map<std::int64_t, std::vector<float>> cache;
    std::vector<float>& a = cache[n];
    if (!a.empty()) return a;
    std::mt19937 rng(static_cast<unsigned>(n) + 7u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    a.resize(static_cast<std::size_t>(n * n));
    for (float& v : a) v = u(rng);
    for (std::int64_t i = 0; i < n; ++i)
        if (a[static_cast<std::size_t>(i * n + i)] == 0.0f) a[static_cast<std::size_t>(i * n + i)] = 0.5f;
    return a;
}

// The structured matrices whose rows agree in almost every column: the
// finite-difference system (4 on the diagonal, -1 beside it) and a constant
// off-diagonal system (1 off the diagonal, N + 1 on it).
enum class Structure { tridiagonal, constant_off_diagonal };

const std::vector<float>& structured_matrix(std::int64_t n, Structure structure) {
    static std::map<std::pair<std::int64_t, Structure>, std::vector<float>> cache;
    std::vector<float>& a = cache[{n, structure}];
    if (!a.empty()) return a;
    const bool banded = structure == Structure::tridiagonal;
    a.assign(static_cast<std::size_t>(n * n), banded ? 0.0f : 1.0f);
    for (std::int64_t i = 0; i < n; ++i) {
        a[static_cast<std::size_t>(i * n + i)] = banded ? 4.0f : static_cast<float>(n + 1);
        if (banded && i > 0) a[static_cast<std::size_t>(i * n + i - 1)] = -1.0f;
        if (banded && i + 1 < n) a[static_cast<std::size_t>(i * n + i + 1)] = -1.0f;
    }
    return a;
}

}  // namespace

// The data file of the dominant system: N, one row of A per line (blanks
// between values), one value of B per line.
const std::string& data_text(std::int64_t n) {
    static std::map<std::int64_t, std::string> cache;
    std::string& t = cache[n];
    if (!t.empty()) return t;
    const System& s = dominant_system(n);
    char buf[64];
    t += std::to_string(n) + "\n";
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 0; j < n; ++j) {
            std::snprintf(buf, sizeof buf, j + 1 < n ? "%.6f " : "%.6f\n",
                          static_cast<double>(s.A[static_cast<std::size_t>(i * n + j)]));
            t += buf;
        }
    }
    for (float b : s.B) {
        std::snprintf(buf, sizeof buf, "%.6f\n", static_cast<double>(b));
        t += buf;
    }
    return t;
}

namespace {

// An iteration history of `rows` iterates with values in [-10, 10].
std::vector<float> history(std::int64_t n, std::int32_t rows) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<float> X(static_cast<std::size_t>(n * rows));
    for (float& v : X) v = u(rng);
    return X;
}

std::int32_t sweeps_for(std::int64_t n) { return n <= 100 ? 200 : n <= 500 ? 20 : 5; }
std::int32_t table_rows_for(std::int64_t n) { return n <= 100 ? 500 : n <= 500 ? 100 : 50; }

// The processors the process was started with, and the first of them.
cpu_set_t all_cpus, first_cpu;
bool pinned = false;

void pin_to_first_cpu() {
    if (sched_getaffinity(0, sizeof all_cpus, &all_cpus) != 0 || CPU_COUNT(&all_cpus) < 2) return;
    CPU_ZERO(&first_cpu);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all_cpus)) {
            CPU_SET(c, &first_cpu);
            break;
        }
    pinned = sched_setaffinity(0, sizeof first_cpu, &first_cpu) == 0;
}

// Widens the calling thread to every processor for the life of the object
// (threads it starts inherit that), then pins it again.
struct AllCpus {
    AllCpus() {
        if (pinned) sched_setaffinity(0, sizeof all_cpus, &all_cpus);
    }
    ~AllCpus() {
        if (pinned) sched_setaffinity(0, sizeof first_cpu, &first_cpu);
    }
};

// Takes each iterate as a consumer would, without work of its own, so that
// the plain and the optimised routines are timed on the same work.
class IterateSink final : public IterateObserver {
public:
    void iteration_ended(std::int32_t, std::span<const float> Xk, double change) override {
        benchmark::DoNotOptimize(Xk.data());
        benchmark::DoNotOptimize(change);
        benchmark::ClobberMemory();
    }
};

// A method's services with an allocator of their own.
struct OwnServices {
    ArrayAllocator memory;
    MethodServices services;
    OwnServices(SweepConfiguration sweeps, IterateObserver& iterates) : services{memory, sweeps, iterates} {}
};

// MAXIT is sweeps_for(n) unless `sweep_count` gives it.
void run_method(benchmark::State& state, MethodRoutine routine, std::int64_t n, SweepConfiguration sweeps,
                MethodVariant variant = {}, std::int32_t sweep_count = 0) {
    const int threads = sweeps.max_threads;
    const System& s = dominant_system(n);
    const std::int32_t MAXIT = sweep_count > 0 ? sweep_count : sweeps_for(n);
    IterateSink iterates;
    OwnServices own(sweeps, iterates);
    MethodServices& services = own.services;
    services.variant = variant;
    ArrayAllocator& memory = own.memory;
    std::optional<AllCpus> widened;
    if (threads > 1) widened.emplace();
    // The sweeps run over the matrix held as a run holds it: an array from
    // the run's allocator, which asks for large pages at this size.  The
    // 64 row streams of a band cross a small page every 4 KiB each, more
    // pages than the processor's translation buffers hold at N = 2000.
    RealArray A = allocate_or_stop(memory, n, n);
    std::copy(s.A.begin(), s.A.end(), A.data());
    for (auto _ : state) routine(services, A.data(), s.B.data(), n, 0.0f, MAXIT, StoppingCriterion::infinity_norm);
    state.counters["corrections"] = static_cast<double>(MAXIT) * static_cast<double>(n) * static_cast<double>(n - 1);
}

// The code a stage is timed with: the literal transcription, the competent
// baseline or the optimised code.
enum class Code { plain, baseline, optimised };

void read_stage(benchmark::State& state, std::int64_t n, Code code, int threads = 1) {
    const std::string& text = data_text(n);
    std::vector<float> A(static_cast<std::size_t>(n * n)), B(static_cast<std::size_t>(n));
    std::optional<AllCpus> widened;
    if (threads > 1) widened.emplace();
    for (auto _ : state) {
        if (code == Code::plain) {
            std::int64_t order = 0;
            plain_read_system(text, order, A.data(), B.data());
        } else if (code == Code::baseline) {
            std::int64_t order = 0;
            from_chars_read_system(text, order, A.data(), B.data());
        } else {
            ViewSource source(text);
            RecordReader data(source, "Input.dat", "end of file");
            const std::int64_t order = read_order(data);
            read_system(data, order, A.data(), B.data(), {}, {.max_threads = threads});
        }
        benchmark::DoNotOptimize(A.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Takes a buffer's bytes as a file would: counts them and empties it.
Flush flush_into(std::size_t& bytes) {
    return [&bytes](std::string& buffer) {
        benchmark::DoNotOptimize(buffer.data());
        bytes += buffer.size();
        buffer.clear();
    };
}

void table_stage(benchmark::State& state, std::int64_t n, Code code) {
    const std::int32_t rows = table_rows_for(n);
    const std::vector<float> X = history(n, rows);
    std::size_t bytes = 0;
    std::string out;  // its capacity kept from one run to the next
    for (auto _ : state) {
        if (code == Code::plain) {
            out.clear();
            plain_write_iteration_table(out, X.data(), n, rows);
            bytes = out.size();
            benchmark::DoNotOptimize(out.data());
        } else if (code == Code::baseline) {
            bytes = 0;
            to_chars_write_iteration_table(out, X.data(), n, rows, flush_into(bytes));
        } else {
            NullSink sink;
            RecordWriter report(sink, "OutputGS92.dat");
            for (std::int32_t k = 1; k <= rows; ++k)
                write_iteration_row(report, IterationLayout::spaced, k,
                                    {X.data() + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n),
                                     static_cast<std::size_t>(n)});
            report.flush();
            bytes = sink.bytes;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A matrix of values too wide for their fields: the dominant system's A
// scaled to magnitudes near the largest single.
const std::vector<float>& wide_matrix(std::int64_t n) {
    static std::map<std::int64_t, std::vector<float>> cache;
    std::vector<float>& a = cache[n];
    if (!a.empty()) return a;
    const System& s = dominant_system(n);
    a.resize(s.A.size());
    for (std::size_t k = 0; k < a.size(); ++k) a[k] = (s.A[k] < 0 ? -3.0e38f : 3.0e38f) + s.A[k] * 1.0e37f / 4096.0f;
    return a;
}

void echo_stage(benchmark::State& state, std::int64_t n, Code code, bool wide = false, int threads = 1) {
    const float* A = wide ? wide_matrix(n).data() : dominant_system(n).A.data();
    std::size_t bytes = 0;
    std::optional<AllCpus> widened;
    if (threads > 1) widened.emplace();
    std::string out;  // its capacity kept from one run to the next
    for (auto _ : state) {
        if (code == Code::plain) {
            out.clear();
            plain_write_values(out, A, n);
            bytes = out.size();
            benchmark::DoNotOptimize(out.data());
        } else if (code == Code::baseline) {
            bytes = 0;
            to_chars_write_values(out, A, n, flush_into(bytes));
        } else {
            NullSink sink;
            RecordWriter report(sink, "Output2.dat");
            write_matrix(report, A, n, {.max_threads = threads});
            report.flush();
            bytes = sink.bytes;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The bytes a report receives from `write`.
template <class Write>
std::string written_bytes(Write write) {
    std::string text;
    RecordsInMemorySink sink(text);
    RecordWriter report(sink, "report file");
    write(report);
    report.flush();
    return text;
}

void screen_matrix_stage(benchmark::State& state, const std::vector<float>& A, std::int64_t n, Code code) {
    ArrayAllocator memory;
    NullSink sink;
    RecordWriter console(sink, "console output");
    for (auto _ : state) {
        if (code == Code::plain) screen_matrix_plain(console, memory, A.data(), n, ScreeningKind::full);
        else if (code == Code::baseline) benchmark::DoNotOptimize(screen_early_exit(A.data(), n));
        else screen_matrix(console, A.data(), n, ScreeningKind::full);
        console.flush();
    }
}

void screen_stage(benchmark::State& state, std::int64_t n, Code code, bool dominant = false) {
    screen_matrix_stage(state, dominant ? dominant_system(n).A : dense_matrix(n), n, code);
}

// The competent Jacobi baseline on the same system, matrix and sweeps as
// run_method.
void jacobi_baseline(benchmark::State& state, std::int64_t n, int threads) {
    const System& s = dominant_system(n);
    const std::int32_t MAXIT = sweeps_for(n);
    ArrayAllocator memory;
    std::optional<AllCpus> widened;
    if (threads > 1) widened.emplace();
    RealArray A = allocate_or_stop(memory, n, n);
    std::copy(s.A.begin(), s.A.end(), A.data());
    for (auto _ : state) benchmark::DoNotOptimize(jacobi_rows_in_flight(A.data(), s.B.data(), n, MAXIT, threads));
    state.counters["corrections"] = static_cast<double>(MAXIT) * static_cast<double>(n) * static_cast<double>(n - 1);
}

// The residual B - A*x of one iterate, as a run measures it once the
// method has ended (and once per iteration with --residuals): one product
// with A, to be set beside one sweep (a jacobi row's time over its sweeps).
void residual_stage(benchmark::State& state, std::int64_t n) {
    const System& s = dominant_system(n);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = 1.0f / static_cast<float>(j + 3);
    for (auto _ : state) {
        const ResidualNorms norms = residual_norms({s.A.data(), s.B.data(), n}, x);
        benchmark::DoNotOptimize(norms);
    }
}

// The latency of one dependent correction: subtract a quotient in double
// precision, round to single, widen again for the next.
void floor_chain(benchmark::State& state) {
    std::vector<double> q(4096);
    for (std::size_t t = 0; t < q.size(); ++t) q[t] = (t % 2 ? 1.0e-3 : -1.0e-3) * (1.0 + 1.0e-4 * static_cast<double>(t));
    double x = 1.0;
    for (auto _ : state) {
        for (double v : q) x = static_cast<double>(static_cast<float>(x - v));
        benchmark::DoNotOptimize(x);
    }
    state.counters["corrections"] = static_cast<double>(q.size());
}

// A run whose iterates repeat early, with a limit far beyond: Jacobi on the
// dominant system of order 1000 with TOL 0 reaches a cycle of single
// precision within a few dozen iterations, and the other 100,000 are
// produced from it.  The first iterates are kept, up to the cycle's close,
// so that the table alone can be written for the same rows.
constexpr std::int64_t kRepeatOrder = 1000;
constexpr std::int32_t kRepeatLimit = 100000;

struct CycleRun {
    std::vector<float> X;  // X(1), X(2), ... up to the iteration that closes the cycle
    RepeatedIterates cycle;
    // X(k) for any k in 1..kRepeatLimit.
    std::span<const float> row(std::int32_t k) const {
        const std::int32_t m =
            k < cycle.first_iteration ? k : cycle.first_iteration + (k - cycle.first_iteration) % cycle.period;
        return {X.data() + static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(kRepeatOrder),
                static_cast<std::size_t>(kRepeatOrder)};
    }
};

SweepConfiguration one_thread(SweepConfiguration sweeps) {
    sweeps.max_threads = 1;
    return sweeps;
}

const CycleRun& cycle_run() {
    static const CycleRun run = [] {
        constexpr std::int32_t kKept = 1000;
        class KeepFirst final : public IterateObserver {
        public:
            void iteration_ended(std::int32_t k, std::span<const float> Xk, double) override {
                if (k <= kKept) X.insert(X.end(), Xk.begin(), Xk.end());
            }
            std::vector<float> X;
        };
        const System& s = dominant_system(kRepeatOrder);
        KeepFirst first;
        OwnServices own(one_thread(default_sweep_configuration()), first);
        const IterationOutcome outcome = jacobi(own.services, s.A.data(), s.B.data(), kRepeatOrder, 0.0f,
                                                kRepeatLimit, StoppingCriterion::infinity_norm);
        if (!outcome.repeated || outcome.repeated->first_iteration + outcome.repeated->period - 1 > kKept) {
            std::fprintf(stderr, "the repeats stage's system does not repeat within %d iterations\n", kKept);
            std::exit(1);
        }
        CycleRun r{std::move(first.X), *outcome.repeated};
        r.X.resize(static_cast<std::size_t>(r.cycle.first_iteration + r.cycle.period - 1) *
                   static_cast<std::size_t>(kRepeatOrder));
        return r;
    }();
    return run;
}

// The whole run, its iterates into the report's iteration table; or that
// table alone for the same rows.
void repeats_stage(benchmark::State& state, bool whole_run) {
    const System& s = dominant_system(kRepeatOrder);
    const CycleRun& cycle = cycle_run();
    std::size_t bytes = 0;
    for (auto _ : state) {
        NullSink sink;
        RecordWriter report(sink, "Output2.dat");
        if (whole_run) {
            IterationTableWriter table(report, IterationLayout::spaced, StoppingCriterion::infinity_norm);
            OwnServices own(one_thread(default_sweep_configuration()), table);
            jacobi(own.services, s.A.data(), s.B.data(), kRepeatOrder, 0.0f, kRepeatLimit,
                   StoppingCriterion::infinity_norm);
            table.finish();
        } else {
            write_heading(report, "Using the Infinity-Norm criteria,");
            write_heading(report, "Itn");
            for (std::int32_t k = 1; k <= kRepeatLimit; ++k)
                write_iteration_row(report, IterationLayout::spaced, k, cycle.row(k));
        }
        report.flush();
        bytes = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["cycle_from"] = cycle.cycle.first_iteration;
    state.counters["period"] = cycle.cycle.period;
}

// The processor's name as /proc/cpuinfo gives it ("model name"), or
// "unknown".
std::string processor_name() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return "unknown";
    char line[512];
    std::string name = "unknown";
    while (std::fgets(line, sizeof line, f)) {
        const std::string_view text(line);
        if (text.rfind("model name", 0) != 0) continue;
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = text.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        name = value;
        break;
    }
    std::fclose(f);
    return name;
}

// Keeps the last iterate a method hands on.
class LastIterate final : public IterateObserver {
public:
    void iteration_ended(std::int32_t, std::span<const float> Xk, double) override { X.assign(Xk.begin(), Xk.end()); }
    std::vector<float> X;
};

// What the optimised screening finds, as console text: its records, or the
// message of the stop.
std::string screening_findings(const float* A, std::int64_t n) {
    std::string text;
    RecordsInMemorySink sink(text);
    RecordWriter console(sink, "console output");
    try {
        screen_matrix(console, A, n, ScreeningKind::full);
    } catch (const RunStop& stop) {
        console.flush();
        return text + stop.message + "\n";
    }
    console.flush();
    return text;
}

bool same_bits(const std::vector<float>& a, const float* b, std::size_t count) {
    return a.size() == count && std::memcmp(a.data(), b, count * sizeof(float)) == 0;
}

// Every baseline against the optimised code on the benchmarks' inputs (and
// the screening also on matrices with findings): the same iterates, values,
// bytes and findings, or the program stops.
void check_baselines() {
    const auto fail = [](const std::string& what) {
        std::fprintf(stderr, "the baseline differs from the optimised code: %s\n", what.c_str());
        std::exit(1);
    };
    for (std::int64_t n : {100, 500, 2000}) {
        const std::string N = " at N = " + std::to_string(n);
        const System& s = dominant_system(n);
        const std::int32_t MAXIT = sweeps_for(n);
        LastIterate last;
        OwnServices own(default_sweep_configuration(), last);
        jacobi(own.services, s.A.data(), s.B.data(), n, 0.0f, MAXIT, StoppingCriterion::infinity_norm);
        for (int threads : {1, 2})
            if (!same_bits(jacobi_rows_in_flight(s.A.data(), s.B.data(), n, MAXIT, threads), last.X.data(),
                           last.X.size()))
                fail("Jacobi's last iterate on " + std::to_string(threads) + " thread(s)" + N);

        const std::string& text = data_text(n);
        std::vector<float> A(static_cast<std::size_t>(n * n)), B(static_cast<std::size_t>(n));
        ViewSource source(text);
        RecordReader data(source, "Input.dat", "end of file");
        read_system(data, read_order(data), A.data(), B.data());
        std::int64_t order = 0;
        std::vector<float> baseline_A(A.size()), baseline_B(B.size());
        from_chars_read_system(text, order, baseline_A.data(), baseline_B.data());
        if (order != n || !same_bits(baseline_A, A.data(), A.size()) || !same_bits(baseline_B, B.data(), B.size()))
            fail("the values read" + N);

        // The text as the buffer hands it on.
        std::string got, buffer;
        const Flush gather = [&got](std::string& bytes) {
            got += bytes;
            bytes.clear();
        };
        for (const std::vector<float>* matrix : {&s.A, &wide_matrix(n)}) {
            got.clear();
            to_chars_write_values(buffer, matrix->data(), n, gather);
            if (got != written_bytes([&](RecordWriter& w) { write_matrix(w, matrix->data(), n); }))
                fail("the echo of A" + N);
        }
        const std::int32_t rows = table_rows_for(n);
        const std::vector<float> X = history(n, rows);
        got.clear();
        to_chars_write_iteration_table(buffer, X.data(), n, rows, gather);
        if (got != written_bytes([&](RecordWriter& w) {
                for (std::int32_t k = 1; k <= rows; ++k)
                    write_iteration_row(w, IterationLayout::spaced, k,
                                        {X.data() + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n),
                                         static_cast<std::size_t>(n)});
            }))
            fail("the iteration table" + N);

        // Two rows proportional (the last a multiple of the first), and a
        // zero on the diagonal.
        std::vector<float> proportional = dense_matrix(n), zero_diagonal = dense_matrix(n);
        for (std::int64_t j = 0; j < n; ++j)
            proportional[static_cast<std::size_t>((n - 1) * n + j)] = -4.0f * proportional[static_cast<std::size_t>(j)];
        zero_diagonal[static_cast<std::size_t>(n * n / 2 + n / 2)] = 0.0f;
        for (const std::vector<float>* matrix : std::initializer_list<const std::vector<float>*>{&dense_matrix(n), &s.A, &structured_matrix(n, Structure::tridiagonal),
              &structured_matrix(n, Structure::constant_off_diagonal), &proportional, &zero_diagonal})
            if (screen_early_exit(matrix->data(), n) != screening_findings(matrix->data(), n))
                fail("the screening's findings" + N);
    }
}

void register_all() {
    for (std::int64_t n : {100, 500, 2000}) {
        const std::string N = std::to_string(n);
        auto add = [&](const std::string& name, auto fn) {
            auto* b = benchmark::RegisterBenchmark((name).c_str(), fn);
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (n == 2000 && name.rfind("screen", 0) == 0 && name.find("plain") != std::string::npos) b->Iterations(1);
            return b;
        };
        const auto with_threads = [](SweepConfiguration sweeps, int threads) {
            sweeps.max_threads = threads;
            return sweeps;
        };
        const SweepConfiguration programs = default_sweep_configuration();
        add("jacobi/" + N + "/plain", [=](benchmark::State& s) { run_method(s, jacobi_plain, n, programs); });
        const SweepConfiguration programs_t1 = with_threads(programs, 1), programs_t2 = with_threads(programs, 2);
        add("jacobi/" + N + "/opt_t1", [=](benchmark::State& s) { run_method(s, jacobi, n, programs_t1); });
        add("jacobi/" + N + "/opt_t2", [=](benchmark::State& s) { run_method(s, jacobi, n, programs_t2); });
        add("jacobi/" + N + "/baseline_t1", [=](benchmark::State& s) { jacobi_baseline(s, n, 1); });
        add("jacobi/" + N + "/baseline_t2", [=](benchmark::State& s) { jacobi_baseline(s, n, 2); });
        add("gauss/" + N + "/plain", [=](benchmark::State& s) { run_method(s, gauss_seidel_plain, n, programs); });
        add("residual/" + N + "/opt", [=](benchmark::State& s) { residual_stage(s, n); });
        add("gauss/" + N + "/opt", [=](benchmark::State& s) { run_method(s, gauss_seidel, n, programs_t1); });
        // The relaxed sweeps (successive over-relaxation, weighted Jacobi)
        // beside the same sweeps unrelaxed, each computing every one of its
        // sweeps: at most 10, fewer than the unrelaxed Gauss-Seidel needs to
        // reach the fixed point from which the rest is handed on uncomputed.
        const std::int32_t relaxed_sweeps = std::min(sweeps_for(n), 10);
        const MethodVariant plain{}, over{.omega = 1.25}, under{.omega = 0.8};
        add("relaxed/" + N + "/gauss",
            [=](benchmark::State& s) { run_method(s, gauss_seidel, n, programs_t1, plain, relaxed_sweeps); });
        add("relaxed/" + N + "/sor",
            [=](benchmark::State& s) { run_method(s, gauss_seidel, n, programs_t1, over, relaxed_sweeps); });
        for (const auto& [threads, suffix] : {std::pair{1, "_t1"}, {2, "_t2"}}) {
            const SweepConfiguration sweeps = with_threads(programs, threads);
            add("relaxed/" + N + "/jacobi" + suffix,
                [=](benchmark::State& s) { run_method(s, jacobi, n, sweeps, plain, relaxed_sweeps); });
            add("relaxed/" + N + "/jacobi_weighted" + suffix,
                [=](benchmark::State& s) { run_method(s, jacobi, n, sweeps, under, relaxed_sweeps); });
        }
        for (KernelPath path : supported_kernel_paths())
            for (QuotientMethod method : {QuotientMethod::division, QuotientMethod::reciprocal}) {
                if (path == KernelPath::portable && method == QuotientMethod::reciprocal) continue;
                const SweepConfiguration sweeps{.kernel_path = path, .max_threads = 1, .quotient_method = method};
                const std::string variant = std::string(kernel_path_name(path)) + "-" + quotient_method_name(method);
                add("jacobi/" + N + "/" + variant + "_t1",
                    [=](benchmark::State& s) { run_method(s, jacobi, n, sweeps); });
                add("jacobi/" + N + "/" + variant + "_t2",
                    [=](benchmark::State& s) { run_method(s, jacobi, n, with_threads(sweeps, 2)); });
                add("gauss/" + N + "/" + variant, [=](benchmark::State& s) { run_method(s, gauss_seidel, n, sweeps); });
            }
        const std::pair<Code, const char*> codes[] = {
            {Code::plain, "/plain"}, {Code::baseline, "/baseline"}, {Code::optimised, "/opt"}};
        for (const auto& [code, suffix] : codes) {
            add("read/" + N + suffix, [n, code](benchmark::State& s) { read_stage(s, n, code); });
            add("echo/" + N + suffix, [n, code](benchmark::State& s) { echo_stage(s, n, code); });
            if (n < 2000)  // the plain echo of such values takes seconds at N = 2000
                add("echo_wide/" + N + suffix, [n, code](benchmark::State& s) { echo_stage(s, n, code, true); });
            add("table/" + N + suffix, [n, code](benchmark::State& s) { table_stage(s, n, code); });
            add("screen/" + N + suffix, [n, code](benchmark::State& s) { screen_stage(s, n, code); });
            for (auto [name, structure] : {std::pair{"screen_tridiagonal/", Structure::tridiagonal},
                                           std::pair{"screen_constant/", Structure::constant_off_diagonal}})
                add(name + N + suffix, [n, structure, code](benchmark::State& s) {
                    screen_matrix_stage(s, structured_matrix(n, structure), n, code);
                });
        }
        add("read/" + N + "/opt_t2", [n](benchmark::State& s) { read_stage(s, n, Code::optimised, 2); });
        add("echo/" + N + "/opt_t2", [n](benchmark::State& s) { echo_stage(s, n, Code::optimised, false, 2); });
        // The whole runs' own matrix (dominant, so every row is summed).
        add("screen/" + N + "/opt_dominant", [n](benchmark::State& s) { screen_stage(s, n, Code::optimised, true); });
    }
    benchmark::RegisterBenchmark("floor/chain", floor_chain)->Unit(benchmark::kMicrosecond);
    register_sparse_stages([] { return std::static_pointer_cast<void>(std::make_shared<AllCpus>()); });
    for (const bool whole_run : {true, false})
        benchmark::RegisterBenchmark(whole_run ? "repeats/1000/run" : "repeats/1000/table",
                                     [whole_run](benchmark::State& s) { repeats_stage(s, whole_run); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

}  // namespace
}  // namespace itersolve::bench

int main(int argc, char** argv) {
    // --data-file N: print the data file of the benchmarks' N x N system
    // (for timing whole runs of the programs on it) and stop.
    if (argc == 3 && std::string(argv[1]) == "--data-file") {
        const std::string& text = itersolve::bench::data_text(std::stoll(argv[2]));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // --sparse-matrix NAME: write the matrix NAME of the sparse stages and its
    // B for the SciPy comparison; --grid-data-file: print the grid system's
    // data file (see sparse_stages.hpp).
    if (argc == 3 && std::string(argv[1]) == "--sparse-matrix")
        return itersolve::bench::write_sparse_matrix(argv[2], stdout) ? 0 : 2;
    if (argc == 2 && std::string(argv[1]) == "--grid-data-file") {
        itersolve::bench::write_grid_data_file(stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    const itersolve::SweepConfiguration programs = itersolve::default_sweep_configuration();
    benchmark::AddCustomContext("processor", itersolve::bench::processor_name());
    benchmark::AddCustomContext("programs_sweeps", std::string(itersolve::kernel_path_name(programs.kernel_path)) +
                                                       "-" + itersolve::quotient_method_name(programs.quotient_method));
    itersolve::bench::check_baselines();
    itersolve::bench::pin_to_first_cpu();
    itersolve::bench::register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
