// The summary a script reads (--summary), the residual of the last iterate,
// the CSV's residual column (--residuals), the warning when the tolerance
// is met by an iterate that does not solve the system (itplot's residual
// curves are tested with the rest of its picture, in itplot_test.cpp).
//
// The residual is checked against one computed here in long double from
// the same stored singles, its sums formed from the last column back: a
// different order of additions, so agreement within a few roundings of the
// magnitudes involved says both compute B - A*x.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "solver/run_summary.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace run_summary_test {
namespace {

// ---- a strict reader of the JSON the summary uses: objects, strings,
// numbers, true, false and null

struct Json {
    // A default Json is null, and next() returns it unchanged for the literal null; the other
    // kinds each fill the one field that matches them.
    enum class Kind { null, number, string, object, boolean } kind = Kind::null;
    bool truth = false;  // a boolean's value
    double number = 0.0;
    std::string text;  // a string's value, decoded; a number's text as written
    // The map holds members sorted by name for lookup, while order keeps them as they were read,
    // so a test can check the exact sequence of a summary's members.
    std::map<std::string, Json> members;
    std::vector<std::string> order;  // the members' names as written

    bool is_null() const { return kind == Kind::null; }
    // A missing member throws instead of yielding a default null. An absent or misspelt key then
    // fails the test through the escaping exception, rather than passing an is_null check.
    const Json& operator[](const std::string& name) const {
        const auto member = members.find(name);
        if (member == members.end()) throw std::runtime_error("no member " + name);
        return member->second;
    }
};

// Reads one JSON value with no whitespace allowed between tokens, so a summary line must be
// written compact. For example, in {"a": 1} the blank after the colon reaches the number branch
// and fails with "expected a digit". Every error throws std::runtime_error naming the byte offset.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}
    // The value must end exactly at the end of the text. summary_lines passes lines already
    // stripped of their newline, so "{}x" or "1 " fails here.
    Json whole() {
        Json value = next();
        if (at_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at byte " + std::to_string(at_));
    }
    // Past the end, peek gives a NUL byte, which matches no token. A truncated value therefore
    // fails in expect, digits or string_value instead of reading beyond the text.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected ") + c);
        ++at_;
    }
    // The first byte picks the kind: '{' an object, '"' a string, and the literals by their exact
    // spelling. Anything else is taken as a number, whose own checks refuse stray bytes.
    Json next() {
        Json value;
        const char c = peek();
        if (c == '{') {
            value.kind = Json::Kind::object;
            ++at_;
            // An unterminated object fails rather than looping, because at the end the NUL byte is
            // not '}' and the next expect or string_value throws.
            while (peek() != '}') {
                // A comma is required before every member but the first, so "{}" is an empty
                // object. Both "{,}" and a trailing comma fail when string_value finds no opening
                // quote.
                if (!value.order.empty()) expect(',');
                const std::string name = string_value();
                expect(':');
                // A name seen twice fails instead of overwriting the first value, so a summary
                // that repeats a member cannot pass.
                if (value.members.count(name)) fail("member " + name + " twice");
                value.members[name] = next();
                value.order.push_back(name);
            }
            ++at_;
        } else if (c == '"') {
            value.kind = Json::Kind::string;
            value.text = string_value();
        } else if (text_.compare(at_, 4, "null") == 0) {
            at_ += 4;
        } else if (text_.compare(at_, 4, "true") == 0 || text_.compare(at_, 5, "false") == 0) {
            value.kind = Json::Kind::boolean;
            value.truth = c == 't';
            at_ += value.truth ? 4 : 5;
        } else {
            // The text is kept as written as well as converted, because tests compare it with CSV
            // cells and with fixed strings such as "1", where the exact digits matter and not only
            // the value.
            value.kind = Json::Kind::number;
            value.text = number_text();
            value.number = std::strtod(value.text.c_str(), nullptr);
        }
        return value;
    }
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    std::string number_text() {
        // Matches the pattern above from the current byte. For "-1.5e+30" it takes the sign, the
        // digit 1, the point with 5, then e, the plus and 30, and returns all eight bytes.
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t first = at_;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++at_;
            if (at_ == first) fail("expected a digit");
        };
        if (peek() == '-') ++at_;
        // A leading zero stands alone: "012" yields the text "0", and the remaining digits then
        // fail as text after the value or as a missing comma.
        if (peek() == '0') ++at_;
        else digits();
        if (peek() == '.') {
            ++at_;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
        }
        return text_.substr(start, at_ - start);
    }
    // Bytes from 0x20 up pass through unchanged, raw UTF-8 included, which is how multibyte names
    // kept raw by the summary arrive. Escapes are decoded, and raw control bytes are refused.
    std::string string_value() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return out;
            // JSON requires bytes below 0x20 to be escaped, so a summary that writes a raw newline
            // or control byte inside a string fails here.
            if (c < 0x20) fail("a raw control byte in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const char escape = text_[at_++];
            switch (escape) {
                case '"': case '\\': case '/': out += escape; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                    // Surrogate escapes are refused, so escapes never produce characters beyond
                    // U+FFFF. Such characters must appear in the summary as raw UTF-8.
                    if (code >= 0xD800 && code < 0xE000) fail("a surrogate escape");
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default: fail("an unknown escape");
            }
        }
    }

    // Only a reference is held, so the text must outlive the reader, as it does when a reader is
    // built and used within one expression.
    const std::string& text_;
    std::size_t at_ = 0;
};

