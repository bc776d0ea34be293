// parse_real against the C library's correctly rounded strtof on random
// decimal texts of every shape the data file may hold: short and long
// mantissas, leading and trailing zeros, points anywhere, e/E/d/D exponents
// near the single-precision range's ends, and exact halfway cases between
// two singles, whose rounding a shortcut through double precision can get
// wrong.  Then the same through the record reader, which reads the short
// plain forms in place.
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
#include "memory_streams.hpp"

namespace itersolve {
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

// Values read in place and values that only look like it (too many digits,
// a significand beyond 2^24, an exponent, a '+'), side by side with every
// separator, in buffers cut anywhere: each must read as strtof reads it.
TEST(ParseRealAgreement, ValuesReadInPlaceRoundLikeTheCLibrary) {
    std::mt19937_64 rng(31);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* const separators[] = {" ", ",", "\t", "\n", "\r\n", " ,\t", "\n\n "};
    std::vector<std::string> values = {"16777216", "16777217", "1677721.6", "1677721.7", ".16777216", "0.16777217",
                                       "9999999",  "99999999", "0.9999999", "0.99999999", "-0.000",   "3.",
                                       ".5",       "-.5",      "-0",        "1.5e3",      "1.5D3",    "+1.5"};
    for (int k = 0; k < 100000; ++k) {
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
        values.push_back(t);
    }
    std::string text;
    for (const std::string& v : values) text += v + separators[pick(0, 6)];
    for (std::size_t chunk : {std::size_t{1} << 16, std::size_t{7}}) {
        MemorySource source(text, chunk);
        RecordReader reader(source, "Input.dat", "end of file");
        for (std::size_t k = 0; k < values.size(); ++k) {
            const float ours = reader.next_real({"A", static_cast<std::int64_t>(k + 1)});
            const float theirs = c_library_value(values[k]);
            std::uint32_t a, b;
            std::memcpy(&a, &ours, 4);
            std::memcpy(&b, &theirs, 4);
            ASSERT_EQ(a, b) << values[k] << " (value " << k + 1 << ", chunk " << chunk << ")";
        }
    }
}

}  // namespace
}  // namespace itersolve
