#include "recio/number_parsing.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace itersolve {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The power of ten of the leading non-zero digit of a well-formed decimal
// (digits, optional point, optional exponent with e, E, d or D).
long leading_power_of_ten(std::string_view t) {
    std::size_t i = 0;
    long significant_int_digits = 0;  // integer digits from the first non-zero one on
    long fraction_place = 0;          // places after the point so far
    long first_nonzero_place = 0;     // 1-based place of the first non-zero fraction digit
    bool seen_point = false;
    for (; i < t.size() && (is_digit(t[i]) || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            seen_point = true;
        } else if (seen_point) {
            ++fraction_place;
            if (significant_int_digits == 0 && first_nonzero_place == 0 && t[i] != '0')
                first_nonzero_place = fraction_place;
        } else if (t[i] != '0' || significant_int_digits > 0) {
            ++significant_int_digits;
        }
    }
    const long lead = significant_int_digits > 0 ? significant_int_digits - 1 : -first_nonzero_place;
    long exponent = 0;
    if (i < t.size()) {
        ++i;  // the exponent mark
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        for (; i < t.size(); ++i)
            if (exponent < 100000000) exponent = exponent * 10 + (t[i] - '0');
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}

// Eight bytes of text as one word, the first byte lowest, whatever the
// machine's byte order.
std::uint64_t load8(const char* p) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(p[k]);
    }
    return v;
}

// How many of the eight bytes of v, from the first, are decimal digits (0..8).
// A byte is a digit when its high nibble is 3 both as it is and plus 6.  Only
// a byte that is not a digit can carry into the next one, so every byte up to
// and including the first non-digit is judged correctly.
int leading_digits(std::uint64_t v) {
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u;
    const std::uint64_t non_digit = ((v & high) ^ threes) | (((v + 0x0606060606060606u) & high) ^ threes);
    return non_digit == 0 ? 8 : std::countr_zero(non_digit) / 8;
}

// The value of the first n (1..7) bytes of v, all digits, as a decimal
// integer.  The digits are moved to the top of the word, so the bytes below
// become leading zeros, then combined in pairs, fours and eights.
std::uint32_t digits_value(std::uint64_t v, int n) {
    std::uint64_t d = (v - 0x3030303030303030u) << (64 - 8 * n);
    d = d * 10 + (d >> 8);
    d = (((d & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((d >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >> 32;
    return static_cast<std::uint32_t>(d);
}

constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
constexpr std::uint64_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

}  // namespace

const char* parse_short_real(const char* first, float& value) {
    const char* p = first;
    const bool negative = *p == '-';
    p += negative;
    const std::uint64_t int_text = load8(p);
    const int int_digits = leading_digits(int_text);
    if (int_digits == 8) return nullptr;
    // One integer digit is the usual case, and the cheapest.
    std::uint64_t w = int_digits == 1 ? (int_text & 0x0F) : int_digits > 0 ? digits_value(int_text, int_digits) : 0;
    p += int_digits;
    int frac_digits = 0;
    if (*p == '.') {
        ++p;
        const std::uint64_t frac_text = load8(p);
        frac_digits = leading_digits(frac_text);
        if (frac_digits == 8) return nullptr;
        if (frac_digits > 0) w = w * kPow10u[frac_digits] + digits_value(frac_text, frac_digits);
        p += frac_digits;
    }
    if (int_digits + frac_digits == 0 || w > (std::uint64_t{1} << 24)) return nullptr;
    // w and 10^frac_digits are exact singles: one division rounds their
    // exact quotient, the decimal's value, to nearest.
    const float magnitude = static_cast<float>(w) / kExactPow10f[frac_digits];
    // The sign is set without a branch: signs of a data file do not follow a pattern.
    value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | static_cast<std::uint32_t>(negative) << 31);
    return p;
}

ParseStatus parse_real(std::string_view t, float& value) {
    std::string_view body = t;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return ParseStatus::malformed;
    if (!is_digit(body[0]) && body[0] != '.') {
        // Named special values.
        if (equals_ignoring_case(body, "nan")) {
            value = negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
            return ParseStatus::ok;
        }
        if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
            value = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
            return ParseStatus::ok;
        }
        return ParseStatus::malformed;
    }

    // The body starts with a digit or a point, so from_chars sees a plain
    // decimal (never a name or a second sign) and must take all of it.  It
    // takes no 'd' exponent: where it stops at the first d or D, it reads a
    // copy with 'e' there instead.
    float magnitude = 0.0f;
    const char* const last = body.data() + body.size();
    auto [end, ec] = std::from_chars(body.data(), last, magnitude, std::chars_format::general);
    if (end != last && (*end == 'd' || *end == 'D')) {
        char small[256];
        std::string large;
        char* copy = small;
        if (body.size() > sizeof small) {
            large.resize(body.size());
            copy = large.data();
        }
        std::memcpy(copy, body.data(), body.size());
        copy[end - body.data()] = 'e';
        const auto again = std::from_chars(copy, copy + body.size(), magnitude, std::chars_format::general);
        end = again.ptr == copy + body.size() ? last : body.data();
        ec = again.ec;
    }
    if (end != last) return ParseStatus::malformed;
    if (ec == std::errc::result_out_of_range) {
        // Both overflow and underflow land here; the leading digit's power of
        // ten tells them apart.  Underflow rounds to zero, keeping the sign.
        if (leading_power_of_ten(body) >= 0) return ParseStatus::out_of_range;
        magnitude = 0.0f;
    } else if (ec != std::errc()) {
        return ParseStatus::malformed;
    }
    value = negative ? -magnitude : magnitude;
    return ParseStatus::ok;
}

ParseStatus parse_integer(std::string_view t, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return ParseStatus::malformed;
    std::int64_t v = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return ParseStatus::malformed;
        if (v <= (std::int64_t{1} << 32)) v = v * 10 + (t[i] - '0');
        else overflow = true;
    }
    if (negative) v = -v;
    if (overflow || v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
        return ParseStatus::out_of_range;
    value = static_cast<std::int32_t>(v);
    return ParseStatus::ok;
}

}  // namespace itersolve
