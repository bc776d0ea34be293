// The values of records as the items of a read: reals (the short plain form
// taken in place, several at a time where the processor allows, the rest
// through the general path), integers and one-character answers; the reals
// of whole data-file lines taken by helper threads; one-value records.  The
// bytes they come from are RecordReader's bounded reading
// (record_reader.cpp).
#include "recio/record_reader.hpp"

#include <algorithm>
#include <cstring>

#include "recio/number_parsing.hpp"
#include "recio/record_syntax.hpp"
#include "recio/short_reals.hpp"

namespace itersolve {

using record_syntax::ends_value;
using record_syntax::is_separator;
using record_syntax::pass_separators;

namespace {

// The line ends in [begin, end).
long count_line_ends(const char* begin, const char* end) {
    long lines = 0;
    while (const void* nl = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin))) {
        ++lines;
        begin = static_cast<const char*>(nl) + 1;
    }
    return lines;
}

}  // namespace

float RecordReader::next_real(const ItemName& item) {
    float value = 0.0f;
    if (take_short_reals(&value, 1) == 1) {
        reading_ = {item, nullptr};
        return value;
    }
    static constexpr const char* kind = "a real";
    std::string_view v = next_value(item, kind);
    switch (parse_real(v, value)) {
        case ParseStatus::ok: return value;
        case ParseStatus::malformed: fail(item, kind, v, "");
        case ParseStatus::out_of_range: fail(item, kind, v, " (out of range)");
    }
    return value;
}

std::int64_t RecordReader::take_short_reals(float* out, std::int64_t count) {
    // Values of the short plain form that end within the window, taken in
    // place; the mark after the window is not a separator, so a value that
    // may go on past it is left to the general path, and so is a value that
    // starts too far after the last one.
    const char* const data = buffer_.data();
    std::size_t pos = pos_;
    long line = line_;
    bool at_record_start = at_record_start_;
    // The furthest index in the buffer at which the next value may start
    // (below 0 when none may start in it).
    const auto longest = static_cast<std::int64_t>(longest_line_);
    std::int64_t latest_start =
        static_cast<std::int64_t>(last_value_end_ - buffer_offset_) + longest;  // wraps below 0 as intended
    const bool in_fours = wide_instructions_ && can_take_short_reals_in_fours();
    std::int64_t taken = 0;
    for (;;) {
        if (in_fours && count - taken >= 4) {
            // As the loop below would take them: the same values, then the
            // state after the last, with the line ends passed on the way.
            const char* last_end = nullptr;
            const std::int64_t n =
                take_short_reals_in_fours(data + pos, data + end_, latest_start - static_cast<std::int64_t>(pos),
                                          longest, out + taken, count - taken, last_end);
            if (n > 0) {
                line += count_line_ends(data + pos, last_end);
                pos = static_cast<std::size_t>(last_end - data);
                latest_start = static_cast<std::int64_t>(pos) + longest;
                at_record_start = false;
                taken += n;
            }
        }
        // Value by value: the rest, or the few values the fours left,
        // before they are tried again.
        const std::int64_t upto = in_fours ? std::min(count, taken + kValuesBetweenFours) : count;
        for (; taken < upto; ++taken) {
            pos = pass_separators(data, pos, end_, line, at_record_start);
            if (pos == end_ || static_cast<std::int64_t>(pos) > latest_start) break;
            const char* end = parse_short_real(data + pos, out[taken]);
            if (end == nullptr || !ends_value(*end)) break;
            pos = static_cast<std::size_t>(end - data);
            latest_start = static_cast<std::int64_t>(pos) + longest;
            at_record_start = false;
        }
        if (taken < upto || taken == count) break;
    }
    if (taken > 0) {
        last_value_end_ = buffer_offset_ + pos;
        last_value_line_ = line;
    }
    pos_ = pos;
    line_ = line;
    at_record_start_ = at_record_start;
    return taken;
}

void RecordReader::next_reals(float* out, std::int64_t count, const ItemName& first) {
    for (std::int64_t k = 0; k < count;) {
        k += take_short_reals(out + k, count - k);
        if (k < count) {
            out[k] = next_real({first.name, first.i, first.j + k});
            ++k;
        }
    }
    if (count > 0) reading_ = {{first.name, first.i, first.j + count - 1}, nullptr};
}

std::int32_t RecordReader::next_integer(const ItemName& item) {
    static constexpr const char* kind = "an integer";
    std::string_view v = next_value(item, kind);
    std::int32_t value = 0;
    switch (parse_integer(v, value)) {
        case ParseStatus::ok: return value;
        case ParseStatus::malformed: fail(item, kind, v, "");
        case ParseStatus::out_of_range: fail(item, kind, v, " (out of range)");
    }
    return value;
}

// Only the first character counts, so an answer of any length is taken.
char RecordReader::next_character(const ItemName& item) { return next_value(item, "an answer", false)[0]; }

bool take_reals_of_line(const char* text, const char* line_end, float* out, std::int64_t count,
                        bool wide_instructions) {
    const bool in_fours = wide_instructions && can_take_short_reals_in_fours();
    for (std::int64_t k = 0; k < count;) {
        if (in_fours && count - k >= 4) {
            // The line holds no line end before line_end; the gaps in it are
            // within the bounds (see lines_ahead).
            const char* last_end = nullptr;
            const std::ptrdiff_t length = line_end - text;
            const std::int64_t n = take_short_reals_in_fours(text, line_end, length, length, out + k, count - k, last_end);
            if (n > 0) {
                text = last_end;
                k += n;
            }
        }
        const std::int64_t upto = in_fours ? std::min(count, k + kValuesBetweenFours) : count;
        for (; k < upto; ++k) {
            while (text < line_end && is_separator(*text)) ++text;
            if (text == line_end) return false;  // the read goes on in the next record
            const char* end = parse_short_real(text, out[k]);
            if (end == nullptr || !ends_value(*end)) {
                end = text;
                while (!ends_value(*end)) ++end;
                const std::string_view value(text, static_cast<std::size_t>(end - text));
                if (value.size() > RecordReader::kMaxValueLength || parse_real(value, out[k]) != ParseStatus::ok)
                    return false;
            }
            text = end;
        }
    }
    while (text < line_end && is_separator(*text)) ++text;
    return text == line_end;  // else values that the read would leave behind
}

float read_real_record(RecordReader& r, const ItemName& item) {
    float v = r.next_real(item);
    r.end_record();
    return v;
}

std::int32_t read_integer_record(RecordReader& r, const ItemName& item) {
    std::int32_t v = r.next_integer(item);
    r.end_record();
    return v;
}

char read_character_record(RecordReader& r, const ItemName& item) {
    char c = r.next_character(item);
    r.end_record();
    return c;
}

}  // namespace itersolve
