// A whole run driven from one byte string, in memory.
//
// Input layout:
//   byte 0      bits 0-1: the program (succdisp, simdisp, succdisp1, simdisp1)
//               bits 2-3: bytes per console read (all, 1, 3, 17)
//               bits 4-5: fault to inject: none, the k-th report write, the
//                         k-th console write, the k-th allocation
//               bits 6-7: k - 1
//   then        the data file, up to the first "\n=====\n"
//   then        the console answers (none when the separator is missing)
//
// The run is made twice, with the chosen console pieces and with all answers
// at once, and both must give the same status, console, diagnostics and
// files (unless a console write is failed: see below).  Every run must end
// with status 0, 3 or 4 after "End of Program" (0 exactly when the console
// says the tolerance was met, 3 exactly when it says the iteration diverged)
// or status 1 after a one-line message; a completed run's standard error
// holds only warnings about its input and, with status 3 or 4, one last line
// that says why, and its report
// must end with the iteration count and hold 12 + 2N + ITER records when
// N <= 100, the last iterate holding a NaN or an infinity exactly when the
// run diverged (so "Tolerance is satisfied" is never said of one that is not
// finite).
//
// Sizes: the answers and the data file are first read by the run's own reader
// to learn MAXIT and N.  Runs with a large system or many iterations are
// skipped (they would spend the fuzzer's memory and time on iterations, not
// on the code under test); runs whose arrays are too large to count are kept,
// since they must end with "Cannot allocate memory." without touching the
// system.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "memory_streams.hpp"
#include "recio/record_reader.hpp"
#include "run/run_stop.hpp"
#include "solver/matrix_market.hpp"
#include "solver/solver_run.hpp"
#include "test_support.hpp"