// The lines of a summary file, each read as one JSON object.
std::vector<Json> summary_lines(const std::string& text) {
    std::vector<Json> lines;
    // A summary file is made of whole lines: it is empty or ends in a newline, and each line must
    // hold exactly one JSON value.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    std::istringstream in(text);
    // getline drops each newline, so an empty text gives no lines and the callers' size assertions
    // catch a summary that was never written.
    for (std::string line; std::getline(in, line);) lines.push_back(JsonReader(line).whole());
    return lines;
}

// ---- the residual computed here

struct Reference {
    std::vector<long double> r;
    long double infinity_norm = 0, euclidean_norm = 0, B_infinity_norm = 0, B_euclidean_norm = 0;
    long double scale = 0;  // the largest |B(i)| + sum |A(i,j) x(j)|: what roundings are measured against
};

// A is taken row-major, with the order n from B's size. Each row's products are added from the
// last column to the first, and their magnitudes, together with |B(i)|, are added alongside to set
// the tolerance.
Reference reference_residual(const std::vector<float>& A, const std::vector<float>& B, const std::vector<float>& x) {
    const std::size_t n = B.size();
    Reference ref;
    long double squares = 0, B_squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        long double sum = 0, magnitudes = std::fabs(static_cast<long double>(B[i]));
        for (std::size_t j = n; j-- > 0;) {
            const long double product = static_cast<long double>(A[i * n + j]) * x[j];
            sum += product;
            magnitudes += std::fabs(product);
        }
        // The single B(i) is widened before the subtraction, so r is the long double difference of
        // the stored data.
        const long double r = B[i] - sum;
        ref.r.push_back(r);
        ref.infinity_norm = std::max(ref.infinity_norm, std::fabs(r));
        ref.B_infinity_norm = std::max(ref.B_infinity_norm, std::fabs(static_cast<long double>(B[i])));
        squares += r * r;
        B_squares += static_cast<long double>(B[i]) * B[i];
        // With x = 0 every product is 0, so the scale is the largest |B(i)|; for the order-5
        // system that is the single 4.1.
        ref.scale = std::max(ref.scale, magnitudes);
    }
    ref.euclidean_norm = std::sqrt(squares);
    ref.B_euclidean_norm = std::sqrt(B_squares);
    return ref;
}

// A system of order 5 with values that are not short in binary, so that
// the products and sums round.
const char kFive[] =
    "5\n"
    "7.1 0.3 -1.7 0.9 1.3\n"
    "0.2 -6.3 1.1 -0.7 0.4\n"
    "1.9 0.8 8.7 -2.1 0.6\n"
    "-0.5 1.2 0.3 5.9 -1.4\n"
    "0.7 -0.6 2.2 0.1 -9.3\n"
    "1.1\n-2.3\n3.7\n0.9\n-4.1\n";

struct ParsedSystem {
    std::vector<float> A, B;
};

// Reads the order, then n*n words into A and n into B. If the text runs short it stops early,
// leaving A or B shorter than the order says.
ParsedSystem parse_system(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    in >> n;
    ParsedSystem s;
    std::string word;
    for (std::size_t k = 0; k < n * n && in >> word; ++k) s.A.push_back(std::strtof(word.c_str(), nullptr));
    for (std::size_t k = 0; k < n && in >> word; ++k) s.B.push_back(std::strtof(word.c_str(), nullptr));
    return s;
}

// Splits at commas with no quoting; a trailing comma yields no empty last cell.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    return cells;
}

