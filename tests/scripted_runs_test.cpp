// Runs driven by a script: answers as options give the dialogue's report,
// the CSV of the iterates agrees with the report, the thread bound changes
// no bit, a run hands back its method's outcome and its warnings, the
// progress line appears only on a terminal, and the scripted
// example of examples/ runs as docs/reference.md says.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

#include "cli/solver_command.hpp"
#include "solver/iterate_recorders.hpp"
#include "reference_fields.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace scripted_runs_test {
namespace {

const char* const kProgramNames[] = {"succdisp", "simdisp", "succdisp1", "simdisp1"};

// A data file under every program's own name.
std::map<std::string, std::string> data_files(const std::string& system) {
    return {{"Input.dat", system}, {"Input1.dat", system}};
}

// The lines of a text that end with a line end, without it.
std::vector<std::string> terminated_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// A CSV cell holds a single as a reader takes it: "NaN", "inf", "-inf", or a
// decimal no longer than the C library's shortest %g form that reads back
// as the value, with as few significant digits unless it is a whole number
// written out (201326576 rather than 2.0132658e+08).
void expect_shortest_text(const std::string& cell, float value) {
    if (std::isnan(value)) {
        EXPECT_EQ(cell, "NaN");
    } else if (std::isinf(value)) {
        EXPECT_EQ(cell, value < 0 ? "-inf" : "inf");
    } else {
        char g[64];
        std::snprintf(g, sizeof g, "%.*g", shortest_digits(value), static_cast<double>(value));
        EXPECT_LE(cell.size(), std::string(g).size()) << cell << " against " << g;
        if (cell.find_first_of(".e") != std::string::npos) {
            EXPECT_EQ(significant_digits(cell), shortest_digits(value)) << cell;
        }
    }
}

std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (std::size_t end; (end = row.find(',', at)) != std::string::npos; at = end + 1)
        cells.push_back(row.substr(at, end - at));
    cells.push_back(row.substr(at));
    return cells;
}

TEST(ScriptedRuns, AnswersAsOptionsGiveTheDialoguesReport) {
    struct Case {
        std::string system, tol, maxit, criterion;
    };
    const Case cases[] = {
        {"2\n4 1\n1 3\n1\n2\n", "1E-3", "20", "1"},
        {"3\n5 1 1\n1 5 1\n1 1 5\n7\n7\n7\n", "1e-6", "50", "2"},
        {"2\n1 2\n2 1\n3\n3\n", "0", "3", "2"},    // not dominant: the warning, then the limit
        {"2\n4 1\n1 3\n1\n2\n", "-1", "-2", "1"},  // a negative tolerance, no iteration
    };
    for (const char* name : kProgramNames) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " --tol " + c.tol + " --maxit " + c.maxit + " --criterion " + c.criterion);
            const SolverSettings& settings = settings_named(name);
            const ProgramRun dialogue =
                run_in_memory(settings, data_files(c.system), c.tol + "\n" + c.maxit + "\n" + c.criterion + "\n");
            const ProgramRun options =
                run_in_memory(settings, data_files(c.system), "", {},
                              {"--criterion", c.criterion, "--maxit=" + c.maxit, "--tol", c.tol});
            EXPECT_EQ(options.status, dialogue.status);
            EXPECT_EQ(options.files, dialogue.files);
            // The console loses the prompts and the criterion question, nothing else.
            std::string unprompted = dialogue.console;
            for (const std::string& prompt : {std::string("Please key in the tolerance required.\n"),
                                              std::string(settings.iterations_prompt) + "\n", kDialogue})
                unprompted.erase(unprompted.find(prompt), prompt.size());
            EXPECT_EQ(options.console, unprompted);
            const ProgramRun quiet = run_in_memory(settings, data_files(c.system),
                                                   c.tol + "\n" + c.maxit + "\n" + c.criterion + "\n", {}, {"-q"});
            EXPECT_EQ(quiet.console, unprompted);
            EXPECT_EQ(quiet.files, dialogue.files);
        }
    }
}

