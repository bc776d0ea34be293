/*
 * Reads a Matrix Market file (coordinate or array; real, integer or pattern; general, symmetric or
 * skew-symmetric) from a ByteSource, through a buffer refilled one block at a time. read_header
 * must run first: it checks the banner and the size line and fills the header that every later
 * step reads. read_entries then hands entries to a callback in batches, with their line numbers.
 * Coordinate lines of the plain shape are parsed in place; every other line goes through next_line
 * and word splitting, which give exact messages. read_matrix_market_values fills a dense row-major
 * array from the entries and mirrors the symmetric ones. It also marks each place given, to catch
 * an entry given twice.
 */
#include "solver/matrix_market.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "recio/number_parsing.hpp"
#include "recio/quoted_text.hpp"
#include "recio/record_reader.hpp"
#include "recio/record_syntax.hpp"
#include "run/run_stop.hpp"

namespace itersolve {
namespace {

// Room after the data for parse_short_real, which reads up to 24 bytes past
// the start of a value, whatever its length.
constexpr std::size_t kPadding = 64;
// Bounds both one line and one run of consecutive blank and comment lines.
constexpr std::uint64_t kLongestLine = RecordReader::kLongestFileLine;
// Entries reach the callback in groups of at most this many, kept in arrays on the stack.
constexpr std::size_t kBatch = 1024;

const std::string kBannerShape =
    "\"%%MatrixMarket matrix coordinate|array real|integer|pattern general|symmetric|skew-symmetric\"";

// Treating '\r' as blank lets CRLF files read like LF files.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII-only lowering, so comparisons do not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive equality: "MATRIX" matches "matrix".
bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The words of a line, at most `most` of them; `count` is how many it holds.
struct Words {
    // Only the first six words are stored.
    std::array<std::string_view, 6> word{};
    std::size_t count = 0;
};
Words words_of(std::string_view line) {
    Words words;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && is_blank(line[k])) ++k;
        if (k == line.size()) break;
        const std::size_t start = k;
        while (k < line.size() && !is_blank(line[k])) ++k;
        // count keeps rising past the stored words, so a check on count sees the true number: an
        // eight-word line has count 8 but only six stored words.
        if (words.count < words.word.size()) words.word[words.count] = line.substr(start, k - start);
        ++words.count;
    }
    return words;
}

