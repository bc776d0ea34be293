// Reading records of values from a byte source.
//
// A record is a line; its values are separated by runs of blanks, tabs and
// commas (a carriage return before the line end counts as a blank, so CR-LF
// files read like LF files).  One record read starts at the beginning of a
// record, takes its items in order, continuing on the following records when
// one runs out (empty records are passed over), and discards the rest of the
// record holding its last value.
//
// Every failure ends the run with one line naming the source, the line and
// the item awaited, for example
//   Input.dat, line 4: expected a real for A(3,2), found "1.2.3"
//
// Every read is bounded, whatever the bytes are: a value may hold at most
// kMaxValueLength bytes, a line at most `longest_line` bytes (the rest of a
// record that is discarded included), and the blanks and line ends passed
// over between one value and the next at most `longest_line` bytes too.  The
// run ends at the first byte past a bound, so an endless line or an endless
// run of empty lines (a source that never ends) cannot keep a read going.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/streams.hpp"

namespace itersolve {

// The name of an awaited item, for diagnostics: "TOL", "B(2)", "A(3,2)".
// Indices of 0 are left out.
struct ItemName {
    const char* name;
    std::int64_t i = 0;
    std::int64_t j = 0;
    std::string text() const;
};

class RecordReader {
public:
    // source_name names the source in diagnostics ("Input.dat", "console
    // input"); end_name says what its end is ("end of file", "end of input").
    // before_wait runs before every read of the source, which may block (the
    // console flushes its prompts there; a run asked to stop stops there).
    // longest_line bounds the lines of the source (see above).
    RecordReader(ByteSource& source, std::string source_name, std::string end_name,
                 std::function<void()> before_wait = {}, std::size_t longest_line = kLongestFileLine);

    // The items of one free-form read.  Each next_* takes the next value;
    // end_record() then discards the rest of the current record.
    float next_real(const ItemName& item);
    // `count` reals into out[0..count), named in diagnostics as `first` with
    // its second index counting on (A(i,j), A(i,j+1), ...).
    void next_reals(float* out, std::int64_t count, const ItemName& first);
    std::int32_t next_integer(const ItemName& item);
    char next_character(const ItemName& item);  // the first character of the value
    void end_record();

    // Longest number accepted; a longer one ends the run at its 4097th byte.
    // A one-character item takes the first character of a value of any
    // length within its line.
    static constexpr std::size_t kMaxValueLength = 4096;
    // The bounds on lines.  A data file's row of 100,000 values of 16
    // characters is a line of 1.6 MB; 64 MiB is forty times that, and more
    // than any row of a matrix that fits in memory needs, yet is read through
    // in a fraction of a second.  An answer typed on the console is a few
    // characters; 64 KiB is far beyond any, and is passed in a millisecond.
    static constexpr std::size_t kLongestFileLine = std::size_t{64} << 20;
    static constexpr std::size_t kLongestAnswerLine = std::size_t{64} << 10;
    // The bytes one read of the source asks for.
    static constexpr std::size_t kReadBytes = std::size_t{1} << 16;

    // For readers that share the lines of the source among threads.  From
    // the start of a record, the buffered bytes from the current position
    // on: `bytes` of them (at most half the longest line, so that every line
    // they end and every gap between values in them is within the bounds)
    // unless the source ends first, followed in memory by at least 24
    // addressable bytes.  `source_ended` tells whether the source has no
    // more bytes after them.  The source is read as record reads would read
    // it, piece by piece of the same sizes; a read that fails cuts the bytes
    // short, and ends the run only when a record read needs what it would
    // have given, at the line that read has reached.  From a source that may
    // make the reader wait (a pipe, a terminal) nothing is read ahead and
    // the result is empty: its writer may be waiting for the run.
    std::string_view lines_ahead(std::size_t bytes, bool& source_ended);
    // Passes over the first `bytes` bytes of lines_ahead(), which end
    // `lines` whole lines, the last value taken from them being `last_item`.
    // The next read starts on the record after them.
    void pass_lines(std::size_t bytes, long lines, const ItemName& last_item);

    // The source's name in diagnostics.
    const std::string& source_name() const { return source_name_; }
    // The line of the value last taken (until end_record()).
    long last_value_line() const { return last_value_line_; }
    // Whether the run was stopped because the source ended while a value
    // was awaited ("found end of file").
    bool ran_out() const { return ran_out_; }
    // The item the last read awaited or took.
    const ItemName& last_item() const { return reading_.item; }

    // Ends the run as for an unreadable value: the value last taken, which
    // read well but makes no sense for `item`, with `remark` saying why
    // (for example " (not a number)").  Only before the next read.
    [[noreturn]] void refuse_last_value(const ItemName& item, const char* kind, const char* remark) const;

    // Whether runs of values of the short plain form may be taken several at
    // a time with the wider instructions of a processor that has them (the
    // default).  A run told to keep to the portable instruction-set path
    // turns it off; the values are the same either way.
    void use_wide_instructions(bool allowed) { wide_instructions_ = allowed; }
    bool uses_wide_instructions() const { return wide_instructions_; }

