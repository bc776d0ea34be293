// Reading the rows of A in rounds shared among threads, and echoing them
// formed by several threads, against the reader's and the writer's own
// one-thread way: the same bits of every value, the same warning about
// values never read, the same first diagnostic (source, line, item) and the
// same report bytes, for every round or batch size that splits the text at a
// different byte and for 2 and 3 threads.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_streams.hpp"
#include "recio/record_reader.hpp"
#include "run/run_stop.hpp"
#include "solver/data_file.hpp"
#include "solver/report.hpp"
#include "test_support.hpp"

namespace itersolve {
namespace parallel_text_test {
namespace {

// What one read of a data file ends with: the bits of A and B and the
// warning, or the stop.
struct ReadOutcome {
    std::vector<std::uint32_t> bits;
    std::optional<std::string> warning;
    std::string stop;
    bool operator==(const ReadOutcome&) const = default;
};
void PrintTo(const ReadOutcome& o, std::ostream* os) {
    *os << o.bits.size() << " values, warning \"" << o.warning.value_or("none") << "\", stop \"" << o.stop << '"';
}

struct Source {
    std::size_t chunk = 1 << 16;  // bytes one read hands out at most
    long fail_at_read = 0;        // see MemorySource
    FaultSpan fault_span = FaultSpan::from_then_on;
    std::size_t longest_line = RecordReader::kLongestFileLine;
};

ReadOutcome read_text(const std::string& text, const Source& from, const RowReading& how) {
    MemorySource source(text, from.chunk, from.fail_at_read, from.fault_span);
    RecordReader data(source, "Input.dat", "end of file", {}, from.longest_line);
    ReadOutcome outcome;
    std::int64_t n = 0;
    std::vector<std::int64_t> progress;
    try {
        n = read_order(data);
        std::vector<float> values(static_cast<std::size_t>(n * n + n));
        outcome.warning = read_system(data, n, values.data(), values.data() + n * n,
                                      [&](std::int64_t rows) { progress.push_back(rows); }, how);
        outcome.bits.resize(values.size());
        std::memcpy(outcome.bits.data(), values.data(), values.size() * sizeof(float));
    } catch (const RunStop& stop) {
        outcome.stop = stop.message;
    }
    // The progress counts rows read: rising, and all of them once A is read.
    for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_LT(progress[k - 1], progress[k]);
    if (outcome.stop.empty() && n > 0) {
        EXPECT_EQ(progress.back(), n);
    }
    return outcome;
}

// A 6 x 6 system, every row on a line of its own, in every form a value may
// take; `row_lines` replaces the lines of single rows.
std::string system_text(const std::vector<std::pair<int, std::string>>& row_lines = {},
                        const std::string& line_end = "\n") {
    std::vector<std::string> rows = {
        "4 -0.5 .25 3. 1.5E+2 1d-3",   "0.1 9 -7 nan 2.5 1e-45",
        "  1,2,3 , 4 ,5 ,6 ,\t",        "-0.482713 0.000001 12345678 1 1 1",
        "1 1 1 1 1 -Infinity",         "3.4028235e38 0 0 0 0 1",
    };
    for (const auto& [row, line] : row_lines) rows[static_cast<std::size_t>(row)] = line;
    std::string t = "6 ignored" + line_end;
    for (const std::string& r : rows) t += r + line_end;
    for (int i = 1; i <= 6; ++i) t += std::to_string(i) + ".5" + line_end;
    return t;
}

struct Shape {
    const char* what;
    std::string text;
    std::size_t longest_line = RecordReader::kLongestFileLine;
};

std::vector<Shape> shapes() {
    return {
        {"one row per line", system_text()},
        {"CR-LF line ends", system_text({}, "\r\n")},
        {"a row that goes on in the next record", system_text({{3, "-0.482713 0.000001\n12345678 1 1 1"}})},
        {"values after a row's last value", system_text({{2, "1 2 3 4 5 6 rest"}, {4, "1 1 1 1 1 1 7"}})},
        {"lines after the last value of B", system_text() + "7 7\n8\n"},
        {"an empty line before a row", system_text({{4, "\n1 1 1 1 1 1"}})},
        {"a bad value in a later row", system_text({{4, "1 1 1 1.2.3 1 1"}})},
        {"a value out of range", system_text({{5, "1 1 1e39 1 1 1"}})},
        {"a value too long", system_text({{2, "1 " + std::string(5000, '1') + " 1 1 1 1"}})},
        {"a value at the longest length", system_text({{2, "1 0." + std::string(4094, '1') + " 1 1 1 1"}})},
        {"the file ends inside A", system_text().substr(0, 60)},
        {"the last line without a line end", system_text().substr(0, system_text().size() - 1)},
        {"a line past the longest line", system_text({{2, "1 2 3 4 5 6" + std::string(80, ' ')}}), 64},
        {"blanks before a value past the longest line", system_text({{3, std::string(70, ' ') + "1 1 1 1 1 1"}}),
         64},
    };
}

// A system of order n whose rows of A are lines of random values
// "0.dddddd", B all 1; the rows listed in bad_rows hold an "x" halfway.
std::string random_system(int n, const std::vector<int>& bad_rows = {}) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> digits(0, 999999);
    std::string t = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        std::string line;
        for (int j = 0; j < n; ++j) line += "0." + std::to_string(digits(rng)) + (j + 1 < n ? " " : "");
        for (int b : bad_rows)
            if (b == i) line[line.find(' ', line.size() / 2) + 1] = 'x';
        t += line + "\n";
    }
    for (int i = 0; i < n; ++i) t += "1\n";
    return t;
}

TEST(ParallelRead, SameValuesWarningAndFirstDiagnosticForEveryRoundSize) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.what);
        const Source whole{.longest_line = shape.longest_line};
        const ReadOutcome expected = read_text(shape.text, whole, {.max_threads = 1});
        // Every round size up to 400 bytes, so that a round ends at every
        // byte of the first rows: inside a value, right before and after a
        // line end, between CR and LF; then every 97th up to the whole text,
        // across the values of 4096 bytes and more.  The thread count and the
        // source's read size vary along.
        for (std::size_t round = 1; round <= shape.text.size() + 1; round += round < 400 ? 1 : 97) {
            const int threads = 2 + static_cast<int>(round % 2);
            const Source from{.chunk = round % 3 == 0 ? 1 : std::size_t{1} << 16, .longest_line = shape.longest_line};
            const ReadOutcome got =
                read_text(shape.text, from, {.max_threads = threads, .round_bytes = round, .min_order = 0});
            EXPECT_EQ(got, expected) << "round " << round << ", threads " << threads << ", chunk " << from.chunk
                                     << ": " << got.stop;
        }
    }
}