// A count or an index: decimal digits only.  Values above 2^62 are held at
// 2^62 + 1, beyond every count the reader accepts.
std::optional<std::uint64_t> count_of(std::string_view text) {
    // An empty text, or any sign, point or blank, is not a count.
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t beyond = (std::uint64_t{1} << 62) + 1;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        v = v >= beyond ? beyond : std::min(beyond, v * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    return v;
}

// An index of 1 to 10 digits, read by hand; the end of its digits, or null.
const char* take_index(const char* p, std::uint64_t& index) {
    // The subtraction is unsigned, so any byte below '0' wraps to a huge value, and one comparison
    // with 9 rejects every non-digit.
    std::uint64_t v = static_cast<unsigned char>(*p) - std::uint64_t{'0'};
    if (v > 9) return nullptr;
    const char* const first = p++;
    // Stops at the first non-digit. The line end, or the zeroed padding after the data, always
    // provides one.
    for (std::uint64_t d; (d = static_cast<unsigned char>(*p) - std::uint64_t{'0'}) <= 9; ++p) v = v * 10 + d;
    // Eleven or more digits are refused, and such a line falls to the slow path, which reports it.
    // Ten digits stay below 10^10, so v cannot overflow.
    if (p - first > 10) return nullptr;
    index = v;
    return p;
}

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// An integer field's value: an optional sign and digits.
bool is_integer_text(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The value that starts at p, in a line that ends at a line end: its end,
// or null when it is not one the field takes.  Values of the common short
// form are taken in place; the others go to parse_real, which rounds the
// same way.
template <MatrixField field>
const char* take_value(const char* p, float& value) {
    if constexpr (field == MatrixField::real) {
        // A short value is kept only when a blank or a line end follows it. Otherwise, for example
        // "1.5e+00x", the text is measured and parsed in full below.
        if (const char* end = parse_short_real(p, value); end != nullptr && (is_blank(*end) || *end == '\n'))
            return end;
    }
    const char* end = p;
    while (!is_blank(*end) && *end != '\n') ++end;
    const std::string_view text(p, static_cast<std::size_t>(end - p));
    // Uses the same length and integer checks as value_of, so the fast and slow paths accept the
    // same texts.
    if (text.size() > RecordReader::kMaxValueLength) return nullptr;
    // For an integer field, a text such as "1.5" is refused even though parse_real could read it.
    if (field == MatrixField::integer && !is_integer_text(text)) return nullptr;
    return parse_real(text, value) == ParseStatus::ok ? end : nullptr;
}

// One entry line of the plain shape, "row column value" separated by blanks
// and ending at a line end, with both indices in range: the start of the
// next line, or null for any other line, which the reader then takes its
// own way (and tells what is wrong with it).
template <MatrixField field>
const char* take_plain_entry(const char* p, std::uint64_t rows, std::uint64_t columns, bool skew, MatrixEntry& entry) {
    std::uint64_t row = 0, column = 0;
    p = take_index(p, row);
    // Subtracting 1 makes an index of 0 wrap to a huge value, so one comparison refuses both 0 and
    // indices past the end: with rows = 5, the rows 0 and 6 both fail.
    if (p == nullptr || row - 1 >= rows || !is_blank(*p)) return nullptr;
    p = take_index(skip_blanks(p), column);
    // A diagonal entry of a skew-symmetric matrix is left to the slow path, which explains the
    // problem.
    if (p == nullptr || column - 1 >= columns || (skew && row == column)) return nullptr;
    // A pattern entry takes the value 1.
    float value = 1.0f;
    if constexpr (field != MatrixField::pattern) {
        if (!is_blank(*p)) return nullptr;
        p = take_value<field>(skip_blanks(p), value);
        if (p == nullptr) return nullptr;
    }
    p = skip_blanks(p);
    // Trailing blanks are allowed, but a fourth word is not.
    if (*p != '\n') return nullptr;
    // Indices are stored 0-based.
    entry = {static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1), value};
    return p + 1;
}

// The places of a matrix of this shape and symmetry that a file may give.
std::uint64_t places(MatrixSymmetry symmetry, std::uint64_t rows, std::uint64_t columns) {
    switch (symmetry) {
        case MatrixSymmetry::general: return rows * columns;
        // Includes the diagonal: a 3 x 3 symmetric matrix has 6 places.
        case MatrixSymmetry::symmetric: return rows * (rows + 1) / 2;
        // Excludes the diagonal: a 3 x 3 skew-symmetric matrix has 3 places. The rows == 0 test
        // keeps rows - 1 from wrapping.
        case MatrixSymmetry::skew_symmetric: return rows * (rows == 0 ? 0 : rows - 1) / 2;
    }
    return 0;
}

}  // namespace

// The banner word must be followed by a blank, a line end or the end of the given bytes, so
// "%%MatrixMarketX" is not a banner.
bool opens_with_matrix_market_banner(std::string_view first_bytes) {
    if (first_bytes.size() < kBannerWord.size() || !same_word(first_bytes.substr(0, kBannerWord.size()), kBannerWord))
        return false;
    return first_bytes.size() == kBannerWord.size() || is_blank(first_bytes[kBannerWord.size()]) ||
           first_bytes[kBannerWord.size()] == '\n';
}

MatrixMarketReader::MatrixMarketReader(ByteSource& source, std::string source_name, const char* matrix_name,
                                       std::function<void()> before_wait)
    : source_(source),
      source_name_(std::move(source_name)),
      matrix_name_(matrix_name),
      before_wait_(std::move(before_wait)),
      buffer_(kBlockBytes + kPadding) {}

