// Data files and console answers that are malformed, truncated, oversized,
// binary, at the limits of their types or numerically extreme.  Every run
// must end as the run's rules say: a completed run, a screening stop, or one
// diagnostic line naming the source, the line and the item, with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/arrays.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace hostile_input_test {
namespace {

const std::string kWarning = "Matrix A is not diagonally dominant.\nThus solution obtained may be erroneous.\n";
const std::string kAnswers = "1E-3\n20\n1\n";
const std::string kEchoes = "Tolerance = 0.001\nMaximum number of iterations = 20\n";

// The report of a completed run with TOL 0.001 and MAXIT 20: the rows of A
// and B and the iteration rows as laid out fields, written by hand.
std::string report(const std::vector<std::string>& a_rows, const std::vector<std::string>& b_rows,
                   const std::string& criterion, const std::vector<std::string>& iterations) {
    std::string r = kEchoes + "\n Matrix A =\n";
    for (const std::string& row : a_rows) r += row + "\n";
    r += "\n Matrix B =\n";
    for (const std::string& row : b_rows) r += row + "\n";
    r += "\n Using the " + criterion + "-Norm criteria,\n\n Itn\n";
    // Fewer than ten iterations: the 3-column counter is two blanks and a digit.
    for (std::size_t k = 0; k < iterations.size(); ++k) r += "   " + std::to_string(k + 1) + iterations[k] + "\n";
    return r + "\n Number of iterations performed =   " + std::to_string(iterations.size()) + "\n";
}

std::string finished(const std::string& method_record, const std::string& warning = "") {
    return kPrompts + warning + kDialogue + method_record + "\nEnd of Program\n";
}

struct Case {
    const char* name;
    std::string data;
    std::string answers;
    int status;
    std::string console;  // the whole console output
    std::string report;   // the whole report file
    std::string diagnostics = {};  // the whole of standard error
};

// The 1x1 system 4·x = 8 and its report under the infinity norm: x = 2 at
// iteration 1, no change at iteration 2.
const std::string kSmallReport = report({"     4.000"}, {"     8.000"}, "Infinity", {"     2.000", "     2.000"});
const std::string kSmallConsole = finished("Tolerance is satisfied after 2 iterations.");

std::vector<Case> data_file_cases() {
    const std::string long_number(5000, '1');
    return {
        {"very long line after the last value", "1\n4 " + std::string(1 << 20, 'x') + "\n8\n", kAnswers, 0,
         kSmallConsole, kSmallReport,
         "Input.dat, line 2: 1 value after A(1,1) was not read; does N match the data?\n"},
        {"last line without a line end", "1\n4\n8", kAnswers, 0, kSmallConsole, kSmallReport},
        {"value longer than any number", "1\n" + long_number + "\n8\n", kAnswers, 1,
         kPrompts + "Input.dat, line 2: expected a real for A(1,1), found \"" + long_number.substr(0, 40) +
             "...\" (value too long)\n",
         kEchoes},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "1\n4\n8\n", kAnswers, 1,
         kPrompts + "Input.dat, line 1: expected an integer for N, found \"\\xef\\xbb\\xbf1\" (a UTF-8 byte-order "
                    "mark: save the text without one)\n",
         kEchoes},
        {"UTF-16 byte-order mark", std::string("\xFF\xFE" "1\0\n\0", 6), kAnswers, 1,
         kPrompts + "Input.dat, line 1: expected an integer for N, found \"\\xff\\xfe1\\x00\" (a UTF-16 "
                    "byte-order mark: the text is UTF-16; save it as UTF-8 or ASCII)\n",
         kEchoes},
        {"NUL byte in a value", std::string("1\n4\0\n8\n", 7), kAnswers, 1,
         kPrompts + "Input.dat, line 2: expected a real for A(1,1), found \"4\\x00\"\n", kEchoes},
        {"non-ASCII text", "1\n4\n\xc3\xa9\n", kAnswers, 1,
         kPrompts + "Input.dat, line 3: expected a real for B(1), found \"\\xc3\\xa9\"\n", kEchoes},
        {"binary file", std::string("\x7f" "ELF\x02\x01\x01\0\n\0\0", 11), kAnswers, 1,
         kPrompts + "Input.dat, line 1: expected an integer for N, found \"\\x7fELF\\x02\\x01\\x01\\x00\"\n",
         kEchoes},
        {"carriage returns only: one long record", "2\r4 1\r1 3\r1\r2\r", kAnswers, 1,
         kPrompts + "Input.dat, line 1: expected a real for A(1,1), found end of file\n", kEchoes,
         "Input.dat: the file ends before A(1,1); N = 2 needs 2 rows of 2 values for A, then 2 values of B: does N "
         "match the data?\n"},
        {"file ends inside a row", "2\n4 1\n1", kAnswers, 1,
         kPrompts + "Input.dat, line 3: expected a real for A(2,2), found end of file\n", kEchoes,
         "Input.dat: the file ends before A(2,2); N = 2 needs 2 rows of 2 values for A, then 2 values of B: does N "
         "match the data?\n"},
        {"a million empty records before a bad value", "1\n" + std::string(1000000, '\n') + "x\n", kAnswers, 1,
         kPrompts + "Input.dat, line 1000002: expected a real for A(1,1), found \"x\"\n", kEchoes},
        {"N at the 32-bit limit", "2147483647\n", kAnswers, 1, kPrompts + "Cannot allocate memory.\n", kEchoes,
         "memory: more bytes than can be counted for B, A and the work arrays of N = 2147483647\n"},
        {"N beyond the 32-bit limit", "2147483648\n", kAnswers, 1,
         kPrompts + "Input.dat, line 1: expected an integer for N, found \"2147483648\" (out of range)\n", kEchoes},
        {"N at the negative 32-bit limit", "-2147483648\n", kAnswers, 1,
         kPrompts + "Input.dat, line 1: expected an integer of at least 0 for N, found \"-2147483648\"\n", kEchoes},
        // The look for values after B stops a mebibyte on.
        {"values after B, more than a mebibyte apart", "1\n4\n8\n9\n" + std::string(1 << 20, ' ') + "9\n",
         kAnswers, 0, kSmallConsole, kSmallReport,
         "Input.dat, line 4: 1 or more lines after the last value of B were not read; does N match the data?\n"},
    };
}

