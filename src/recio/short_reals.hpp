// Taking values of the short plain form several at a time, on processors
// that offer wider instructions.  For the record reader only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace itersolve {

// Where values are taken four at a time, how many are taken one by one
// after four that are not all of the short form (or that lie too near the
// end of the text) before four are tried again: the values of a data file
// are mostly alike, so a value of another form is mostly followed by short
// ones again.
inline constexpr std::int64_t kValuesBetweenFours = 4;

#if defined(ITERSOLVE_X86_KERNELS)

// Takes values from `from` on in fours, as long as four more are wanted, the
// next four lie in whole 64-byte blocks before `limit`, and each of them is
// one that parse_short_real takes (with at most eight bytes after its sign)
// and a separator or line end follows: into out[0..), as parse_short_real
// gives them.  The first may start at most `room` bytes after `from`, each
// other at most `longest` bytes after the end of the one before; four that
// might not are left.  Returns how many it took (a multiple of four) and
// sets last_end to the end of the last.  Reads from `from` up to `limit`
// and at most 24 bytes past it.
std::int64_t take_short_reals_in_fours(const char* from, const char* limit, std::int64_t room, std::int64_t longest,
                                       float* out, std::int64_t count, const char*& last_end);

// Whether this processor runs take_short_reals_in_fours.
bool can_take_short_reals_in_fours();

#else

// Built for no wider instructions: the reader takes every value by itself.
inline bool can_take_short_reals_in_fours() { return false; }
inline std::int64_t take_short_reals_in_fours(const char*, const char*, std::int64_t, std::int64_t, float*,
                                              std::int64_t, const char*&) {
    return 0;
}

#endif

}  // namespace itersolve