// A read of the file that fails, at every read in turn: the read ahead of a
// round meets it first, yet the run ends where the one-thread reading would
// have needed those bytes, at the same line, or not at all when it would
// not have needed them.  A read that fails once, after which the source
// works again, shows a reader that read past the failure instead.
TEST(ParallelRead, AFailedReadEndsTheRunWhereTheReaderNeedsItsBytes) {
    const struct {
        std::string text;
        std::size_t chunk;  // the most one read hands out
    } cases[] = {
        {system_text(), 1},
        {system_text(), 7},
        {system_text({{3, "-0.482713 0.000001\n12345678 1 1 1"}}), 40},
        {random_system(125), std::size_t{1} << 20},  // every read as large as the reader asks
    };
    for (const auto& c : cases) {
        for (long k = 1; k <= static_cast<long>(c.text.size() / std::min(c.chunk, std::size_t{1} << 16)) + 2; ++k) {
            for (const auto span : {FaultSpan::from_then_on, FaultSpan::once}) {
                const Source from{.chunk = c.chunk, .fail_at_read = k, .fault_span = span};
                const ReadOutcome expected = read_text(c.text, from, {.max_threads = 1});
                for (std::size_t round : {std::size_t{30}, std::size_t{1} << 20})
                    EXPECT_EQ(read_text(c.text, from, {.max_threads = 2, .round_bytes = round, .min_order = 0}),
                              expected)
                        << "chunk " << c.chunk << ", read " << k << (span == FaultSpan::once ? " fails once" : " fails")
                        << ", round " << round;
            }
        }
    }
}