void MatrixMarketReader::fail(long line, const std::string& what) const {
    // Every message names the source and a line, then ends the run through stop_run.
    stop_run(source_name_ + ", line " + std::to_string(line) + ": " + what);
}

std::string MatrixMarketReader::item_name(std::int64_t row, std::int64_t column) const {
    std::string name = std::string(matrix_name_) + '(' + std::to_string(row + 1);
    // A one-column matrix is named with a single index, for example b(3) rather than b(3,1).
    if (header_.columns != 1) name += ',' + std::to_string(column + 1);
    return name + ')';
}

bool MatrixMarketReader::read_more() {
    if (at_eof_) return false;
    // The unread bytes, part of one line, move to the front; the buffer
    // grows with a long line up to the bound.
    const std::size_t unread = end_ - pos_;
    // memmove, because the unread tail and the front of the buffer may overlap.
    std::memmove(buffer_.data(), buffer_.data() + pos_, unread);
    pos_ = 0;
    end_ = unread;
    // The buffer only grows, so a line longer than a block can keep gathering bytes. next_line
    // enforces the bound on its length.
    if (buffer_.size() < end_ + kBlockBytes + kPadding) buffer_.resize(end_ + kBlockBytes + kPadding);
    // Called before each read that may block.
    if (before_wait_) before_wait_();
    const long n = source_.read(buffer_.data() + end_, kBlockBytes);
    // A read error names the line being read: the next one after line_.
    if (n < 0) fail(line_ + 1, "cannot read: " + source_.error());
    if (n == 0) at_eof_ = true;
    end_ += static_cast<std::size_t>(n);
    // Zeroes past the data stop the digit scans and fail the blank and line-end tests, so the
    // in-place parsers never take bytes that were not read.
    std::memset(buffer_.data() + end_, 0, kPadding);
    return n > 0;
}

bool MatrixMarketReader::next_line(std::string_view& line) {
    std::size_t searched = pos_;
    for (;;) {
        // The search starts at searched, so bytes already scanned for a line end are not scanned
        // again after a refill.
        if (const void* nl = std::memchr(buffer_.data() + searched, '\n', end_ - searched)) {
            const auto stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
            // A line over the bound fails even when its end has been found.
            if (stop - pos_ > kLongestLine) break;
            line = {buffer_.data() + pos_, stop - pos_};
            pos_ = stop + 1;
            ++line_;
            return true;
        }
        if (end_ - pos_ > kLongestLine) break;
        // Computed before read_more, the number of unread bytes is exactly where the unscanned
        // part begins once those bytes sit at the front.
        searched = end_ - pos_;  // where the search goes on once the unread bytes have moved to the front
        if (!read_more()) {
            if (end_ == pos_) return false;
            line = {buffer_.data() + pos_, end_ - pos_};  // the last line, without a line end
            // A line end is written into the padding after a final unterminated line, so parsers
            // that stop at '\n' find one. Setting pos_ to end_ makes the next call return false.
            buffer_[end_] = '\n';
            pos_ = end_;
            ++line_;
            return true;
        }
    }
    // Reached only through the two breaks above.
    fail(line_ + 1, "more than " + std::to_string(kLongestLine >> 20) + " MiB on one line (line too long)");
}

bool MatrixMarketReader::passed_over(std::string_view line) {
    const Words words = words_of(line);
    // A line is passed over when it is blank or its first word starts with '%'.
    if (words.count > 0 && words.word[0][0] != '%') return false;
    // Adds the line and its line end to a count of consecutive passed-over bytes, which is reset
    // whenever an entry or the header is taken. The count stops a file of endless comments.
    quiet_bytes_ += line.size() + 1;
    if (quiet_bytes_ > kLongestLine)
        fail(line_, "more than " + std::to_string(kLongestLine >> 20) +
                        " MiB of blank and comment lines in a row (no entry)");
    return true;
}

