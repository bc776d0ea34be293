#include "solver/report.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "methods/sweep_workers.hpp"

#include "recio/number_text.hpp"

namespace itersolve {
namespace {

const Layout& heading_layout() {
    static const Layout l({Field::record_break(), Field::blank(), Field::text()});
    return l;
}
const Layout& value_layout() {
    static const Layout l({Field::fixed(10, 3, 100)});
    return l;
}
const Layout& count_layout() {
    static const Layout l({Field::record_break(), Field::blank(), Field::text(), Field::integer(3)});
    return l;
}

}  // namespace

void write_heading(RecordWriter& report, std::string_view text) { write_laid_out(report, heading_layout(), {text}); }

// The tables are the bulk of a report.  Their records are formed here field
// by field straight into the writer's buffer, byte for byte what the value
// and iteration layouts produce through write_laid_out: the value layout
// (100 fixed fields of width 10 with 3 decimals, resumed at its start), the
// plain iteration layout (blank, I3, then groups of one such field) and the
// spaced one (blank, I3, then groups of a blank and one such field), each
// group of 100 resumed on a new record.

namespace {

constexpr int kValuesPerRecord = 100;  // values in one record of a table

// The bytes of values [0, n), n >= 1, as fixed fields of width 10 with 3
// decimals, each preceded by `leading_blanks` blanks, with a line end after
// every 100 values but the last.
std::size_t value_fields_size(std::int64_t n, int leading_blanks) {
    const auto count = static_cast<std::size_t>(n);
    return count * static_cast<std::size_t>(10 + leading_blanks) + (count - 1) / kValuesPerRecord;
}

// Forms those fields at out.
void form_value_fields(char* out, const float* values, std::int64_t n, int leading_blanks) {
    const std::size_t field = static_cast<std::size_t>(10 + leading_blanks);
    for (std::int64_t start = 0; start < n; start += kValuesPerRecord) {
        if (start > 0) *out++ = '\n';
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kValuesPerRecord, n - start));
        format_fixed_10_3_fields(out, values + start, count, leading_blanks);
        out += field * count;
    }
}

void put_value_fields(RecordWriter& report, const float* values, std::int64_t n, int leading_blanks) {
    if (n < 1) return;
    form_value_fields(report.reserve(value_fields_size(n, leading_blanks)), values, n, leading_blanks);
}

}  // namespace

void write_values(RecordWriter& report, const float* values, std::int64_t n) {
    if (n < 1) {
        std::vector<Item> items(values, values + n);
        write_laid_out(report, value_layout(), items);
        return;
    }
    put_value_fields(report, values, n, 0);
    report.end_record();
}

void write_matrix(RecordWriter& report, const float* A, std::int64_t n, const RowWriting& how) {
    if (how.max_threads <= 1 || n < how.min_order) {
        for (std::int64_t i = 0; i < n; ++i) write_values(report, A + i * n, n);
        return;
    }
    // Every row takes the same number of bytes, so the threads form the rows
    // of a batch at their places in one of two buffers, while the calling
    // thread first hands the previous batch to the report file and then
    // joins them: writing overlaps forming, and the batches go out in order.
    // The end of each batch written is a safe point.
    const std::size_t row_bytes = value_fields_size(n, 0) + 1;
    const auto batch_rows = static_cast<std::int64_t>(std::max<std::size_t>(1, how.batch_bytes / row_bytes));
    std::vector<char> batches[2];
    std::string_view formed;  // the last batch formed, not yet written
    const std::thread::id caller = std::this_thread::get_id();
    SweepWorkers workers(how.max_threads);
    for (std::int64_t first = 0; first < n; first += batch_rows) {
        const std::int64_t rows = std::min(batch_rows, n - first);
        std::vector<char>& batch = batches[first / batch_rows % 2];
        batch.resize(static_cast<std::size_t>(rows) * row_bytes);
        std::atomic<std::int64_t> next_row{0};
        std::exception_ptr write_failure;
        workers.run([&] {
            if (std::this_thread::get_id() == caller) {
                try {
                    report.write_through(formed, row_bytes);
                } catch (...) {
                    write_failure = std::current_exception();
                }
            }
            for (std::int64_t k; (k = next_row.fetch_add(1, std::memory_order_relaxed)) < rows;) {
                char* row = batch.data() + static_cast<std::size_t>(k) * row_bytes;
                form_value_fields(row, A + (first + k) * n, n, 0);
                row[row_bytes - 1] = '\n';
            }
        });
        if (write_failure) std::rethrow_exception(write_failure);
        formed = std::string_view(batch.data(), batch.size());
    }
    report.write_through(formed, row_bytes);
}

void write_iteration_row(RecordWriter& report, IterationLayout layout, std::int32_t k, std::span<const float> Xk) {
    // " " and the iteration number, then the values: in the plain layout
    // 10 columns each, in the spaced one a blank and 10 columns each; rows
    // longer than 100 values continue on records of their own.
    char* head = report.reserve(4);
    head[0] = ' ';
    format_integer(head + 1, 3, k);
    put_value_fields(report, Xk.data(), static_cast<std::int64_t>(Xk.size()),
                     layout == IterationLayout::spaced ? 1 : 0);
    report.end_record();
}

void write_count(RecordWriter& report, std::string_view text, std::int32_t count) {
    write_laid_out(report, count_layout(), {text, count});
}

void IterationTableWriter::iteration_ended(std::int32_t k, std::span<const float> Xk, double) {
    write_headings_once();
    write_iteration_row(report_, layout_, k, Xk);
}

void IterationTableWriter::finish() { write_headings_once(); }

void IterationTableWriter::write_headings_once() {
    if (headings_written_) return;
    headings_written_ = true;
    write_heading(report_, criterion_ == StoppingCriterion::infinity_norm ? "Using the Infinity-Norm criteria,"
                                                                          : "Using the Euclidean-Norm criteria,");
    write_heading(report_, "Itn");
}

std::string relaxation_factor_text(double omega) {
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, omega, std::chars_format::fixed);
    std::string shown(text, written.ptr);
    const std::size_t point = shown.find('.');
    const std::size_t decimals = point == std::string::npos ? 0 : shown.size() - point - 1;
    if (point == std::string::npos) shown += '.';
    if (decimals < 3) shown.append(3 - decimals, '0');
    return shown;
}

}  // namespace itersolve