TEST(ScriptedRuns, IteratesCsvAgreesWithTheReport) {
    // With TOL 0 the first system runs to its limit (status 4).  The second
    // is not dominant: its iterates grow until they overflow, and the run
    // ends there as diverged (status 3).
    for (const char* name : kProgramNames) {
        SCOPED_TRACE(name);
        for (const std::string system : {"3\n5 1 1\n1 5 1\n1 1 5\n7\n7\n7\n", "2\n1 2\n2 1\n3\n3\n"}) {
            const ProgramRun run = run_in_memory(settings_named(name), data_files(system), "", {},
                                                 {"-o", "r.txt", "--iterates", "it.csv", "--tol", "0", "--maxit",
                                                  "300", "--criterion", "1"});
            ASSERT_EQ(run.status, system[0] == '3' ? 4 : 3) << run.console;
            const std::vector<std::string> csv = terminated_lines_of(run.files.at("it.csv"));
            const std::vector<std::string> report = terminated_lines_of(run.files.at("r.txt"));
            const std::size_t n = system[0] == '3' ? 3 : 2;
            ASSERT_EQ(csv[0], n == 3 ? "iteration,change,x1,x2,x3" : "iteration,change,x1,x2");
            // The table's rows follow " Itn"; the spaced layout puts a blank before each value.
            const std::size_t table = std::find(report.begin(), report.end(), " Itn") - report.begin() + 1;
            const bool spaced = std::string(name) == "succdisp1";
            ASSERT_GT(csv.size(), 20u);
            EXPECT_EQ(report[table + csv.size() - 1], "") << "one CSV row per row of the table";
            std::vector<float> previous(n, 0.0f);
            for (std::size_t k = 1; k < csv.size(); ++k) {
                const std::vector<std::string> cells = cells_of(csv[k]);
                ASSERT_EQ(cells.size(), n + 2) << csv[k];
                EXPECT_EQ(cells[0], std::to_string(k));
                // The row of the table from the CSV's values, field by field;
                // the change, the largest |X(k-1, j) - X(k, j)| in single
                // precision (NaNs left out), from them.
                std::string row(" ");
                row += integer_field(3, static_cast<std::int64_t>(k));
                std::vector<float> x(n);
                float change = -std::numeric_limits<float>::max();
                for (std::size_t j = 0; j < n; ++j) {
                    x[j] = std::strtof(cells[j + 2].c_str(), nullptr);
                    expect_shortest_text(cells[j + 2], x[j]);
                    if (spaced) row += ' ';
                    row += fixed_field(10, 3, x[j]);
                    change = std::max(change, std::fabs(previous[j] - x[j]));
                }
                EXPECT_EQ(row, report[table + k - 1]) << "iteration " << k;
                expect_shortest_text(cells[1], change);
                EXPECT_EQ(std::strtof(cells[1].c_str(), nullptr), change) << "iteration " << k;
                previous = x;
            }
            if (n == 2) {
                // The last row is the iterate that is not finite, written as such.
                const std::string& last = csv.back();
                EXPECT_TRUE(last.find(",inf") != std::string::npos || last.find(",-inf") != std::string::npos ||
                            last.find(",NaN") != std::string::npos)
                    << last;
            }
        }
    }
}