std::vector<Case> answer_cases() {
    const std::string data = "1\n4\n8\n";
    return {
        {"NUL byte as the tolerance", data, std::string("\0\n20\n1\n", 7), 1,
         "Please key in the tolerance required.\n"
         "console input, line 1: expected a real for TOL, found \"\\x00\"\n",
         ""},
        {"non-ASCII digit as the tolerance", data, "\xef\xbc\x91\n20\n1\n", 1,
         "Please key in the tolerance required.\n"
         "console input, line 1: expected a real for TOL, found \"\\xef\\xbc\\x91\"\n",
         ""},
        {"tolerance line of the longest answer line (64 KiB)", data,
         "1E-3 " + std::string((1 << 16) - 5, '#') + "\n20\n1\n", 0, kSmallConsole, kSmallReport,
         "console input, line 1: took 0.001 for TOL and ignored \"" + std::string(40, '#') + "...\"\n"},
        {"tolerance not a number, in capitals with a sign", data, "-NAN\n20\n1\n", 1,
         "Please key in the tolerance required.\n"
         "console input, line 1: expected a real for TOL, found \"-NAN\" (not a number)\n",
         ""},
        {"MAXIT beyond the 32-bit limit", data, "1E-3\n2147483648\n1\n", 1,
         kPrompts + "console input, line 2: expected an integer for MAXIT, found \"2147483648\" (out of range)\n",
         "Tolerance = 0.001\n"},
        {"MAXIT in exponent form", data, "1E-3\n1e3\n1\n", 1,
         kPrompts + "console input, line 2: expected an integer for MAXIT, found \"1e3\"\n", "Tolerance = 0.001\n"},
        {"MAXIT at the 32-bit limit with N = 0", "0\n", "1E-3\n2147483647\n1\n", 0,
         finished("Tolerance is satisfied after 1 iterations."),
         "Tolerance = 0.001\nMaximum number of iterations = 2147483647\n\n Matrix A =\n\n Matrix B =\n"
         "\n Using the Infinity-Norm criteria,\n\n Itn\n   1\n\n Number of iterations performed =   1\n"},
        {"criterion answer of NUL and non-ASCII bytes, then 1", data, std::string("1E-3\n20\n\0\n\xc3\xa9\n1\n", 15),
         0,
         kPrompts + kDialogue + "That is not a valid option.\n" + kDialogue + "That is not a valid option.\n" +
             kDialogue + "Tolerance is satisfied after 2 iterations.\nEnd of Program\n",
         kSmallReport},
        {"criterion answer far longer than any number, starting with 1", data,
         "1E-3\n20\n1" + std::string(10000, 'x') + "\n", 0, kSmallConsole, kSmallReport},
    };
}