namespace {

using namespace itersolve;

constexpr std::string_view kSeparator = "\n=====\n";
constexpr std::int64_t kMaxOrder = 64;
constexpr std::int64_t kMaxIterations = 5000;
constexpr std::int64_t kMaxIterateValues = 20000;  // MAXIT * max(N, 1): values the iterations produce

const SolverSettings* const kPrograms[] = {&succdisp_settings, &simdisp_settings, &succdisp1_settings,
                                            &simdisp1_settings};

struct Outcome {
    int status = -1;
    std::string message, console, diagnostics;
    std::map<std::string, std::string> files;
    bool operator==(const Outcome&) const = default;
};

struct Options {
    const SolverSettings* program;
    std::size_t chunk;
    int fault;
    long k;
};

Outcome run(const Options& o, const std::string& data_file, const std::string& answers, std::size_t chunk) {
    testing::MemoryRun in_memory({{o.program->data_file_name, data_file}}, answers,
                                 {.console_fail_at_write = o.fault == 2 ? o.k : 0,
                                  .memory_fail_at = o.fault == 3 ? o.k : 0,
                                  .answer_chunk = chunk});
    if (o.fault == 1) in_memory.fs.fail_at_write[o.program->report_file_name] = o.k;
    const RunOutcome r = run_solver(*o.program, in_memory.env);
    return {static_cast<int>(r.status), r.message, in_memory.console, in_memory.diagnostics, in_memory.fs.files};
}

// MAXIT and N as the run will read them; -1 when the read fails.
std::int64_t first_integer(RecordReader& r, const char* name) {
    try {
        return r.next_integer({name});
    } catch (const RunStop&) {
        return -1;
    }
}

bool worth_running(const std::string& data_file, const std::string& answers) {
    MemorySource a(answers), d(data_file);
    RecordReader console(a, "console input", "end of input"), data(d, "Input.dat", "end of file");
    try {
        read_real_record(console, {"TOL"});
    } catch (const RunStop&) {
        return true;  // stops before anything is allocated
    }
    const std::int64_t maxit = std::max<std::int64_t>(first_integer(console, "MAXIT"), 0);
    const std::int64_t n = std::max<std::int64_t>(first_integer(data, "N"), 0);
    const double a_bytes = 4.0 * static_cast<double>(n) * static_cast<double>(n);
    if (a_bytes > 0x1p62) return true;  // refused before the system is asked
    return n <= kMaxOrder && maxit <= kMaxIterations && maxit * std::max<std::int64_t>(n, 1) <= kMaxIterateValues;
}

std::size_t count_lines(const std::string& s) {
    std::size_t lines = 0;
    for (char c : s) lines += c == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::size_t kChunks[] = {std::size_t{1} << 20, 1, 3, 17};
    const Options o{kPrograms[data[0] & 3], kChunks[(data[0] >> 2) & 3], (data[0] >> 4) & 3, ((data[0] >> 6) & 3) + 1};
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t sep = rest.find(kSeparator);
    const std::string data_file = rest.substr(0, sep);
    const std::string answers = sep == std::string::npos ? std::string() : rest.substr(sep + kSeparator.size());
    // A Matrix Market file needs --rhs, which this run does not give (its
    // reading is fuzz_matrix_market's).
    if (opens_with_matrix_market_banner(data_file) || !worth_running(data_file, answers)) return 0;

    const Outcome whole = run(o, data_file, answers, kChunks[0]);
    // Prompts reach console output each time the run waits for the console,
    // so the number of console writes, and with it which one a console
    // fault fails, depends on how the answers arrive.
    if (o.fault != 2) FUZZ_CHECK(run(o, data_file, answers, o.chunk) == whole);

    FUZZ_CHECK(whole.status == 0 || whole.status == 1 || whole.status == 3 || whole.status == 4);
    const bool finished = whole.status != 1;
    if (finished) FUZZ_CHECK(whole.message == "End of Program");
    // Only a failed write turns a finished run into a failure.
    if (o.fault == 0 || o.fault == 3) FUZZ_CHECK(finished == (whole.message == "End of Program"));
    // A diverged run says so on the console, and only a diverged run does.
    if (finished) {
        FUZZ_CHECK((whole.status == 3) ==
                   (("\n" + whole.console).find("\nThe iteration diverged after ") != std::string::npos));
        FUZZ_CHECK((whole.status == 0) ==
                   (("\n" + whole.console).find("\nTolerance is satisfied after ") != std::string::npos));
    }
    FUZZ_CHECK(whole.message.find('\n') == std::string::npos);
    FUZZ_CHECK(whole.files.at(o.program->data_file_name) == data_file);
    if (o.fault == 0 || o.fault == 3) {
        // Console output holds the stop's message as its last record.
        FUZZ_CHECK(("\n" + whole.console).ends_with("\n" + whole.message + "\n"));
    } else if (o.fault == 1) {
        // The message, possibly followed by the report file's own failure.
        FUZZ_CHECK(("\n" + whole.console).find("\n" + whole.message + "\n") != std::string::npos);
        FUZZ_CHECK(whole.console.ends_with("\n"));
    }
    if (finished) {
        // Standard error holds nothing but warnings about the input, the line
        // about iterates that repeat, the one about a tolerance met by an
        // iterate that does not solve the system, and for a run that did not
        // meet its tolerance the line that says why.
        std::string_view warnings = whole.diagnostics;
        if (whole.status != 0) {
            FUZZ_CHECK(warnings.ends_with("\n"));
            const std::size_t reason_start = warnings.rfind('\n', warnings.size() - 2) + 1;  // npos + 1 = 0
            const std::string_view reason = warnings.substr(reason_start);
            FUZZ_CHECK(whole.status == 3 ? reason.ends_with(": the iteration diverged\n")
                                         : reason.starts_with("the iteration limit MAXIT = "));
            warnings = warnings.substr(0, reason_start);
        }
        for (std::size_t start = 0; start < warnings.size();) {
            const std::size_t end = warnings.find('\n', start);
            FUZZ_CHECK(end != std::string::npos);
            const std::string_view line = warnings.substr(start, end - start);
            FUZZ_CHECK(itersolve::fuzz::is_input_warning(line, o.program->data_file_name) ||
                       itersolve::fuzz::is_repeated_iterates_warning(line) ||
                       (whole.status == 0 && itersolve::fuzz::is_large_residual_warning(line)));
            start = end + 1;
        }
        const std::string& report = whole.files.at(o.program->report_file_name);
        FUZZ_CHECK(!report.starts_with("Tolerance = NaN\n"));
        const std::size_t last_start = report.rfind('\n', report.size() - 2) + 1;
        FUZZ_CHECK(report.ends_with("\n"));
        FUZZ_CHECK(report.compare(last_start, 34, " Number of iterations performed = ") == 0);
        MemorySource d(data_file);
        RecordReader r(d, "Input.dat", "end of file");
        const std::int64_t n = std::max<std::int64_t>(r.next_integer({"N"}), 0);
        const std::string count = report.substr(last_start + 34, report.size() - last_start - 35);
        if (n <= 100 && count != "***") {
            const std::size_t iter = std::stoul(count);
            FUZZ_CHECK(count_lines(report) == 12 + 2 * static_cast<std::size_t>(n) + iter);
            // The last iterate is finite exactly when the run did not diverge:
            // a run that met the tolerance met it with numbers.
            if (iter > 0) {
                const std::size_t row_end = last_start - 2;  // the line end before the empty record
                const std::size_t row_start = report.rfind('\n', row_end - 1) + 1;
                const std::string last_row = report.substr(row_start, row_end - row_start);
                const bool not_finite = last_row.find("NaN") != std::string::npos ||
                                        last_row.find("Infinity") != std::string::npos;
                FUZZ_CHECK(not_finite == (whole.status == 3));
            }
        }
    }
    return 0;
}
