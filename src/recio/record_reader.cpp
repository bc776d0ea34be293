// RecordReader's reading of the source: the buffer and its window, which
// hold every line and every gap between values within their bounds; the
// text of the next value; the end of a record; the lines handed out ahead
// to helper threads; the values a read left behind; the one-line
// diagnostics.  What the values' text is read as is in record_values.cpp.
#include "recio/record_reader.hpp"

#include <algorithm>
#include <cstring>

#include "recio/quoted_text.hpp"
#include "recio/record_syntax.hpp"
#include "run/run_stop.hpp"

namespace itersolve {

using record_syntax::is_separator;
using record_syntax::last_line_end;

namespace {

constexpr std::size_t kBufferSize = RecordReader::kReadBytes;
// Bytes kept after the data of a fill: a mark that is neither part of a
// value nor a separator, then room for parse_short_real to read ahead of it.
constexpr std::size_t kPadding = 32;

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
                           std::function<void()> before_wait, std::size_t longest_line)
    : source_(source),
      source_name_(std::move(source_name)),
      end_name_(std::move(end_name)),
      before_wait_(std::move(before_wait)),
      longest_line_(std::max<std::size_t>(longest_line, 1)),
      buffer_(kBufferSize + kPadding) {}

long RecordReader::read_source(std::size_t at, std::size_t capacity) {
    if (before_wait_) before_wait_();
    const long n = read_failed_ ? -1 : source_.read(buffer_.data() + at, capacity);
    if (n < 0) stop_run(source_name_ + ", line " + std::to_string(line_) + ": cannot read: " + source_.error());
    return n;
}

void RecordReader::open_window(std::size_t start) {
    window_start_ = pos_ = start;
    for (;;) {
        const std::uint64_t bound = line_start_ + longest_line_;  // the first byte past the line's bound
        if (bound >= buffer_offset_ + data_end_) {
            end_ = data_end_;
            break;
        }
        const auto cut = static_cast<std::size_t>(bound - buffer_offset_);
        if (cut > start) {
            end_ = cut;
            cut_byte_ = buffer_[cut];
            break;
        }
        // The window starts at the bound: the line ends there or is too long.
        if (buffer_[start] != '\n') fail_line_too_long();
        line_start_ = buffer_offset_ + start + 1;
    }
    buffer_[end_] = '\0';
}

bool RecordReader::refill() {
    // The window has been passed over: note where the current line starts.
    if (const char* nl = last_line_end(buffer_.data() + window_start_, end_ - window_start_))
        line_start_ = buffer_offset_ + static_cast<std::uint64_t>(nl - buffer_.data()) + 1;
    if (end_ < data_end_) {  // the window stopped at the line's bound
        buffer_[end_] = cut_byte_;
        open_window(end_);
        return true;
    }
    if (at_eof_) return false;
    buffer_offset_ += data_end_;
    const long n = read_source(0, kBufferSize);
    data_end_ = static_cast<std::size_t>(n);
    if (n == 0) at_eof_ = true;
    open_window(0);
    return n > 0;
}

std::string_view RecordReader::lines_ahead(std::size_t bytes, bool& source_ended) {
    source_ended = false;
    if (!source_.reads_without_waiting()) return {};
    bytes = std::max<std::size_t>(std::min(bytes, longest_line_ / 2), 1);
    // The unread bytes move to the front of a buffer large enough, and the
    // source is read on after them in the pieces refill() asks for, so that
    // every read gives what it would have given to the record reads.
    if (end_ < data_end_) buffer_[end_] = cut_byte_;
    const std::size_t unread = data_end_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, unread);
    buffer_offset_ += pos_;
    data_end_ = unread;
    if (buffer_.size() < bytes + kBufferSize + kPadding) buffer_.resize(bytes + kBufferSize + kPadding);
    while (data_end_ < bytes && !at_eof_ && !read_failed_) {
        if (before_wait_) before_wait_();
        const long n = source_.read(buffer_.data() + data_end_, kBufferSize);
        if (n < 0) read_failed_ = true;  // told when a record read needs these bytes
        else if (n == 0) at_eof_ = true;
        else data_end_ += static_cast<std::size_t>(n);
    }
    line_start_ = buffer_offset_;
    open_window(0);
    source_ended = at_eof_ && data_end_ <= bytes;
    return {buffer_.data(), std::min(data_end_, bytes)};
}

void RecordReader::pass_lines(std::size_t bytes, long lines, const ItemName& last_item) {
    if (lines == 0) return;
    if (end_ < data_end_) buffer_[end_] = cut_byte_;
    pos_ += bytes;
    line_ += lines;
    at_record_start_ = true;
    line_start_ = last_value_end_ = buffer_offset_ + pos_;
    last_value_line_ = line_;
    reading_ = {last_item, nullptr};
    open_window(pos_);
}

