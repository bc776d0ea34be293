// Command-line arguments of the four solver programs: --help and --version
// answer on standard output and exit 0 without touching the working folder;
// one operand is the data file, as -i names it; anything else is a usage
// error (status 2) that names the argument on one line of standard error,
// followed by the hint, and a misspelt long option gets a suggestion (on
// itplot too).  The command runs in memory;
// the last test holds the real programs to the same answers.
#include <gtest/gtest.h>

#include "cli/plot_command.hpp"
#include "cli/solver_command.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace options_test {
namespace {

struct Program {
    const char* name;
    const char* method;
    const char* data_file;
    const char* report_file;
};

const Program kPrograms[] = {
    {"succdisp", "Gauss-Seidel", "Input.dat", "OutputGS2.dat"},
    {"simdisp", "Jacobi", "Input.dat", "Output2.dat"},
    {"succdisp1", "Gauss-Seidel", "Input1.dat", "OutputGS92.dat"},
    {"simdisp1", "Jacobi", "Input1.dat", "Output91.dat"},
};

// A working folder in which a run with no arguments would write a report:
// an answered option must leave it exactly as it was.
const std::map<std::string, std::string> kFolder = {{"Input.dat", "1\n2\n4\n"}, {"Input1.dat", "1\n2\n4\n"}};
const char kAnswers[] = "1E-3\n20\n1\n";

// The solver command `name` with `args`, in memory; console output fails
// from its k-th write on when console_fail_at_write = k > 0.
ProgramRun command(const std::string& name, const std::vector<std::string>& args, long console_fail_at_write = 0) {
    return run_in_memory(settings_named(name), kFolder, kAnswers, {.console_fail_at_write = console_fail_at_write},
                         args);
}

std::string refusal(const std::string& program, const std::string& message) {
    return program + ": " + message + "\nTry '" + program + " --help'.\n";
}

TEST(Options, NoArgumentsRunTheDialogue) {
    const ProgramRun run = command("succdisp", {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console.substr(run.console.size() - 15), "End of Program\n");
    EXPECT_EQ(run.files.count("OutputGS2.dat"), 1u);
}

TEST(Options, HelpDescribesWhatEachProgramReadsAsksAndWrites) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const ProgramRun run = command(p.name, {"--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.diagnostics, "");
        EXPECT_EQ(run.files, kFolder) << "--help must not run the solver";
        EXPECT_EQ(run.console.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << run.console;
        for (const std::string& needle : {std::string(p.method), std::string(p.data_file), std::string(p.report_file),
                                          std::string("tolerance"), std::string("Exit status"),
                                          std::string("129 SIGHUP, 130 SIGINT,\n         143 SIGTERM")})
            EXPECT_NE(run.console.find(needle), std::string::npos) << needle;
    }
    // Only the full screening refuses proportional rows.
    EXPECT_NE(command("succdisp", {"--help"}).console.find("proportional rows"), std::string::npos);
    EXPECT_EQ(command("succdisp1", {"--help"}).console.find("proportional rows"), std::string::npos);
}

TEST(Options, VersionIsTheBuildVersion) {
    for (const Program& p : kPrograms) {
        const ProgramRun run = command(p.name, {"--version"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, std::string(p.name) + " " + ITERSOLVE_VERSION + "\n");
        EXPECT_EQ(run.diagnostics, "");
        EXPECT_EQ(run.files, kFolder);
    }
    EXPECT_EQ(command("succdisp", {"--version", "--help"}).console.rfind("Usage: succdisp ", 0), 0u)
        << "--help wins over --version";
}

TEST(Options, AnyOtherArgumentIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-x"}, "unrecognized option \"-x\""},
        {{"--help", "-x"}, "unrecognized option \"-x\""},  // a bad argument wins over --help
        {{"--bogus"}, "unrecognized option \"--bogus\""},
        {{"--a\nb\"\\'\xc3\xa9"}, "unrecognized option \"--a\\x0ab\\x22\\x5c'\\xc3\\xa9\""},  // one printable line
        {{"--" + std::string(41, 'y')}, "unrecognized option \"--" + std::string(38, 'y') + "...\""},
        // Worded as the same value typed as an answer is refused.
        {{"--tol", "1e39"}, "--tol: expected a real, found \"1e39\" (out of range)"},
        {{"--tol", "1e-3x"}, "--tol: expected a real, found \"1e-3x\""},
        {{"--maxit", "3000000000"}, "--maxit: expected an integer, found \"3000000000\" (out of range)"},
        // A flag is given by being there, never with a value.
        {{"--quiet=no"}, "option '--quiet' takes no value, found \"no\""},
        {{"--quiet=maybe"}, "option '--quiet' takes no value, found \"maybe\""},
        {{"--residuals="}, "option '--residuals' takes no value, found \"\""},
    };
    for (const Program& p : kPrograms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " " + c.message);
            const ProgramRun run = command(p.name, c.args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.console, "");
            EXPECT_EQ(run.diagnostics, refusal(p.name, c.message));
            EXPECT_EQ(run.files, kFolder);
        }
    }
}

