#include "recio/number_formatting.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace itersolve {

std::string format_value(std::int32_t value) { return std::to_string(value); }

std::string format_value(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

namespace {

void fill(char* out, int width, char c) { std::memset(out, c, static_cast<std::size_t>(width)); }

void right_align(char* out, int width, const char* text, int len) {
    if (len > width) {
        fill(out, width, '*');
        return;
    }
    fill(out, width - len, ' ');
    std::memcpy(out + (width - len), text, static_cast<std::size_t>(len));
}

// Writes the low N bytes of v to out, the lowest first.
template <std::size_t N>
void store_bytes(char* out, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &v, N);
    } else {
        for (std::size_t k = 0; k < N; ++k) out[k] = static_cast<char>(v >> (8 * k));
    }
}

// The values that are not an ordinary number in a field of width 10 with 3
// decimals: the names, and the magnitudes that need more than 10 columns.
void format_f10_3_special(char* out, float value) {
    if (std::isnan(value)) return right_align(out, 10, "NaN", 3);
    if (std::isinf(value)) {
        if (value < 0) return right_align(out, 10, "-Infinity", 9);
        return right_align(out, 10, "Infinity", 8);
    }
    fill(out, 10, '*');
}

// The three digits of every n below 1000, in the low three bytes of entry n,
// the first lowest.
struct DigitTriples {
    std::uint32_t entry[1000];
    constexpr DigitTriples() : entry() {
        for (std::uint32_t n = 0; n < 1000; ++n)
            entry[n] = ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16;
    }
};
constexpr DigitTriples kDigitTriples;

// The six integer columns of a field with k leading zeros (0..5) keep their
// digits from column k on; before it come blanks, or blanks and the sign.
struct IntegerColumns {
    std::uint64_t kept[6];
    std::uint64_t filler[6][2];  // [k][negative]
    constexpr IntegerColumns() : kept(), filler() {
        for (int k = 0; k < 6; ++k) {
            kept[k] = 0xFFFFFFFFFFFFu & ~((std::uint64_t{1} << (8 * k)) - 1);
            filler[k][0] = 0x2020202020202020u & ((std::uint64_t{1} << (8 * k)) - 1);
            if (k > 0)
                filler[k][1] = (0x2020202020202020u & ((std::uint64_t{1} << (8 * (k - 1))) - 1)) |
                               std::uint64_t{'-'} << (8 * (k - 1));
        }
    }
};
constexpr IntegerColumns kIntegerColumns;

// A field of width 10 with 3 decimals, without a general path: every
// magnitude from 2^20 on, and NaN and the infinities, are told apart by one
// comparison; below it the field is formed from the rounded value in
// thousandths with no branch on the digits or the sign.
void format_f10_3(char* out, float value) {
    const float magnitude = std::fabs(value);
    if (!(magnitude < 1048576.0f)) return format_f10_3_special(out, value);
    const bool negative = std::signbit(value);
    // magnitude * 1000 is exact in double precision; adding and removing
    // 2^52 rounds it to an integer, to nearest, ties to even.
    constexpr double two52 = 4503599627370496.0;
    const double scaled = static_cast<double>(magnitude) * 1000.0;
    const auto units = static_cast<std::uint32_t>((scaled + two52) - two52);
    // Six integer columns, or five and the sign.
    if (units >= (negative ? 100000000u : 1000000000u)) return fill(out, 10, '*');

    const std::uint32_t whole = units / 1000, thousandths = units % 1000;
    const std::uint64_t integer = kDigitTriples.entry[whole / 1000] |
                                  static_cast<std::uint64_t>(kDigitTriples.entry[whole % 1000]) << 24;
    const std::uint64_t decimals = kDigitTriples.entry[thousandths];
    // Leading zeros among the first five integer digits: the first digit
    // that is not '0' (the sixth counts as such).
    const std::uint64_t non_zero = (((integer & 0x0F0F0F0F0F0F0F0Fu) + 0x7F7F7F7F7F7F7F7Fu) & 0x8080808080808080u) |
                                   std::uint64_t{1} << 47;
    const int leading = std::countr_zero(non_zero) / 8;
    const std::uint64_t columns = (integer & kIntegerColumns.kept[leading]) | kIntegerColumns.filler[leading][negative] |
                                  std::uint64_t{'.'} << 48 | (decimals & 0xFF) << 56;
    store_bytes<8>(out, columns);
    store_bytes<2>(out + 8, decimals >> 8);
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
constexpr int kMaxExactDecimals = 12;  // 24-bit significand times 5^12 still fits in 53 bits
constexpr int kMaxExactWidth = 18;     // 10^18 is exact in double precision

}  // namespace