// The nearly singular system: its solution is (1, 1), but Jacobi's change
// falls below 1E-3 at iteration 2, at x = (0.001999, 0.001999), whose
// residual is 0.000998 in each row: 99.8 % of B.
const char kNearlySingular[] = "2\n1 -0.999\n-0.999 1\n0.001\n0.001\n";
const std::string kWell = diagonal_system(3, "1");  // solution 1/6 in each row

// Every run's options: quiet, TOL 1e-4, MAXIT 100 and criterion 1, which the summary reports as
// infinity_norm.
const std::vector<std::string> kAnswers = {"-q", "--tol", "1e-4", "--maxit", "100", "--criterion", "1"};

// The cases that append a second --maxit or --tol expect the later value to take effect over the
// one in kAnswers.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// ---- the summary

TEST(RunSummary, TellsHowTheRunEndedWhateverTheEnd) {
    const struct Case {
        const char* name;
        const char* program;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        const char* outcome;
        int interrupted_by;  // a signal already asking when the run starts
        const char* message;  // null: JSON null
        const char* reason;   // null: JSON null; "*": not looked at
        bool n_known;          // N was read
        bool iterated;         // iterations, last change and residual are known
        bool finite_residual;
    } cases[] = {
        {"tolerance met", "simdisp", {{"Input.dat", kWell}}, kAnswers, "tolerance_met", 0, nullptr, nullptr, true, true,
         true},
        {"limit reached", "succdisp", {{"Input.dat", kWell}}, with(kAnswers, {"--maxit", "2"}), "limit_reached", 0,
         nullptr, nullptr, true, true, true},
        {"diverged", "simdisp1", {{"Input1.dat", "2\n1 2\n2 1\n3\n3\n"}}, with(kAnswers, {"--maxit", "500"}),
         "diverged", 0, nullptr, nullptr, true, true, false},
        {"no data file", "simdisp", {}, kAnswers, "failed", 0, "Error reading input file.",
         "Input.dat: cannot open: No such file or directory", false, false, false},
        {"zero diagonal", "succdisp", {{"Input.dat", "2\n0 1\n1 4\n1\n1\n"}}, kAnswers, "failed", 0,
         "Please ensure non-zero diagonals.", "*", true, false, false},
        {"interrupted", "simdisp", {{"Input.dat", kWell}}, kAnswers, "interrupted", 2, "Interrupted by SIGINT.",
         nullptr, false, false, false},
    };
    // Each case runs in memory with its own files and asks for both the summary and the iterates'
    // CSV, which the iterated cases check the summary against.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SolverSettings& settings = settings_named(c.program);
        MemoryRun run(c.files);
        // The flag already holds the signal number when the run starts, and the interrupted case
        // expects N to be null, since the run ends before N is read.
        InterruptRequest::Flag signal_number{c.interrupted_by};
        if (c.interrupted_by) run.env.interrupt = InterruptRequest(&signal_number);
        const int status = static_cast<int>(run_solver_command(
            settings, with(c.args, {"--summary", "runs.jsonl", "--iterates", "x.csv"}), run.env));
        // files[] creates an empty entry when no summary was written, so a missing file fails the
        // single-line assertion below.
        const std::vector<Json> lines = summary_lines(run.fs.files["runs.jsonl"]);
        ASSERT_EQ(lines.size(), 1u);
        const Json& s = lines[0];
        // The members must appear in exactly this order, not just be present; the reader's order
        // list records how they were written.
        EXPECT_EQ(s.order, (std::vector<std::string>{"program", "version", "method", "data_file", "N", "TOL", "MAXIT",
                                                     "criterion", "relaxation_factor", "starting_vector",
                                                     "relative_change", "outcome", "exit_status", "message", "reason",
                                                     "iterations", "last_change", "residual", "repeated_iterates",
                                                     "elapsed_seconds"}));
        EXPECT_EQ(s["program"].text, c.program);
        EXPECT_EQ(s["version"].text, ITERSOLVE_VERSION);
        EXPECT_EQ(s["method"].text, settings.method == Method::jacobi ? "Jacobi" : "Gauss-Seidel");
        EXPECT_EQ(s["data_file"].text, settings.data_file_name);
        EXPECT_EQ(s["outcome"].text, c.outcome);
        EXPECT_EQ(s["exit_status"].number, status);
        EXPECT_EQ(s["message"].is_null(), c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(s["message"].text, c.message);
        }
        // reason must be null when the case gives none. "*" leaves a reason the case does not fix
        // unchecked, as in the zero-diagonal case.
        if (!c.reason) {
            EXPECT_TRUE(s["reason"].is_null());
        } else if (std::string(c.reason) != "*") {
            EXPECT_EQ(s["reason"].text, c.reason);
        }
        // The answers given as options are known from the start.
        EXPECT_EQ(static_cast<float>(s["TOL"].number), 1e-4f);
        EXPECT_EQ(s["criterion"].text, "infinity_norm");
        // N is present in a failed run once the data file was read, as in the zero-diagonal case.
        EXPECT_EQ(s["N"].is_null(), !c.n_known);
        EXPECT_TRUE(s["repeated_iterates"].is_null());  // none of these runs cycles
        EXPECT_GE(s["elapsed_seconds"].number, 0.0);
        EXPECT_LT(s["elapsed_seconds"].number, 60.0);
        // The iteration count and the residual exist only when the method ran; a failure or an
        // interrupt leaves both null.
        EXPECT_EQ(s["iterations"].is_null(), !c.iterated);
        EXPECT_EQ(s["residual"].is_null(), !c.iterated);
        if (!c.iterated) continue;
        // The count and the last change are those of the CSV's last row.
        const std::vector<std::string> csv = lines_of(run.fs.files.at("x.csv"));
        const std::vector<std::string> last = cells_of(csv.back());
        // The CSV has a header and one row per iteration, so the count is its rows less one. Its
        // JSON text must also match the last row's first cell character for character.
        EXPECT_EQ(s["iterations"].number, static_cast<double>(csv.size() - 1));
        EXPECT_EQ(s["iterations"].text, last[0]);
        // JSON has no NaN or infinity, so a change that is not finite in the CSV must appear as
        // null; otherwise its text is the CSV's exactly.
        if (std::isfinite(std::strtod(last[1].c_str(), nullptr))) {
            EXPECT_EQ(s["last_change"].text, last[1]);
        } else {
            EXPECT_TRUE(s["last_change"].is_null()) << last[1];
        }
        // Each residual norm is null exactly when the residual is not finite, which the diverging
        // case expects.
        for (const char* norm : {"infinity_norm", "euclidean_norm", "relative_infinity_norm", "relative_euclidean_norm"})
            EXPECT_EQ(s["residual"][norm].is_null(), !c.finite_residual) << norm;
    }
}

