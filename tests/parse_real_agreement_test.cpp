// parse_real against the C library's correctly rounded strtof on random
// decimal texts of every shape the data file may hold: short and long
// mantissas, leading and trailing zeros, points anywhere, e/E/d/D exponents
// near the single-precision range's ends, and exact halfway cases between
// two singles, whose rounding a shortcut through double precision can get
// wrong.  Then the same through the record reader, which reads the short
// plain forms in place, one or several at a time, and through the rows of a
// data file shared among threads.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recio/number_text.hpp"
#include "recio/record_reader.hpp"
#include "run/run_stop.hpp"
#include "solver/data_file.hpp"
#include "memory_streams.hpp"

namespace itersolve {
namespace parse_real_agreement_test {
namespace {

float c_library_value(std::string text) {
    for (char& c : text)
        if (c == 'd' || c == 'D') c = 'e';
    return std::strtof(text.c_str(), nullptr);
}

void expect_agreement(const std::string& text) {
    float ours = 0.0f;
    const ParseStatus status = parse_real(text, ours);
    const float theirs = c_library_value(text);
    if (std::isinf(theirs)) {
        EXPECT_EQ(status, ParseStatus::out_of_range) << text;
        return;
    }
    ASSERT_EQ(status, ParseStatus::ok) << text;
    std::uint32_t a, b;
    std::memcpy(&a, &ours, 4);
    std::memcpy(&b, &theirs, 4);
    EXPECT_EQ(a, b) << text << ": " << ours << " vs " << theirs;
}

TEST(ParseRealAgreement, RandomDecimalsRoundLikeTheCLibrary) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    std::mt19937_64 rng(2024);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char marks[] = {'e', 'E', 'd', 'D'};
    for (int k = 0; k < 200000; ++k) {
        std::string t;
        if (pick(0, 3) == 0) t += pick(0, 1) ? '-' : '+';
        const int int_digits = pick(0, 12), frac_digits = pick(0, 12);
        for (int i = 0; i < pick(0, 2); ++i) t += '0';
        for (int i = 0; i < int_digits; ++i) t += static_cast<char>('0' + pick(0, 9));
        if (frac_digits > 0 || int_digits == 0) t += '.';
        for (int i = 0; i < frac_digits; ++i) t += static_cast<char>('0' + pick(0, 9));
        if (int_digits + frac_digits == 0) t += '7';
        if (pick(0, 2) == 0) {
            t += marks[pick(0, 3)];
            t += std::to_string(pick(-50, 45));
        }
        expect_agreement(t);
        if (HasFailure()) return;
    }
}

TEST(ParseRealAgreement, HalfwayCasesBetweenTwoSingles) {
    // m + 1/2 units of the last place of a single, written out exactly in
    // decimal (and nudged by one in the last digit): the double nearest to
    // the nudged text may itself be the halfway point.
    std::mt19937 rng(7);
    for (int k = 0; k < 20000; ++k) {
        const float f = std::ldexp(static_cast<float>(rng() % (1u << 23) + (1u << 23)), static_cast<int>(rng() % 40) - 43);
        const double half = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2.0;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", half);
        expect_agreement(buf);
        std::snprintf(buf, sizeof buf, "%.25g", half);
        expect_agreement(buf);
        std::snprintf(buf, sizeof buf, "%.15g", half);
        expect_agreement(buf);
        if (HasFailure()) return;
    }
}

// Random values of the shapes the reader reads in place and of those that
// only look like it (too many digits, a significand beyond 2^24, an
// exponent, a '+'), each followed by a random run of separators and line
// ends; then a malformed value and more values after it on its line.
struct MixedText {
    std::vector<std::string> values;
    std::string text;
    long bad_line = 1;  // the line of the malformed value
};

MixedText mixed_text(unsigned seed, int count, const std::string& malformed = "1.2.3") {
    std::mt19937_64 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* const separators[] = {" ", ",", "\t", "\n", "\r\n", " ,\t", "\n\n "};
    MixedText m;
    m.values = {"16777216", "16777217", "1677721.6", "1677721.7", ".16777216", "0.16777217", "9999999",
                "99999999", "0.9999999", "0.99999999", "-0.000",   "3.",         ".5",        "-.5",
                "-0",       "1.5e3",     "1.5D3",     "+1.5",      "12345678", "1234567.",   "-.1234567"};
    for (int k = 0; k < count; ++k) {
        std::string t;
        const int sign = pick(0, 9);
        if (sign < 4) t += '-';
        if (sign == 4) t += '+';
        const int int_digits = pick(0, 8), frac_digits = pick(0, 8);
        for (int i = 0; i < int_digits; ++i) t += static_cast<char>('0' + pick(0, 9));
        if (frac_digits > 0 || int_digits == 0 || pick(0, 5) == 0) t += '.';
        for (int i = 0; i < frac_digits; ++i) t += static_cast<char>('0' + pick(0, 9));
        if (int_digits + frac_digits == 0) t += '5';
        if (pick(0, 19) == 0) {
            t += 'e';
            t += std::to_string(pick(-5, 5));
        }
        m.values.push_back(t);
    }
    for (const std::string& v : m.values) m.text += v + separators[pick(0, 6)];
    m.bad_line = 1 + static_cast<long>(std::count(m.text.begin(), m.text.end(), '\n'));
    m.text += malformed;
    for (int k = 0; k < 40; ++k) m.text += " 0.5";  // the malformed value in the reader's 64-byte blocks
    m.text += "\n";
    return m;
}

void expect_bits(float ours, const std::string& text, const std::string& where) {
    const float theirs = c_library_value(text);
    std::uint32_t a, b;
    std::memcpy(&a, &ours, 4);
    std::memcpy(&b, &theirs, 4);
    ASSERT_EQ(a, b) << text << " (" << where << ")";
}

// Each value must read as strtof reads it, in buffers cut anywhere, one at
// a time and in runs of every length that the reader may take several at a
// time, and the malformed value at the end, the last of a run, is named on
// its own line: a value that is no number at all, or one that is a short
// form up to a byte that does not end a value, anywhere in its first ten.
TEST(ParseRealAgreement, ValuesReadInPlaceRoundLikeTheCLibrary) {
    const char* const malformed[] = {"1.2.3", ".", "-", "-.", "--1", "1-2", "1..", "12a", "0.1234567x",
                                     "-0.1234567x", "1234.567x", "9x", "-1234567.x"};
    const std::int64_t runs[] = {1, 3, 4, 5, 7, 8, 13, 64, 1000};
    for (std::size_t chunk : {std::size_t{1} << 16, std::size_t{7}}) {
        for (std::int64_t run : runs) {
            for (const char* bad : malformed) {
                // The long run of values once; short ones before each malformed value.
                const bool whole = bad == malformed[0];
                const MixedText m = mixed_text(31, whole ? 100000 : 20, bad);
                SCOPED_TRACE("chunk " + std::to_string(chunk) + ", runs of " + std::to_string(run) + ", " + bad);
                MemorySource source(m.text, chunk);
                RecordReader reader(source, "Input.dat", "end of file");
                std::vector<float> got(m.values.size() + 41);  // the values after the malformed one too
                try {
                    for (std::size_t k = 0; k < got.size(); k += static_cast<std::size_t>(run)) {
                        const auto n = std::min<std::int64_t>(run, static_cast<std::int64_t>(got.size() - k));
                        reader.next_reals(got.data() + k, n, {"A", 1, static_cast<std::int64_t>(k + 1)});
                    }
                    ADD_FAILURE() << "the malformed value was taken";
                } catch (const RunStop& stop) {
                    EXPECT_EQ(stop.message, "Input.dat, line " + std::to_string(m.bad_line) +
                                                ": expected a real for A(1," + std::to_string(m.values.size() + 1) +
                                                "), found \"" + bad + '"');
                }
                for (std::size_t k = 0; k < m.values.size(); ++k)
                    ASSERT_NO_FATAL_FAILURE(expect_bits(got[k], m.values[k], "value " + std::to_string(k + 1)));
            }
        }
    }
}

// The same values as rows of a system whose lines are shared among threads
// in rounds of several sizes: each row on a line of its own, its values
// apart by random separators.
TEST(ParseRealAgreement, ValuesOfSharedLinesRoundLikeTheCLibrary) {
    const int n = 60;
    MixedText m = mixed_text(37, n * n);
    m.values.resize(static_cast<std::size_t>(n) * n);
    std::mt19937_64 rng(41);
    const char* const separators[] = {" ", ",", "\t", " ,\t", "  "};
    std::string text = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) text += ' ';
            text += m.values[static_cast<std::size_t>(i * n + j)];
            text += j + 1 < n ? separators[std::uniform_int_distribution<int>(0, 4)(rng)] : "\n";
        }
    }
    for (int i = 0; i < n; ++i) text += "1\n";
    for (std::size_t round : {std::size_t{100}, std::size_t{4096}, std::size_t{1} << 20}) {
        MemorySource source(text, std::size_t{1} << 16);
        RecordReader reader(source, "Input.dat", "end of file");
        std::vector<float> A(static_cast<std::size_t>(n) * n), B(n);
        ASSERT_EQ(read_order(reader), n);
        read_system(reader, n, A.data(), B.data(), {}, {.max_threads = 2, .round_bytes = round, .min_order = 0});
        for (std::size_t k = 0; k < A.size(); ++k)
            ASSERT_NO_FATAL_FAILURE(expect_bits(A[k], m.values[k], "round " + std::to_string(round) + ", A value " +
                                                                         std::to_string(k + 1)));
    }
}

}  // namespace
}  // namespace parse_real_agreement_test
}  // namespace itersolve