namespace {

// A size in the bounds' messages: "64 MiB", "64 KiB", "100 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

namespace {

// What a value on the first line that begins with a byte-order mark is: a
// text saved by an editor that marks its encoding, which the reader does
// not take (the values are ASCII).
const char* byte_order_mark_remark(std::string_view value) {
    if (value.starts_with("\xEF\xBB\xBF")) return " (a UTF-8 byte-order mark: save the text without one)";
    if (value.starts_with("\xFF\xFE") || value.starts_with("\xFE\xFF"))
        return " (a UTF-16 byte-order mark: the text is UTF-16; save it as UTF-8 or ASCII)";
    return "";
}

}  // namespace

void RecordReader::fail(const ItemName& item, const char* kind, std::string_view found_value,
                        const char* remark) const {
    std::string msg = source_name_ + ", line " + std::to_string(value_line_) + ": expected " + kind + " for " +
                      item.text() + ", found ";
    msg += found_value.data() ? quoted_for_message(found_value) : end_name_;
    if (*remark == '\0' && value_line_ == 1 && found_value.data()) remark = byte_order_mark_remark(found_value);
    msg += remark;
    stop_run(std::move(msg));
}

void RecordReader::refuse_last_value(const ItemName& item, const char* kind, const char* remark) const {
    fail(item, kind, last_value_, remark);
}

void RecordReader::fail_line_too_long() const {
    std::string msg = source_name_ + ", line " + std::to_string(line_) + ": ";
    const std::string more = "more than " + size_text(longest_line_) + " on one line";
    if (reading_.kind) msg += std::string("expected ") + reading_.kind + " for " + reading_.item.text() + ", found " + more;
    else if (*reading_.item.name) msg += more + " after " + reading_.item.text();
    else msg += more;
    stop_run(msg + " (line too long)");
}

void RecordReader::check_gap(const ItemName& item, const char* kind) const {
    if (buffer_offset_ + pos_ - last_value_end_ <= longest_line_) return;
    stop_run(source_name_ + ", line " + std::to_string(last_value_line_) + ": expected " + kind + " for " +
             item.text() + ", found nothing but blanks and line ends in the next " + size_text(longest_line_) +
             " (no value)");
}

bool RecordReader::skip_separators() {
    pos_ = record_syntax::pass_separators(buffer_.data(), pos_, end_, line_, at_record_start_);
    return pos_ < end_;
}

std::string_view RecordReader::next_value(const ItemName& item, const char* kind, bool bounded) {
    reading_ = {item, kind};
    // Pass over separators and line ends up to the start of a value.
    for (;;) {
        const bool found = skip_separators();
        check_gap(item, kind);
        if (found) break;
        if (!refill()) {
            value_line_ = line_;
            ran_out_ = true;
            fail(item, kind, std::string_view(), "");
        }
    }
    at_record_start_ = false;
    value_line_ = line_;
    // Fast path: the whole value lies in the window.
    std::size_t start = pos_;
    while (pos_ < end_ && buffer_[pos_] != '\n' && !is_separator(buffer_[pos_])) ++pos_;
    std::string_view value;
    if (pos_ < end_ || (at_eof_ && end_ == data_end_)) {
        value = std::string_view(buffer_.data() + start, pos_ - start);
        if (bounded && value.size() > kMaxValueLength) fail(item, kind, value, " (value too long)");
    } else {
        // The value runs past the window: gather it, keeping at most one
        // byte more than the longest value accepted, and end the run as soon
        // as a bounded value is longer than that.
        spill_.assign(buffer_.data() + start, std::min(pos_ - start, kMaxValueLength + 1));
        for (;;) {
            if (bounded && spill_.size() > kMaxValueLength) fail(item, kind, spill_, " (value too long)");
            if (!refill()) break;
            std::size_t s = pos_;
            while (pos_ < end_ && buffer_[pos_] != '\n' && !is_separator(buffer_[pos_])) ++pos_;
            std::size_t room = kMaxValueLength + 1 - std::min(spill_.size(), kMaxValueLength + 1);
            spill_.append(buffer_.data() + s, std::min(pos_ - s, room));
            if (pos_ < end_) break;
        }
        if (bounded && spill_.size() > kMaxValueLength) fail(item, kind, spill_, " (value too long)");
        value = spill_;
    }
    last_value_end_ = buffer_offset_ + pos_;
    last_value_line_ = line_;
    reading_.kind = nullptr;
    return last_value_ = value;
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
            last_value_end_ = buffer_offset_ + pos_;  // a gap between values starts again here
            last_value_line_ = line_;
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
    const bool may_read = source_.reads_without_waiting() && !read_failed_;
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

}  // namespace itersolve
