/*
 * Buffers record bytes and hands them to a ByteSink in blocks, noting where each buffered record
 * ends so that, after a failed write, the sink can be told where the last whole record it holds
 * ends. Callers fill the buffer with put and reserve, end records with end_record, and flush;
 * write_through sends fixed-size records straight to the sink after the buffer. write_record joins
 * items with single blanks; write_laid_out walks a Layout's unrolled slots. Once failed_ is set,
 * every later drain refuses.
 */
#include "recio/record_writer.hpp"

#include <algorithm>
#include <cstring>

#include "recio/number_formatting.hpp"

namespace itersolve {
namespace {
// record_ends_ is reserved for one record end per 64 bytes of this.
constexpr std::size_t kBufferSize = 1 << 18;
}

RecordWriter::RecordWriter(ByteSink& sink, std::string name, StopChannel channel, InterruptRequest interrupt)
    : sink_(sink), name_(std::move(name)), channel_(channel), interrupt_(interrupt), buffer_(kBufferSize) {
    record_ends_.reserve(kBufferSize / 64);
}

// Each entry of record_ends_ is used_ just past a record's line end, so handed_ plus the last
// entry is where the last whole record handed over ends; a buffer ending mid-record leaves the
// earlier value.
bool RecordWriter::drain() {
    if (failed_) return false;
    if (used_ == 0) return true;
    if (!sink_.write(buffer_.data(), used_)) {
        failed_ = true;
        keep_whole_records_after_failure(record_ends_, 0);
        return false;
    }
    if (!record_ends_.empty()) whole_handed_ = handed_ + record_ends_.back();
    handed_ += used_;
    used_ = 0;
    record_ends_.clear();
    return true;
}

void RecordWriter::keep_whole_records_after_failure(const std::vector<std::size_t>& ends_in_failed,
                                                    std::size_t record_bytes) {
    const std::uint64_t held = sink_.bytes_held();
    // arrived is the part of the failed write the sink kept. Fixed-size records round it down: 40
    // bytes of 16-byte records keep 32. Otherwise the last end at or below it counts: ends {10,
    // 25, 40} with 30 arrived keep 25; with none, whole_handed_ stands.
    const std::uint64_t arrived = held > handed_ ? held - handed_ : 0;
    std::uint64_t whole = whole_handed_;
    if (record_bytes > 0) {
        whole = handed_ + arrived / record_bytes * record_bytes;
    } else {
        const auto past = std::upper_bound(ends_in_failed.begin(), ends_in_failed.end(), arrived);
        if (past != ends_in_failed.begin()) whole = handed_ + *(past - 1);
    }
    sink_.keep_whole_records(whole);
}

std::string RecordWriter::try_flush() {
    if (drain()) return {};
    return name_ + ": cannot write: " + sink_.error();
}

void RecordWriter::flush() {
    std::string err = try_flush();
    if (!err.empty()) stop_run(std::move(err), ExitStatus::failed, channel_);
}

void RecordWriter::write_through(std::string_view records, std::size_t record_bytes) {
    // The buffered bytes go first so that the records follow them in order.
    flush();
    if (records.empty()) return;
    if (!sink_.write(records.data(), records.size())) {
        failed_ = true;
        keep_whole_records_after_failure({}, record_bytes);
        // failed_ is now set, so this flush fails and reports the sink's error through stop_run.
        flush();
    }
    handed_ += records.size();
    whole_handed_ = handed_;
    interrupt_.stop_if_requested();
}

char* RecordWriter::reserve(std::size_t n) {
    // After the flush used_ is 0, so growing to n is enough for a request larger than the whole
    // buffer.
    if (buffer_.size() - used_ < n) {
        flush();
        if (buffer_.size() < n) buffer_.resize(n);
    }
    char* p = buffer_.data() + used_;
    used_ += n;
    return p;
}

void RecordWriter::put(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(reserve(text.size()), text.data(), text.size());
}

void RecordWriter::put(char c) { *reserve(1) = c; }

void write_record(RecordWriter& w, std::initializer_list<Item> items) {
    bool first = true;
    for (const Item& it : items) {
        if (!first) w.put(' ');
        first = false;
        switch (it.kind) {
            case Item::Kind::text: w.put(it.text_value); break;
            case Item::Kind::integer: w.put(std::to_string(it.integer_value)); break;
            case Item::Kind::real: w.put(format_value(it.real_value)); break;
        }
    }
    w.end_record();
}

Layout::Layout(std::vector<Field> fields, std::vector<Field> group_fields, int group_repeat) {
    auto unroll = [this](const std::vector<Field>& fs) {
        for (const Field& f : fs)
            for (int r = 0; r < f.repeat; ++r) slots_.push_back(f);
    };
    unroll(fields);
    // Example: fields {text, fixed(8,2,3)} with group {integer(5)} repeated twice unroll to six
    // slots and resume at 4.
    resume_at_ = group_fields.empty() ? 0 : slots_.size();
    for (int g = 0; g < group_repeat; ++g) unroll(group_fields);
}

namespace {

const char* kind_name(Item::Kind k) {
    switch (k) {
        case Item::Kind::text: return "text";
        case Item::Kind::integer: return "integer";
        case Item::Kind::real: return "real";
    }
    return "?";
}

bool takes_item(Field::Kind k) {
    return k == Field::Kind::text || k == Field::Kind::integer || k == Field::Kind::fixed;
}

}  // namespace

void write_laid_out(RecordWriter& w, const Layout& layout, std::span<const Item> items) {
    const auto& slots = layout.slots();
    std::size_t next = 0;  // next item
    std::size_t s = 0;     // next slot
    int pending_blanks = 0;
    // Starts true so the first pass may end normally; a pass from resume_at that takes no item
    // would loop forever, so it ends the run instead.
    bool item_since_resume = true;
    for (;;) {
        if (s == slots.size()) {
            if (next == items.size()) break;
            if (!item_since_resume)
                stop_run(w.name() + ": the layout has no field for the remaining items");
            // A continuation line, not end_record, so the resumed slots stay in the same record.
            w.end_line();
            pending_blanks = 0;
            s = layout.resume_at();
            item_since_resume = false;
            continue;
        }
        const Field& f = slots[s];
        if (takes_item(f.kind) && next == items.size()) break;
        ++s;
        switch (f.kind) {
            case Field::Kind::record_break:
                w.end_record();
                pending_blanks = 0;
                continue;
            // Blanks are written only before the next item, so those before a break or the end are
            // dropped.
            case Field::Kind::blank: ++pending_blanks; continue;
            default: break;
        }
        const Item& it = items[next++];
        item_since_resume = true;
        const bool matches = (f.kind == Field::Kind::text && it.kind == Item::Kind::text) ||
                             (f.kind == Field::Kind::integer && it.kind == Item::Kind::integer) ||
                             (f.kind == Field::Kind::fixed && it.kind == Item::Kind::real);
        // next was already advanced, so the reported item number counts from 1.
        if (!matches)
            stop_run(w.name() + ": item " + std::to_string(next) + " is " + kind_name(it.kind) +
                     " and does not match its field of the layout");
        if (pending_blanks > 0) {
            std::memset(w.reserve(static_cast<std::size_t>(pending_blanks)), ' ',
                        static_cast<std::size_t>(pending_blanks));
            pending_blanks = 0;
        }
        switch (f.kind) {
            case Field::Kind::text: w.put(it.text_value); break;
            case Field::Kind::integer:
                // Integer and fixed fields fill exactly width bytes of reserved room.
                format_integer(w.reserve(static_cast<std::size_t>(f.width)), f.width, it.integer_value);
                break;
            case Field::Kind::fixed:
                format_fixed(w.reserve(static_cast<std::size_t>(f.width)), f.width, f.decimals, it.real_value);
                break;
            default: break;
        }
    }
    w.end_record();
}

void write_laid_out(RecordWriter& w, const Layout& layout, std::initializer_list<Item> items) {
    write_laid_out(w, layout, std::span<const Item>(items.begin(), items.size()));
}

}  // namespace itersolve