TEST(RunSummary, StringsAreEscapedAndInvalidUtf8IsReplaced) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain.dat", "\"plain.dat\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\n\r\t\x01\x1f\x7f", 6) + std::string(1, '\0'), "\"\\n\\r\\t\\u0001\\u001f\\u007f\\u0000\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // valid: kept
        {"\xff\xfe", "\"\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},        // an overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
        {"\xe2\x82.dat", "\"\\ufffd\\ufffd.dat\""},  // cut short
        {"\xe9t\xe9", "\"\\ufffdt\\ufffd\""},       // Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

// The name carries a quote, a backslash, a newline, a control byte, an invalid byte and valid
// UTF-8, and must still produce one line that parses.
TEST(RunSummary, AHostileDataFileNameStaysOneLineOfJson) {
    const std::string name = std::string("we\"ird\\\n\x01\xff name\xc3\xa9.dat");
    const ProgramRun run = run_in_memory(settings_named("simdisp"), {{name, kWell}}, "",
                                         {}, with(kAnswers, {"-i", name, "--summary", "runs.jsonl"}));
    ASSERT_EQ(run.status, 0) << run.diagnostics;
    const std::string& text = run.files.at("runs.jsonl");
    // The only newline is the one that ends the line, so the embedded newline must have been
    // escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const std::vector<Json> lines = summary_lines(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["data_file"].text, "we\"ird\\\n\x01\xef\xbf\xbd name\xc3\xa9.dat");
}

// With --summary -, the summary line comes after the run's warning on standard error, and its
// outcome is still tolerance_met.
TEST(RunSummary, StandardErrorTakesTheLineAfterTheRunsOwnLines) {
    const ProgramRun run = run_in_memory(settings_named("simdisp"), {{"Input.dat", kNearlySingular}}, "", {},
                                         with(kAnswers, {"--tol", "1e-3", "--summary", "-"}));
    const std::vector<std::string> lines = lines_of(run.diagnostics);
    ASSERT_EQ(lines.size(), 2u) << run.diagnostics;
    EXPECT_EQ(lines[0].rfind("the change met TOL", 0), 0u);
    EXPECT_EQ(JsonReader(lines[1]).whole()["outcome"].text, "tolerance_met");
}

// Runs of a loop, and runs at the same time, add their lines to the file:
// what it held stays, and every line is whole.
TEST(RunSummary, RunsAppendWholeLinesToOneFile) {
    // Real processes share one folder. The data is a diagonal system of order 60, and the summary
    // file starts with a line that must survive.
    TemporaryFolder folder("summary");
    folder.write("Input.dat", diagonal_system(60, "0.01"));
    folder.write("runs.jsonl", "{\"earlier\":null}\n");
    constexpr int kRuns = 8;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<Child> children;
    // Each run gets a distinct MAXIT from 1 to 8 and its own report name, so only the summary is
    // shared and each line can be matched to its run by MAXIT.
    for (int r = 0; r < kRuns; ++r) {
        Command command = built_program("simdisp", with(kAnswers, {"--maxit", std::to_string(r + 1), "-o",
                                                                    "report" + std::to_string(r), "--summary",
                                                                    "runs.jsonl"}));
        command.working_folder = folder.path();
        // Standard input is closed and both outputs go to /dev/null, so the runs neither read
        // input nor print into the test's output.
        command.descriptors = {{0, kClosed}, {1, quiet}, {2, quiet}};
        children.push_back(start(command));
    }
    close(quiet);
    std::vector<int> statuses;
    for (Child& child : children) statuses.push_back(child.wait().status);
    const std::vector<Json> lines = summary_lines(folder.read("runs.jsonl"));
    // Eight new lines follow the earlier one. None is lost, and since each parses as a single
    // object, no two are interleaved.
    ASSERT_EQ(lines.size(), kRuns + 1u);
    EXPECT_EQ(lines[0].order, std::vector<std::string>{"earlier"});
    std::vector<bool> seen(kRuns + 1);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const double maxit = lines[k]["MAXIT"].number;
        ASSERT_TRUE(maxit >= 1 && maxit <= kRuns);
        EXPECT_FALSE(seen[static_cast<std::size_t>(maxit)]);
        seen[static_cast<std::size_t>(maxit)] = true;
        EXPECT_LE(lines[k]["iterations"].number, maxit);
        // statuses is in start order and run r had MAXIT r + 1, so MAXIT - 1 finds the process
        // whose exit status this line must report.
        EXPECT_EQ(lines[k]["exit_status"].number, statuses[static_cast<std::size_t>(maxit) - 1]);
    }
}