// Values at the edges of single precision, worked through the screening and
// the Gauss-Seidel arithmetic by hand.
std::vector<Case> numeric_cases() {
    const std::string euclid = "1E-3\n20\n2\n";
    const std::string overflow_warnings =
        "Input.dat: row 1: |A(1,1)| = 1 is less than the sum of the other magnitudes, 1e+30, and 1 more row like "
        "it; the solution may be erroneous\niterate 1 is not finite (X(2) = -Infinity): the iteration diverged\n";
    return {
        // x = FLT_MAX / FLT_MAX = 1; the system's values fill their fields
        // with asterisks.
        {"largest single", "1\n3.4028235e38\n3.4028235e38\n", kAnswers, 0, kSmallConsole,
         report({"**********"}, {"**********"}, "Infinity", {"     1.000", "     1.000"})},
        {"beyond the largest single", "1\n1\n3.4028236e38\n", kAnswers, 1,
         kPrompts + "Input.dat, line 3: expected a real for B(1), found \"3.4028236e38\" (out of range)\n", kEchoes},
        // Both round to the smallest subnormal, 2^-149; their quotient is 1.
        {"smallest subnormal", "1\n1.4e-45\n1.4e-45\n", kAnswers, 0, kSmallConsole,
         report({"     0.000"}, {"     0.000"}, "Infinity", {"     1.000", "     1.000"})},
        // Below half the smallest subnormal a value reads as zero.
        {"diagonal that underflows to zero", "1\n1e-50\n1\n", kAnswers, 1,
         kPrompts + "Please ensure non-zero diagonals.\n",
         kEchoes + "\n Matrix A =\n     0.000\n\n Matrix B =\n     1.000\n", "Input.dat: A(1,1) is zero\n"},
        // -0/2 = -0.0, shown with its sign; the change 0 - (-0) = 0 is below
        // TOL at once.
        {"negative zero", "1\n2\n-0.0\n", kAnswers, 0, finished("Tolerance is satisfied after 1 iterations."),
         report({"     2.000"}, {"    -0.000"}, "Infinity", {"    -0.000"})},
        // A(1,2) = NaN: row 1 is not dominant; every component becomes NaN at
        // once, so the iteration diverges there.
        {"NaN off the diagonal", "2\n4 NaN\n1 3\n1\n2\n", kAnswers, 3,
         finished("The iteration diverged after 1 iterations.", kWarning),
         report({"     4.000       NaN", "     1.000     3.000"}, {"     1.000", "     2.000"}, "Infinity",
                {"       NaN       NaN"}),
         "Input.dat: row 1: |A(1,1)| = 4 is not at least the sum of the other magnitudes, NaN; the solution may be "
         "erroneous\niterate 1 is not finite (X(1) = NaN): the iteration diverged\n"},
        // x = Inf at iteration 1: the iteration diverges there, under either
        // test.
        {"infinity in B", "1\n2\nInf\n", euclid, 3, finished("The iteration diverged after 1 iterations."),
         report({"     2.000"}, {"  Infinity"}, "Euclidean", {"  Infinity"}),
         "iterate 1 is not finite (X(1) = Infinity): the iteration diverged\n"},
        // 1E30·1E30 overflows: iterate 1 is (1E30, -Inf), and the iteration
        // diverges there under either test.
        {"diverging to overflow, infinity norm", "2\n1 1e30\n1e30 1\n1e30\n1e30\n", kAnswers, 3,
         finished("The iteration diverged after 1 iterations.", kWarning),
         report({"     1.000**********", "**********     1.000"}, {"**********", "**********"}, "Infinity",
                {"********** -Infinity"}),
         overflow_warnings},
        {"diverging to overflow, Euclidean norm", "2\n1 1e30\n1e30 1\n1e30\n1e30\n", euclid, 3,
         finished("The iteration diverged after 1 iterations.", kWarning),
         report({"     1.000**********", "**********     1.000"}, {"**********", "**********"}, "Euclidean",
                {"********** -Infinity"}),
         overflow_warnings},
    };
}

