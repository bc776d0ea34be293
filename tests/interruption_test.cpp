// Runs that end from outside: SIGINT, SIGTERM and SIGHUP at many moments of
// a long run and while a question waits, SIGKILL at many moments, and a
// file-size limit on the report and on console output.  An interrupted run
// ends with whole records, "Interrupted by SIG....", status 128 + n; a
// killed one leaves the earlier report as it was; a limit is a failed write.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "run/run_stop.hpp"
#include "solver/solver_run.hpp"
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

// The new files left beside the report or the CSV of iterates:
// "OutputGS2.dat.<16 hex digits>.partial", "it.csv.<...>.partial".
std::vector<std::string> leftovers_in(const TemporaryFolder& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder.path()))
        if (name.ends_with(".partial")) found.push_back(name);
    return found;
}

// succdisp started in `folder` on the answers in `answers_file`, its console
// output and diagnostics going to files in `io`.
Child start_succdisp(const TemporaryFolder& folder, const TemporaryFolder& io, const std::string& answers,
                     const std::vector<std::string>& args = {}) {
    io.write("in", answers);
    const int in = open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Command command = built_program("succdisp", args);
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

// Whether `kept` is whole records of `whole`: the start of it, up to the
// end of a record (a line).
bool whole_records_of(const std::string& kept, const std::string& whole) {
    return !kept.empty() && kept.ends_with('\n') && whole.starts_with(kept);
}

// SIGTERM, SIGINT and SIGHUP, and now and then SIGKILL, at random moments of
// runs that write a report and a CSV of iterates over an earlier report and
// CSV.  After each: the report's name holds the earlier report or whole
// records of the run, the CSV's name the earlier CSV, nothing, or whole rows
// of the run; a new report never stands beside the earlier CSV; no new file
// is left behind (a SIGKILL may leave its own, which the next run removes);
// the status is a documented one.  The moments are drawn afresh every time
// (the seed is printed), over the time a run takes and a little after.
TEST(Interruption, SignalsAtRandomMomentsKeepReportAndCsvWhole) {
    const std::vector<std::string> args = {"--iterates", "it.csv"};
    const std::string previous_csv = "iteration,change,x1\n1,0.5,0.25\n";
    std::string clean_report, clean_csv;
    steady_clock::duration took{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        TemporaryFolder folder("random_clean"), io("io");
        folder.write("Input.dat", long_system());
        const auto started = steady_clock::now();
        ASSERT_EQ(start_succdisp(folder, io, kLongAnswers, args).wait().status, 4);  // TOL 0: the limit
        const auto this_took = steady_clock::now() - started;
        if (attempt == 0 || this_took < took) took = this_took;
        clean_report = folder.read("OutputGS2.dat");
        clean_csv = folder.read("it.csv");
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 draw(seed);
    constexpr int kMoments = 36;
    const int catchable[] = {SIGINT, SIGTERM, SIGHUP};
    int interrupted = 0, completed = 0, killed = 0, before_handlers = 0, losses = 0;
    std::set<std::string> states;
    for (int moment = 0; moment < kMoments; ++moment) {
        const int signal_number = moment % 9 == 8 ? SIGKILL : catchable[draw() % 3];
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(took * 6 / 5) *
                           std::uniform_real_distribution<double>(0, 1)(draw);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", moment " + std::to_string(moment) + ", signal " +
                     std::to_string(signal_number) + " after " + std::to_string(delay.count()) + " us");
        TemporaryFolder folder("random_moment"), io("io");
        folder.write("Input.dat", long_system());
        folder.write("OutputGS2.dat", kPrevious);
        folder.write("it.csv", previous_csv);
        Child child = start_succdisp(folder, io, kLongAnswers, args);
        std::this_thread::sleep_for(delay);
        kill(child.pid(), signal_number);
        const Exit exit = child.wait();
        const std::string report = folder.read("OutputGS2.dat");
        const std::optional<std::string> csv =
            folder.files().contains("it.csv") ? std::optional(folder.read("it.csv")) : std::nullopt;

        const bool report_kept = report == kPrevious, report_whole = report == clean_report;
        const bool csv_kept = csv == previous_csv, csv_whole = csv == clean_csv;
        const bool report_ok = report_kept || whole_records_of(report, clean_report);
        const bool csv_ok = !csv || csv_kept || whole_records_of(*csv, clean_csv);
        const bool one_run = report_kept || !csv_kept;
        EXPECT_TRUE(report_ok) << "report not whole records of one run: " << report.substr(report.size() - std::min<std::size_t>(report.size(), 200));
        EXPECT_TRUE(csv_ok) << "CSV not whole rows of one run";
        EXPECT_TRUE(one_run) << "a new report beside the earlier run's CSV";
        if (!report_ok || !csv_ok || !one_run) ++losses;
        const std::vector<std::string> leftovers = leftovers_in(folder);
        if (signal_number == SIGKILL) {
            EXPECT_LE(leftovers.size(), 2u);
        } else {
            EXPECT_EQ(leftovers, std::vector<std::string>{});
        }
        if (exit.status == 4 && !exit.signalled) {
            ++completed;
            EXPECT_TRUE(report_whole && csv_whole) << "a completed run's files are whole";
        } else if (exit.signalled) {
            EXPECT_EQ(exit.status, 128 + signal_number);
            ++(signal_number == SIGKILL ? killed : before_handlers);
            if (signal_number != SIGKILL) {
                EXPECT_TRUE(report_kept && csv_kept) << "ended before the handlers, yet its files changed";
            }
        } else {
            ++interrupted;
            EXPECT_EQ(exit.status, 128 + signal_number) << io.read("err");
            EXPECT_EQ(io.read("err"), interruption_message(signal_number) + "\n");
        }
        states.insert(std::string(report_kept ? "report earlier" : report_whole ? "report whole" : "report cut at a record") +
                      " + " + (csv_kept ? "CSV earlier" : !csv ? "no CSV" : csv_whole ? "CSV whole" : "CSV cut at a row"));
    }
    std::string seen;
    for (const std::string& state : states) seen += (seen.empty() ? "" : "; ") + state;
    std::printf("%d random moments (seed %u): %d interrupted, %d killed, %d completed, %d before the handlers; "
                "%zu states seen (%s); %d losses\n",
                kMoments, seed, interrupted, killed, completed, before_handlers, states.size(), seen.c_str(), losses);
    EXPECT_GE(interrupted, 3) << "too few moments fell inside the runs";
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

// A signal ignored when the program starts (as under nohup) stays ignored:
// SIGHUP and SIGINT sent while the run waits for its first answer change
// nothing, and the run completes on the answers typed after them.
TEST(Interruption, SignalsIgnoredAtStartStayIgnored) {
    TemporaryFolder folder("ignored");
    folder.write("Input.dat", "2\n4 1\n1 3\n1\n2\n");
    // The answers go through a socket, which a run that ended refuses
    // without a SIGPIPE for this process.
    int answers[2], console[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers), 0);
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    const int err = open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    command.ignored_signals = {SIGHUP, SIGINT};
    command.descriptors = {{0, answers[0]}, {1, console[1]}, {2, err}};
    Child child = start(command);
    close(answers[0]);
    close(console[1]);
    close(err);
    char buf[4096];
    ASSERT_GT(read(console[0], buf, sizeof buf), 0);  // the first question: the handlers are in place
    kill(child.pid(), SIGHUP);
    kill(child.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string typed = "1E-3\n20\n1\n";
    EXPECT_EQ(send(answers[1], typed.data(), typed.size(), MSG_NOSIGNAL), static_cast<ssize_t>(typed.size()))
        << "the run had ended";
    close(answers[1]);
    while (read(console[0], buf, sizeof buf) > 0) {
    }
    close(console[0]);
    EXPECT_EQ(child.wait(std::chrono::seconds(20)).status, 0);
    EXPECT_EQ(folder.read("err"), "");
    const auto files = folder.files();
    const auto report = files.find("OutputGS2.dat");
    ASSERT_NE(report, files.end()) << "no report";
    EXPECT_EQ(report->second,
              read_text_file(std::string(ITERSOLVE_CASES_DIR) + "/gs_worked_example_infinity/expected.report"));
}

// Waits (at most 10 s) until process `pid` sleeps in the kernel waiting
// for the other end of a FIFO or for room in a pipe (its wait channel), so
// that a signal finds it there however slowly it started.
void wait_until_blocked(pid_t pid) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < deadline) {
        const std::string channel = read_text_file("/proc/" + std::to_string(pid) + "/wchan");
        for (const char* waiting : {"partner", "pipe", "poll"})
            if (channel.find(waiting) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A stop asked for while the run waits on a pipe or a FIFO ends the wait at
// once, told as the interruption: a report that is a FIFO whose reader
// stalls, or has none yet; the report on standard output into a pipe
// nobody reads (the record being written is cut: a pipe cannot take it
// back); a data file that is a FIFO with no writer.
TEST(Interruption, SignalEndsAWaitOnAPipe) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* fifo;          // made in the folder ("" none)
        bool fifo_has_a_reader;    // this process opens it for reading and never reads
        bool console_out_stalls;   // standard output is a pipe nobody reads
        int signal_number;
    } cases[] = {
        {"report FIFO whose reader stalls", {"-o", "report.fifo"}, "report.fifo", true, false, SIGTERM},
        {"report FIFO with no reader", {"-o", "report.fifo"}, "report.fifo", false, false, SIGINT},
        {"report on standard output, a stalled pipe",
         {"-o", "-", "-q", "--tol", "0", "--maxit", "600", "--criterion", "1"}, "", false, true, SIGHUP},
        {"data file FIFO with no writer", {"-i", "data.fifo"}, "data.fifo", false, false, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("pipe_wait"), io("io");
        folder.write("Input.dat", long_system());
        folder.write("OutputGS2.dat", kPrevious);
        int held = -1;
        if (*c.fifo) {
            ASSERT_EQ(mkfifo((folder / c.fifo).c_str(), 0600), 0);
            if (c.fifo_has_a_reader) held = open((folder / c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        int stalled[2] = {-1, -1};
        ASSERT_EQ(pipe2(stalled, O_CLOEXEC), 0);
        io.write("in", kLongAnswers);
        const int in = open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = c.console_out_stalls ? stalled[1]
                                             : open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Command command = built_program("succdisp", c.args);
        command.working_folder = folder.path();
        command.descriptors = {{0, in}, {1, out}, {2, err}};
        Child child = start(command);
        close(in);
        close(err);
        if (out != stalled[1]) close(out);
        close(stalled[1]);
        wait_until_blocked(child.pid());
        kill(child.pid(), c.signal_number);
        const auto signalled = steady_clock::now();
        const Exit exit = child.wait(std::chrono::seconds(10));
        EXPECT_LT(steady_clock::now() - signalled, std::chrono::seconds(5)) << "the wait outlived the stop";
        EXPECT_FALSE(exit.timed_out);
        EXPECT_EQ(exit.status, 128 + c.signal_number);
        EXPECT_TRUE(io.read("err").ends_with(interruption_message(c.signal_number) + "\n")) << io.read("err");
        if (std::string(c.args[0]) == "-i") {
            EXPECT_EQ(folder.read("OutputGS2.dat"), kPrevious);
        }
        EXPECT_EQ(leftovers_in(folder), std::vector<std::string>{});
        if (held >= 0) close(held);
        close(stalled[0]);
    }
}

// Console input that ends as a signal arrives, and a write that a signal
// cuts short (the report on console output): the run stops as interrupted,
// not as a failure, whichever it meets first.
class EndOfInputWithSignal final : public ByteSource {
public:
    EndOfInputWithSignal(std::string text, InterruptRequest::Flag& flag) : text_(std::move(text)), flag_(flag) {}
    long read(char* buf, std::size_t capacity) override {
        if (text_.empty()) {
            flag_.store(SIGTERM);
            return 0;
        }
        const std::size_t n = std::min(capacity, text_.size());
        text_.copy(buf, n);
        text_.erase(0, n);
        return static_cast<long>(n);
    }

private:
    std::string text_;
    InterruptRequest::Flag& flag_;
};

class WriteCutBySignal final : public ByteSink {
public:
    WriteCutBySignal(std::string& out, long cut_at, InterruptRequest::Flag& flag)
        : out_(out), cut_at_(cut_at), flag_(flag) {}
    bool write(const char* data, std::size_t n) override {
        if (++writes_ >= cut_at_) {
            flag_.store(SIGTERM);
            return false;
        }
        out_.append(data, n);
        return true;
    }
    std::string error() const override { return "Interrupted system call"; }

private:
    std::string& out_;
    long cut_at_;
    long writes_ = 0;
    InterruptRequest::Flag& flag_;
};

TEST(Interruption, FailureAsTheSignalArrivesIsTheInterruption) {
    for (const bool write_cut : {false, true}) {
        SCOPED_TRACE(write_cut ? "a write cut short" : "the end of the answers");
        InterruptRequest::Flag flag{0};
        MemoryRun run(std::map<std::string, std::string>{{"Input.dat", "2\n4 1\n1 3\n1\n2\n"}});
        std::string console;
        EndOfInputWithSignal answers(write_cut ? "1E-3\n20\n1\n" : "1E-3\n", flag);
        WriteCutBySignal console_out(console, 1, flag);
        RunEnvironment env{answers, write_cut ? static_cast<ByteSink&>(console_out) : run.env.console_out,
                           run.env.diagnostics, run.fs, run.memory, run.env.sweeps, InterruptRequest(&flag)};
        RunChoices choices;
        choices.report_to_console_output = write_cut;  // the console's records then go to standard error
        const RunOutcome outcome = run_solver(settings_named("succdisp"), env, choices);
        EXPECT_EQ(static_cast<int>(outcome.status), 128 + SIGTERM);
        EXPECT_EQ(outcome.message, "Interrupted by SIGTERM.");
        EXPECT_TRUE(run.diagnostics.ends_with("Interrupted by SIGTERM.\n")) << run.diagnostics;
        EXPECT_EQ(run.diagnostics.find("cannot write"), std::string::npos) << run.diagnostics;
        EXPECT_EQ(run.diagnostics.find("end of input"), std::string::npos) << run.diagnostics;
    }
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