// A long option one or two keystrokes off gets the option it most likely
// meant, on all five programs; none when two are as near or none is near.
TEST(Options, AMisspeltLongOptionGetsTheNearestSuggested) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--tols", "1e-3"}, "unrecognized option \"--tols\"; did you mean '--tol'?"},
        {{"--maxiter=20"}, "unrecognized option \"--maxiter=20\"; did you mean '--maxit'?"},
        {{"--Criterion", "1"}, "unrecognized option \"--Criterion\"; did you mean '--criterion'?"},
        {{"--ouptut", "r.dat"}, "unrecognized option \"--ouptut\"; did you mean '--output'?"},  // two letters swapped
        {{"-tol", "1e-3"}, "unrecognized option \"-tol\"; did you mean '--tol'?"},
        {{"--versions"}, "unrecognized option \"--versions\"; did you mean '--version'?"},
        {{"--nuput", "a.dat"}, "unrecognized option \"--nuput\""},  // as near --input as --output
        {{"--to"}, "unrecognized option \"--to\"; did you mean '--tol'?"},
        {{"--x"}, "unrecognized option \"--x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (const Program& p : kPrograms) {
            const ProgramRun run = command(p.name, c.args);
            EXPECT_EQ(run.status, 2) << p.name;
            EXPECT_EQ(run.diagnostics, refusal(p.name, c.message)) << p.name;
        }
        MemoryRun plot(kFolder);
        std::vector<std::string> args = c.args;
        args.push_back("Input.dat");
        EXPECT_EQ(run_plot_command(args, plot.env), ExitStatus::usage_error);
        EXPECT_EQ(plot.diagnostics, refusal("itplot", c.message));
    }
    // Only the program's own options are suggested.
    EXPECT_EQ(command("succdisp", {"--csvv"}).diagnostics, refusal("succdisp", "unrecognized option \"--csvv\""));
    MemoryRun plot(kFolder);
    run_plot_command({"--iterate", "x.csv"}, plot.env);
    EXPECT_EQ(plot.diagnostics, refusal("itplot", "unrecognized option \"--iterate\""));
}

// "succdisp sys.dat" is "succdisp -i sys.dat"; the data file is named once.
TEST(Options, TheDataFileMayBeTheOperand) {
    std::map<std::string, std::string> folder = kFolder;
    folder["sys.dat"] = "2\n4 1\n1 3\n1\n2\n";
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const ProgramRun with_input = run_in_memory(settings_named(p.name), folder, kAnswers, {}, {"-i", "sys.dat"});
        ASSERT_EQ(with_input.status, 0) << with_input.diagnostics;
        ASSERT_NE(with_input.files.at(p.report_file), command(p.name, {}).files.at(p.report_file));
        struct Accepted {
            std::vector<std::string> args;
            std::string report;
        };
        const Accepted accepted[] = {
            {{"sys.dat"}, p.report_file}, {{"-q", "sys.dat", "-o", "r.dat"}, "r.dat"}, {{"--", "sys.dat"}, p.report_file}};
        for (const Accepted& a : accepted) {
            const ProgramRun run = run_in_memory(settings_named(p.name), folder, kAnswers, {}, a.args);
            EXPECT_EQ(run.status, 0) << a.args.front();
            EXPECT_EQ(run.files.at(a.report), with_input.files.at(p.report_file)) << a.args.front();
        }
        struct Refused {
            std::vector<std::string> args;
            std::string message;
        };
        const Refused refused[] = {
            {{"sys.dat", "-i", "Input.dat"}, "the data file is given twice: \"sys.dat\" and -i \"Input.dat\""},
            {{"--input=Input.dat", "sys.dat"}, "the data file is given twice: \"sys.dat\" and -i \"Input.dat\""},
            {{"sys.dat", "Input.dat"}, "unexpected argument \"Input.dat\" after the data file"},
            {{"--help", "sys.dat", "Input.dat"}, "unexpected argument \"Input.dat\" after the data file"},
            {{""}, "the data file's name is empty"},
        };
        for (const Refused& r : refused) {
            const ProgramRun run = run_in_memory(settings_named(p.name), folder, kAnswers, {}, r.args);
            EXPECT_EQ(run.status, 2) << r.message;
            EXPECT_EQ(run.diagnostics, refusal(p.name, r.message));
            EXPECT_EQ(run.files, folder);
        }
    }
}

TEST(Options, AnAnswerThatCannotBeWrittenIsAFailure) {
    for (const std::string arg : {"--help", "--version"}) {
        const ProgramRun solver = command("simdisp", {arg}, 1);
        EXPECT_EQ(solver.status, 1) << arg;
        EXPECT_EQ(solver.diagnostics, "simdisp: cannot write to standard output\n");

        MemoryRun plot({}, "", {.console_fail_at_write = 1});
        EXPECT_EQ(run_plot_command({arg}, plot.env), ExitStatus::failed) << arg;
        EXPECT_EQ(plot.diagnostics, "itplot: cannot write to standard output\n");
    }
}

TEST(Options, TheRealProgramsAnswerTheSame) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const ProgramRun version = run_program(p.name, kFolder, kAnswers, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.console, std::string(p.name) + " " + ITERSOLVE_VERSION + "\n");
        EXPECT_EQ(version.files, kFolder);
        const ProgramRun refused = run_program(p.name, kFolder, kAnswers, {"-x"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.console, "");
        EXPECT_EQ(refused.diagnostics, refusal(p.name, "unrecognized option \"-x\""));
        EXPECT_EQ(refused.files, kFolder);
    }
}

}  // namespace
}  // namespace options_test
}  // namespace itersolve::testing