void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_in_memory(settings_named("succdisp"), {{"Input.dat", c.data}}, c.answers);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, c.console);
        // A failure that has no reason of its own repeats its console line
        // on standard error.
        EXPECT_EQ(run.diagnostics, c.status == 1 && c.diagnostics.empty() ? last_record(c.console) : c.diagnostics);
        EXPECT_EQ(report_left(run, "OutputGS2.dat"), c.report);
    }
}

TEST(HostileInput, DataFiles) { check_cases(data_file_cases()); }

// A data file that ends before B's last value: the console keeps the line
// that names where the file ended; standard error says what the layout
// suggests went wrong.
TEST(HostileInput, DataFilesThatEndEarlyAreDiagnosedByTheirLayout) {
    const struct {
        const char* name;
        std::string data;
        std::string console_line, diagnosis;
    } cases[] = {
        {"B appended to each row", "4\n5 1 1 1 8\n1 5 1 1 8\n1 1 5 1 8\n1 1 1 5 8\n",
         "Input.dat, line 6: expected a real for B(1), found end of file",
         "Input.dat: every row of A holds N + 1 = 5 values and the file ends before B: B appended to each row? B goes "
         "on lines of its own, one value a line, after the rows of A"},
        {"B on one line", "3\n5 1 1\n1 5 1\n1 1 5\n7 7 7\n",
         "Input.dat, line 6: expected a real for B(2), found end of file",
         "Input.dat, line 5: B(1) is followed by 2 more values on its line and the file ends before B(2): B written on "
         "one line? Each value of B goes on a line of its own"},
        {"a row one value short", "3\n5 1 1\n1 5\n1 1 5\n7\n7\n7\n",
         "Input.dat, line 8: expected a real for B(1), found end of file",
         "Input.dat, line 3: row 2 of A holds fewer than N = 3 values, so its read went on to line 4 and the file ends "
         "early: is a value missing, or does N not match the data?"},
        {"the last row one value short", "3\n5 1 1\n1 5 1\n1 1\n7\n7\n7\n",
         "Input.dat, line 8: expected a real for B(3), found end of file",
         "Input.dat, line 4: row 3 of A holds fewer than N = 3 values, so its read went on to line 5 and the file ends "
         "early: is a value missing, or does N not match the data?"},
        {"values left on a row, B short", "2\n4 1 9\n1 3\n1\n",
         "Input.dat, line 5: expected a real for B(2), found end of file",
         "Input.dat, line 2: 1 value after A(1,2) was not read; does N match the data? The file ends before B(2)."},
        {"rows that go on over two lines, B short", "2\n4\n1\n1\n3\n1\n",
         "Input.dat, line 7: expected a real for B(2), found end of file",
         "Input.dat: the file ends before B(2); N = 2 needs 2 rows of 2 values for A, then 2 values of B: does N "
         "match the data?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_in_memory(settings_named("succdisp"), {{"Input.dat", c.data}}, kAnswers);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, kPrompts + c.console_line + "\n");
        EXPECT_EQ(run.diagnostics, c.diagnosis + "\n");
    }
}
TEST(HostileInput, ConsoleAnswers) { check_cases(answer_cases()); }
TEST(HostileInput, NumericExtremes) { check_cases(numeric_cases()); }

// Sources that never end, as the real programs meet them: a data file that
// is a link to /dev/zero or a FIFO fed for ever, console input from
// /dev/zero or from a pipe fed for ever.  Each run ends at once with one
// diagnostic naming the source and the line.
struct Endless {
    enum Kind { file, dev_zero, fed } kind;
    std::string text;     // the file's text, or what is fed first
    std::string pattern;  // then fed over and over
};

struct EndlessCase {
    const char* name;
    Endless data;
    Endless answers;
    std::string console;
    std::string report;
};

ProgramRun run_endless(const EndlessCase& c) {
    TemporaryFolder folder("endless");
    const std::string data_path = folder / "Input.dat";
    std::optional<EndlessInput> data_feed, answer_feed;
    switch (c.data.kind) {
        case Endless::file: folder.write("Input.dat", c.data.text); break;
        case Endless::dev_zero:
            if (symlink("/dev/zero", data_path.c_str()) != 0) throw std::runtime_error("symlink");
            break;
        case Endless::fed: data_feed.emplace(c.data.text, c.data.pattern, data_path); break;
    }
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    int zero = -1;
    if (c.answers.kind == Endless::dev_zero) command.descriptors[0] = zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (c.answers.kind == Endless::fed) {
        answer_feed.emplace(c.answers.text, c.answers.pattern);
        command.descriptors[0] = answer_feed->read_end();
    }
    const Finished finished = run(command, c.answers.text, std::chrono::seconds(30));
    if (zero >= 0) close(zero);
    EXPECT_FALSE(finished.timed_out);
    ProgramRun r;
    r.status = finished.status;
    r.console = finished.out;
    r.diagnostics = finished.err;
    data_feed.reset();
    std::remove(data_path.c_str());  // a FIFO or a link: not a report
    r.files = folder.files();
    return r;
}

TEST(HostileInput, SourcesThatNeverEnd) {
    const Endless answers{Endless::file, kAnswers, ""};
    const Endless data{Endless::file, "1\n4\n8\n", ""};
    const std::string echoed_system = kEchoes + "\n Matrix A =\n     4.000\n\n Matrix B =\n     8.000\n";
    std::string nuls;
    for (int k = 0; k < 40; ++k) nuls += "\\x00";
    std::string refused_for_ever = kPrompts;
    for (int k = 0; k < 1000; ++k) refused_for_ever += kDialogue + "That is not a valid option.\n";
    const EndlessCase cases[] = {
        {"data file linked to /dev/zero", {Endless::dev_zero, "", ""}, answers,
         kPrompts + "Input.dat, line 1: expected an integer for N, found \"" + nuls + "...\" (value too long)\n",
         kEchoes},
        {"a row whose line never ends", {Endless::fed, "1\n4", " 1"}, answers,
         kPrompts + "Input.dat, line 2: more than 64 MiB on one line after A(1,1) (line too long)\n", kEchoes},
        {"empty lines that never end before a row", {Endless::fed, "1\n", "\n"}, answers,
         kPrompts + "Input.dat, line 2: expected a real for A(1,1), found nothing but blanks and line ends in the "
                    "next 64 MiB (no value)\n",
         kEchoes},
        {"answers from /dev/zero", data, {Endless::dev_zero, "", ""},
         "Please key in the tolerance required.\nconsole input, line 1: expected a real for TOL, found \"" + nuls +
             "...\" (value too long)\n",
         ""},
        {"a criterion answer that never ends", data, {Endless::fed, "1E-3\n20\n", "1"},
         kPrompts + kDialogue +
             "console input, line 3: expected an answer for CRITERION, found more than 64 KiB on one line "
             "(line too long)\n",
         echoed_system},
        {"blanks after the tolerance that never end", data, {Endless::fed, "1E-3", " "},
         "Please key in the tolerance required.\nconsole input, line 1: more than 64 KiB on one line after TOL "
         "(line too long)\n",
         ""},
        {"criterion answers refused for ever", data, {Endless::fed, "1E-3\n20\n", "9\n"},
         refused_for_ever + "console input: 1000 answers in a row were not 1 or 2 for CRITERION, and they do not "
                            "come from a terminal\n",
         echoed_system},
        {"empty answer lines that never end", data, {Endless::fed, "1E-3\n20\n", "\n"},
         kPrompts + kDialogue +
             "console input, line 3: expected an answer for CRITERION, found nothing but blanks and line ends in "
             "the next 64 KiB (no value)\n",
         echoed_system},
    };
    for (const EndlessCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_endless(c);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, c.console);
        EXPECT_EQ(run.diagnostics, last_record(c.console));  // the failure, also on standard error
        EXPECT_EQ(report_left(run, "OutputGS2.dat"), c.report);
    }
}

