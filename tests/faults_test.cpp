// Runs that fail the way real machines fail: a write to the report file or to
// console output that fails at any point, a read of the data file or of
// console input that fails at any point (each from then on, as a full disk or
// a device gone away fails, and once, as a passing fault does, which shows a
// retry or a read or write past the failure), an allocation that fails at any
// point, console input that closes at any prompt, a full disk, a report path
// that cannot be created and a console reader that goes away.  Every such run
// must end with status 1 and keep the records written before the fault.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace itersolve::testing {
namespace faults_test {
namespace {

const std::string kWorkedSystem = "2\n4 1\n1 3\n1\n2\n";
const std::string kWorkedAnswers = "1E-3\n20\n1\n";
const std::string kReportFull = "OutputGS2.dat: cannot write: No space left on device";

std::string fixture(const std::string& file) {
    return read_text_file(std::string(ITERSOLVE_CASES_DIR) + "/gs_worked_example_infinity/" + file);
}

// The first `records` records of `text`.
std::string first_records(const std::string& text, int records) {
    std::size_t end = 0;
    for (int r = 0; r < records; ++r) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

// The diagonal system 4·x(i) = 1 of order 101, run with TOL 0 to MAXIT 300:
// a report of some 430 kB, which reaches the report file in several writes.
std::string large_system() { return diagonal_system(101, "0"); }

struct SmallOrLarge {
    const char* name;
    const char* program;
    std::string data;
    std::string answers;
};

std::vector<SmallOrLarge> runs_to_fault() {
    return {{"worked 2x2 system", "succdisp", kWorkedSystem, kWorkedAnswers},
            {"order 101, 300 iterations", "succdisp1", large_system(), "0\n300\n1\n"}};
}

// The two spans of a stream fault (see FaultSpan).
constexpr FaultSpan kFaultSpans[] = {FaultSpan::from_then_on, FaultSpan::once};

std::string span_name(FaultSpan span) { return span == FaultSpan::once ? "failing once" : "failing from then on"; }

// Each run to fault with each span of a stream fault.
struct FaultedRun {
    SmallOrLarge run;
    FaultSpan span;
    std::string name() const { return std::string(run.name) + ", " + span_name(span); }
};

std::vector<FaultedRun> runs_to_fault_each_way() {
    std::vector<FaultedRun> runs;
    for (const SmallOrLarge& r : runs_to_fault())
        for (const FaultSpan span : kFaultSpans) runs.push_back({r, span});
    return runs;
}

ProgramRun run_named(const SmallOrLarge& r, const MemoryRunOptions& options) {
    const SolverSettings& s = settings_named(r.program);
    return run_in_memory(s, {{s.data_file_name, r.data}}, r.answers, options);
}

// Makes run_with_fault(k) for k = 1, 2, ... until the fault lies beyond the
// run's last operation of its kind, so that the run completes exactly as the
// clean run did (meeting its tolerance, status 0, or reaching its limit,
// status 4); check_stopped(run, k) examines each run the fault ended, which
// must have ended with status 1.  Returns the k that completed.
template <class RunWithFault, class CheckStopped>
long fail_each_in_turn(const ProgramRun& clean, RunWithFault run_with_fault, CheckStopped check_stopped) {
    EXPECT_TRUE(clean.status == 0 || clean.status == 4) << clean.status;
    long k = 1;
    for (;; ++k) {
        SCOPED_TRACE("fault at " + std::to_string(k));
        if (k == 100) {
            ADD_FAILURE() << "the fault never stops ending the run";
            break;
        }
        const ProgramRun run = run_with_fault(k);
        if (run.status != 1) {
            EXPECT_EQ(run.status, clean.status);
            EXPECT_EQ(run.console, clean.console);
            EXPECT_EQ(run.diagnostics, clean.diagnostics);
            EXPECT_EQ(run.files, clean.files);
            break;
        }
        EXPECT_EQ(run.status, 1);
        check_stopped(run, k);
    }
    EXPECT_GT(k, 1) << "no run met the fault";
    return k;
}

// Failing the k-th write to the report file, for every k until the run no
// longer reaches it: the run ends with status 1 and the report file's name on
// console output in place of "End of Program", at once when the write falls
// among the iterations (no closing record), and the report holds the whole
// records the earlier writes took, a growing prefix of the full report that
// never ends inside a record (the large run's rows of 101 values take two
// lines each, the first, of 100 values, 1000 bytes or more).
TEST(WriteFault, EveryWriteToTheReportFile) {
    for (const FaultedRun& faulted : runs_to_fault_each_way()) {
        SCOPED_TRACE(faulted.name());
        const SmallOrLarge& r = faulted.run;
        const std::string report_name = settings_named(r.program).report_file_name;
        const ProgramRun clean = run_named(r, {});
        const std::string& full = clean.files.at(report_name);
        const std::string failure = report_name + ": cannot write: No space left on device\n";
        // After the method, its closing record stands before the failure;
        // among its iterations, the failure follows the criterion dialogue.
        std::string after_the_method = clean.console;
        after_the_method.replace(after_the_method.rfind("End of Program\n"), std::string::npos, failure);
        const std::string among_the_iterations =
            clean.console.substr(0, clean.console.rfind(kDialogue) + kDialogue.size()) + failure;
        std::size_t previous = 0;
        bool stopped_among_the_iterations = false;
        fail_each_in_turn(
            clean, [&](long k) { return run_named(r, {.report_fail_at_write = k, .fault_span = faulted.span}); },
            [&](const ProgramRun& run, long k) {
                const std::string report = report_left(run, report_name);
                EXPECT_TRUE(run.console == after_the_method || run.console == among_the_iterations) << run.console;
                stopped_among_the_iterations |= run.console == among_the_iterations;
                EXPECT_EQ(run.diagnostics, last_record(run.console));  // the failure, also on standard error
                EXPECT_LT(report.size(), full.size());
                EXPECT_EQ(full.compare(0, report.size(), report), 0) << "not a prefix of the full report";
                EXPECT_TRUE(report.empty() || report.ends_with('\n')) << "a line was cut";
                EXPECT_LT(last_record(report).size(), 1000u) << "a record was cut after its line of 100 values";
                if (k > 1) {
                    EXPECT_GT(report.size(), previous) << "an earlier write was lost";
                }
                previous = report.size();
            });
        if (std::string(r.name).starts_with("order 101")) {
            EXPECT_TRUE(stopped_among_the_iterations) << "a failed write let the method run on";
        }
    }
}

// Failing the k-th write to console output, for every k: the run ends with
// status 1, the diagnostic goes to the diagnostics sink, console output holds
// a prefix of its full text, and the report keeps whole records.  When the
// last write fails the run itself had finished, so the report is complete.
TEST(WriteFault, EveryWriteToConsoleOutput) {
    for (const FaultedRun& faulted : runs_to_fault_each_way()) {
        SCOPED_TRACE(faulted.name());
        const SmallOrLarge& r = faulted.run;
        const std::string report_name = settings_named(r.program).report_file_name;
        const ProgramRun clean = run_named(r, {});
        const std::string& full = clean.files.at(report_name);
        std::string last_failed_report;
        fail_each_in_turn(
            clean, [&](long k) { return run_named(r, {.console_fail_at_write = k, .fault_span = faulted.span}); },
            [&](const ProgramRun& run, long) {
                const std::string report = report_left(run, report_name);
                EXPECT_EQ(run.diagnostics, "console output: cannot write: No space left on device\n");
                EXPECT_EQ(clean.console.compare(0, run.console.size(), run.console), 0);
                EXPECT_EQ(full.compare(0, report.size(), report), 0) << "not a prefix of the full report";
                EXPECT_TRUE(report.empty() || report.ends_with('\n')) << "a record was cut";
                last_failed_report = report;
            });
        EXPECT_EQ(last_failed_report, full);
    }
}

// The line a reader has reached when its k-th read fails, each read having
// handed out `chunk` bytes of `text`.
long line_at_read(const std::string& text, std::size_t chunk, long k) {
    const std::size_t before = std::min(text.size(), static_cast<std::size_t>(k - 1) * chunk);
    return 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(before), '\n'));
}

// Failing the k-th read of the data file, for every k, the file handed out in
// pieces of a few sizes: the run ends with status 1 and one line on console
// output naming the file, the line reached and the error; the report holds
// the two echo records written before the data file is read.
TEST(ReadFault, EveryReadOfTheDataFile) {
    const std::vector<SmallOrLarge> runs = runs_to_fault();
    const struct {
        const SmallOrLarge& run;
        std::size_t chunk;
    } cases[] = {{runs[0], 1}, {runs[0], 5}, {runs[1], 4096}};
    for (const auto& c : cases) {
        for (const FaultSpan span : kFaultSpans) {
            SCOPED_TRACE(std::string(c.run.name) + ", reads of " + std::to_string(c.chunk) + " bytes, " +
                         span_name(span));
            const SolverSettings& s = settings_named(c.run.program);
            const ProgramRun clean = run_named(c.run, {.data_chunk = c.chunk});
            fail_each_in_turn(
                clean,
                [&](long k) {
                    return run_named(c.run, {.data_fail_at_read = k, .data_chunk = c.chunk, .fault_span = span});
                },
                [&](const ProgramRun& run, long k) {
                    EXPECT_EQ(run.console, kPrompts + s.data_file_name + ", line " +
                                               std::to_string(line_at_read(c.run.data, c.chunk, k)) +
                                               ": cannot read: Input/output error\n");
                    EXPECT_EQ(run.diagnostics, last_record(run.console));  // the failure, also on standard error
                    EXPECT_EQ(report_left(run, s.report_file_name),
                              first_records(clean.files.at(s.report_file_name), 2));
                });
        }
    }
}

// Failing the k-th read of console input, for every k, the answers handed
// out a byte or three at a time: the run ends with status 1 after the prompt
// of the answer it was reading, with one line naming console input, the line
// reached and the error; the report holds the records written before that
// answer was asked for.
TEST(ReadFault, EveryReadOfTheConsoleAnswers) {
    for (const SmallOrLarge& r : runs_to_fault()) {
        const SolverSettings& s = settings_named(r.program);
        const ProgramRun clean = run_named(r, {});
        const std::string& full = clean.files.at(s.report_file_name);
        // By the line of the answer awaited: console output and report.
        const std::pair<std::string, std::string> before_answer[] = {
            {first_records(clean.console, 1), ""},
            {first_records(clean.console, 2), first_records(full, 1)},
            {clean.console.substr(0, clean.console.find(kDialogue) + kDialogue.size()),
             full.substr(0, full.find("\n Using the"))},
        };
        for (std::size_t chunk : {1, 3}) {
            for (const FaultSpan span : kFaultSpans) {
                SCOPED_TRACE(std::string(r.name) + ", reads of " + std::to_string(chunk) + " bytes, " + span_name(span));
                fail_each_in_turn(
                    clean,
                    [&](long k) {
                        return run_named(r, {.answers_fail_at_read = k, .answer_chunk = chunk, .fault_span = span});
                    },
                    [&](const ProgramRun& run, long k) {
                        const long line = line_at_read(r.answers, chunk, k);
                        ASSERT_LE(line, 3);
                        const auto& [console, report] = before_answer[line - 1];
                        EXPECT_EQ(run.console, console + "console input, line " + std::to_string(line) +
                                                   ": cannot read: Input/output error\n");
                        EXPECT_EQ(run.diagnostics, last_record(run.console));  // the failure, also on standard error
                        EXPECT_EQ(report_left(run, s.report_file_name), report);
                    });
            }
        }
    }
}

// Failing the k-th allocation, for every k: "Cannot allocate memory." and
// status 1, and on standard error the bytes asked for, what for, and why.
// B and A come first, in one step right after N is read, so the report then
// holds the two echo records; the later ones belong to the method, after the
// system was echoed (the screening obtains no arrays).
TEST(AllocationFault, EveryAllocationOfARun) {
    const std::string full = fixture("expected.report");
    const std::string echoes = first_records(full, 2);
    const std::string echoes_and_system = first_records(full, 6 + 2 * 2);
    auto run_worked = [](long memory_fail_at) {
        return run_in_memory(settings_named("succdisp"), {{"Input.dat", kWorkedSystem}}, kWorkedAnswers,
                             {.memory_fail_at = memory_fail_at});
    };
    const ProgramRun clean = run_worked(0);
    EXPECT_EQ(clean.files.at("OutputGS2.dat"), full);
    const long completed = fail_each_in_turn(clean, run_worked, [&](const ProgramRun& run, long k) {
        EXPECT_EQ(last_record(run.console), "Cannot allocate memory.\n");
        const std::string refused = "; allocation " + std::to_string(k) + " was set to fail\n";
        if (k <= 2) {
            EXPECT_EQ(run.console, kPrompts + "Cannot allocate memory.\n");
            EXPECT_EQ(run.diagnostics, "memory: 120 bytes for B, A and the work arrays of N = 2" + refused);
            EXPECT_EQ(report_left(run, "OutputGS2.dat"), echoes);
        } else {
            EXPECT_TRUE(run.diagnostics.starts_with("memory: ") && run.diagnostics.ends_with(refused)) << run.diagnostics;
            EXPECT_NE(run.diagnostics.find(" bytes for a work array of "), std::string::npos) << run.diagnostics;
            EXPECT_EQ(report_left(run, "OutputGS2.dat"), echoes_and_system);
        }
    });
    // B, A; the method's four vectors and the iterates it keeps to find
    // repeats.
    EXPECT_GE(completed, 7);
}

// Console input that ends while an answer is awaited, at each of the four
// prompts: the one-line diagnostic names the line and the item, and the
// report keeps what was written before.
TEST(ClosedConsoleInput, AtEachPrompt) {
    const std::string full = fixture("expected.report");
    struct Case {
        const char* name;
        std::string answers;
        std::string console;
        int report_records;
    };
    const Case cases[] = {
        {"tolerance", "", "Please key in the tolerance required.\n"
                          "console input, line 1: expected a real for TOL, found end of input\n", 0},
        {"iteration limit", "1E-3\n",
         kPrompts + "console input, line 2: expected an integer for MAXIT, found end of input\n", 1},
        {"criterion", "1E-3\n20\n",
         kPrompts + kDialogue + "console input, line 3: expected an answer for CRITERION, found end of input\n",
         10},
        {"criterion after an invalid answer", "1E-3\n20\n7\n",
         kPrompts + kDialogue + "That is not a valid option.\n" + kDialogue +
             "console input, line 4: expected an answer for CRITERION, found end of input\n",
         10},
        {"criterion after an answer without a line end", "1E-3\n20\n7",
         kPrompts + kDialogue + "That is not a valid option.\n" + kDialogue +
             "console input, line 3: expected an answer for CRITERION, found end of input\n",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t chunk : {std::size_t{1} << 16, std::size_t{1}}) {
            const ProgramRun run = run_in_memory(settings_named("succdisp"), {{"Input.dat", kWorkedSystem}}, c.answers,
                                                 {.answer_chunk = chunk});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, c.console);
            EXPECT_EQ(report_left(run, "OutputGS2.dat"), first_records(full, c.report_records));
        }
    }
}