// A source that hands out its text and would then wait, as a pipe whose
// writer waits for the run does: nothing may be read past what the records
// need.
class WaitingSource final : public ByteSource {
public:
    explicit WaitingSource(std::string text) : text_(std::move(text)) {}
    long read(char* buf, std::size_t capacity) override {
        if (pos_ == text_.size()) {
            ADD_FAILURE() << "read past the records the reading needs: it would wait";
            return 0;
        }
        const std::size_t n = std::min(capacity, text_.size() - pos_);
        std::memcpy(buf, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

TEST(ParallelRead, NothingIsReadAheadFromASourceThatMayWait) {
    WaitingSource source(system_text());
    RecordReader data(source, "standard input", "end of file");
    const std::int64_t n = read_order(data);
    std::vector<float> A(static_cast<std::size_t>(n * n)), B(static_cast<std::size_t>(n));
    EXPECT_EQ(read_system(data, n, A.data(), B.data(), {}, {.max_threads = 2, .round_bytes = 1 << 20, .min_order = 0}),
              std::nullopt);
    EXPECT_EQ(B[5], 6.5f);
}

TEST(ParallelRead, TheFirstDiagnosticOfALargeFileInAnyRound) {
    // 300 rows in rounds of about 40 rows: a bad value in the first, a later
    // and the last round, and in two rounds at once (the earlier one counts).
    const std::size_t round = random_system(300).find('\n', 5) * 40;
    for (const std::vector<int>& bad : std::vector<std::vector<int>>{{}, {3}, {170}, {299}, {250, 90}}) {
        const std::string text = random_system(300, bad);
        const ReadOutcome expected = read_text(text, {}, {.max_threads = 1});
        EXPECT_EQ(expected.stop.empty(), bad.empty());
        for (int threads : {2, 3})
            EXPECT_EQ(read_text(text, {}, {.max_threads = threads, .round_bytes = round, .min_order = 0}), expected)
                << threads << " threads, first bad row " << (bad.empty() ? 0 : bad.back() + 1);
    }
}

// ------------------------------------------------------------------ echo

TEST(ParallelEcho, SameBytesForEveryBatchSize) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-2000.0f, 2000.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, 3.4e38f, 999999.9995f, -0.0005f};
    for (std::int64_t n : {1, 7, 99, 100, 101, 250}) {
        std::vector<float> A(static_cast<std::size_t>(n * n));
        for (std::size_t k = 0; k < A.size(); ++k) A[k] = k % 13 == 0 ? specials[k / 13 % 7] : u(rng);
        const std::string expected = testing::written([&](RecordWriter& w) {
            for (std::int64_t i = 0; i < n; ++i) write_values(w, A.data() + i * n, n);
        });
        const std::size_t row_bytes = expected.size() / static_cast<std::size_t>(n);
        for (int threads : {1, 2, 3}) {
            for (std::size_t batch : {std::size_t{1}, row_bytes - 1, row_bytes, row_bytes + 1, 3 * row_bytes + 5,
                                      std::size_t{1} << 20}) {
                const std::string got = testing::written([&](RecordWriter& w) {
                    write_matrix(w, A.data(), n, {.max_threads = threads, .batch_bytes = batch, .min_order = 0});
                });
                EXPECT_EQ(got, expected) << "n " << n << ", threads " << threads << ", batch " << batch;
            }
        }
    }
}

// A write that fails, or a stop asked for, while the threads form later
// batches ends the run with the writer's diagnostic or the interruption;
// what reached the file is the report's start, and after an interruption
// it is whole rows.
TEST(ParallelEcho, AFailedWriteOrAnInterruptionEndsTheEchoWithTheBatchesBeforeIt) {
    const std::int64_t n = 250;
    std::vector<float> A(static_cast<std::size_t>(n * n), 0.5f);
    const std::string expected = testing::written([&](RecordWriter& w) { write_matrix(w, A.data(), n); });
    const std::size_t row_bytes = expected.size() / static_cast<std::size_t>(n);
    // A write that fails once shows a batch written after the failed one,
    // which a sink that fails from then on would hide.
    const struct {
        long fail_at_write;
        FaultSpan span;
        int signal;
        std::string message;
    } faults[] = {
        {3, FaultSpan::from_then_on, 0, "Output2.dat: cannot write: No space left on device"},
        {3, FaultSpan::once, 0, "Output2.dat: cannot write: No space left on device"},
        {0, FaultSpan::from_then_on, 2, "Interrupted by SIGINT."},
    };
    for (const auto& fault : faults) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(fault.message + (fault.span == FaultSpan::once ? " once, " : ", ") + std::to_string(threads) +
                         " threads");
            std::string out;
            MemorySink sink(out, fault.fail_at_write, fault.span);
            const InterruptRequest::Flag signal{fault.signal};
            RecordWriter w(sink, "Output2.dat", StopChannel::console, InterruptRequest(&signal));
            try {
                write_matrix(w, A.data(), n, {.max_threads = threads, .batch_bytes = 10000, .min_order = 0});
                w.flush();
                ADD_FAILURE() << "no stop";
            } catch (const RunStop& stop) {
                EXPECT_EQ(stop.message, fault.message);
            }
            w.try_flush();
            EXPECT_FALSE(out.empty());
            EXPECT_EQ(out, expected.substr(0, out.size()));
            if (fault.signal != 0) {
                EXPECT_EQ(out.size() % row_bytes, 0u);
            }
        }
    }
}

