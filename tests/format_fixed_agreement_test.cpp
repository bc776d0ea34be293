// format_fixed against references of the fixed-point field that share no
// code with it, over every single in the ranges where a field's rounding,
// sign or width changes, every tie between two thousandths, a stride through
// all bit patterns and random values of every magnitude.
//
// Two references apply the field's rule (spelled out in
// tests/support/reference_fields.hpp: the exact binary value rounded to
// nearest, ties to even, asterisks when it does not fit):
//  - F10.3 in exact integer arithmetic: a single is m * 2^e with integers m
//    and e, so its value in thousandths is m * 1000 * 2^e, an integer
//    quotient and remainder after a shift, rounded half to even on the
//    remainder; fast enough for the exhaustive ranges.
//  - any width and number of decimals through the C library's %.*f
//    (testing::fixed_field).
// They are checked against each other and against hand-worked fields.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "recio/number_text.hpp"
#include "reference_fields.hpp"

namespace itersolve {
namespace format_fixed_agreement_test {
namespace {

using testing::fixed_field;

// F10.3 in exact integer arithmetic, into out[0..10).
void exact_f10_3(char* out, float v) {
    if (!std::isfinite(v)) {
        std::memcpy(out, fixed_field(10, 3, v).data(), 10);
        return;
    }
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t biased = (bits >> 23) & 0xffu, fraction = bits & 0x7fffffu;
    const std::uint64_t m = biased == 0 ? fraction : fraction | (1u << 23);  // |v| = m * 2^e
    const int e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
    std::uint64_t units = 0;  // |v| in thousandths, rounded
    if (e > 0) {
        // From 2^24 on no value fits ten columns (1000000.000 needs eleven).
        std::memset(out, '*', 10);
        return;
    }
    const std::uint64_t thousandths = m * 1000;  // below 2^34
    const int shift = -e;
    if (shift == 0) {
        units = thousandths;
    } else if (shift < 40) {
        units = thousandths >> shift;
        const std::uint64_t remainder = thousandths & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && units % 2 == 1)) ++units;
    }  // else below half a thousandth, and no tie: 0
    char text[24];
    char* p = text + sizeof text;
    for (int k = 0; k < 3; ++k, units /= 10) *--p = static_cast<char>('0' + units % 10);
    *--p = '.';
    do *--p = static_cast<char>('0' + units % 10);
    while ((units /= 10) != 0);
    if (std::signbit(v)) *--p = '-';
    const auto len = static_cast<std::size_t>(text + sizeof text - p);
    if (len > 10) {
        std::memset(out, '*', 10);
        return;
    }
    std::memset(out, ' ', 10 - len);
    std::memcpy(out + 10 - len, p, len);
}

std::string exact_f10_3(float v) {
    std::string out(10, '?');
    exact_f10_3(out.data(), v);
    return out;
}

std::string fixed(int width, int decimals, float v) {
    std::string out(static_cast<std::size_t>(width), '?');
    format_fixed(out.data(), width, decimals, v);
    return out;
}

std::string describe(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a (bits %08x)", static_cast<double>(v), std::bit_cast<std::uint32_t>(v));
    return buf;
}

// F10.3, one value at a time and as a run of fields with and without a
// leading blank, against the exact reference; stops at the first disagreement.
class F10_3Checker {
public:
    void check(float v) {
        values_[count_++] = v;
        if (count_ == kBatch) flush();
    }
    void flush() {
        char single[10], run0[kBatch * 10], run1[kBatch * 11];
        format_fixed_10_3_fields(run0, values_, count_, 0);
        format_fixed_10_3_fields(run1, values_, count_, 1);
        for (std::size_t k = 0; k < count_ && !failed_; ++k) {
            char expected[10];
            exact_f10_3(expected, values_[k]);
            format_fixed(single, 10, 3, values_[k]);
            if (std::memcmp(single, expected, 10) != 0 || std::memcmp(run0 + 10 * k, expected, 10) != 0 ||
                run1[11 * k] != ' ' || std::memcmp(run1 + 11 * k + 1, expected, 10) != 0) {
                failed_ = true;
                ADD_FAILURE() << describe(values_[k]) << ": want \"" << std::string(expected, 10) << "\", got \""
                              << std::string(single, 10) << "\" alone, \"" << std::string(run0 + 10 * k, 10)
                              << "\" in a run";
            }
        }
        count_ = 0;
    }
    ~F10_3Checker() { flush(); }

private:
    static constexpr std::size_t kBatch = 256;
    float values_[kBatch];
    std::size_t count_ = 0;
    bool failed_ = false;
};

// The two references against fields worked out by hand (ties to even,
// decimal halves that lie above or below the stored single, signs of zero,
// the widest values and the first that do not fit) and against each other on
// random bits of every magnitude.
TEST(FormatFixedAgreement, TheReferencesAgreeWithHandWorkedFieldsAndEachOther) {
    const struct {
        float value;
        const char* field;
    } worked[] = {{0.0625f, "     0.062"},      {0.1875f, "     0.188"},    {-1.0625f, "    -1.062"},
                  {0.0005f, "     0.001"},      {0.9995f, "     0.999"},    {9.9995f, "    10.000"},
                  {-0.0f, "    -0.000"},        {-0.0004f, "    -0.000"},   {0x1p-149f, "     0.000"},
                  {999999.9375f, "999999.938"}, {1000000.0f, "**********"}, {-99999.9921875f, "-99999.992"},
                  {-100000.0f, "**********"},   {99999.999f, "100000.000"}, {16777215.0f, "**********"},
                  {std::numeric_limits<float>::infinity(), "  Infinity"}};
    for (const auto& w : worked) {
        EXPECT_EQ(exact_f10_3(w.value), w.field) << describe(w.value);
        EXPECT_EQ(fixed_field(10, 3, w.value), w.field) << describe(w.value);
    }
    EXPECT_EQ(fixed_field(5, 3, -0.25f), "-.250");
    EXPECT_EQ(fixed_field(4, 3, 0.25f), ".250");
    EXPECT_EQ(fixed_field(4, 3, -0.25f), "****");
    EXPECT_EQ(fixed_field(8, 3, -std::numeric_limits<float>::infinity()), "********");
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    std::mt19937 rng(11);
    for (int k = 0; k < 200000; ++k) {
        const float v = k % 2 ? std::bit_cast<float>(static_cast<std::uint32_t>(rng()))
                              : static_cast<float>(static_cast<std::int32_t>(rng() % 200000001) - 100000000) / 128.0f;
        ASSERT_EQ(exact_f10_3(v), fixed_field(10, 3, v)) << describe(v);
    }
}

// Every single of both signs in the binades around 0.0005 (rounding to zero
// or to the first thousandth), 99999.9995 (the widest negative value) and
// 999999.9995 (the widest positive one).
TEST(FormatFixedAgreement, EverySingleWhereRoundingSignOrWidthChanges) {
    F10_3Checker checker;
    for (int binade : {-11, 16, 19})
        for (std::uint32_t m = 0; m < (1u << 23); ++m) {
            const float v = std::ldexp(1.0f + static_cast<float>(m) * 0x1p-23f, binade);
            checker.check(v);
            checker.check(-v);
        }
}

// Ties between two thousandths are the odd multiples of 1/16.
TEST(FormatFixedAgreement, EveryTieBetweenTwoThousandths) {
    F10_3Checker checker;
    for (std::uint32_t m = 0; m < (1u << 23); ++m) {
        const float v = static_cast<float>(2 * m + 1) / 16.0f;
        checker.check(v);
        checker.check(-v);
    }
}

TEST(FormatFixedAgreement, AStrideThroughEveryBitPattern) {
    F10_3Checker checker;
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 997)
        checker.check(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    for (float v : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), 1048576.0f, -1048576.0f})
        checker.check(v);
}

TEST(FormatFixedAgreement, OtherWidthsAndDecimals) {
    const struct {
        int width, decimals;
    } layouts[] = {{1, 0}, {3, 1}, {6, 0}, {8, 3}, {10, 2}, {12, 5}, {18, 3}, {19, 3}, {20, 2}, {10, 13}, {45, 4}};
    std::mt19937 rng(5);
    for (const auto& l : layouts)
        for (int k = 0; k < 20000; ++k) {
            // Random bits cover every magnitude; scaled small integers the
            // fields' own range.
            const float v = k % 2 ? std::bit_cast<float>(static_cast<std::uint32_t>(rng()))
                                  : static_cast<float>(static_cast<std::int32_t>(rng() % 2000001) - 1000000) / 64.0f;
            ASSERT_EQ(fixed(l.width, l.decimals, v), fixed_field(l.width, l.decimals, v))
                << "width " << l.width << ", decimals " << l.decimals << ", " << describe(v);
        }
}

}  // namespace
}  // namespace format_fixed_agreement_test
}  // namespace itersolve