// The summary file is opened before anything else: one that cannot be
// opened ends the run before the report is touched.  One that cannot be
// written fails the run after the report is in place, whole.
TEST(RunSummary, ASummaryThatCannotBeWrittenFailsTheRunButNotTheReport) {
    const SolverSettings& settings = settings_named("simdisp");
    const std::vector<std::string> args = with(kAnswers, {"--summary", "runs.jsonl"});
    // The run without a summary gives the console and report that the second failing run must
    // reproduce.
    const ProgramRun plain = run_in_memory(settings, {{"Input.dat", kWell}}, "", {}, kAnswers);
    ASSERT_EQ(plain.status, 0);
    {
        // The report already holds "earlier", so a report the run never touched stays that text.
        MemoryRun run(std::map<std::string, std::string>{{"Input.dat", kWell}, {"Output2.dat", "earlier"}});
        run.fs.unwritable["runs.jsonl"] = true;
        EXPECT_EQ(run_solver_command(settings, args, run.env), ExitStatus::failed);
        EXPECT_EQ(run.diagnostics, "runs.jsonl: cannot open: Permission denied\n");
        EXPECT_EQ(run.console, "");
        EXPECT_EQ(run.fs.files.at("Output2.dat"), "earlier");
    }
    {
        MemoryRun run(std::map<std::string, std::string>{{"Input.dat", kWell}});
        // Here the summary opens but a write to it fails. The run still fails, yet its console and
        // report equal the plain run's.
        run.fs.fail_at_write["runs.jsonl"] = 1;
        EXPECT_EQ(run_solver_command(settings, args, run.env), ExitStatus::failed);
        EXPECT_EQ(run.diagnostics, "runs.jsonl: cannot write: No space left on device\n");
        EXPECT_EQ(run.console, plain.console);
        EXPECT_EQ(run.fs.files.at("Output2.dat"), plain.files.at("Output2.dat"));
    }
}

