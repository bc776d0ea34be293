#include "recio/record_reader.hpp"

#include <cstring>

#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"
#include "run/run_stop.hpp"

namespace itersolve {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;
// Bytes kept after the data of a fill: a mark that is neither part of a
// value nor a separator, then room for parse_short_real to read ahead of it.
constexpr std::size_t kPadding = 32;

// Blank, tab, carriage return and comma, as one bit each.
constexpr std::uint64_t kSeparatorBits =
    std::uint64_t{1} << ' ' | std::uint64_t{1} << '\t' | std::uint64_t{1} << '\r' | std::uint64_t{1} << ',';

bool is_separator(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 64 && (kSeparatorBits >> u & 1) != 0;
}

bool ends_value(char c) { return c == '\n' || is_separator(c); }

// Passes over separators and line ends in data[pos, end), counting lines and
// noting whether the last one passed ended a record; returns where it stopped.
std::size_t pass_separators(const char* data, std::size_t pos, std::size_t end, long& line, bool& at_record_start) {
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

}  // namespace

std::string ItemName::text() const {
    std::string s = name;
    if (i != 0) {
        s += '(' + std::to_string(i);
        if (j != 0) s += ',' + std::to_string(j);
        s += ')';
    }
    return s;
}

RecordReader::RecordReader(ByteSource& source, std::string source_name, std::string end_name,
                           std::function<void()> before_wait)
    : source_(source),
      source_name_(std::move(source_name)),
      end_name_(std::move(end_name)),
      before_wait_(std::move(before_wait)),
      buffer_(kBufferSize + kPadding) {}

bool RecordReader::refill() {
    if (at_eof_) return false;
    if (before_wait_) before_wait_();
    long n = source_.read(buffer_.data(), kBufferSize);
    if (n < 0) stop_run(source_name_ + ", line " + std::to_string(line_) + ": cannot read: " + source_.error());
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    buffer_[end_] = '\0';
    if (n == 0) at_eof_ = true;
    return n > 0;
}

void RecordReader::fail(const ItemName& item, const char* kind, std::string_view found_value,
                        const char* remark) const {
    std::string msg = source_name_ + ", line " + std::to_string(value_line_) + ": expected " + kind + " for " +
                      item.text() + ", found ";
    msg += found_value.data() ? quoted_for_message(found_value) : end_name_;
    msg += remark;
    stop_run(std::move(msg));
}

bool RecordReader::skip_separators() {
    pos_ = pass_separators(buffer_.data(), pos_, end_, line_, at_record_start_);
    return pos_ < end_;
}

std::string_view RecordReader::next_value(const ItemName& item, const char* kind, bool bounded) {
    // Pass over separators and line ends up to the start of a value.
    while (!skip_separators()) {
        if (!refill()) {
            value_line_ = line_;
            fail(item, kind, std::string_view(), "");
        }
    }
    at_record_start_ = false;
    value_line_ = line_;
    // Fast path: the whole value lies in the buffer.
    std::size_t start = pos_;
    while (pos_ < end_ && buffer_[pos_] != '\n' && !is_separator(buffer_[pos_])) ++pos_;
    if (pos_ < end_ || at_eof_) {
        if (bounded && pos_ - start > kMaxValueLength)
            fail(item, kind, std::string_view(buffer_.data() + start, pos_ - start), " (value too long)");
        return last_value_ = std::string_view(buffer_.data() + start, pos_ - start);
    }
    // The value runs past the buffer: gather it, keeping at most one byte
    // more than the longest value accepted.
    spill_.assign(buffer_.data() + start, std::min(pos_ - start, kMaxValueLength + 1));
    while (refill()) {
        std::size_t s = pos_;
        while (pos_ < end_ && buffer_[pos_] != '\n' && !is_separator(buffer_[pos_])) ++pos_;
        std::size_t room = kMaxValueLength + 1 - std::min(spill_.size(), kMaxValueLength + 1);
        spill_.append(buffer_.data() + s, std::min(pos_ - s, room));
        if (pos_ < end_) break;
    }
    if (bounded && spill_.size() > kMaxValueLength) fail(item, kind, spill_, " (value too long)");
    return last_value_ = spill_;
}

void RecordReader::end_record() {
    unread_ = {0, line_, {}};
    unread_in_value_ = false;
    if (at_record_start_) return;
    for (;;) {
        if (pos_ == end_ && !refill()) return;
        const char* nl = static_cast<const char*>(std::memchr(buffer_.data() + pos_, '\n', end_ - pos_));
        note_unread(buffer_.data() + pos_, nl ? static_cast<std::size_t>(nl - (buffer_.data() + pos_)) : end_ - pos_);
        if (nl) {
            pos_ = static_cast<std::size_t>(nl - buffer_.data()) + 1;
            ++line_;
            at_record_start_ = true;
            return;
        }
        pos_ = end_;
    }
}

// ---- values a read left behind

void RecordReader::note_unread(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const bool separator = is_separator(text[i]);
        if (!separator && !unread_in_value_) ++unread_.count;
        unread_in_value_ = !separator;
        if (unread_.count > 0 && unread_.text.size() < kUnreadShown) unread_.text += text[i];
    }
}

RecordReader::UnreadValues RecordReader::unread_by_last_end_record() const {
    UnreadValues unread = unread_;
    // Separators after the last value are not part of it.
    while (!unread.text.empty() && is_separator(unread.text.back())) unread.text.pop_back();
    return unread;
}

RecordReader::ValuesAhead RecordReader::look_ahead_for_values(std::size_t byte_limit) {
    ValuesAhead ahead;
    const bool may_read = source_.reads_without_waiting();
    bool line_has_value = false;
    for (std::size_t looked = 0;;) {
        if (pos_ == end_) {
            if (at_eof_) break;
            // Read failures end the look, not the run: the values needed
            // were all read.
            const long n = may_read ? source_.read(buffer_.data(), buffer_.size()) : -1;
            if (n <= 0) {
                at_eof_ = n == 0;
                ahead.complete = n == 0;
                break;
            }
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        if (looked == byte_limit) {
            ahead.complete = false;
            break;
        }
        const char c = buffer_[pos_++];
        ++looked;
        at_record_start_ = c == '\n';
        if (c == '\n') {
            ++line_;
            line_has_value = false;
        } else if (!is_separator(c) && !line_has_value) {
            line_has_value = true;
            if (ahead.lines++ == 0) ahead.first_line = line_;
        }
    }
    return ahead;
}

void RecordReader::refuse_last_value(const ItemName& item, const char* kind, const char* remark) const {
    fail(item, kind, last_value_, remark);
}

float RecordReader::next_real(const ItemName& item) {
    float value = 0.0f;
    if (take_short_reals(&value, 1) == 1) return value;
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
    // Values of the short plain form that end within the buffer, taken in
    // place; the mark after the data is not a separator, so a value that may
    // go on in the next fill is left to the general path.
    const char* const data = buffer_.data();
    std::size_t pos = pos_;
    long line = line_;
    bool at_record_start = at_record_start_;
    std::int64_t taken = 0;
    while (taken < count) {
        pos = pass_separators(data, pos, end_, line, at_record_start);
        if (pos == end_) break;
        const char* end = parse_short_real(data + pos, out[taken]);
        if (end == nullptr || !ends_value(*end)) break;
        pos = static_cast<std::size_t>(end - data);
        at_record_start = false;
        ++taken;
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
