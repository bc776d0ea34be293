// End-to-end runs whose inputs or reports are too big for a fixture folder,
// or that need a working folder a fixture cannot describe.  The expected text
// is built here from the report's layout rules.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "solver/solver_run.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace e2e_generated_test {
namespace {


std::string counter(int k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d", k);
    return k < 1000 ? buf : "***";
}

// The diagonal system 4·x(i) = i of order n: every Gauss-Seidel iterate is
// x(i) = i/4, so the change is i/4 at iteration 1 and 0 at iteration 2.
std::string diagonal_system(int n) {
    std::string data = std::to_string(n) + "\n";
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            data += j == i ? '4' : '0';
            data += j < n ? ' ' : '\n';
        }
    }
    for (int i = 1; i <= n; ++i) data += std::to_string(i) + "\n";
    return data;
}

// Each row of A and each iteration takes two records when N = 101: 100
// values, then the last one.  The plain layout continues the values with
// nothing before them; the spaced layout puts a blank before every value.
std::string diagonal_report_of_order_101(bool spaced) {
    const int n = 101;
    std::string r = "Tolerance = 0.001\nMaximum number of iterations = 5\n\n Matrix A =\n";
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) r += exact_field(j == i ? 4.0 : 0.0) + (j == 100 || j == n ? "\n" : "");
    }
    r += "\n Matrix B =\n";
    for (int i = 1; i <= n; ++i) r += exact_field(i) + "\n";
    r += "\n Using the Infinity-Norm criteria,\n\n Itn\n";
    const std::string gap = spaced ? " " : "";
    for (int k = 1; k <= 2; ++k) {
        r += ' ';
        r += counter(k);
        for (int i = 1; i <= n; ++i) r += gap + exact_field(i / 4.0) + (i == 100 || i == n ? "\n" : "");
    }
    return r + "\n Number of iterations performed =   2\n";
}

// Both methods reach x(i) = i/4 at iteration 1, so every program stops at
// iteration 2.
TEST(GeneratedRun, OrderAboveOneHundredContinuesOnFurtherRecordsInBothLayouts) {
    for (const char* program : {"succdisp", "succdisp1", "simdisp", "simdisp1"}) {
        SCOPED_TRACE(program);
        const SolverSettings& s = settings_named(program);
        const std::map<std::string, std::string> files{{s.data_file_name, diagonal_system(101)}};
        const std::string answers = "0.001\n5\n1\n";
        const std::string prompts = std::string("Please key in the tolerance required.\n") + s.iterations_prompt + "\n";
        for (bool in_memory : {false, true}) {
            SCOPED_TRACE(in_memory ? "in memory" : "as a process");
            ProgramRun run = in_memory ? run_in_memory(s, files, answers) : run_program(program, files, answers);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.console, prompts + kDialogue + "Tolerance is satisfied after 2 iterations.\nEnd of Program\n");
            EXPECT_EQ(run.files[s.report_file_name], diagonal_report_of_order_101(s.iteration_layout ==
                                                                                IterationLayout::spaced));
        }
    }
}

// With TOL 0 the 1×1 system 1·x = 1 runs to MAXIT; iteration numbers from
// 1000 on, and the count, fill their 3 columns with asterisks.
TEST(GeneratedRun, IterationCountsFromOneThousandShowAsAsterisks) {
    ProgramRun run = run_program("succdisp", {{"Input.dat", "1\n1\n1\n"}}, "0\n1001\n1\n");
    std::string report = "Tolerance = 0\nMaximum number of iterations = 1001\n\n Matrix A =\n     1.000\n"
                         "\n Matrix B =\n     1.000\n\n Using the Infinity-Norm criteria,\n\n Itn\n";
    for (int k = 1; k <= 1001; ++k) {
        report += ' ';
        report += counter(k);
        report += "     1.000\n";
    }
    report += "\n Number of iterations performed = ***\n";
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.console, kPrompts + kDialogue +
                               "Maximum number of iterations is reached before tolerance is satisfied.\n"
                               "End of Program\n");
    EXPECT_EQ(run.files["OutputGS2.dat"], report);
}