// ---- the real process

// succdisp run to its end in `folder` on kWorkedAnswers.
Finished run_worked_answers(const TemporaryFolder& folder) {
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    return run(command, kWorkedAnswers);
}

// Started with standard input, or input and output, closed: the run must not
// take its answers from the data file nor write its prompts into the report.
TEST(ProcessFault, StandardStreamsClosedAtStart) {
    struct Case {
        const char* name;
        bool output_closed;
        std::string console;
        std::string diagnostics;
    };
    const Case cases[] = {
        {"input closed", false,
         "Please key in the tolerance required.\n"
         "console input, line 1: expected a real for TOL, found end of input\n",
         "console input, line 1: expected a real for TOL, found end of input\n"},
        {"input and output closed", true, "", "console output: cannot write: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("faults");
        folder.write("Input.dat", kWorkedSystem);
        Command command = built_program("succdisp");
        command.working_folder = folder.path();
        command.descriptors[0] = kClosed;
        if (c.output_closed) command.descriptors[1] = kClosed;
        const Finished f = run(command);
        EXPECT_FALSE(f.signalled);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, c.console);
        EXPECT_EQ(f.err, c.diagnostics);
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"Input.dat"}) << "no record, no report file";
        EXPECT_EQ(folder.read("Input.dat"), kWorkedSystem);
    }
}