const MatrixMarketHeader& MatrixMarketReader::read_header() {
    std::string_view line;
    const bool any = next_line(line);
    const Words banner = words_of(any ? line : std::string_view());
    const std::string found = any ? quoted_for_message(line) : "end of file";
    // The first line must be the banner; there is no passing over lines before it.
    if (banner.count == 0 || !same_word(banner.word[0], kBannerWord))
        fail(1, "expected the banner " + kBannerShape + ", found " + found);
    // Exactly five words, so trailing text after the symmetry is refused.
    if (banner.count != 5) fail(1, "expected the banner " + kBannerShape + ", found " + found + " (not 5 words)");
    // The banner's words lie in the buffer, which the reading of the next
    // lines moves: each is judged here, before the next line is read.
    const std::string_view object = banner.word[1], format = banner.word[2], field = banner.word[3],
                           symmetry = banner.word[4];
    if (!same_word(object, "matrix"))
        fail(1, "expected \"matrix\" after %%MatrixMarket, found " + quoted_for_message(object));
    if (same_word(format, "coordinate")) header_.format = MatrixFormat::coordinate;
    else if (same_word(format, "array")) header_.format = MatrixFormat::array;
    else fail(1, "expected the format \"coordinate\" or \"array\", found " + quoted_for_message(format));
    if (same_word(field, "real")) header_.field = MatrixField::real;
    else if (same_word(field, "integer")) header_.field = MatrixField::integer;
    else if (same_word(field, "pattern")) header_.field = MatrixField::pattern;
    else if (same_word(field, "complex"))
        fail(1, "complex matrices are not supported: the field must be real, integer or pattern");
    else fail(1, "expected the field \"real\", \"integer\" or \"pattern\", found " + quoted_for_message(field));
    if (same_word(symmetry, "general")) header_.symmetry = MatrixSymmetry::general;
    else if (same_word(symmetry, "symmetric")) header_.symmetry = MatrixSymmetry::symmetric;
    else if (same_word(symmetry, "skew-symmetric")) header_.symmetry = MatrixSymmetry::skew_symmetric;
    else if (same_word(symmetry, "hermitian"))
        fail(1, "hermitian matrices are not supported: the symmetry must be general, symmetric or skew-symmetric");
    else
        fail(1, "expected the symmetry \"general\", \"symmetric\" or \"skew-symmetric\", found " +
                    quoted_for_message(symmetry));
    // Rejected because an array lists only values, and a pattern field has none.
    if (header_.format == MatrixFormat::array && header_.field == MatrixField::pattern)
        fail(1, "a pattern matrix has no values to list: its format must be coordinate, not array");

    const bool coordinate = header_.format == MatrixFormat::coordinate;
    const std::string size_shape = coordinate ? "\"rows columns entries\"" : "\"rows columns\"";
    for (;;) {
        // Comment and blank lines between the banner and the size line are passed over.
        if (!next_line(line)) fail(line_ + 1, "expected the size line " + size_shape + ", found end of file");
        if (!passed_over(line)) break;
    }
    // Remembered so that a count mismatch can cite the line that promised the count.
    header_.size_line = line_;
    const Words size = words_of(line);
    std::optional<std::uint64_t> numbers[3];
    // Only the first three words are converted; a wrong word count is caught on the next line.
    for (std::size_t k = 0; k < std::min<std::size_t>(size.count, 3); ++k) numbers[k] = count_of(size.word[k]);
    if (size.count != (coordinate ? 3u : 2u) || !numbers[0] || !numbers[1] || (coordinate && !numbers[2]))
        fail(line_, "expected the size line " + size_shape + " (counts of at least 0), found " +
                        quoted_for_message(line));
    // Orders up to INT32_MAX keep every 0-based index within the uint32 fields of MatrixEntry.
    constexpr std::uint64_t largest = INT32_MAX;
    const std::uint64_t rows = *numbers[0], columns = *numbers[1];
    if (rows > largest || columns > largest)
        fail(line_, "the matrix is " + std::string(size.word[0]) + " x " + std::string(size.word[1]) +
                        ": an order above " + std::to_string(largest) + " is out of range");
    header_.rows = static_cast<std::int64_t>(rows);
    header_.columns = static_cast<std::int64_t>(columns);
    if (header_.symmetry != MatrixSymmetry::general && rows != columns)
        fail(line_, "a " + std::string(header_.symmetry == MatrixSymmetry::symmetric ? "symmetric" : "skew-symmetric") +
                        " matrix must be square, and this one is " + std::to_string(rows) + " x " +
                        std::to_string(columns));
    const std::uint64_t room = places(header_.symmetry, rows, columns);
    // For example, a 3 x 3 symmetric file that promises 7 entries fails, since it has 6 places.
    if (coordinate && *numbers[2] > room)
    {
        std::string kind = std::to_string(rows) + " x " + std::to_string(columns);
        if (header_.symmetry != MatrixSymmetry::general)
            kind += header_.symmetry == MatrixSymmetry::symmetric ? " symmetric" : " skew-symmetric";
        fail(line_, "the size line promises " + std::string(size.word[2]) + " entries, more than the " +
                        std::to_string(room) + " places a " + kind + " matrix has");
    }
    // An array lists every place its symmetry stores, so its count is the number of places.
    header_.entries = static_cast<std::int64_t>(coordinate ? *numbers[2] : room);
    // Reset so that comments before the size line do not count against the first entries.
    quiet_bytes_ = 0;
    return header_;
}