// Answers typed on a terminal are asked again for as long as they come:
// past the bound that ends answers from a file or a pipe (1000 refused in a
// row), 1001 refused criterion answers and then a 1 complete the run.
TEST(HostileInput, ATypistIsAskedAgainWithoutBound) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios modes {};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing comes back to be read
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    TemporaryFolder folder("typist"), io("io");
    folder.write("Input.dat", "1\n4\n8\n");
    const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    command.descriptors = {{0, slave}, {1, out}, {2, out}};
    Child child = start(command);
    close(slave);
    close(out);
    std::string typed = "1E-3\n20\n";
    for (int k = 0; k < 1001; ++k) typed += "9\n";
    typed += "1\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const Exit exit = child.wait(std::chrono::seconds(30));
    close(master);
    EXPECT_EQ(exit.status, 0);
    const std::string console = io.read("out");
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = console.find("That is not a valid option.", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 1001u);
    EXPECT_TRUE(console.ends_with("End of Program\n")) << console.substr(console.size() - std::min<std::size_t>(console.size(), 300));
}

// A data file that is a FIFO whose writer has written the whole system and
// keeps it open: the run takes only what is there and never waits for the
// writer, neither to tell a Matrix Market file (a file shorter than its
// banner's first word) nor to look for values after B, so it completes at
// once.
TEST(HostileInput, DataFromAPipeThatStaysOpenIsNotWaitedFor) {
    for (const std::string system : {"2\n4 1\n1 3\n1\n2\n", "2\n4.0 1.0\n1.0 3.0\n1.0\n2.0\n"}) {
        SCOPED_TRACE(std::to_string(system.size()) + " bytes");
        TemporaryFolder folder("open_pipe");
        ASSERT_EQ(mkfifo((folder / "Input.dat").c_str(), 0600), 0);
        // Opened for reading and writing, a FIFO opens at once and keeps a writer.
        const int writer = open((folder / "Input.dat").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, system.data(), system.size()), static_cast<ssize_t>(system.size()));
        Command command = built_program("succdisp", {"-q", "--tol", "1e-3", "--maxit", "20", "--criterion", "1"});
        command.working_folder = folder.path();
        const Finished f = run(command, "", std::chrono::seconds(5));
        close(writer);
        EXPECT_FALSE(f.timed_out) << "the run waited for the writer";
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(folder.files().at("OutputGS2.dat"),
                  read_text_file(std::string(ITERSOLVE_CASES_DIR) + "/gs_worked_example_infinity/expected.report"));
    }
}

