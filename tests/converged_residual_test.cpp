// A second, independent look at every end-to-end fixture whose run meets its
// tolerance (tests/cases, examples/): the residual B - A*x of the iterate the
// report ends with, computed here in double precision from the data file's
// values, lies within the bound that the tolerance and single-precision
// rounding allow.  The fixtures' bytes say the run is the one it always was;
// this says its last iterate solves the system as far as the stopping test
// claims.  A, B are read by the test itself (free-form values, strtof; a
// Matrix Market file's entries and B from --rhs likewise);
// x is the run's own full-precision iterate (--iterates), held to the
// report's last row of the table.
//
// The bound, row by row.  Let x = X(k), the last iterate, y = X(k-1) (0 for
// k = 1), D = y - x, d = A(i,i), u = 2^-24 (single precision's unit
// roundoff), n = N.  Row i starts from B(i)/d and applies one correction per
// column j != i to form x(i), using v(j) = y(j) (Jacobi) or v(j) = x(j) for
// j < i and y(j) for j > i (Gauss-Seidel).  Carried out exactly that would
// give d*x(i) = B(i) - sum_{j!=i} A(i,j) v(j); with rounding,
//   d*x(i) = B(i) - sum_{j!=i} A(i,j) v(j) + e(i).
// Subtracting from the residual's row,
//   (B - A*x)(i) = sum_{j!=i} A(i,j) (v(j) - x(j)) - e(i),
// and |v(j) - x(j)| is |D(j)| where v(j) = y(j) and 0 where v(j) = x(j), so
//   |(B - A*x)(i)| <= R(i) * max|D(j)| + |e(i)|,
// R(i) = sum_{j!=i} |A(i,j)| for Jacobi and sum_{j>i} |A(i,j)| for
// Gauss-Seidel (whose last row's residual is rounding alone).
// The stopping test passed: with the infinity norm max|fl(D(j))| < TOL, so
// max|D(j)| < TOL/(1-u); with the Euclidean norm the root of a single-
// precision sum of n single-precision squares is below TOL, so
// max|D(j)| < TOL*(1+u)^((n+3)/2)/(1-u).  Both are within TOL*(1 + (n+4)u).
// Each of the n+1 steps of a row (the start B(i)/d, each correction
// x - fl(a*b)/d with its product rounded to single and its difference
// rounded to single) moves d*x(i) by at most u times |B(i)|, |A(i,j) v(j)|
// or |d| times a partial value; every partial value times |d| is within
// (1+u)^(n+1) of T(i) = |B(i)| + sum_j |A(i,j)| w(j), w(j) = max(|x(j)|,
// |y(j)|), so |e(i)| <= (n+2) u T(i) (1+u)^(n+1).  The test's own residual in
// double precision adds at most (n+1) 2^-53 T(i).  With a margin of 2 for
// the small terms dropped here:
//   |(B - A*x)(i)| <= R(i) * TOL * (1 + (n+4)u) + 2 (n+2) u T(i).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

#include "reference_fields.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace converged_residual_test {
namespace {

// The fixture folders whose expected console says the tolerance was met.
std::vector<std::string> converged_fixtures() {
    std::vector<std::string> folders;
    for (const std::string& dir : {std::string(ITERSOLVE_CASES_DIR), std::string(ITERSOLVE_SOURCE_DIR) + "/examples"})
        for (const std::string& name : names_in(dir)) {
            struct stat st {};
            const std::string path = dir + "/" + name;
            if (stat((path + "/program").c_str(), &st) != 0 || stat((path + "/expected.console").c_str(), &st) != 0)
                continue;
            if (read_text_file(path + "/expected.console").find("Tolerance is satisfied") != std::string::npos)
                folders.push_back(path);
        }
    return folders;
}

// The values of one line: separated by blanks, tabs and commas, exponents
// written with e, E, d or D.
std::vector<double> values_of(std::string line) {
    std::vector<double> values;
    for (char& c : line)
        if (c == ',' || c == '\t' || c == '\r') c = ' ';
        else if (c == 'd' || c == 'D') c = 'e';
    std::istringstream in(line);
    for (std::string word; in >> word;) values.push_back(static_cast<double>(std::strtof(word.c_str(), nullptr)));
    return values;
}

struct System {
    std::size_t n = 0;
    std::vector<double> A, B;  // each value as the single the data file gives
};

// N on the first line; each row of A, then each value of B, starts on a new
// line, takes its values from as many lines as it needs and leaves the rest
// of its last line unread.
System read_system(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    System s;
    s.n = static_cast<std::size_t>(std::stol(lines.at(0)));
    std::size_t line = 1;
    auto take = [&](std::vector<double>& into, std::size_t count) {
        for (std::size_t taken = 0; taken < count; ++line)
            for (double v : values_of(lines.at(line)))
                if (taken < count) {
                    into.push_back(v);
                    ++taken;
                }
    };
    for (std::size_t i = 0; i < s.n; ++i) take(s.A, s.n);
    for (std::size_t i = 0; i < s.n; ++i) take(s.B, 1);
    return s;
}

// A Matrix Market coordinate file (real, general or symmetric, as the
// fixtures hold them) and B from --rhs: the rows' sums of A's singles in
// double precision rounded to single ("row-sums"), or a file of N values,
// one a line.
System read_matrix_market(const std::string& text, const std::string& rhs, const std::string& rhs_text) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(text))
        if (!line.empty() && line[0] != '%') lines.push_back(line);
    const bool symmetric = lines_of(text).at(0).find(" symmetric") != std::string::npos;
    System s;
    s.n = static_cast<std::size_t>(values_of(lines.at(0)).at(0));
    s.A.assign(s.n * s.n, 0.0);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<double> entry = values_of(lines[k]);
        const auto i = static_cast<std::size_t>(entry.at(0)) - 1, j = static_cast<std::size_t>(entry.at(1)) - 1;
        s.A[i * s.n + j] = entry.at(2);
        if (symmetric) s.A[j * s.n + i] = entry.at(2);
    }
    for (std::size_t i = 0; i < s.n; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < s.n; ++j) sum += s.A[i * s.n + j];
        s.B.push_back(rhs == "row-sums" ? static_cast<double>(static_cast<float>(sum))
                                        : values_of(lines_of(rhs_text).at(i)).at(0));
    }
    return s;
}

