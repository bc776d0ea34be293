// The syntax of free-form records, byte by byte, as every reader of them
// sees it: values are separated by runs of blanks, tabs, carriage returns
// and commas; a line end ends the record as well as the value before it.
// For the readers of records in recio/, and of Matrix Market files
// (solver/matrix_market), which share the search for line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace itersolve::record_syntax {

// Blank, tab, carriage return and comma, as one bit each.
inline constexpr std::uint64_t kSeparatorBits =
    std::uint64_t{1} << ' ' | std::uint64_t{1} << '\t' | std::uint64_t{1} << '\r' | std::uint64_t{1} << ',';

inline bool is_separator(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 64 && (kSeparatorBits >> u & 1) != 0;
}

inline bool ends_value(char c) { return c == '\n' || is_separator(c); }

// Passes over separators and line ends in data[pos, end), counting lines and
// noting whether the last one passed ended a record; returns where it stopped.
inline std::size_t pass_separators(const char* data, std::size_t pos, std::size_t end, long& line,
                                   bool& at_record_start) {
    for (; pos < end; ++pos) {
        const char c = data[pos];
        if (c == '\n') {
            ++line;
            at_record_start = true;
        } else if (is_separator(c)) {
            at_record_start = false;
        } else {
            break;
        }
    }
    return pos;
}

// The last line end in [begin, begin + n), or null.
inline const char* last_line_end(const char* begin, std::size_t n) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(begin, '\n', n));
#else
    for (std::size_t k = n; k > 0; --k)
        if (begin[k - 1] == '\n') return begin + k - 1;
    return nullptr;
#endif
}

}  // namespace itersolve::record_syntax