// The iteration limit costs no memory: 2^31-1 iterates of one value are
// allowed for and the run holds what a limit of 20 would need.
TEST(HostileInput, IterationLimitAtThe32BitLimitWithOneUnknown) {
    const ProgramRun run = run_in_memory(settings_named("succdisp"), {{"Input.dat", "1\n4\n8\n"}},
                                         "1E-3\n2147483647\n1\n", {.memory_capacity = 1024});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, kSmallConsole);
    std::string expected = kSmallReport;
    expected.replace(0, kEchoes.size(), "Tolerance = 0.001\nMaximum number of iterations = 2147483647\n");
    EXPECT_EQ(report_left(run, "OutputGS2.dat"), expected);
}

// Everything a run will hold is weighed against the memory as soon as N is
// known, so a system that cannot be worked is refused before any of its
// values is read: the data file may end right after N.  For N = 20 the run
// holds B (80 bytes) and A (1600) throughout, beside them first the bytes set
// aside for the full screening's scratch (a scaled copy of A and one row:
// 1680), then the method's work vectors (four, and the eight iterates kept
// to find repeats: 960).  The iteration limit adds nothing.
TEST(HostileInput, ArraysBeyondTheMachinesMemoryAreRefusedBeforeTheSystemIsRead) {
    std::string system = "20\n";
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) system += j == i ? "4 " : "0 ";
        system += '\n';
    }
    for (int i = 0; i < 20; ++i) system += "1\n";
    const struct {
        const char* program;
        std::uint64_t capacity;
        bool fits;
    } cases[] = {
        {"succdisp", 80 + 1600 + 1680, true},
        {"succdisp", 80 + 1600 + 1680 - 1, false},
        {"succdisp", 80 + 1600 + 960, false},  // room for the method, none for the full screening
        {"succdisp1", 80 + 1600 + 960, true},  // the reduced screening needs no scratch
        {"succdisp1", 80 + 1600 + 960 - 1, false},
    };
    const std::string answers = "1E-3\n2000000000\n1\n";
    const std::string echoes = "Tolerance = 0.001\nMaximum number of iterations = 2000000000\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.program << ", capacity " << c.capacity);
        const SolverSettings& s = settings_named(c.program);
        for (const std::string& data : {system, std::string("20\n")}) {
            if (c.fits && data.size() < system.size()) continue;
            const ProgramRun run =
                run_in_memory(s, {{s.data_file_name, data}}, answers, {.memory_capacity = c.capacity});
            EXPECT_EQ(run.status, c.fits ? 0 : 1);
            if (c.fits) {
                EXPECT_TRUE(run.console.ends_with("Tolerance is satisfied after 2 iterations.\nEnd of Program\n"))
                    << run.console;
            } else {
                EXPECT_EQ(run.console, kPrompts + "Cannot allocate memory.\n");
                EXPECT_EQ(run.files.at(s.report_file_name), echoes);
            }
        }
    }
}

