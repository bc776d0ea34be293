// format_fixed against a plain reference of the fixed-point field, over every
// single in the ranges where a field's rounding, sign or width changes, every
// tie between two thousandths, a stride through all bit patterns and random
// values of every magnitude.
//
// The reference is the first, general form of the field: the exact binary
// value scaled by 10^decimals in double precision (exact for decimals <= 12)
// and rounded to an integer, ties to even, written digit by digit; the C
// library's %f beyond that.  It is itself checked against %f.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "recio/number_text.hpp"

namespace itersolve {
namespace {

void reference_fill(char* out, int width, char c) { std::memset(out, c, static_cast<std::size_t>(width)); }

void reference_right_align(char* out, int width, const char* text, int len) {
    if (len > width) return reference_fill(out, width, '*');
    reference_fill(out, width - len, ' ');
    std::memcpy(out + (width - len), text, static_cast<std::size_t>(len));
}

void reference_fixed(char* out, int width, int decimals, float value) {
    static constexpr double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    if (std::isnan(value)) return reference_right_align(out, width, "NaN", 3);
    if (std::isinf(value)) {
        if (value < 0) return reference_right_align(out, width, "-Infinity", 9);
        return reference_right_align(out, width, "Infinity", 8);
    }
    const bool negative = std::signbit(value);
    const double scaled = decimals <= 12 ? std::fabs(static_cast<double>(value)) * pow10[decimals] : 0.0;
    if (decimals > 12 || scaled >= 1e18 || width > 40) {
        char buf[400];
        int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
        if (len < 0 || len >= static_cast<int>(sizeof buf)) return reference_fill(out, width, '*');
        if (len > width && buf[negative ? 1 : 0] == '0' && decimals > 0) {
            std::memmove(buf + (negative ? 1 : 0), buf + (negative ? 2 : 1), static_cast<std::size_t>(len));
            --len;
        }
        return reference_right_align(out, width, buf, len);
    }
    constexpr double two52 = 4503599627370496.0;
    const double rounded = scaled < two52 ? (scaled + two52) - two52 : scaled;
    auto units = static_cast<std::uint64_t>(rounded);
    char buf[48];
    char* p = buf + sizeof buf;
    for (int k = 0; k < decimals; ++k) {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    if (decimals > 0) *--p = '.';
    char* int_start = p;
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0);
    const bool zero_int = (int_start - p == 1) && *p == '0';
    if (negative) *--p = '-';
    int len = static_cast<int>(buf + sizeof buf - p);
    if (len > width && zero_int && decimals > 0) {
        if (negative) int_start[-1] = '-';
        ++p;
        --len;
    }
    reference_right_align(out, width, p, len);
}

std::string reference(int width, int decimals, float v) {
    std::string out(static_cast<std::size_t>(width), '?');
    reference_fixed(out.data(), width, decimals, v);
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
// leading blank, against the reference; stops at the first disagreement.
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
            reference_fixed(expected, 10, 3, values_[k]);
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

TEST(FormatFixedAgreement, TheReferenceIsTheLibrarysRoundingOfTheExactValue) {
    std::mt19937 rng(11);
    for (int k = 0; k < 200000; ++k) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(v)) continue;
        char c_library[400];
        const int len = std::snprintf(c_library, sizeof c_library, "%10.3f", static_cast<double>(v));
        const std::string expected = len <= 10 ? std::string(c_library) : std::string(10, '*');
        ASSERT_EQ(reference(10, 3, v), expected) << describe(v);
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
            ASSERT_EQ(fixed(l.width, l.decimals, v), reference(l.width, l.decimals, v))
                << "width " << l.width << ", decimals " << l.decimals << ", " << describe(v);
        }
}

}  // namespace
}  // namespace itersolve
