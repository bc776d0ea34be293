// Runs that end from outside: SIGINT, SIGTERM and SIGHUP at many moments of
// a long run and while a question waits, SIGKILL at many moments, and a
// file-size limit on the report and on console output.  An interrupted run
// ends with whole records, "Interrupted by SIG....", status 128 + n; a
// killed one leaves the earlier report as it was; a limit is a failed write.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "run/run_stop.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace interruption_test {
namespace {

using std::chrono::steady_clock;

const std::string kPrevious = "the report of an earlier run\n";
const std::string kLongAnswers = "0\n600\n1\n";

// A diagonally dominant system of order 100 that succdisp, with TOL 0, runs
// to 600 iterations: some 0.7 MB of report, each record one line.  Rows
// 2m - 1 and 2m are (1, -0.99) on columns 2m - 1 and 2m and 1e-4 elsewhere,
// B all 1: the iterates rise towards 50.5 by a factor of about 0.98 less
// each iteration, so none of the 600 repeats an earlier one and every
// iteration is computed.  No entry is zero, so the sweeps run over every
// column and the run lasts long enough to be interrupted at spread moments
// (with zeros elsewhere it is swept over its nonzero entries alone).
std::string long_system() {
    constexpr int n = 100;
    std::string data = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) data += j == i ? "1 " : j == (i ^ 1) ? "-0.99 " : "1e-4 ";
        data += '\n';
    }
    for (int i = 0; i < n; ++i) data += "1\n";
    return data;
}

// The leftovers of runs killed outright: "OutputGS2.dat.<pid>.partial".
std::vector<std::string> leftovers_in(const TemporaryFolder& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder.path()))
        if (name.starts_with("OutputGS2.dat.") && name.ends_with(".partial")) found.push_back(name);
    return found;
}

// succdisp started in `folder` on the answers in `answers_file`, its console
// output and diagnostics going to files in `io`.
Child start_succdisp(const TemporaryFolder& folder, const TemporaryFolder& io, const std::string& answers) {
    io.write("in", answers);
    const int in = open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    command.descriptors = {{0, in}, {1, out}, {2, err}};
    Child child = start(command);
    close(in);
    close(out);
    close(err);
    return child;
}

struct LongRun {
    std::string console;
    std::string report;
    steady_clock::duration took;
};

// The uninterrupted run, and the shortest time of three such runs.
LongRun clean_long_run() {
    LongRun r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TemporaryFolder folder("interrupt"), io("io");
        folder.write("Input.dat", long_system());
        const auto started = steady_clock::now();
        const Exit exit = start_succdisp(folder, io, kLongAnswers).wait();
        const auto took = steady_clock::now() - started;
        EXPECT_EQ(exit.status, 4);  // TOL 0: the limit is reached
        if (attempt == 0 || took < r.took) r = {io.read("out"), folder.read("OutputGS2.dat"), took};
    }
    return r;
}

// SIGINT, SIGTERM and SIGHUP in turn at moments spread evenly over the time
// an uninterrupted run takes, from its start through reading, screening,
// iterating and writing.  A signal before the handlers are in place kills
// the process (the earlier report stays); one after the last record lets
// the run complete; every other one ends the run with whole records.
TEST(Interruption, SignalsAtMomentsSpreadOverALongRun) {
    const LongRun clean = clean_long_run();
    constexpr int kMoments = 36;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int interrupted = 0, with_records = 0, completed = 0, before_handlers = 0;
    for (int moment = 0; moment < kMoments; ++moment) {
        const int signal_number = signals[moment % 3];
        SCOPED_TRACE("moment " + std::to_string(moment) + ", " + interruption_message(signal_number));
        TemporaryFolder folder("interrupt"), io("io");
        folder.write("Input.dat", long_system());
        folder.write("OutputGS2.dat", kPrevious);
        Child child = start_succdisp(folder, io, kLongAnswers);
        std::this_thread::sleep_for(clean.took * moment / kMoments);
        kill(child.pid(), signal_number);
        const Exit exit = child.wait();
        const std::string console = io.read("out"), report = folder.read("OutputGS2.dat");
        EXPECT_EQ(leftovers_in(folder), std::vector<std::string>{});
        if (exit.signalled) {
            ++before_handlers;
            EXPECT_EQ(report, kPrevious);
        } else if (exit.status == 4) {
            ++completed;
            EXPECT_EQ(console, clean.console);
            EXPECT_EQ(report, clean.report);
        } else {
            ++interrupted;
            EXPECT_EQ(exit.status, 128 + signal_number);
            const std::string last_line = interruption_message(signal_number) + "\n";
            ASSERT_TRUE(console.ends_with(last_line)) << console;
            EXPECT_TRUE(clean.console.starts_with(console.substr(0, console.size() - last_line.size())));
            EXPECT_EQ(io.read("err"), last_line);  // the stop says why on standard error too
            if (report != kPrevious) {
                ++with_records;
                EXPECT_TRUE(report.ends_with('\n')) << "a record was cut";
                EXPECT_TRUE(clean.report.starts_with(report)) << "not a prefix of the whole report";
            }
        }
    }
    std::printf("%d moments: %d interrupted (%d of them with records), %d completed, %d before the handlers\n",
                kMoments, interrupted, with_records, completed, before_handlers);
    EXPECT_GE(interrupted, kMoments / 3) << "too few moments fell inside the run";
}