// A report file on a full disk: every record is computed, the write fails,
// and the run says so in place of "End of Program".
TEST(ProcessFault, ReportFileOnAFullDisk) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this system has no /dev/full";
    TemporaryFolder folder("faults");
    folder.write("Input.dat", kWorkedSystem);
    ASSERT_EQ(symlink("/dev/full", (folder / "OutputGS2.dat").c_str()), 0);
    const Finished f = run_worked_answers(folder);
    EXPECT_FALSE(f.signalled);
    EXPECT_EQ(f.status, 1);
    std::string console = fixture("expected.console");
    console.replace(console.rfind("End of Program"), std::string::npos, kReportFull + "\n");
    EXPECT_EQ(f.out, console);
    EXPECT_EQ(f.err, kReportFull + "\n");
}

// A report file on a full disk and a run that would go on for two thousand
// million iterations (TOL 0): the first failed write ends it at once, with
// no closing record, not after every iteration has been computed.
TEST(ProcessFault, FailedReportWriteEndsTheIterationAtOnce) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this system has no /dev/full";
    TemporaryFolder folder("faults");
    folder.write("Input.dat", kWorkedSystem);
    Command command = built_program("succdisp", {"-o", "/dev/full"});
    command.working_folder = folder.path();
    const auto started = std::chrono::steady_clock::now();
    const Finished f = run(command, "0\n2000000000\n1\n", std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(f.signalled) << (f.timed_out ? "still computing" : "ended by a signal");
    EXPECT_EQ(f.status, 1);
    const std::string failure = "/dev/full: cannot write: No space left on device\n";
    EXPECT_EQ(f.out, kPrompts + kDialogue + failure);
    EXPECT_EQ(f.err, failure);
    EXPECT_LT(took, std::chrono::seconds(2));
}