// The memory a run may take is bounded by the address-space limit and by
// the memory limit of its control group, not only by the machine.  Under
// `ulimit -v` the arrays of N = 2000 (some 32 MB with the screening's
// scratch) are refused before the system is read, naming the limit; and
// under limits so tight that the program itself can hardly start, no
// exception escapes it: it ends with "Cannot allocate memory." and status
// 1, or completes, never with a core.
TEST(HostileInput, MemoryLimitsOfTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory: no address-space limit can hold it";
#else
    if (std::getenv("ITERSOLVE_TEST_EMULATOR")) GTEST_SKIP() << "the emulator maps memory of its own";
    {
        TemporaryFolder folder("address_space");
        folder.write("Input.dat", "2000\n");
        Command command = built_program("succdisp", {"-q", "--tol", "1e-3", "--maxit", "20", "--criterion", "1"});
        command.working_folder = folder.path();
        command.address_space_limit = 24ull << 20;
        const Finished f = run(command);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, "Cannot allocate memory.\n");
        EXPECT_TRUE(f.err.starts_with("memory: 32016000 bytes for B, A and the work arrays of N = 2000; the arrays "
                                      "may hold at most "))
            << f.err;
        EXPECT_TRUE(f.err.ends_with(" bytes at once, as the address-space limit (ulimit -v) allows\n")) << f.err;
    }
    int refused = 0;
    for (unsigned long long kib = 6000; kib <= 9000; kib += 250) {
        SCOPED_TRACE(std::to_string(kib) + " KiB of address space");
        TemporaryFolder folder("address_space");
        folder.write("Input.dat", "2\n4 1\n1 3\n1\n2\n");
        Command command = built_program("succdisp", {"-q", "--tol", "1e-3", "--maxit", "20", "--criterion", "1"});
        command.working_folder = folder.path();
        command.address_space_limit = kib << 10;
        const Finished f = run(command);
        EXPECT_FALSE(f.signalled) << f.err;
        if (f.status == 127) continue;  // the loader itself could not start the program
        if (f.status == 1) {
            ++refused;
            EXPECT_TRUE(f.out.ends_with("Cannot allocate memory.\n")) << f.out;
            EXPECT_TRUE(f.err.starts_with("memory: ")) << f.err;
        } else {
            EXPECT_EQ(f.status, 0) << f.err;
        }
    }
    std::printf("%d of 13 address-space limits from 6000 to 9000 KiB refused memory\n", refused);
