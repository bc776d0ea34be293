// Parsing the values of free-form records: reals, in full and in their
// common short form, and integers.  Nothing here depends on the locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace itersolve {

enum class ParseStatus { ok, malformed, out_of_range };

// A real: optional sign, then digits with an optional decimal point (".25",
// "3." and "3" all count), then an optional exponent introduced by e, E, d or
// D with optional sign and at least one digit; or NaN, Inf, Infinity in any
// case, optionally signed.  The decimal value is rounded once, to nearest,
// directly to single precision.  A value beyond the largest finite single is
// out of range; one below the smallest subnormal rounds to a signed zero.
ParseStatus parse_real(std::string_view text, float& value);

// The common short form of a real, read in place: an optional '-', then
// digits with an optional point, at most 7 on either side of it, whose digits
// taken as an integer do not exceed 2^24.  Such a decimal is an exact single
// divided by an exact power of ten, so one single-precision division rounds
// it correctly, to the same value parse_real gives.  Returns the end of the
// digits, or nullptr when the text does not start with this form (the caller
// then takes the whole value to parse_real).  Whether the value ends there is
// for the caller to judge.  Reads up to 24 bytes from `text` on, which must
// all be addressable, whatever the length of the value.
const char* parse_short_real(const char* text, float& value);

// An integer: optional sign and decimal digits only, within 32 bits.
ParseStatus parse_integer(std::string_view text, std::int32_t& value);

}  // namespace itersolve
