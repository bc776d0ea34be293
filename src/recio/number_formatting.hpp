// Numbers as text in records: the free-form rendering of numbers and the
// fixed-width fields of laid-out records.  Nothing here depends on the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace itersolve {

// The free-form rendering: an integer in plain decimal; a real in the
// shortest form that reads back to the same single-precision value, with
// "NaN", "Infinity" and "-Infinity" for the special values.
std::string format_value(std::int32_t value);
std::string format_value(float value);

// Writes `value` right-aligned into out[0..width) as a fixed-point field with
// `decimals` decimals: the exact binary value rounded to nearest, ties to
// even; a negative value keeps its sign even when it rounds to zero.  NaN and
// infinities appear as "NaN", "Infinity", "-Infinity".  A value that does not
// fit fills the field with asterisks.  width >= 1, 0 <= decimals.
void format_fixed(char* out, int width, int decimals, float value);

// Fields of width 10 with 3 decimals, byte for byte those of format_fixed,
// for values[0..count): each after `lead` blanks, one after another from out
// (count * (lead + 10) bytes).
void format_fixed_10_3_fields(char* out, const float* values, std::size_t count, int lead);

// Writes `value` right-aligned into out[0..width), or width asterisks when it
// does not fit.
void format_integer(char* out, int width, std::int64_t value);

}  // namespace itersolve