TEST(RunSummary, RefusedArguments) {
    const struct {
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        {{"--summary", ""}, "--summary: the file name is empty"},
        {{"--summary", "Input.dat"}, "--summary: \"Input.dat\" would write into the data file"},
        {{"--summary", "Output2.dat"}, "--summary: \"Output2.dat\" would write into the report"},
        {{"--iterates", "x.csv", "--summary", "./x.csv"}, "--summary: \"./x.csv\" would write into the iterates"},
        {{"--residuals"}, "--residuals: needs --iterates FILE (the residual is a column of the iterates' CSV)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        // x.csv exists, and "./x.csv" names the iterates' file by another spelling, which is still
        // refused.
        const ProgramRun run = run_in_memory(settings_named("simdisp"), {{"Input.dat", kWell}, {"x.csv", ""}}, "", {},
                                             with(kAnswers, c.args));
        // Each refusal is a usage error: status 2, the message prefixed with the program name,
        // then a pointer to --help.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.diagnostics, "simdisp: " + c.refusal + "\nTry 'simdisp --help'.\n");
    }
}

// Jacobi on the rows (1, 1), (-1, 1) with B = (1, 1) cycles through (1, 1),
// (0, 2), (-1, 1) and back to the start vector (0, 0), every change at
// least 1: the summary names the cycle, as the line on standard error does.
TEST(RunSummary, NamesTheCycleOfIteratesThatRepeat) {
    MemoryRun run(std::map<std::string, std::string>{{"Input.dat", "2\n1 1\n-1 1\n1\n1\n"}});
    const ExitStatus status = run_solver_command(
        settings_named("simdisp"), {"-q", "--tol", "1e-4", "--maxit", "10", "--criterion", "1", "--summary", "s.jsonl"},
        run.env);
    // Every change is at least 1, above TOL, so the ten iterations end at the limit.
    EXPECT_EQ(status, ExitStatus::limit_reached);
    const std::vector<Json> lines = summary_lines(run.fs.files["s.jsonl"]);
    ASSERT_EQ(lines.size(), 1u);
    const Json& repeated = lines[0]["repeated_iterates"];
    // The cycle is an object with these members in this order, and its numbers are compared as
    // their written text.
    EXPECT_EQ(repeated.order, (std::vector<std::string>{"first_iteration", "period", "smallest_change"}));
    EXPECT_EQ(repeated["first_iteration"].text, "1");
    EXPECT_EQ(repeated["period"].text, "4");
    EXPECT_EQ(repeated["smallest_change"].text, "1");
    EXPECT_NE(run.diagnostics.find("iterates repeat from iteration 1 with period 4;"), std::string::npos)
        << run.diagnostics;
}

// ---- the residual

// Every row of the CSV and the summary's residual against the reference;
// with MAXIT 0 the residual is that of the zero vector, B itself.
TEST(Residual, AgreesWithAReferenceInEveryRowOfTheCsvAndInTheSummary) {
    // The system is parsed here with strtof, so the reference works from singles, like the
    // program.
    const ParsedSystem system = parse_system(kFive);
    for (const char* program : {"succdisp", "simdisp"})
        for (const char* criterion : {"1", "2"})
            for (const char* maxit : {"0", "6"}) {
                SCOPED_TRACE(std::string(program) + ", criterion " + criterion + ", MAXIT " + maxit);
                const ProgramRun run = run_in_memory(
                    settings_named(program), {{"Input.dat", kFive}}, "", {},
                    {"-q", "--tol", "0", "--maxit", maxit, "--criterion", criterion, "--iterates", "x.csv",
                     "--residuals", "--summary", "s.jsonl"});
                // TOL 0: every run reaches its limit.
                ASSERT_EQ(run.status, 4) << run.diagnostics;
                // Criterion 1 selects the infinity norm and 2 the Euclidean one, both in the CSV
                // header's last column and as the reference norm each row is checked against.
                const bool infinity = criterion[0] == '1';
                const std::vector<std::string> csv = lines_of(run.files.at("x.csv"));
                EXPECT_EQ(csv[0], std::string("iteration,change,x1,x2,x3,x4,x5,") +
                                      (infinity ? "residual_infinity_norm" : "residual_euclidean_norm"));
                // x starts at zero, so with MAXIT 0, when the CSV has only its header, the summary
                // is checked against the zero vector's residual.
                std::vector<float> x(5, 0.0f);
                for (std::size_t row = 1; row < csv.size(); ++row) {
                    const std::vector<std::string> cells = cells_of(csv[row]);
                    ASSERT_EQ(cells.size(), 8u);
                    // Each row's iterate is read back from its cells, so the reference uses the
                    // values the CSV printed.
                    for (std::size_t j = 0; j < 5; ++j) x[j] = std::strtof(cells[2 + j].c_str(), nullptr);
                    const Reference ref = reference_residual(system.A, system.B, x);
                    // The allowance is 1e-14 of the scale: with the scale 4.1 of x = 0 it is
                    // 4.1e-14, far finer than a single's rounding of the same values.
                    EXPECT_NEAR(std::strtod(cells[7].c_str(), nullptr),
                                static_cast<double>(infinity ? ref.infinity_norm : ref.euclidean_norm),
                                static_cast<double>(ref.scale) * 1e-14)
                        << csv[row];
                }
                EXPECT_EQ(csv.size(), maxit[0] == '0' ? 1u : 7u);
                const Json summary = summary_lines(run.files.at("s.jsonl")).at(0);
                const Json& r = summary["residual"];
                // x now holds the last row's iterate, or zeros when there were no rows: the
                // iterate whose residual the summary reports.
                const Reference ref = reference_residual(system.A, system.B, x);
                const double slack = static_cast<double>(ref.scale) * 1e-14;
                EXPECT_NEAR(r["infinity_norm"].number, static_cast<double>(ref.infinity_norm), slack);
                EXPECT_NEAR(r["euclidean_norm"].number, static_cast<double>(ref.euclidean_norm), slack);
                // The relative norms are divided by B's norm, so their allowance is absolute
                // rather than scaled.
                EXPECT_NEAR(r["relative_infinity_norm"].number,
                            static_cast<double>(ref.infinity_norm / ref.B_infinity_norm), 1e-14);
                EXPECT_NEAR(r["relative_euclidean_norm"].number,
                            static_cast<double>(ref.euclidean_norm / ref.B_euclidean_norm), 1e-14);
                // With no iteration the residual is B itself, so each relative norm is exactly 1
                // and no change was ever measured.
                if (maxit[0] == '0') {
                    EXPECT_EQ(r["infinity_norm"].text, "4.099999904632568");  // |B(5)|, the single 4.1
                    EXPECT_EQ(r["relative_infinity_norm"].text, "1");
                    EXPECT_EQ(r["relative_euclidean_norm"].text, "1");
                    EXPECT_TRUE(summary["last_change"].is_null());
                    EXPECT_EQ(summary["iterations"].number, 0);
                }
            }
}

TEST(Residual, NormsOfZeroBAndOfValuesThatAreNotFinite) {
    // A is twice the identity, so A x = 2x and each residual can be followed by hand.
    const float A[] = {2, 0, 0, 2};
    const float zero_B[] = {0, 0}, B[] = {1, -1};
    const std::vector<float> zero_x = {0, 0}, x = {1, 0};
    const ResidualNorms solved = residual_norms({A, zero_B, 2}, zero_x);
    // Zero B with a zero residual: both relative norms, 0 / 0, are reported as 0.
    EXPECT_EQ(solved.relative_infinity_norm(), 0.0);
    EXPECT_EQ(solved.relative_euclidean_norm(), 0.0);
    // x = (1, 0) against zero B gives r = (-2, 0), so the norm is 2 and the relative norm, 2 / 0,
    // is infinite.
    const ResidualNorms unsolved = residual_norms({A, zero_B, 2}, x);
    EXPECT_EQ(unsolved.infinity_norm, 2.0);
    EXPECT_TRUE(std::isinf(unsolved.relative_infinity_norm()));
    const std::vector<float> half_x = {0.5f, 0.0f}, nan_x = {NAN, 0.0f}, inf_x = {INFINITY, 0.0f};
    const ResidualNorms half = residual_norms({A, B, 2}, half_x);
    EXPECT_EQ(half.infinity_norm, 1.0);  // r = (0, -1)
    EXPECT_EQ(half.euclidean_norm, 1.0);
    // B = (1, -1) has Euclidean norm sqrt 2, so the residual norm 1 relative to it is 1 / sqrt 2.
    EXPECT_EQ(half.relative_euclidean_norm(), 1.0 / std::sqrt(2.0));
    // A NaN in x must reach the infinity norm rather than be passed over when the largest row is
    // taken.
    EXPECT_TRUE(std::isnan(residual_norms({A, B, 2}, nan_x).infinity_norm));
    // With x(1) infinite, row 1 is 1 - 2 * infinity and row 2 contains 0 * infinity, which is NaN.
    // The norm may be NaN or infinite, so only its not being finite is checked.
    EXPECT_FALSE(std::isfinite(residual_norms({A, B, 2}, inf_x).euclidean_norm));
}

// Rows taken in blocks give the bits of the plain computation, row by row
// and column by column, for orders on both sides of a block's size.
TEST(Residual, EveryOrderOfTheSystemGivesTheOneRowAtATimeBits) {
    for (std::int64_t n : {1, 7, 8, 9, 17, 33}) {
        std::vector<float> A(static_cast<std::size_t>(n * n)), B(static_cast<std::size_t>(n)), x(B.size());
        // The product mod 1000, less 500 and times 2^-7, gives multiples of 1/128 between -3.90625
        // and 3.8984375, all exact in single.
        for (std::size_t k = 0; k < A.size(); ++k) A[k] = std::ldexp(static_cast<float>((k * 2654435761u) % 1000) - 500.0f, -7);
        for (std::size_t k = 0; k < B.size(); ++k) {
            // B and x are not short in binary, so products and sums round, and any change in the
            // order of additions would show in the bits.
            B[k] = 0.1f * static_cast<float>(k) - 1.3f;
            x[k] = 1.0f / static_cast<float>(k + 3);
        }
        const ResidualNorms all = residual_norms({A.data(), B.data(), n}, x);
        double largest = 0, squares = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            double sum = 0;
            // The plain computation in double, each row summed left to right, which the block
            // computation must reproduce bit for bit.
            for (std::int64_t j = 0; j < n; ++j)
                sum += static_cast<double>(A[static_cast<std::size_t>(i * n + j)]) * static_cast<double>(x[static_cast<std::size_t>(j)]);
            const double r = static_cast<double>(B[static_cast<std::size_t>(i)]) - sum;
            largest = std::max(largest, std::fabs(r));
            squares += r * r;
        }
        EXPECT_EQ(all.infinity_norm, largest) << n;
        EXPECT_EQ(all.euclidean_norm, std::sqrt(squares)) << n;
    }
}

