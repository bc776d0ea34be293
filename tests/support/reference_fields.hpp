// The report's fixed-width fields as the tests expect them, written through
// the C library and sharing no code with the library's formatting:
//
//  - a real in `width` columns with `decimals` decimals: the exact binary
//    value of the single rounded to `decimals` decimals, to nearest, ties to
//    even (what %.*f does with its double argument, which holds every single
//    exactly, in the default rounding mode); a '-' for every negative value,
//    -0.0 and values that round to zero included; right-aligned; when it does
//    not fit, the "0" before the point of a value below 1 is left out, and if
//    it still does not fit the field is all asterisks.  NaN and the
//    infinities are "NaN", "Infinity" and "-Infinity", right-aligned, or
//    asterisks if too wide.
//  - an integer in `width` columns, right-aligned, asterisks if too wide.
//
// And the measure of a shortest decimal form: its significant digits against
// the fewest with which a decimal reads back as the value (found with the C
// library's correctly rounded %.*g and strtof).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace itersolve::testing {

inline std::string right_aligned(int width, const std::string& text) {
    if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    std::string field(static_cast<std::size_t>(width) - text.size(), ' ');
    return field.append(text);
}

inline std::string fixed_field(int width, int decimals, float v) {
    if (std::isnan(v)) return right_aligned(width, "NaN");
    if (std::isinf(v)) return right_aligned(width, v < 0 ? "-Infinity" : "Infinity");
    char buf[400];
    const int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    std::string text(buf, static_cast<std::size_t>(len));
    const std::size_t first_digit = std::signbit(v) ? 1 : 0;
    if (static_cast<int>(text.size()) > width && decimals > 0 && text.compare(first_digit, 2, "0.") == 0)
        text.erase(first_digit, 1);
    return right_aligned(width, text);
}

inline std::string integer_field(int width, std::int64_t v) { return right_aligned(width, std::to_string(v)); }

// Significant digits of a decimal rendering: leading and trailing zeros of
// the digit string do not count.
inline int significant_digits(const std::string& s) {
    std::string digits;
    for (char c : s) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') digits += c;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

// The fewest significant digits with which a decimal reads back as the
// finite single v.
inline int shortest_digits(float v) {
    for (int digits = 1;; ++digits) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) return digits;
    }
}

}  // namespace itersolve::testing