// Files that exist by name but cannot be used: a report name that leads into
// a folder that does not exist cannot be created, whoever runs the program;
// a data file that is a folder opens but cannot be read, which ends the run
// at the first value read from it.
TEST(ProcessFault, FilesThatCannotBeUsed) {
    const std::string echoes = "Tolerance = 0.001\nMaximum number of iterations = 20\n";
    struct Case {
        const char* name;
        void (*prepare)(const TemporaryFolder&);
        std::string console;
        const char* report;  // null: no report file can be read
    };
    const Case cases[] = {
        {"report path into a missing folder",
         [](const TemporaryFolder& f) {
             f.write("Input.dat", kWorkedSystem);
             ASSERT_EQ(symlink("no-such-folder/OutputGS2.dat", (f / "OutputGS2.dat").c_str()), 0);
         },
         "Error creating output file.\n", nullptr},
        {"data file that is a folder", [](const TemporaryFolder& f) { ASSERT_EQ(mkdir((f / "Input.dat").c_str(), 0700), 0); },
         kPrompts + "Input.dat, line 1: cannot read: Is a directory\n", echoes.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("faults");
        c.prepare(folder);
        const Finished f = run_worked_answers(folder);
        EXPECT_FALSE(f.signalled);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, c.console);
        if (c.report) {
            EXPECT_EQ(folder.read("OutputGS2.dat"), c.report);
        }
    }
}