TEST(ScriptedRuns, CsvSpellsEveryNumberAsAReaderTakesIt) {
    EXPECT_EQ(csv_number(0.1f), "0.1");
    EXPECT_EQ(csv_number(-0.0f), "-0");
    EXPECT_EQ(csv_number(1e-7f), "1e-07");
    EXPECT_EQ(csv_number(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(csv_number(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(csv_number(std::numeric_limits<float>::quiet_NaN()), "NaN");
    // The Euclidean change is a double and keeps all its digits; the
    // infinity norm is a single widened and is written as the single.
    EXPECT_EQ(csv_change(0.1, StoppingCriterion::euclidean_norm), "0.1");
    EXPECT_EQ(csv_change(static_cast<double>(0.1f), StoppingCriterion::euclidean_norm), "0.10000000149011612");
    EXPECT_EQ(csv_change(static_cast<double>(0.1f), StoppingCriterion::infinity_norm), "0.1");
}

// A diagonally dominant system large enough for the Jacobi sweeps to share
// rows between threads.
std::string large_system(int n) {
    std::string text = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) text += i == j ? std::to_string(2 * n) + " " : std::to_string((i * 7 + j * 3) % 5 - 2) + " ";
        text += "\n";
    }
    for (int i = 0; i < n; ++i) text += std::to_string(i % 11 - 5) + "\n";
    return text;
}

TEST(ScriptedRuns, OneThreadGivesTheSameBitsAsAll) {
    const std::map<std::string, std::string> files = {{"Input.dat", large_system(700)}};
    const std::vector<std::string> args = {"--tol", "0", "--maxit", "6", "--criterion", "2", "--iterates", "it.csv"};
    for (const char* name : {"simdisp", "succdisp"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> one_thread = args;
        one_thread.insert(one_thread.end(), {"--threads", "1"});
        const ProgramRun all = run_program(name, files, "", args);
        const ProgramRun one = run_program(name, files, "", one_thread);
        ASSERT_EQ(all.status, 4) << all.diagnostics;  // TOL 0: the limit is reached
        EXPECT_EQ(one.status, 4);
        EXPECT_EQ(one.files, all.files);
        EXPECT_EQ(terminated_lines_of(all.files.at("it.csv")).size(), 7u);
    }
}

// The most threads the process `pid` was seen running at once, sampled
// until it ends.
std::size_t most_threads_seen(pid_t pid) {
    std::size_t most = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos || stat.size() < close_paren + 3 || stat[close_paren + 2] == 'Z') break;
        most = std::max(most, names_in(tasks).size());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return most;
}

// --threads 1 reaches the sweeps and the reading of A: a run of simdisp
// on 700 rows, which shares both among threads by default, runs on its
// one thread throughout (seen in /proc); the default run on a machine of
// several processors, as the control, runs on more.
TEST(ScriptedRuns, OneThreadIsOneThreadThroughout) {
    TemporaryFolder folder("threads");
    folder.write("Input.dat", large_system(700));
    for (const bool one : {true, false}) {
        SCOPED_TRACE(one ? "--threads 1" : "default");
        std::vector<std::string> args = {"--tol", "0", "--maxit", "1500", "--criterion", "2", "-o", "/dev/null"};
        if (one) args.insert(args.end(), {"--threads", "1"});
        Command command = built_program("simdisp", args);
        command.working_folder = folder.path();
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        command.descriptors = {{1, null}};
        Child child = start(command);
        close(null);
        const std::size_t most = most_threads_seen(child.pid());
        EXPECT_EQ(child.wait().status, 4);  // TOL 0: the limit is reached
        if (one) {
            EXPECT_EQ(most, 1u);
        } else if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(most, 1u) << "the control run shared no work: the test sees nothing";
        }
    }
}

// ---- the progress line

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    ProgressDisplay::Clock clock() {
        return [this] { return now; };
    }
};

// Besides its status, a run hands back how its method ended, when it ran
// to its end, and the warnings it wrote on standard error, in order.
TEST(ScriptedRuns, TheRunHandsBackTheMethodsOutcomeAndItsWarnings) {
    MemoryRun run({{"Input.dat", "1\n4\n8\n9\n"}}, "1E-3 7\n20\n1\n");
    const RunOutcome outcome = run_solver(simdisp_settings, run.env);
    EXPECT_EQ(outcome.status, ExitStatus::completed);
    EXPECT_EQ(outcome.iteration, (IterationOutcome{IterationEnd::tolerance_met, 2}));
    EXPECT_EQ(outcome.warnings.size(), 2u);
    EXPECT_EQ(outcome.warnings, terminated_lines_of(run.diagnostics));

    MemoryRun stopped({}, "1E-3\n20\n1\n");
    const RunOutcome missing = run_solver(simdisp_settings, stopped.env);
    EXPECT_EQ(missing.status, ExitStatus::failed);
    EXPECT_EQ(missing.iteration, std::nullopt);
    EXPECT_TRUE(missing.warnings.empty());
}

TEST(ScriptedRuns, ProgressShowsAfterASecondAtMostTenTimesASecondAndIsErased) {
    std::string terminal;
    MemorySink sink(terminal);
    FakeClock time;
    ProgressDisplay progress(sink, time.clock());
    using std::chrono::milliseconds;
    progress.reading("Input.dat", 1, 4);
    time.now += milliseconds(900);
    progress.iterating(1, 50, 0.5, 1e-3f);
    progress.clear();
    EXPECT_EQ(terminal, "") << "nothing within the first second, and nothing to erase";
    time.now += milliseconds(200);
    progress.reading("Input.dat", 2, 4);
    time.now += milliseconds(50);
    progress.reading("Input.dat", 3, 4);  // too soon after the last
    time.now += milliseconds(60);
    progress.iterating(12, 50, 2.5e-4, 1e-4f);
    progress.clear();
    EXPECT_EQ(terminal,
              "\rreading Input.dat: row 2 of 4 (50%)\x1b[K"
              "\riteration 12 of 50, change 2.500e-04, TOL 1.000e-04\x1b[K"
              "\r\x1b[K");
}