#endif
}

// The memory limit of the process's control group: the least memory.max of
// its group and the groups above it; none without a cgroup v2 line or when
// every one is "max".
TEST(HostileInput, ControlGroupMemoryLimit) {
    TemporaryFolder root("cgroup");
    for (const char* group : {"/a", "/a/b", "/a/b/c"}) ASSERT_EQ(mkdir((root / group).c_str(), 0700), 0);
    root.write("memory.max", "max\n");
    root.write("a/memory.max", "8000000\n");
    root.write("a/b/memory.max", "max\n");
    root.write("a/b/c/memory.max", "9000000\n");
    const struct {
        const char* proc_self_cgroup;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"0::/a/b/c\n", 8000000},
        {"0::/a/b\n", 8000000},
        {"12:memory:/a\n0::/\n", std::nullopt},
        {"12:memory:/a\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc_self_cgroup);
        EXPECT_EQ(cgroup_memory_limit(c.proc_self_cgroup, root.path()), c.limit);
    }
    root.write("a/b/c/memory.max", "7000000\n");
    EXPECT_EQ(cgroup_memory_limit("0::/a/b/c\n", root.path()), std::optional<std::uint64_t>(7000000));
}

// Counts of values that cannot be expressed, or whose bytes cannot, are
// refused before the system is asked; negative dimensions count as 0.
TEST(HostileInput, ArraySizesBeyondAnyMemory) {
    struct Size {
        std::int64_t rows, cols;
        bool obtainable;
        std::size_t count;
    };
    const Size sizes[] = {
        {std::int64_t{1} << 32, std::int64_t{1} << 32, false, 0},  // 2^64 values
        {std::int64_t{1} << 62, 1, false, 0},                      // 2^64 bytes
        {2147483647, 2147483647, false, 0},                        // N·N at the 32-bit limit
        {std::int64_t{1} << 61, 2, false, 0},                      // 2^62 values
        {-2147483648LL, 7, true, 0},
        {7, -1, true, 0},
        {3, 5, true, 15},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        ArrayAllocator memory;
        RealArray a;
        EXPECT_EQ(allocate_with_status(memory, a, s.rows, s.cols), s.obtainable);
        EXPECT_EQ(a.size(), s.count);
    }
}

}  // namespace
}  // namespace hostile_input_test
}  // namespace itersolve::testing