float MatrixMarketReader::value_of(std::string_view text, std::int64_t row, std::int64_t column) const {
    const bool integer = header_.field == MatrixField::integer;
    const char* kind = integer ? "an integer" : "a real";
    float value = 0.0f;
    // Applies the same checks as take_value, so a value that the fast path refuses fails here with
    // a message.
    const ParseStatus status = text.size() > RecordReader::kMaxValueLength ? ParseStatus::malformed
                               : integer && !is_integer_text(text)         ? ParseStatus::malformed
                                                                           : parse_real(text, value);
    if (status != ParseStatus::ok)
        fail(line_, std::string("expected ") + kind + " for " + item_name(row, column) + ", found " +
                        quoted_for_message(text) + (status == ParseStatus::out_of_range ? " (out of range)" : ""));
    return value;
}

void MatrixMarketReader::take_entry_line(std::string_view line, std::int64_t taken, MatrixEntry& entry) {
    const Words words = words_of(line);
    const bool pattern = header_.field == MatrixField::pattern;
    // Two words for a pattern entry and three otherwise; any other count is reported with the
    // entry's number.
    if (words.count != (pattern ? 2u : 3u))
        fail(line_, std::string("expected the entry \"row column") + (pattern ? "" : " value") + "\" (entry " +
                        std::to_string(taken + 1) + " of " + std::to_string(header_.entries) + "), found " +
                        quoted_for_message(line));
    std::uint64_t index[2] = {0, 0};
    const std::int64_t bound[2] = {header_.rows, header_.columns};
    for (int k = 0; k < 2; ++k) {
        const char* what = k == 0 ? "row index" : "column index";
        const std::optional<std::uint64_t> v = count_of(words.word[k]);
        if (!v) fail(line_, std::string("expected a ") + what + ", found " + quoted_for_message(words.word[k]));
        // An index of 0, or one past the order, is refused with the range it must lie in.
        if (*v < 1 || *v > static_cast<std::uint64_t>(bound[k]))
            fail(line_, std::string(what) + " " + std::string(words.word[k]) + " is not in 1.." +
                            std::to_string(bound[k]));
        index[k] = *v - 1;
    }
    const auto row = static_cast<std::int64_t>(index[0]), column = static_cast<std::int64_t>(index[1]);
    if (header_.symmetry == MatrixSymmetry::skew_symmetric && row == column)
        fail(line_, item_name(row, column) +
                        " is on the diagonal, which a skew-symmetric matrix does not store (it is zero)");
    // Pattern entries take the value 1, as on the fast path.
    entry = {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column),
             pattern ? 1.0f : value_of(words.word[2], row, column)};
}

