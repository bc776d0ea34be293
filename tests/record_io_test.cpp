// Free-form reading over a byte source, and free-form and laid-out writing
// over a byte sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "run/run_stop.hpp"
#include "memory_streams.hpp"
#include "test_support.hpp"

namespace itersolve {
namespace record_io_test {
namespace {

using testing::written;

// ================================================================== reading

// Source chunk sizes: one byte per read (values and line ends straddle every
// refill) and one large read.
const std::size_t kChunks[] = {1, 3, 1 << 16};

// One record read of reals per inner vector: take the values, then discard
// the rest of the record.
using Reads = std::vector<std::vector<float>>;

struct ReadCase {
    const char* what;
    std::string text;
    Reads reads;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadFreeReals : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFreeReals, TakesTheValuesOfEachRead) {
    const ReadCase& c = GetParam();
    for (std::size_t chunk : kChunks) {
        MemorySource src(c.text, chunk);
        RecordReader r(src, "Input.dat", "end of file");
        for (std::size_t k = 0; k < c.reads.size(); ++k) {
            for (std::size_t v = 0; v < c.reads[k].size(); ++v)
                EXPECT_EQ(r.next_real({"A", static_cast<std::int64_t>(k + 1), static_cast<std::int64_t>(v + 1)}),
                          c.reads[k][v])
                    << c.what << ", chunk " << chunk << ", read " << k + 1 << ", value " << v + 1;
            r.end_record();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadFreeReals,
    ::testing::Values(
        ReadCase{"blanks", "1 2  3\n", {{1, 2, 3}}}, ReadCase{"commas", "1,2,3\n", {{1, 2, 3}}},
        ReadCase{"tabs", "1\t2\t3\n", {{1, 2, 3}}},
        ReadCase{"runs of mixed separators, leading and trailing", " \t, 1 ,, 2\t,3 , \n", {{1, 2, 3}}},
        ReadCase{"CR-LF line ends", "1 2\r\n3\r\n4,\r\n", {{1, 2}, {3}, {4}}},
        ReadCase{"continuation over records", "1\n2 3\n4\n", {{1, 2, 3}, {4}}},
        ReadCase{"continuation over empty and blank records", "\n1\n\n \t\r\n2\n", {{1, 2}}},
        ReadCase{"rest of record discarded", "1 2 3\n4 5\n6\n", {{1}, {4}, {6}}},
        ReadCase{"rest discarded even when malformed", "1 x.y.z\n2 ,,junk\n", {{1}, {2}}},
        ReadCase{"final line without newline", "1 2\n3", {{1, 2}, {3}}},
        ReadCase{"final value ends the input", "-0.5", {{-0.5f}}},
        ReadCase{"number forms side by side", "3 -0.5 .25 3. 1.5E+2 1.5D2 +2\n", {{3, -0.5f, 0.25f, 3, 150, 150, 2}}},
        ReadCase{"value across the reader's buffer boundary", std::string(65533, ' ') + "1.25 2\n7\n",
                 {{1.25f, 2}, {7}}},
        ReadCase{"longest value accepted (4096 characters)", std::string(4095, '0') + "7\n", {{7}}}));

TEST(ReadFree, SpecialValuesAndCharactersAndIntegers) {
    for (std::size_t chunk : kChunks) {
        MemorySource src("nan -INF\n  12 rest\n\n  x\n-2147483648 9\n", chunk);
        RecordReader r(src, "console input", "end of input");
        EXPECT_TRUE(std::isnan(r.next_real({"TOL"})));
        EXPECT_EQ(r.next_real({"TOL"}), -std::numeric_limits<float>::infinity());
        r.end_record();
        EXPECT_EQ(read_character_record(r, {"CRITERION"}), '1') << chunk;  // first character of "12"
        EXPECT_EQ(read_character_record(r, {"CRITERION"}), 'x') << chunk;  // empty record passed over
        EXPECT_EQ(read_integer_record(r, {"N"}), -2147483647 - 1) << chunk;
    }
}

// A source that never ends: a prefix, then a pattern over and over.
class EndlessSource final : public ByteSource {
public:
    EndlessSource(std::string prefix, const std::string& pattern) : prefix_(std::move(prefix)) {
        while (block_.size() < (std::size_t{1} << 16)) block_ += pattern;
        period_ = pattern.size();
    }
    long read(char* buf, std::size_t capacity) override {
        std::size_t done = 0;
        while (done < capacity) {
            std::string_view from = pos_ < prefix_.size()
                                        ? std::string_view(prefix_).substr(pos_)
                                        : std::string_view(block_).substr((pos_ - prefix_.size()) % period_);
            const std::size_t n = std::min(capacity - done, from.size());
            std::memcpy(buf + done, from.data(), n);
            done += n;
            pos_ += n;
        }
        return static_cast<long>(done);
    }

private:
    std::string prefix_, block_;
    std::size_t period_ = 1, pos_ = 0;
};

// Every failure: the source, the line of the value (or of the end), the item
// awaited and what was found.  The bounds of a read are exact: the bound's
// last byte passes (an empty `expected`: the last read succeeds), the next
// one ends the run at once, however the source hands out its bytes, and a
// source that never ends (`endless` repeated after the text) ends it too.
struct FailCase {
    const char* what;
    std::string text;
    int reals_before;  // reals read, one record each, before the last read
    enum Kind { real, integer, character, real_record } kind;
    std::string expected;
    std::string endless = "";
    std::size_t longest_line = RecordReader::kLongestFileLine;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

class ReadFreeFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ReadFreeFails, EndsTheRunNamingSourceLineAndItem) {
    const FailCase& c = GetParam();
    const bool console = c.kind == FailCase::character;
    for (std::size_t chunk : kChunks) {
        std::unique_ptr<ByteSource> src;
        if (c.endless.empty()) src = std::make_unique<MemorySource>(c.text, chunk);
        else if (chunk == kChunks[std::size(kChunks) - 1]) src = std::make_unique<EndlessSource>(c.text, c.endless);
        else continue;  // one pass of a source that never ends is enough
        RecordReader r(*src, console ? "console input" : "Input.dat", console ? "end of input" : "end of file", {},
                       c.longest_line);
        std::string stopped;
        try {
            for (int k = 1; k <= c.reals_before; ++k) read_real_record(r, {"B", k});
            switch (c.kind) {
                case FailCase::real: r.next_real({"A", 3, 2}); break;
                case FailCase::integer: r.next_integer({"N"}); break;
                case FailCase::character: r.next_character({"CRITERION"}); break;
                case FailCase::real_record: read_real_record(r, {"A", 3, 2}); break;
            }
        } catch (const RunStop& stop) {
            stopped = stop.message;
            EXPECT_EQ(stop.status, ExitStatus::failed);
        }
        EXPECT_EQ(stopped, c.expected) << c.what << ", chunk " << chunk;
    }
}

const std::string kFileLine = "more than 64 MiB on one line";
const std::string k16 = "more than 16 bytes on one line";

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, ReadFreeFails,
    ::testing::Values(
        FailCase{"malformed real", "1 x\n4.5.6 5\n", 1, FailCase::real,
                 R"(Input.dat, line 2: expected a real for A(3,2), found "4.5.6")"},
        FailCase{"malformed real that starts like a number", "1\n\n2.5x 1\n", 1, FailCase::real,
                 R"(Input.dat, line 3: expected a real for A(3,2), found "2.5x")"},
        FailCase{"malformed real after continuation", "1\n\r\n\n  1.2.3,4\r\n", 1, FailCase::real,
                 R"(Input.dat, line 4: expected a real for A(3,2), found "1.2.3")"},
        FailCase{"real out of range", "1e39\n", 0, FailCase::real,
                 R"(Input.dat, line 1: expected a real for A(3,2), found "1e39" (out of range))"},
        FailCase{"end of file after the last record", "1\n2\n", 2, FailCase::real,
                 "Input.dat, line 3: expected a real for A(3,2), found end of file"},
        FailCase{"end of file within a last line without newline", "1\n ", 1, FailCase::real,
                 "Input.dat, line 2: expected a real for A(3,2), found end of file"},
        FailCase{"empty file", "", 0, FailCase::integer, "Input.dat, line 1: expected an integer for N, found end of file"},
        FailCase{"integer with a fraction", "3.0\n", 0, FailCase::integer,
                 R"(Input.dat, line 1: expected an integer for N, found "3.0")"},
        FailCase{"integer out of range", "\n2147483648\n", 0, FailCase::integer,
                 R"(Input.dat, line 2: expected an integer for N, found "2147483648" (out of range))"},
        FailCase{"control and non-ASCII bytes shown escaped", "1\x01\xc3\xa9\"\n", 0, FailCase::integer,
                 R"(Input.dat, line 1: expected an integer for N, found "1\x01\xc3\xa9\x22")"},
        FailCase{"value too long", std::string(4096, '0') + "7\n", 0, FailCase::real,
                 R"(Input.dat, line 1: expected a real for A(3,2), found ")" + std::string(40, '0') +
                     R"(..." (value too long))"},
        FailCase{"console input ends", "\n \n", 0, FailCase::character,
                 "console input, line 3: expected an answer for CRITERION, found end of input"},
        FailCase{"value reaching the line's bound", std::string(14, ' ') + "12\n", 0, FailCase::real,
                 "", "", 16},
        FailCase{"value past the line's bound", std::string(14, ' ') + "123\n", 0, FailCase::real,
                 "Input.dat, line 1: expected a real for A(3,2), found " + k16 + " (line too long)", "", 16},
        FailCase{"blanks up to the line's bound", "1\n" + std::string(15, '\t') + "2\n", 1, FailCase::real,
                 "", "", 16},
        FailCase{"blanks past the line's bound, CR-LF", "1\r\n" + std::string(15, ',') + "\r2\r\n", 1, FailCase::real,
                 "Input.dat, line 2: expected a real for A(3,2), found " + k16 + " (line too long)", "", 16},
        FailCase{"discarded rest up to the line's bound", "1 " + std::string(14, 'x') + "\n2\n", 1, FailCase::real,
                 "", "", 16},
        FailCase{"discarded rest past the line's bound", "1 " + std::string(15, 'x') + "\n2\n", 1, FailCase::real,
                 "Input.dat, line 1: " + k16 + " after B(1) (line too long)", "", 16},
        FailCase{"last line at the bound without a line end", std::string(15, ' ') + "7", 0, FailCase::real_record,
                 "", "", 16},
        FailCase{"empty lines up to the gap's bound", "1\n" + std::string(16, '\n') + "2\n", 1, FailCase::real,
                 "", "", 16},
        FailCase{"empty lines past the gap's bound", "1\n" + std::string(17, '\n') + "2\n", 1, FailCase::real,
                 "Input.dat, line 2: expected a real for A(3,2), found nothing but blanks and line ends in the next "
                 "16 bytes (no value)",
                 "", 16},
        FailCase{"a value of NUL bytes that never ends", "", 0, FailCase::real,
                 "Input.dat, line 1: expected a real for A(3,2), found \"" + [] {
                     std::string s;
                     for (int k = 0; k < 40; ++k) s += "\\x00";
                     return s;
                 }() + "...\" (value too long)",
                 std::string(1, '\0'), RecordReader::kLongestFileLine},
        FailCase{"an answer that never ends", "", 0, FailCase::character,
                 "console input, line 1: expected an answer for CRITERION, found more than 64 KiB on one line "
                 "(line too long)",
                 "1", RecordReader::kLongestAnswerLine},
        FailCase{"a record whose rest never ends", "1", 0, FailCase::real_record,
                 "Input.dat, line 1: " + kFileLine + " after A(3,2) (line too long)", " 1",
                 RecordReader::kLongestFileLine},
        FailCase{"empty lines that never end", "1\n", 1, FailCase::real,
                 "Input.dat, line 2: expected a real for A(3,2), found nothing but blanks and line ends in the next "
                 "64 MiB (no value)",
                 "\n", RecordReader::kLongestFileLine}));

// A run of reals taken in one read as the reader takes them one by one:
// the same values, the same values left behind, the same first diagnostic.
// Rows of values of 63 bytes after a value and runs of empty lines of every
// length, and rows of 64 values, so that a row starts at every offset of the
// reader's window and its 64-byte blocks; the lines are cut by the bounds
// of 64 and 100 bytes or not at all, and the gap after the first value is
// below, at or past the bound; rows of plain zeros among them.
struct RunOutcome {
    std::vector<float> values;
    long unread = 0, unread_line = 0;
    std::string stop;
    bool operator==(const RunOutcome&) const = default;
};

RunOutcome read_runs(const std::string& text, std::size_t chunk, std::size_t longest_line, bool one_by_one) {
    MemorySource src(text, chunk);
    RecordReader r(src, "Input.dat", "end of file", {}, longest_line);
    RunOutcome o;
    try {
        o.values.push_back(read_real_record(r, {"B", 1}));
        for (std::int64_t row = 1; row <= 2; ++row) {
            std::vector<float> v(20);
            if (one_by_one)
                for (std::int64_t k = 0; k < 20; ++k) v[static_cast<std::size_t>(k)] = r.next_real({"A", row, k + 1});
            else r.next_reals(v.data(), 20, {"A", row, 1});
            r.end_record();
            o.values.insert(o.values.end(), v.begin(), v.end());
            o.unread += r.unread_by_last_end_record().count;
            o.unread_line += r.unread_by_last_end_record().line;
        }
    } catch (const RunStop& stop) {
        o.stop = stop.message;
    }
    return o;
}

TEST(ReadFree, ARunOfRealsReadsAsOneByOne) {
    const std::string row63 = "0.5 -1.25 3 .5 -0.75 12.5 7 0.125 9 -3.5 0.25 1 2 3 4 5 6 7 8 9";  // 63 bytes
    const std::string row64 = "0.5 -1.25 3 .5 -0.75 12.5 7 0.125 9 -3.5 0.25 1 2 3 4 5 6 7 8 9.";
    // Runs of plain zeros, which are taken a block at a time, broken by
    // values that only look like them.
    const std::string zeros = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    const std::string near_zeros = "0 0 0 0 0 0 0 -0 0 0 0.5 0 0  0\t0 0,0 0 00 0";
    for (std::size_t longest : {std::size_t{64}, std::size_t{100}, RecordReader::kLongestFileLine}) {
        for (int empty = 0; empty <= 140; ++empty) {
            for (const std::string& row :
                 {row63, row64, row63 + " 1 2 3", row63 + "\r", zeros, zeros + " 0 0 0 0 0", near_zeros}) {
                const std::string text = "1\n" + std::string(static_cast<std::size_t>(empty), '\n') + row + "\n" +
                                         std::string(static_cast<std::size_t>(empty % 7), ' ') + row + "\n";
                for (std::size_t chunk : kChunks) {
                    SCOPED_TRACE("bound " + std::to_string(longest) + ", " + std::to_string(empty) +
                                 " empty lines, chunk " + std::to_string(chunk) + ", row " + row);
                    ASSERT_EQ(read_runs(text, chunk, longest, false), read_runs(text, chunk, longest, true));
                }
            }
        }
    }
}

TEST(ReadFree, ASourceThatFailsEndsTheRun) {
    MemorySource broken("4\n", 1 << 16, 1);  // its first read fails
    RecordReader r(broken, "Input.dat", "end of file");
    try {
        r.next_integer({"N"});
        ADD_FAILURE() << "no stop";
    } catch (const RunStop& stop) {
        EXPECT_EQ(stop.message, "Input.dat, line 1: cannot read: Input/output error");
        EXPECT_EQ(stop.status, ExitStatus::failed);
    }
}

// ================================================================== writing

TEST(WriteFree, ItemsSeparatedBySingleBlanks) {
    EXPECT_EQ(written([](RecordWriter& w) { write_record(w, {"Tolerance =", 0.001f}); }), "Tolerance = 0.001\n");
    EXPECT_EQ(written([](RecordWriter& w) { write_record(w, {"Maximum number of iterations =", std::int32_t{20}}); }),
              "Maximum number of iterations = 20\n");
    EXPECT_EQ(written([](RecordWriter& w) { write_record(w, {"a", std::int32_t{-3}, -2.5f, "b"}); }), "a -3 -2.5 b\n");
    EXPECT_EQ(written([](RecordWriter& w) { write_record(w, {}); }), "\n");
}

TEST(WriteLaidOut, ItemsThatDoNotMatchTheirFieldsEndTheRun) {
    // The last case is a plain iteration layout that resumes at its start,
    // where the 101st value meets the integer field.
    const Layout resumes_at_integer({Field::blank(), Field::integer(3), Field::fixed(10, 3, 100)});
    std::vector<Item> iteration{Item(std::int32_t{1})};
    for (int i = 0; i < 101; ++i) iteration.emplace_back(0.5f);
    struct Case {
        Layout layout;
        std::vector<Item> items;
        std::string written_before;
    };
    const std::vector<Case> cases = {
        {Layout({Field::integer(3)}), {Item(1.5f)}, ""},
        {Layout({Field::fixed(10, 3)}), {Item(std::int32_t{2})}, ""},
        {Layout({Field::blank(), Field::text()}), {Item(2.5f)}, ""},
        {Layout({Field::text(), Field::fixed(10, 3)}), {Item("x"), Item("y")}, "x"},
        {resumes_at_integer, iteration, "   1" + [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "     0.500";
             return s + "\n";
         }()},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::string out;
        MemorySink sink(out);
        RecordWriter w(sink, "OutputGS2.dat");
        try {
            write_laid_out(w, cases[k].layout, cases[k].items);
            ADD_FAILURE() << "case " << k << ": no stop";
        } catch (const RunStop& stop) {
            EXPECT_EQ(stop.status, ExitStatus::failed) << k;
            EXPECT_EQ(stop.message.rfind("OutputGS2.dat: ", 0), 0u) << k << ": " << stop.message;
        }
        // What was laid out before the mismatch still reaches the file.
        w.flush();
        EXPECT_EQ(out, cases[k].written_before) << k;
    }
}

TEST(RecordWriter, AFailedWriteEndsTheRunNamingTheFile) {
    struct Case {
        const char* what;
        long fail_at_write;
        StopChannel channel;
        int records;     // records of 9 characters and a line end
        bool some_kept;  // whether a first part reaches the file before the failure
    };
    const Case cases[] = {
        {"first write fails at the flush", 1, StopChannel::console, 2, false},
        {"console output cannot report its own failure", 1, StopChannel::diagnostics_only, 1, false},
        // A report far larger than the writer's buffer: the first block
        // reaches the file, a later one fails while records are still written.
        {"failure while the report is being written", 2, StopChannel::console, 1000000, true},
    };
    // A sink that fails from then on, and one that works again after the
    // failed write, where a writer that wrote on or retried would be seen.
    for (const auto span : {FaultSpan::from_then_on, FaultSpan::once}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(span == FaultSpan::once ? "failing once" : "failing from then on");
            std::string out;
            MemorySink sink(out, c.fail_at_write, span);
            RecordWriter w(sink, "OutputGS2.dat", c.channel);
            int records_written = 0;
            try {
                for (; records_written < c.records; ++records_written) write_record(w, {"123456789"});
                w.flush();
                ADD_FAILURE() << c.what << ": no stop";
            } catch (const RunStop& stop) {
                EXPECT_EQ(stop.message, "OutputGS2.dat: cannot write: No space left on device") << c.what;
                EXPECT_EQ(stop.status, ExitStatus::failed) << c.what;
                EXPECT_EQ(stop.channel, c.channel) << c.what;
            }
            std::string full;
            for (int k = 0; k < c.records; ++k) full += "123456789\n";
            EXPECT_EQ(out, full.substr(0, out.size())) << c.what;  // what was kept is in order
            EXPECT_EQ(!out.empty(), c.some_kept) << c.what;
            if (c.some_kept) {
                EXPECT_LT(records_written, c.records) << c.what << ": stopped only at the flush";
            }
            // Once failed, the writer reports the failure again and writes
            // nothing, even to a sink that would take it.
            const std::size_t kept = out.size();
            EXPECT_EQ(w.try_flush(), "OutputGS2.dat: cannot write: No space left on device") << c.what;
            EXPECT_EQ(out.size(), kept) << c.what;
        }
    }
}

}  // namespace
}  // namespace record_io_test
}  // namespace itersolve
