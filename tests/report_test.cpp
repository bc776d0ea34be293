// The report's laid-out records: headings, value rows, the two iteration
// tables and the count, first against records written out by hand, then the
// tables against the same records written field by field with the C library
// and through write_laid_out and the layouts as the report defines them:
// rows of many lengths around the 100 values of a record, values that fill
// their field with asterisks, NaN, infinities and signed zeros.  Last, the
// console records that close the iteration, for every way a method ends.
#include <cmath>
#include <csignal>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "methods/gauss_seidel.hpp"
#include "recio/record_writer.hpp"
#include "solver/iteration_closing.hpp"
#include "solver/report.hpp"
#include "reference_fields.hpp"
#include "test_support.hpp"

namespace itersolve {
namespace report_test {
namespace {

using testing::exact_field;
using testing::fixed_field;
using testing::integer_field;
using testing::written;

TEST(ReportLayouts, HeadingAndCount) {
    EXPECT_EQ(written([](RecordWriter& w) { write_heading(w, "Matrix A ="); }), "\n Matrix A =\n");
    const struct {
        std::int32_t count;
        const char* last_record;
    } counts[] = {{0, "  0"}, {5, "  5"}, {999, "999"}, {1000, "***"}, {-1, " -1"}};
    for (const auto& c : counts)
        EXPECT_EQ(written([&](RecordWriter& w) { write_count(w, "Number of iterations performed = ", c.count); }),
                  std::string("\n Number of iterations performed = ") + c.last_record + "\n");
}

TEST(ReportLayouts, ValueRowsContinueOnRecordsOfAHundred) {
    EXPECT_EQ(written([](RecordWriter& w) {
                  const float row[] = {4.0f, -1.0625f, 1000000.0f};
                  write_values(w, row, 3);
              }),
              "     4.000    -1.062**********\n");
    for (int n : {100, 101, 250}) {
        std::vector<float> row(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) row[static_cast<std::size_t>(k)] = static_cast<float>(k + 1) / 8.0f;
        std::string expected;
        for (int k = 0; k < n; ++k) {
            expected += exact_field(row[static_cast<std::size_t>(k)]);
            if (k % 100 == 99 || k == n - 1) expected += '\n';
        }
        EXPECT_EQ(written([&](RecordWriter& w) { write_values(w, row.data(), n); }), expected) << n;
    }
}

// X rows k = 1..iter of n values, X(k,i) = k + i/8 (so every field is exact).
std::vector<float> history(std::int64_t n, std::int32_t iter) {
    std::vector<float> x;
    for (std::int32_t k = 1; k <= iter; ++k)
        for (std::int64_t i = 1; i <= n; ++i) x.push_back(static_cast<float>(k) + static_cast<float>(i) / 8.0f);
    return x;
}

// Rows 1..iter of X (rows of n values), each through write_iteration_row.
void write_rows(RecordWriter& w, IterationLayout layout, const float* X, std::int64_t n, std::int32_t iter) {
    const std::size_t row = static_cast<std::size_t>(n);
    for (std::int32_t k = 1; k <= iter; ++k)
        write_iteration_row(w, layout, k, {X + static_cast<std::size_t>(k - 1) * row, row});
}

TEST(ReportLayouts, IterationRecords) {
    struct Case {
        IterationLayout layout;
        std::int64_t n;
        std::int32_t iter;
        std::string expected;
    };
    const Case cases[] = {
        {IterationLayout::plain, 2, 2, "   1     1.125     1.250\n   2     2.125     2.250\n"},
        {IterationLayout::spaced, 2, 2, "   1      1.125      1.250\n   2      2.125      2.250\n"},
        // N = 0: only the blank and the iteration number.
        {IterationLayout::plain, 0, 2, "   1\n   2\n"},
        {IterationLayout::spaced, 0, 1, "   1\n"},
    };
    for (const Case& c : cases) {
        const std::vector<float> x = history(c.n, c.iter);
        EXPECT_EQ(written([&](RecordWriter& w) { write_rows(w, c.layout, x.data(), c.n, c.iter); }),
                  c.expected)
            << (c.layout == IterationLayout::plain ? "plain" : "spaced") << ", N = " << c.n;
    }
}

TEST(ReportLayouts, IterationValuesFillTheirWholeField) {
    const float x[] = {-99999.9921875f, 999999.875f};
    EXPECT_EQ(written([&](RecordWriter& w) { write_rows(w, IterationLayout::plain, x, 2, 1); }),
              "   1-99999.992999999.875\n");
    EXPECT_EQ(written([&](RecordWriter& w) { write_rows(w, IterationLayout::spaced, x, 2, 1); }),
              "   1 -99999.992 999999.875\n");
}

TEST(ReportLayouts, IterationNumbersFromAThousandAreAsterisks) {
    const std::string table = written([](RecordWriter& w) { write_rows(w, IterationLayout::plain, nullptr, 0, 1000); });
    EXPECT_EQ(table.substr(table.size() - 10), " 999\n ***\n");
}

TEST(ReportLayouts, LongIterationRecordsContinue) {
    // Plain: the values go on in records of up to 100 values, 10 columns each,
    // with nothing before the first.  Spaced: in records of up to 100 (blank,
    // value) pairs.
    for (std::int64_t n : {100, 101, 201}) {
        const std::vector<float> x = history(n, 2);
        for (IterationLayout layout : {IterationLayout::plain, IterationLayout::spaced}) {
            const char* sep = layout == IterationLayout::spaced ? " " : "";
            std::string expected;
            for (std::int32_t k = 1; k <= 2; ++k) {
                expected += "   " + std::to_string(k);
                for (std::int64_t i = 1; i <= n; ++i) {
                    expected += sep;
                    expected += exact_field(static_cast<double>(k) + static_cast<double>(i) / 8.0);
                    if (i % 100 == 0 || i == n) expected += '\n';
                }
            }
            EXPECT_EQ(written([&](RecordWriter& w) { write_rows(w, layout, x.data(), n, 2); }), expected)
                << (layout == IterationLayout::plain ? "plain" : "spaced") << ", N = " << n;
        }
    }
}

// ---- the tables against the layouts

std::vector<float> values(std::int64_t count) {
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_real_distribution<float> u(-2000.0f, 2000.0f);
    std::vector<float> v(static_cast<std::size_t>(count));
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, 0.0005f, -0.0005f, 999999.9995f,
                              -99999.9995f, 1.0e7f};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 7 == 3 ? specials[(i / 7) % 9] : u(rng);
    return v;
}

TEST(ReportTables, SameBytesAsTheLayouts) {
    const Layout value_layout({Field::fixed(10, 3, 100)});
    const Layout plain({Field::blank(), Field::integer(3)}, {Field::fixed(10, 3)}, 100);
    const Layout spaced({Field::blank(), Field::integer(3)}, {Field::blank(), Field::fixed(10, 3)}, 100);
    for (std::int64_t n : {0, 1, 2, 99, 100, 101, 199, 200, 201, 257}) {
        SCOPED_TRACE(::testing::Message() << "N = " << n);
        const std::int32_t iter = 3;
        const std::vector<float> X = values(n * iter);
        auto by_layout = [&](RecordWriter& w, const Layout& l) {
            for (std::int32_t k = 1; k <= iter; ++k) {
                std::vector<Item> items{Item(k)};
                for (std::int64_t j = 0; j < n; ++j) items.emplace_back(X[static_cast<std::size_t>((k - 1) * n + j)]);
                write_laid_out(w, l, items);
            }
        };
        // The records written out field by field with the C library
        // (tests/support/reference_fields.hpp): the iteration number, then
        // up to 100 values a record (the value layout: one row, no number).
        auto by_hand = [&](std::int32_t rows, bool numbered, const std::string& lead) {
            std::string records;
            for (std::int32_t k = 1; k <= rows; ++k) {
                if (numbered) records.append(" ").append(integer_field(3, k));
                for (std::int64_t j = 0; j < n; ++j) {
                    records += lead + fixed_field(10, 3, X[static_cast<std::size_t>((k - 1) * n + j)]);
                    if (j % 100 == 99 && j + 1 < n) records += '\n';
                }
                records += '\n';
            }
            return records;
        };
        const std::string spaced_rows =
            written([&](RecordWriter& w) { write_rows(w, IterationLayout::spaced, X.data(), n, iter); });
        EXPECT_EQ(spaced_rows, by_hand(iter, true, " "));
        EXPECT_EQ(spaced_rows, written([&](RecordWriter& w) { by_layout(w, spaced); }));
        const std::string plain_rows =
            written([&](RecordWriter& w) { write_rows(w, IterationLayout::plain, X.data(), n, iter); });
        EXPECT_EQ(plain_rows, by_hand(iter, true, ""));
        EXPECT_EQ(plain_rows, written([&](RecordWriter& w) { by_layout(w, plain); }));
        const std::string value_rows = written([&](RecordWriter& w) { write_values(w, X.data(), n); });
        EXPECT_EQ(value_rows, by_hand(1, false, ""));
        EXPECT_EQ(value_rows, written([&](RecordWriter& w) {
                      std::vector<Item> items(X.begin(), X.begin() + n);
                      write_laid_out(w, value_layout, items);
                  }));
    }
}

// ---- the table as the iterations end

// Gauss-Seidel on the worked example (5 iterations): after iteration k has
// ended the report holds the headings and rows 1..k, and before the first
// nothing at all; the finished table is the worked example's, byte for byte.
TEST(IterationTable, EachRowReachesTheReportAsItsIterationEnds) {
    const std::string full = testing::read_text_file(std::string(ITERSOLVE_CASES_DIR) +
                                                     "/gs_worked_example_infinity/expected.report");
    const std::size_t start = full.find("\n Using"), end = full.find("\n Number");
    const std::string table = full.substr(start, end - start);
    auto first_records = [&](int records) {
        std::size_t at = 0;
        for (int r = 0; r < records; ++r) at = table.find('\n', at) + 1;
        return table.substr(0, at);
    };
    std::string out;
    MemorySink sink(out);
    RecordWriter report(sink, "OutputGS2.dat");
    IterationTableWriter rows(report, IterationLayout::plain, StoppingCriterion::infinity_norm);
    class Watch final : public IterateObserver {
    public:
        Watch(IterateObserver& rows, RecordWriter& report, std::string& out, decltype(first_records)& expected)
            : rows_(rows), report_(report), out_(out), expected_(expected) {}
        void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override {
            report_.flush();
            EXPECT_EQ(out_, k == 1 ? "" : expected_(4 + k - 1)) << "before row " << k;
            rows_.iteration_ended(k, Xk, change);
            report_.flush();
            EXPECT_EQ(out_, expected_(4 + k)) << "after row " << k;
        }

    private:
        IterateObserver& rows_;
        RecordWriter& report_;
        std::string& out_;
        decltype(first_records)& expected_;
    } watch(rows, report, out, first_records);

    ArrayAllocator memory;
    MethodServices services{memory, default_sweep_configuration(), watch};
    const std::vector<float> A = {4, 1, 1, 3}, B = {1, 2};
    const IterationOutcome outcome =
        gauss_seidel(services, A.data(), B.data(), 2, 1e-3f, 20, StoppingCriterion::infinity_norm);
    rows.finish();
    report.flush();
    EXPECT_EQ(outcome, (IterationOutcome{IterationEnd::tolerance_met, 5}));
    EXPECT_EQ(out, table);
}

// ---- the records that close the iteration

// Each way a method can end, for both methods: the console records the run
// writes, in order, and the status it completes with.  Jacobi adds its limit
// record whenever ITER = MAXIT >= 1, also after either other record;
// Gauss-Seidel writes its own only when the limit ended the iteration.
TEST(ClosingRecords, EachOutcomeForEachMethod) {
    const std::string diverged = "The iteration diverged after 5 iterations.";
    const std::string met = "Tolerance is satisfied after 5 iterations.";
    const std::string gs_limit = "Maximum number of iterations is reached before tolerance is satisfied.";
    const std::string jacobi_limit = "Maximum number of iterations is achieved.";
    using Records = std::vector<std::string>;
    const struct {
        const char* what;
        IterationOutcome outcome;
        std::int32_t MAXIT;
        Records gauss_seidel, jacobi;
        ExitStatus status;
    } cases[] = {
        {"diverged before MAXIT", {IterationEnd::diverged, 5}, 9, {diverged}, {diverged}, ExitStatus::diverged},
        {"diverged at MAXIT", {IterationEnd::diverged, 5}, 5, {diverged}, {diverged, jacobi_limit},
         ExitStatus::diverged},
        {"met before MAXIT", {IterationEnd::tolerance_met, 5}, 9, {met}, {met}, ExitStatus::completed},
        {"met at MAXIT", {IterationEnd::tolerance_met, 5}, 5, {met}, {met, jacobi_limit}, ExitStatus::completed},
        {"limit reached", {IterationEnd::limit_reached, 5}, 5, {gs_limit}, {jacobi_limit}, ExitStatus::limit_reached},
        {"MAXIT 0", {IterationEnd::limit_reached, 0}, 0, {}, {}, ExitStatus::limit_reached},
        {"MAXIT < 0", {IterationEnd::limit_reached, 0}, -3, {}, {}, ExitStatus::limit_reached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(closing_records(Method::gauss_seidel, c.outcome, c.MAXIT), c.gauss_seidel);
        EXPECT_EQ(closing_records(Method::jacobi, c.outcome, c.MAXIT), c.jacobi);
        EXPECT_EQ(completion_status(c.outcome), c.status);
        std::string jacobi_lines;
        for (const std::string& record : c.jacobi) jacobi_lines += record + "\n";
        EXPECT_EQ(written([&](RecordWriter& console) { close_iteration(console, Method::jacobi, c.outcome, c.MAXIT); }),
                  jacobi_lines);
    }
}

// The line on standard error for each outcome whose status is not 0, with
// the numbers in their shortest text; none when the tolerance was met.
TEST(ClosingRecords, EachOutcomeThatIsNotMetSaysWhy) {
    const float inf = std::numeric_limits<float>::infinity();
    const float finite[] = {1.0f, 2.0f}, growing[] = {1.5e30f, -2.0f}, overflowed[] = {3.0f, -inf};
    const struct {
        const char* what;
        IterationOutcome outcome;
        std::span<const float> last;
        double change;
        std::int32_t MAXIT;
        std::string reason;
    } cases[] = {
        {"limit reached", {IterationEnd::limit_reached, 20}, growing, 1.5e30, 20,
         "the iteration limit MAXIT = 20 was reached before the change fell below TOL = 0.001; the last change was "
         "1.5e+30"},
        {"MAXIT 0", {IterationEnd::limit_reached, 0}, {}, 0.0, 0,
         "the iteration limit MAXIT = 0 allows no iteration, so the change was never compared with TOL = 0.001"},
        {"MAXIT < 0", {IterationEnd::limit_reached, 0}, {}, 0.0, -3,
         "the iteration limit MAXIT = -3 allows no iteration, so the change was never compared with TOL = 0.001"},
        {"diverged", {IterationEnd::diverged, 12}, overflowed, inf, 20,
         "iterate 12 is not finite (X(2) = -Infinity): the iteration diverged"},
        {"met", {IterationEnd::tolerance_met, 3}, finite, 1e-4, 20, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ending_reason(c.outcome, c.last, c.change, 0.001f, c.MAXIT), c.reason);
    }
}

// An interrupted method ends the run as any stop by a signal does: with the
// signal's message and status 128 + n, and no closing record.
TEST(ClosingRecords, AnInterruptedMethodStopsTheRun) {
    std::string console_text;
    MemorySink sink(console_text);
    RecordWriter console(sink, "console output");
    try {
        close_iteration(console, Method::gauss_seidel, {IterationEnd::interrupted, 2, SIGINT}, 9);
        ADD_FAILURE() << "the run went on";
    } catch (const RunStop& stop) {
        EXPECT_EQ(stop.message, "Interrupted by SIGINT.");
        EXPECT_EQ(stop.status, interrupted_status(SIGINT));
        EXPECT_EQ(stop.channel, StopChannel::console);
    }
    console.flush();
    EXPECT_EQ(console_text, "");
}

}  // namespace
}  // namespace report_test
}  // namespace itersolve