void MatrixMarketReader::take_array_line(std::string_view line, std::int64_t row, std::int64_t column,
                                         MatrixEntry& entry) {
    const Words words = words_of(line);
    // An array file holds exactly one value per line.
    if (words.count != 1)
        fail(line_, "expected one value a line for " + item_name(row, column) + ", found " + quoted_for_message(line));
    entry = {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), value_of(words.word[0], row, column)};
}

void MatrixMarketReader::fail_count(std::int64_t taken, bool more) const {
    const bool coordinate = header_.format == MatrixFormat::coordinate;
    const std::string shape = std::to_string(header_.rows) + " x " + std::to_string(header_.columns);
    const bool one = header_.entries == 1;
    const std::string count =
        std::to_string(header_.entries) + (coordinate ? (one ? " entry" : " entries") : (one ? " value" : " values"));
    const std::string promised =
        coordinate ? "the " + count + " the size line (line " + std::to_string(header_.size_line) + ") promises"
                   : "the " + count + " of the " + shape + " array";
    // With more set, an extra entry after the promised count is reported; otherwise the file is
    // reported as ending too early.
    if (more) fail(line_, std::string(coordinate ? "an entry" : "a value") + " beyond " + promised);
    // std::max keeps the cited line at 1 or more when the file ends before any line has been
    // counted.
    fail(std::max(line_, 1L), "the file ends after " + std::to_string(taken) + " of " + promised);
}

template <MatrixField field>
void MatrixMarketReader::read_coordinate_entries(const EntryBatch& take) {
    std::array<MatrixEntry, kBatch> entries{};
    std::array<long, kBatch> lines{};
    std::size_t batched = 0;
    std::int64_t taken = 0;
    const std::int64_t wanted = header_.entries;
    const auto rows = static_cast<std::uint64_t>(header_.rows), columns = static_cast<std::uint64_t>(header_.columns);
    const bool skew = header_.symmetry == MatrixSymmetry::skew_symmetric;
    // Passes the batch on and empties it. The final call may pass empty spans.
    auto hand_on = [&] {
        take({entries.data(), batched}, {lines.data(), batched});
        batched = 0;
    };
    while (taken < wanted) {
        // The whole lines in the buffer, entry by entry as long as they have
        // the plain shape.
        const char* const data = buffer_.data();
        // The fast path scans only whole lines, up to the last line end in the buffer. A partial
        // line waits for a refill.
        if (const char* last = record_syntax::last_line_end(data + pos_, end_ - pos_)) {
            const char* p = data + pos_;
            const char* const limit = last + 1;
            while (p < limit && taken < wanted) {
                const char* next = take_plain_entry<field>(p, rows, columns, skew, entries[batched]);
                // The first line not in the plain shape ends the scan and is read below, where it
                // is passed over, taken or reported.
                if (next == nullptr) break;
                // The fast path bypasses next_line, so it counts lines itself.
                lines[batched] = ++line_;
                p = next;
                ++taken;
                if (++batched == kBatch) hand_on();
            }
            // Any entry taken ends a run of quiet lines.
            if (p != data + pos_) quiet_bytes_ = 0;
            pos_ = static_cast<std::size_t>(p - data);
            if (taken == wanted) break;
        }
        // Any other line, or a line that is not whole yet, the long way.
        std::string_view line;
        if (!next_line(line)) {
            // The entries read so far reach the callback before fail_count ends the run.
            hand_on();
            fail_count(taken, false);
        }
        if (passed_over(line)) continue;
        take_entry_line(line, taken, entries[batched]);
        quiet_bytes_ = 0;
        lines[batched] = line_;
        ++taken;
        if (++batched == kBatch) hand_on();
    }
    hand_on();
}