    // ---- values a read left behind

    // The values the latest end_record() discarded: how many, the line
    // holding them, and their text from the first to the last (at most
    // kUnreadShown bytes of it).  count is 0 when there were none.
    struct UnreadValues {
        long count = 0;
        long line = 0;
        std::string text;
    };
    UnreadValues unread_by_last_end_record() const;
    static constexpr std::size_t kUnreadShown = 64;

    // The lines holding values from the current position on, which the
    // reader then has passed: how many, the first of them, and whether the
    // count is complete.  It looks at no more than byte_limit bytes, and at
    // the bytes already buffered only when the source may make it wait.
    struct ValuesAhead {
        long lines = 0;
        long first_line = 0;
        bool complete = true;  // the end of the source was reached
    };
    ValuesAhead look_ahead_for_values(std::size_t byte_limit);

private:
    void note_unread(const char* text, std::size_t size);
    // What the reader is doing when a bound is met: awaiting an item (of
    // `kind`) or discarding the rest of the record after it.
    struct Reading {
        ItemName item{""};
        const char* kind = nullptr;  // null: after the item
    };

    bool refill();
    // Hands out the buffered bytes from `start` up to the end of the data or
    // to the byte past the current line's bound, whichever comes first.
    void open_window(std::size_t start);
    // Reads the source into buffer_[at, at + capacity); ends the run on a
    // read error, also on one that a read ahead met (see lines_ahead).
    long read_source(std::size_t at, std::size_t capacity);
    // Ends the run when the bytes passed over since the last value exceed
    // the bound.
    void check_gap(const ItemName& item, const char* kind) const;
    // Passes over separators and line ends in the buffer; true when a value
    // starts at pos_, false when the buffer ran out first.
    bool skip_separators();
    // Takes up to `count` reals of the short plain form lying wholly in the
    // buffer; returns how many.  The next value, when not taken, is left to
    // the general path.
    std::int64_t take_short_reals(float* out, std::int64_t count);
    // bounded: a value longer than kMaxValueLength is reported as malformed.
    std::string_view next_value(const ItemName& item, const char* kind, bool bounded = true);
    [[noreturn]] void fail(const ItemName& item, const char* kind, std::string_view found_value,
                           const char* remark) const;
    [[noreturn]] void fail_line_too_long() const;

    ByteSource& source_;
    std::string source_name_;
    std::string end_name_;
    std::function<void()> before_wait_;
    std::size_t longest_line_;
    bool wide_instructions_ = true;
    // The data of the last reads in [0, data_end_), then padding.  The
    // reader works on the window [window_start_, end_) of it, which ends at
    // the end of the data or at the byte that would make the current line
    // too long; the byte at end_ is replaced by a mark that is neither part
    // of a value nor a separator (the byte it replaced is kept in cut_byte_).
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t window_start_ = 0;
    std::size_t data_end_ = 0;
    char cut_byte_ = 0;
    bool at_eof_ = false;
    bool at_record_start_ = true;
    long line_ = 1;        // line of the current position
    long value_line_ = 1;  // line of the value last taken
    std::string spill_;    // a value that straddles two buffer fills
    std::string_view last_value_;  // the value last taken, until the next read
    bool read_failed_ = false;     // a read ahead failed; the next read fails with it
    bool ran_out_ = false;         // the source ended while a value was awaited
    UnreadValues unread_;
    bool unread_in_value_ = false;  // end_record() is inside a discarded value
    // Offsets from the start of the source: of buffer_[0], of the start of
    // the current line as of the last window, and of the end of the last
    // value taken (with the line it is on).
    std::uint64_t buffer_offset_ = 0;
    std::uint64_t line_start_ = 0;
    std::uint64_t last_value_end_ = 0;
    long last_value_line_ = 1;
    Reading reading_;
};

// Takes the `count` reals of one line, [text, line_end) with a line end at
// line_end, exactly as a record read starting on that line would take them,
// into out[0..count).  False unless the line holds exactly `count` values,
// each one such a read takes: a line with fewer values (the read goes on in
// the next record), with more (the read leaves values behind, which its
// caller tells), or with a value the read refuses is left to a RecordReader,
// which reads it its own way.  Needs 24 addressable bytes after line_end.
// Touches nothing but out, so several threads may take the lines of one
// text at once.  wide_instructions: as RecordReader::use_wide_instructions.
bool take_reals_of_line(const char* text, const char* line_end, float* out, std::int64_t count,
                        bool wide_instructions = true);

// Reading one value as a whole record: one record's worth of items.
float read_real_record(RecordReader& r, const ItemName& item);
std::int32_t read_integer_record(RecordReader& r, const ItemName& item);
char read_character_record(RecordReader& r, const ItemName& item);

}  // namespace itersolve