// Whole runs of N = 1000 on 1 and on 3 threads: the same console, warnings,
// report and status, for a system that completes, one with a row that goes
// on in the next record, one whose row holds values after its last (the
// warning names it), and one with a bad value far into A.
TEST(ParallelText, WholeRunsOnOneAndThreeThreads) {
    const int n = 1000;
    const std::string data = testing::diagonal_system(n, "0");
    const std::size_t row_bytes = 2 * n + 1;
    auto at_row = [&](int row) { return data.find('\n') + 1 + static_cast<std::size_t>(row - 1) * row_bytes; };
    std::string continued = data, longer = data, bad = data;
    continued[at_row(640) + 801] = '\n';
    longer.insert(at_row(801) - 1, "7 7");
    bad[at_row(702) + 292] = 'x';
    const struct {
        std::string text;
        std::string last_words, standard_error;
    } cases[] = {
        {data, "End of Program\n", ""},
        {continued, "End of Program\n", ""},
        {longer, "End of Program\n",
         "Input1.dat, line 801: 2 values after A(800,1000) were not read; does N match the data?\n"},
        {bad, "Input1.dat, line 703: expected a real for A(702,147), found \"x\"\n",
         "Input1.dat, line 703: expected a real for A(702,147), found \"x\"\n"},
    };
    for (const auto& c : cases) {
        std::vector<testing::ProgramRun> runs;
        for (const char* threads : {"1", "3"})
            runs.push_back(testing::run_in_memory(simdisp1_settings, {{"Input1.dat", c.text}}, "1E-3\n3\n1\n", {},
                                                  {"--threads", threads}));
        EXPECT_EQ(runs[0].status, runs[1].status);
        EXPECT_EQ(runs[0].console, runs[1].console);
        EXPECT_EQ(runs[0].diagnostics, runs[1].diagnostics);
        EXPECT_TRUE(runs[0].files == runs[1].files) << "the reports differ";
        EXPECT_TRUE(runs[0].console.ends_with(c.last_words)) << runs[0].console;
        EXPECT_EQ(runs[0].diagnostics, c.standard_error);
    }
}

}  // namespace
}  // namespace parallel_text_test
}  // namespace itersolve