void MatrixMarketReader::read_array_values(const EntryBatch& take) {
    std::array<MatrixEntry, kBatch> entries{};
    std::array<long, kBatch> lines{};
    std::size_t batched = 0;
    // The place of the next value: column by column, from the diagonal (a
    // symmetric array), below it (a skew-symmetric one) or the first row.
    const std::int64_t first_row_offset =
        header_.symmetry == MatrixSymmetry::general ? -1 : header_.symmetry == MatrixSymmetry::symmetric ? 0 : 1;
    std::int64_t row = 0, column = 0;
    auto first_row = [&](std::int64_t c) { return first_row_offset < 0 ? 0 : c + first_row_offset; };
    row = first_row(0);
    while (column < header_.columns && row >= header_.rows) row = first_row(++column);
    for (std::int64_t taken = 0; taken < header_.entries; ++taken) {
        std::string_view line;
        do {
            if (!next_line(line)) {
                // The entries read so far reach the callback before the count error.
                take({entries.data(), batched}, {lines.data(), batched});
                fail_count(taken, false);
            }
        } while (passed_over(line));
        quiet_bytes_ = 0;
        take_array_line(line, row, column, entries[batched]);
        lines[batched] = line_;
        if (++batched == kBatch) {
            take({entries.data(), batched}, {lines.data(), batched});
            batched = 0;
        }
        // Moves down the column, then to the first stored row of the next column that has one.
        if (++row >= header_.rows)
            for (row = first_row(++column); column < header_.columns && row >= header_.rows;) row = first_row(++column);
    }
    // Hands on the last partial batch.
    take({entries.data(), batched}, {lines.data(), batched});
}

void MatrixMarketReader::read_entries(const EntryBatch& take) {
    if (header_.format == MatrixFormat::array) {
        read_array_values(take);
    } else {
        switch (header_.field) {
            case MatrixField::real: read_coordinate_entries<MatrixField::real>(take); break;
            case MatrixField::integer: read_coordinate_entries<MatrixField::integer>(take); break;
            case MatrixField::pattern: read_coordinate_entries<MatrixField::pattern>(take); break;
        }
    }
    // Nothing but blank and comment lines may follow.
    std::string_view line;
    const std::int64_t taken = header_.entries;
    // Any non-comment line after the last entry is reported as one too many.
    while (next_line(line))
        if (!passed_over(line)) fail_count(taken, true);
}

// One bit per place, rounded up to whole 64-bit words: a 10 x 10 matrix needs 100 bits, which is 2
// words or 16 bytes. An array lists each place once, so it needs no marks.
std::uint64_t given_marks_bytes(const MatrixMarketHeader& header) {
    if (header.format == MatrixFormat::array) return 0;
    const std::uint64_t bits = static_cast<std::uint64_t>(header.rows) * static_cast<std::uint64_t>(header.columns);
    return (bits + 63) / 64 * 8;
}