void format_fixed(char* out, int width, int decimals, float value) {
    if (width == 10 && decimals == 3) return format_f10_3(out, value);
    if (std::isnan(value)) return right_align(out, width, "NaN", 3);
    if (std::isinf(value)) {
        if (value < 0) return right_align(out, width, "-Infinity", 9);
        return right_align(out, width, "Infinity", 8);
    }
    const bool negative = std::signbit(value);
    // value * 10^decimals is exact in double for decimals <= 12, so rounding
    // it to an integer rounds the exact binary value: adding and removing
    // 2^52 rounds to nearest, ties to even, in the default rounding mode.
    double scaled = decimals <= kMaxExactDecimals ? std::fabs(static_cast<double>(value)) * kPow10[decimals] : 0.0;
    // At least width + 1 digits once rounded: too wide, whatever the rest.
    if (decimals <= kMaxExactDecimals && width <= kMaxExactWidth && scaled >= kPow10[width]) return fill(out, width, '*');
    if (decimals > kMaxExactDecimals || scaled >= 1e18 || width > 40) {
        // Beyond the fast path: let the C library round the exact value.
        char buf[400];
        int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
        if (len < 0 || len >= static_cast<int>(sizeof buf)) return fill(out, width, '*');
        if (len > width && buf[negative ? 1 : 0] == '0' && decimals > 0) {  // drop an optional leading zero
            std::memmove(buf + (negative ? 1 : 0), buf + (negative ? 2 : 1), static_cast<std::size_t>(len));
            --len;
        }
        return right_align(out, width, buf, len);
    }
    constexpr double two52 = 4503599627370496.0;
    double rounded = scaled < two52 ? (scaled + two52) - two52 : scaled;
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
    bool zero_int = (int_start - p == 1) && *p == '0';
    if (negative) *--p = '-';
    int len = static_cast<int>(buf + sizeof buf - p);
    if (len > width && zero_int && decimals > 0) {
        // The leading zero of a fraction is optional: drop it before giving up.
        if (negative) int_start[-1] = '-';
        ++p;
        --len;
    }
    right_align(out, width, p, len);
}

namespace {

// The field of +0, "     0.000", which the rows of a matrix of mostly zeros
// are mostly made of: copied instead of formed.
void format_f10_3_or_zero(char* out, float value) {
    if (std::bit_cast<std::uint32_t>(value) == 0) {
        store_bytes<8>(out, 0x302E302020202020u);  // "     0.0"
        store_bytes<2>(out + 8, 0x3030u);          // "00"
        return;
    }
    format_f10_3(out, value);
}

}  // namespace

void format_fixed_10_3_fields(char* out, const float* values, std::size_t count, int lead) {
    // The two tables' leads, 0 and 1, get loops of their own.
    if (lead == 0) {
        for (std::size_t k = 0; k < count; ++k) format_f10_3_or_zero(out + 10 * k, values[k]);
    } else if (lead == 1) {
        for (std::size_t k = 0; k < count; ++k) {
            out[11 * k] = ' ';
            format_f10_3_or_zero(out + 11 * k + 1, values[k]);
        }
    } else {
        const std::size_t step = static_cast<std::size_t>(lead) + 10;
        for (std::size_t k = 0; k < count; ++k, out += step) {
            std::memset(out, ' ', static_cast<std::size_t>(lead));
            format_f10_3_or_zero(out + lead, values[k]);
        }
    }
}

void format_integer(char* out, int width, std::int64_t value) {
    char buf[24];
    char* p = buf + sizeof buf;
    std::uint64_t u = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (value < 0) *--p = '-';
    right_align(out, width, p, static_cast<int>(buf + sizeof buf - p));
}

}  // namespace itersolve