// Console output is a pipe whose reader goes away after the first prompt.
// The tolerance is typed only then, so the run reads it, echoes it, and fails
// showing the next prompt: status 1, no death by signal, the diagnostic on
// standard error and the echo record in the report.
TEST(ProcessFault, ConsoleReaderExitsEarly) {
    std::signal(SIGPIPE, SIG_IGN);  // this test writes the answers into a pipe
    TemporaryFolder folder("faults");
    folder.write("Input.dat", kWorkedSystem);
    int answers[2], console[2];
    ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    const int err = open((folder / ".diagnostics").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    command.descriptors = {{0, answers[0]}, {1, console[1]}, {2, err}};
    Child child = start(command);
    close(answers[0]);
    close(console[1]);
    close(err);

    const std::string first_prompt = "Please key in the tolerance required.\n";
    std::string got;
    char buf[256];
    while (got.size() < first_prompt.size()) {
        const ssize_t n = read(console[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(console[0]);
    // Only the tolerance: the run must then show its next prompt before it
    // can wait for more, and that write fails.
    const std::string tolerance = "1E-3\n";
    const ssize_t written = write(answers[1], tolerance.data(), tolerance.size());
    const Exit exit = child.wait();
    close(answers[1]);

    EXPECT_EQ(got, first_prompt);
    EXPECT_EQ(written, static_cast<ssize_t>(tolerance.size()));
    EXPECT_FALSE(exit.signalled) << "ended by signal " << exit.status - 128;
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(folder.read(".diagnostics"), "console output: cannot write: Broken pipe\n");
    EXPECT_EQ(folder.read("OutputGS2.dat"), "Tolerance = 0.001\n");
}

}  // namespace
}  // namespace faults_test
}  // namespace itersolve::testing