namespace {

// One bit for each place of a matrix, obtained from the run's memory.
class PlaceMarks {
public:
    PlaceMarks(ArrayAllocator& memory, std::uint64_t bytes) : memory_(memory), bytes_(static_cast<std::size_t>(bytes)) {
        // With zero bytes nothing is obtained, and words_ stays null.
        if (bytes_ == 0) return;
        words_ = static_cast<std::uint64_t*>(memory.obtain(bytes_));
        if (words_ == nullptr)
            stop_run_because("Cannot allocate memory.",
                             memory_shortage_reason(memory, bytes, "the marks of the entries given"));
    }
    ~PlaceMarks() { memory_.release(words_, bytes_); }
    PlaceMarks(const PlaceMarks&) = delete;
    PlaceMarks& operator=(const PlaceMarks&) = delete;
    // Marks a place; whether it was marked before.
    bool mark(std::uint64_t place) {
        std::uint64_t& word = words_[place / 64];
        const std::uint64_t bit = std::uint64_t{1} << (place % 64);
        const bool before = (word & bit) != 0;
        word |= bit;
        return before;
    }

private:
    ArrayAllocator& memory_;
    std::size_t bytes_;
    std::uint64_t* words_ = nullptr;
};

// The line of the first entry of the file at `row`, `column` or, with a
// symmetry, at the mirror of that place; 0 when it cannot be found.
long first_line_of(const std::function<std::unique_ptr<ByteSource>()>& reopen, const MatrixMarketReader& later,
                   std::uint32_t row, std::uint32_t column) {
    // A missing reopen function, or one that returns null, means the earlier line cannot be found,
    // so the result is 0.
    std::unique_ptr<ByteSource> again = reopen ? reopen() : nullptr;
    if (!again) return 0;
    long found = 0;
    try {
        // A second reader over the reopened source with the same name, so its line numbers match
        // those of the first reader.
        MatrixMarketReader reader(*again, later.source_name(), "A");
        const bool mirrored = reader.read_header().symmetry != MatrixSymmetry::general;
        reader.read_entries([&](std::span<const MatrixEntry> entries, std::span<const long> lines) {
            for (std::size_t k = 0; k < entries.size() && found == 0; ++k) {
                const MatrixEntry& e = entries[k];
                if ((e.row == row && e.column == column) || (mirrored && e.row == column && e.column == row))
                    found = lines[k];
            }
            // Throwing ends the second read as soon as a match is seen. The catch below ends the
            // search for any RunStop raised inside, and found keeps whatever was set before it.
            if (found != 0) throw RunStop{"", ExitStatus::failed, StopChannel::console};  // the search is over
        });
    } catch (const RunStop&) {
    }
    return found;
}

}  // namespace

void read_matrix_market_values(MatrixMarketReader& reader, float* out, ArrayAllocator& memory,
                               const std::function<std::unique_ptr<ByteSource>()>& reopen) {
    const MatrixMarketHeader& header = reader.header();
    const auto columns = static_cast<std::uint64_t>(header.columns);
    const MatrixSymmetry symmetry = header.symmetry;
    // Only coordinate files get marks, because only they can give a place twice.
    PlaceMarks marks(memory, given_marks_bytes(header));
    const bool marking = header.format == MatrixFormat::coordinate;
    reader.read_entries([&](std::span<const MatrixEntry> entries, std::span<const long> lines) {
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const MatrixEntry& e = entries[k];
            // Row-major: with 4 columns, entry (2,1) lands at place 9.
            const std::uint64_t place = e.row * columns + e.column;
            // The mirror is marked too, so a symmetric file that gives (2,1) and later (1,2) is
            // caught as a duplicate.
            if (marking && marks.mark(place)) {
                // Reads the file again from the start to find the earlier line. This is done only
                // when a duplicate is found.
                const long first = first_line_of(reopen, reader, e.row, e.column);
                const std::string item = reader.item_name(e.row, e.column);
                // When the earlier line cannot be found, the message names only the current line.
                if (first == 0) reader.fail(lines[k], item + " is given twice: here and on an earlier line");
                stop_run(reader.source_name() + ", lines " + std::to_string(first) + " and " +
                         std::to_string(lines[k]) + ": " + item + " is given twice");
            }
            out[place] = e.value;
            if (symmetry != MatrixSymmetry::general && e.row != e.column) {
                const std::uint64_t mirror = e.column * columns + e.row;
                if (marking) marks.mark(mirror);
                // A skew-symmetric mirror takes the negated value.
                out[mirror] = symmetry == MatrixSymmetry::symmetric ? e.value : -e.value;
            }
        }
    });
}

}  // namespace itersolve