// Each signal while the run waits for each answer on a console that stays
// open: the wait ends at once, the report holds the records written before
// the question, or stays as it was when there were none.
TEST(Interruption, SignalsWhileAQuestionWaits) {
    const std::string data = "2\n4 1\n1 3\n1\n2\n";
    const std::string echoes = "Tolerance = 0.001\nMaximum number of iterations = 20\n";
    const struct {
        const char* question;
        std::string typed;
        std::string console;  // up to the question
        std::string report;
    } cases[] = {
        {"tolerance", "", "Please key in the tolerance required.\n", kPrevious},
        {"iteration limit", "1E-3\n", kPrompts, "Tolerance = 0.001\n"},
        {"criterion", "1E-3\n20\n", kPrompts + kDialogue,
         echoes + "\n Matrix A =\n     4.000     1.000\n     1.000     3.000\n\n Matrix B =\n     1.000\n     2.000\n"},
    };
    for (const auto& c : cases) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.question) + ", " + interruption_message(signal_number));
            TemporaryFolder folder("interrupt");
            folder.write("Input.dat", data);
            folder.write("OutputGS2.dat", kPrevious);
            int answers[2], console[2];
            ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
            Command command = built_program("succdisp");
            command.working_folder = folder.path();
            command.descriptors = {{0, answers[0]}, {1, console[1]}};
            Child child = start(command);
            close(answers[0]);
            close(console[1]);
            ASSERT_EQ(write(answers[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
            // The question is on the console: the run waits for its answer.
            std::string shown;
            char buf[4096];
            while (shown.size() < c.console.size()) {
                const ssize_t n = read(console[0], buf, sizeof buf);
                if (n <= 0) break;
                shown.append(buf, static_cast<std::size_t>(n));
            }
            kill(child.pid(), signal_number);
            const Exit exit = child.wait(std::chrono::seconds(20));
            for (ssize_t n; (n = read(console[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
            close(console[0]);
            close(answers[1]);
            EXPECT_FALSE(exit.timed_out) << "the waiting read was not interrupted";
            EXPECT_EQ(exit.status, 128 + signal_number);
            EXPECT_EQ(shown, c.console + interruption_message(signal_number) + "\n");
            EXPECT_EQ(folder.read("OutputGS2.dat"), c.report);
            EXPECT_EQ(leftovers_in(folder), std::vector<std::string>{});
        }
    }
}

// SIGKILL at moments spread over a long run, all in one folder: the report
// is the earlier one byte for byte (or the whole new one, when the kill came
// after it was put in place); each killed run leaves at most its own
// leftover, which the next run removes, and a completed run leaves none.
TEST(Interruption, KilledOutrightAtManyMoments) {
    const LongRun clean = clean_long_run();
    constexpr int kMoments = 30;
    TemporaryFolder folder("killed");
    folder.write("Input.dat", long_system());
    int left_behind = 0;
    for (int moment = 0; moment < kMoments; ++moment) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        folder.write("OutputGS2.dat", kPrevious);
        TemporaryFolder io("io");
        Child child = start_succdisp(folder, io, kLongAnswers);
        std::this_thread::sleep_for(clean.took * moment / kMoments);
        kill(child.pid(), SIGKILL);
        child.wait();
        const std::string report = folder.read("OutputGS2.dat");
        EXPECT_TRUE(report == kPrevious || report == clean.report) << report.substr(0, 200);
        const std::size_t leftovers = leftovers_in(folder).size();
        EXPECT_LE(leftovers, 1u);
        left_behind += static_cast<int>(leftovers);
    }
    std::printf("%d kills: %d left a leftover for the next run to remove\n", kMoments, left_behind);
    TemporaryFolder io("io");
    EXPECT_EQ(start_succdisp(folder, io, kLongAnswers).wait().status, 4);  // TOL 0: the limit is reached
    EXPECT_EQ(folder.read("OutputGS2.dat"), clean.report);
    EXPECT_EQ(leftovers_in(folder), std::vector<std::string>{});
}

// The whole lines of `text` that lie within its first `limit` bytes (each
// line of the files limited below is a record of its own).
std::string whole_lines_within(const std::string& text, std::size_t limit) {
    return text.substr(0, text.rfind('\n', limit - 1) + 1);
}

// A file-size limit (ulimit -f) below what the run writes: a failed write
// with the reason, status 1, no death by SIGXFSZ.  On the report (order
// 100, 20 iterations: some 23 kB) and on the CSV of iterates (a 2x2 system,
// 600 iterations: some 20 kB, the report on /dev/null), the file keeps
// the whole records that fitted, none cut; on console output (a hundred
// invalid answers, all shown at the end), the report is whole.
TEST(Interruption, FileSizeLimit) {
    constexpr unsigned long long kLimit = 8192;
    auto run_limited = [](const std::string& data, const std::string& answers, std::optional<unsigned long long> limit,
                          const std::vector<std::string>& args = {}, const std::string& file = "OutputGS2.dat") {
        TemporaryFolder folder("limit");
        folder.write("Input.dat", data);
        Command command = built_program("succdisp", args);
        command.working_folder = folder.path();
        command.file_size_limit = limit;
        const Finished f = run(command, answers);
        EXPECT_FALSE(f.signalled) << "ended by signal " << f.status - 128;
        return std::pair{f, folder.read(file)};
    };
    {
        SCOPED_TRACE("report beyond the limit");
        const auto [clean, whole_report] = run_limited(long_system(), "0\n20\n1\n", std::nullopt);
        ASSERT_GT(whole_report.size(), kLimit);
        const auto [f, report] = run_limited(long_system(), "0\n20\n1\n", kLimit);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, clean.out.substr(0, clean.out.rfind("End of Program")) +
                             "OutputGS2.dat: cannot write: File too large\n");
        EXPECT_EQ(f.err, "OutputGS2.dat: cannot write: File too large\n");
        EXPECT_EQ(report, whole_lines_within(whole_report, kLimit));
    }
    {
        SCOPED_TRACE("CSV of iterates beyond the limit");
        const std::vector<std::string> args = {"--tol", "0", "--maxit", "600", "--criterion", "1",
                                               "-o", "/dev/null", "--iterates", "it.csv"};
        const auto [clean, whole_csv] = run_limited("2\n4 1\n1 3\n1\n2\n", "", std::nullopt, args, "it.csv");
        ASSERT_GT(whole_csv.size(), kLimit);
        const auto [f, csv] = run_limited("2\n4 1\n1 3\n1\n2\n", "", kLimit, args, "it.csv");
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, clean.out.substr(0, clean.out.rfind("End of Program")) +
                             "it.csv: cannot write: File too large\n");
        EXPECT_EQ(f.err, "it.csv: cannot write: File too large\n");
        EXPECT_EQ(csv, whole_lines_within(whole_csv, kLimit));
    }
    {
        SCOPED_TRACE("console output beyond the limit");
        std::string answers = "1E-3\n20\n";
        for (int i = 0; i < 100; ++i) answers += "7\n";
        const auto [f, report] = run_limited("2\n4 1\n1 3\n1\n2\n", answers + "1\n", kLimit);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out.size(), kLimit);
        EXPECT_EQ(f.err, "console output: cannot write: File too large\n");
        EXPECT_EQ(report, read_text_file(std::string(ITERSOLVE_CASES_DIR) + "/gs_worked_example_infinity/expected.report"))
            << "the run's whole work is lost with its console";
    }
}

}  // namespace
}  // namespace interruption_test
}  // namespace itersolve::testing