// The value given to an option in `args` (-i FILE, --input FILE,
// --input=FILE), or "".
std::string option_value(const std::vector<std::string>& args, const std::string& shortname, const std::string& name) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        if ((args[k] == shortname || args[k] == name) && k + 1 < args.size()) return args[k + 1];
        if (args[k].rfind(name + "=", 0) == 0) return args[k].substr(name.size() + 1);
    }
    return "";
}

class ConvergedRun : public ::testing::TestWithParam<std::string> {};

TEST_P(ConvergedRun, ResidualOfTheLastIterateIsWithinTheToleranceBound) {
    const std::string dir = GetParam();
    std::string program, answers;
    std::vector<std::string> args;
    std::map<std::string, std::string> inputs;
    for (const std::string& f : names_in(dir)) {
        const std::string text = read_text_file(dir + "/" + f);
        if (f == "program") program = text.substr(0, text.find('\n'));
        else if (f == "stdin" || f == "answers.txt") answers = text;
        else if (f == "args") args = lines_of(text);
        else if (f.rfind("expected", 0) != 0) inputs[f] = text;
    }
    const SolverSettings& settings = settings_named(program);
    std::string data_name = option_value(args, "-i", "--input"), report_name = option_value(args, "-o", "--output");
    if (data_name.empty()) data_name = settings.data_file_name;
    if (report_name.empty()) report_name = settings.report_file_name;
    ASSERT_TRUE(inputs.count(data_name)) << "the data file " << data_name;
    inputs.erase(report_name);  // an example's report, rewritten by the run
    args.insert(args.end(), {"--iterates", "iterates.csv"});

    const ProgramRun run = run_in_memory(settings, inputs, answers, {}, args);
    ASSERT_EQ(run.status, 0) << run.console << run.diagnostics;
    ASSERT_NE(run.console.find("Tolerance is satisfied"), std::string::npos) << run.console;
    const std::string& report = run.files.at(report_name);
    const std::string rhs = option_value(args, "--rhs", "--rhs");
    const System s = inputs.at(data_name).rfind("%%MatrixMarket", 0) == 0
                         ? read_matrix_market(inputs.at(data_name), rhs, inputs.count(rhs) ? inputs.at(rhs) : "")
                         : read_system(inputs.at(data_name));
    const std::size_t n = s.n;

    // TOL as the report echoes it (the shortest text of the single).
    const std::size_t tol_at = report.find("Tolerance = ");
    ASSERT_NE(tol_at, std::string::npos);
    const double TOL = static_cast<double>(std::strtof(report.c_str() + tol_at + 12, nullptr));

    // The last two iterates, y = X(k-1) and x = X(k).
    const std::vector<std::string> csv = lines_of(run.files.at("iterates.csv"));
    ASSERT_GE(csv.size(), 2u);
    const std::size_t k = csv.size() - 1;
    auto iterate = [&](std::size_t row) {
        std::vector<double> v(n, 0.0);
        if (row == 0) return v;
        const std::vector<double> cells = values_of(csv[row]);
        for (std::size_t j = 0; j < n; ++j) v[j] = cells.at(j + 2);
        return v;
    };
    const std::vector<double> x = iterate(k), y = iterate(k - 1);

    // x is the report's last row of the table.
    const bool spaced = settings.iteration_layout == IterationLayout::spaced;
    std::string last_row(" ");
    last_row += integer_field(3, static_cast<std::int64_t>(k));
    for (std::size_t j = 0; j < n; ++j) {
        if (spaced) last_row += ' ';
        last_row += fixed_field(10, 3, static_cast<float>(x[j]));
        if (j % 100 == 99 && j + 1 < n) last_row += '\n';
    }
    EXPECT_NE(report.find(last_row + "\n\n Number of iterations performed ="), std::string::npos) << last_row;

    const bool jacobi = settings.method == Method::jacobi;
    const double u = 0x1p-24;
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(x[i])) << "x(" << i + 1 << ")";
        double residual = s.B[i], R = 0.0, T = std::fabs(s.B[i]);
        for (std::size_t j = 0; j < n; ++j) {
            const double a = s.A[i * n + j];
            residual -= a * x[j];
            if (j > i || (j < i && jacobi)) R += std::fabs(a);
            T += std::fabs(a) * std::max(std::fabs(x[j]), std::fabs(y[j]));
        }
        const double dn = static_cast<double>(n);
        const double bound = R * TOL * (1.0 + (dn + 4.0) * u) + 2.0 * (dn + 2.0) * u * T;
        EXPECT_LE(std::fabs(residual), bound) << "row " << i + 1 << " of " << dir;
        if (bound > 0.0) worst = std::max(worst, std::fabs(residual) / bound);
    }
    RecordProperty("largest_residual_over_bound", std::to_string(worst));
}

std::string fixture_name(const ::testing::TestParamInfo<std::string>& i) {
    std::string name = i.param.substr(i.param.rfind('/') + 1);
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvergedRun, ::testing::ValuesIn(converged_fixtures()), fixture_name);

}  // namespace
}  // namespace converged_residual_test
}  // namespace itersolve::testing