// ---- the warning

TEST(Residual, WarnsWhenTheToleranceIsMetByAnIterateThatDoesNotSolveTheSystem) {
    // The middle of the warning gives the residual as a percentage of ||B|| in the chosen norm, as
    // the cases spell out.
    const std::string warning = "the change met TOL but ||B - A x|| is ";
    const std::string rest = ": x does not solve the system (is A nearly singular?)\n";
    // With the Euclidean norm the first change, 0.001 in each row, is 0.0014:
    // a TOL of 2E-3 takes x = (0.001, 0.001), which leaves 0.000999.
    const struct {
        const char* name;
        std::string data;
        std::vector<std::string> args;
        std::string diagnostics;
    } cases[] = {
        {"nearly singular, infinity norm", kNearlySingular, {"--tol", "1e-3", "--criterion", "1"},
         warning + "99.8 % of ||B|| (infinity norm)" + rest},
        {"nearly singular, Euclidean norm", kNearlySingular, {"--tol", "2e-3", "--criterion", "2"},
         warning + "99.9 % of ||B|| (Euclidean norm)" + rest},
        {"nearly singular, the limit first", kNearlySingular, {"--tol", "1e-3", "--maxit", "1"},
         "the iteration limit MAXIT = 1 was reached before the change fell below TOL = 0.001; the last change was "
         "0.001\n"},
        {"well conditioned, a coarse TOL", kWell, {"--tol", "1e-2"}, ""},
        {"well conditioned", kWell, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run =
            run_in_memory(settings_named("simdisp"), {{"Input.dat", c.data}}, "", {}, with(kAnswers, c.args));
        // Standard error must hold exactly the case's text: the warning, the limit line or
        // nothing.
        EXPECT_EQ(run.diagnostics, c.diagnostics);
        // The console and the exit status are those of any run that met TOL.
        if (c.diagnostics.starts_with(warning)) {
            // A warned run still reports the tolerance as satisfied and exits 0: the warning
            // changes neither.
            EXPECT_EQ(run.console.rfind("Tolerance is satisfied after ", 0), 0u) << run.console;
            EXPECT_EQ(run.status, 0);
        }
    }
}

}  // namespace
}  // namespace run_summary_test
}  // namespace itersolve::testing