TEST(ScriptedRuns, ProgressLeavesTheRunsBytesAlone) {
    // A clock that moves a second per reading: every update is shown.
    std::string terminal;
    FakeClock time;
    struct Ticking {
        FakeClock& time;
        std::chrono::steady_clock::time_point operator()() { return time.now += std::chrono::seconds(1); }
    };
    MemorySink terminal_sink(terminal);
    ProgressDisplay progress(terminal_sink, Ticking{time});
    MemoryRun run(data_files("3\n5 1 1\n1 5 1\n1 1 5\n7\n7\n7\n"), "1E-3\n20\n1\n");
    run.env.progress = &progress;
    ASSERT_EQ(run_solver_command(simdisp_settings, {}, run.env), ExitStatus::completed);
    const ProgramRun plain = run_in_memory(simdisp_settings, data_files("3\n5 1 1\n1 5 1\n1 1 5\n7\n7\n7\n"),
                                           "1E-3\n20\n1\n");
    EXPECT_EQ(run.console, plain.console);
    EXPECT_EQ(run.fs.files, plain.files);
    EXPECT_EQ(run.diagnostics, "");
    EXPECT_NE(terminal.find("\rreading Input.dat: row 3 of 3 (100%)\x1b[K"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\riteration 1 of 20, change"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\x1b[K") << "erased at the end";
}

// Runs succdisp with its standard error on `error_descriptor` and its
// answers written a little over a second after the start, so that reading
// the data comes after the delay.  Returns what the run wrote there, read
// from `error_reader`.
std::string standard_error_of_slow_run(int error_descriptor, int error_reader, const TemporaryFolder& folder) {
    int answers[2];
    if (::pipe(answers) != 0) throw std::runtime_error("pipe");
    Command command = built_program("succdisp", {"-o", "report.txt"});
    command.working_folder = folder.path();
    TemporaryFolder outputs("progress-out");
    const std::string console_path = outputs / "console";
    write_text_file(console_path, "");
    const int console = ::open(console_path.c_str(), O_WRONLY);
    command.descriptors = {{0, answers[0]}, {1, console}, {2, error_descriptor}};
    Child child = start(command);
    ::close(answers[0]);
    ::close(console);
    ::close(error_descriptor);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const std::string text = "1E-3\n20\n1\n";
    EXPECT_EQ(::write(answers[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(answers[1]);
    const Exit exit = child.wait();
    EXPECT_EQ(exit.status, 0);
    std::string seen;
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(error_reader, buf, sizeof buf);
        if (got > 0) seen.append(buf, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) break;  // a pty's master reads EIO once the child is gone
    }
    ::close(error_reader);
    EXPECT_EQ(read_text_file(console_path).substr(0, 38), "Please key in the tolerance required.\n");
    return seen;
}

TEST(ScriptedRuns, ProgressAppearsOnATerminalOnly) {
    TemporaryFolder folder("progress");
    folder.write("Input.dat", "2\n4 1\n1 3\n1\n2\n");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string on_terminal = standard_error_of_slow_run(slave, master, folder);
    EXPECT_NE(on_terminal.find("\rreading Input.dat: row 1 of 2 (50%)\x1b[K"), std::string::npos) << on_terminal;
    EXPECT_EQ(on_terminal.substr(on_terminal.size() - 4), "\r\x1b[K") << "erased before the run ends";
    const std::string report = folder.read("report.txt");

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    EXPECT_EQ(standard_error_of_slow_run(pipe_ends[1], pipe_ends[0], folder), "");
    EXPECT_EQ(folder.read("report.txt"), report);
}

TEST(ScriptedRuns, TheScriptedExampleRunsAsShown) {
    const std::string example = std::string(ITERSOLVE_SOURCE_DIR) + "/examples/scripted";
    TemporaryFolder folder("scripted");
    for (const std::string& name : names_in(example + "/systems")) {
        ::mkdir((folder / "systems").c_str(), 0777);
        folder.write("systems/" + name, read_text_file(example + "/systems/" + name));
    }
    folder.write("run.sh", read_text_file(example + "/run.sh"));
    Command command = host_tool("sh", {"run.sh"});
    command.working_folder = folder.path();
    command.environment["PATH"] = std::string(ITERSOLVE_BIN_DIR) + ":" + std::getenv("PATH");
    const Finished finished = run(command);
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, read_text_file(example + "/expected/console"));
    for (const std::string& name : names_in(example + "/expected")) {
        if (name == "console") continue;
        EXPECT_EQ(read_text_file(folder / ("reports/" + name)), read_text_file(example + "/expected/" + name)) << name;
    }
    EXPECT_EQ(names_in(folder / "reports").size() + 1, names_in(example + "/expected").size());
}

}  // namespace
}  // namespace scripted_runs_test
}  // namespace itersolve::testing