// A zero on the diagonal deep in a large system: the console keeps its terse
// line, standard error names the element, with the data file first.
TEST(GeneratedRun, ZeroDiagonalIsNamedOnStandardError) {
    std::string data = diagonal_system(200);
    // Row 137's diagonal element: 136 rows before it, and 136 values of 2 bytes before it in its row.
    const std::size_t row_start = data.find('\n') + 1 + 136 * 400;
    ASSERT_EQ(data.substr(row_start + 136 * 2, 2), "4 ");
    data[row_start + 136 * 2] = '0';
    for (const char* program : {"succdisp", "simdisp1"}) {
        SCOPED_TRACE(program);
        const SolverSettings& s = settings_named(program);
        const ProgramRun run = run_program(program, {{s.data_file_name, data}}, "0.001\n5\n1\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.console.ends_with("\nPlease ensure non-zero diagonals.\n")) << run.console;
        EXPECT_EQ(run.diagnostics, s.data_file_name + std::string(": A(137,137) is zero\n"));
    }
}

// The iteration limit costs no memory: two thousand million iterates of 100
// values (800 GB) are allowed for, and the run holds no more than it would
// for a limit of 2.
TEST(GeneratedRun, HugeIterationLimitWithQuickConvergenceRunsInLittleMemory) {
    TemporaryFolder folder("little_memory");
    folder.write("Input.dat", diagonal_system(100));
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    // Written by the launcher that starts the program, so that the peak is
    // the program's own (not that of this process, which started it).
    command.peak_memory_file = folder / "peak";
    const Finished run = itersolve::testing::run(command, "0.001\n2000000000\n2\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kPrompts + kDialogue + "Tolerance is satisfied after 2 iterations.\nEnd of Program\n");
    const std::string report = folder.read("OutputGS2.dat");
    EXPECT_TRUE(report.ends_with("    24.750    25.000\n\n Number of iterations performed =   2\n")) << report;
    EXPECT_LT(std::stol(folder.read("peak")), 64L * 1024) << "peak resident set of the program, in KiB";
}

// The resident memory of a running process, in KiB, from /proc/<pid>/status.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Jacobi on the rows (1, 1), (-1, 1) with B = (1, 1) neither converges nor
// diverges: the iterates cycle through (1, 1), (0, 2), (-1, 1), (0, 0), and
// every change is at least 1.  With MAXIT = 2,000,000,000 the run would go on
// for many minutes; while it runs its memory stays what N = 2 needs and its
// report (the partial file beside the report's name until the run stops)
// grows by whole rows.  SIGTERM then ends it through the ordinary stop, which
// puts the rows written so far in place.
TEST(GeneratedRun, ARunThatNeverEndsHoldsFlatMemoryAndWritesItsRowsAsItGoes) {
    TemporaryFolder folder("long_run");
    folder.write("Input.dat", "2\n1 1\n-1 1\n1\n1\n");
    folder.write("answers", "1E-3\n2000000000\n1\n");
    Command command = built_program("simdisp");
    command.working_folder = folder.path();
    const int answers = open((folder / "answers").c_str(), O_RDONLY | O_CLOEXEC);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(answers, 0);
    ASSERT_GE(nowhere, 0);
    command.descriptors = {{0, answers}, {1, nowhere}};
    Child child = start(command);
    close(answers);
    close(nowhere);
    struct Sample {
        long resident_kib;
        off_t report_bytes;
    };
    auto sample_after = [&](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
        struct stat report {};
        off_t bytes = -1;
        for (const std::string& name : names_in(folder.path()))
            if (name.starts_with("Output2.dat.") && name.ends_with(".partial") &&
                stat((folder / name).c_str(), &report) == 0)
                bytes = report.st_size;
        return Sample{resident_kib(child.pid()), bytes};
    };
    const Sample early = sample_after(std::chrono::milliseconds(400));
    const Sample late = sample_after(std::chrono::milliseconds(800));
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    const Exit ended = child.wait(std::chrono::seconds(20));
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_FALSE(ended.signalled);

    EXPECT_GT(early.resident_kib, 0);
    EXPECT_LT(late.resident_kib, 32 * 1024) << "KiB resident after 1.2 s";
    EXPECT_LE(late.resident_kib, early.resident_kib + 1024) << "KiB resident after 0.4 s: " << early.resident_kib;
    EXPECT_GT(late.report_bytes, early.report_bytes) << "the report did not grow while the run went on";
    std::string start_of_report(4096, '\0');
    std::ifstream report(folder / "Output2.dat", std::ios::binary);
    start_of_report.resize(static_cast<std::size_t>(report.read(start_of_report.data(), 4096).gcount()));
    std::string expected = "Tolerance = 0.001\nMaximum number of iterations = 2000000000\n\n Matrix A =\n"
                           "     1.000     1.000\n    -1.000     1.000\n\n Matrix B =\n     1.000\n     1.000\n"
                           "\n Using the Infinity-Norm criteria,\n\n Itn\n";
    const char* const cycle[] = {"     0.000     0.000", "     1.000     1.000", "     0.000     2.000",
                                 "    -1.000     1.000"};
    for (int k = 1; k <= 100; ++k) expected += ' ' + counter(k) + cycle[k % 4] + '\n';
    EXPECT_EQ(start_of_report.substr(0, expected.size()), expected);
}

// A report name that is taken by a folder cannot be opened for writing: the
// run ends before the first prompt and leaves the folder as it was.
TEST(GeneratedRun, ReportFileThatCannotBeCreatedEndsTheRun) {
    TemporaryFolder folder("unwritable");
    folder.write("Input.dat", "2\n4 1\n1 3\n1\n2\n");
    ASSERT_EQ(mkdir((folder / "OutputGS2.dat").c_str(), 0700), 0);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    const Finished f = run(command, "1E-3\n20\n1\n");

    EXPECT_FALSE(f.signalled);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "Error creating output file.\n");
    EXPECT_EQ(f.err, "OutputGS2.dat: cannot create: Is a directory\n");
    struct stat st {};
    EXPECT_EQ(stat((folder / "OutputGS2.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The same through the run's file-system seam.
    MemoryRun run({{"Input1.dat", "2\n4 1\n1 3\n1\n2\n"}}, "1E-3\n20\n1\n");
    run.fs.unwritable["OutputGS92.dat"] = true;
    const RunOutcome outcome = run_solver(settings_named("succdisp1"), run.env);
    EXPECT_EQ(outcome.status, ExitStatus::failed);
    EXPECT_EQ(run.console, "Error creating output file.\n");
    EXPECT_EQ(run.diagnostics, "OutputGS92.dat: cannot create: Permission denied\n");
    EXPECT_EQ(run.fs.files.count("OutputGS92.dat"), 0u);
}

}  // namespace
}  // namespace e2e_generated_test
}  // namespace itersolve::testing
