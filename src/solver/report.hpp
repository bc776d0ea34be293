// The report file's laid-out records.
//
//   heading layout    record break; blank; text
//   value layout      100 fixed fields F10.3; resumes at its start, so long
//                     rows continue on records of up to 100 values
//   plain iteration   blank; I3; then a group of 100 F10.3, resumed on
//                     records of up to 100 values, 10 columns each
//   spaced iteration  blank; I3; then a group of 100 (blank; F10.3), resumed
//                     on records of up to 100 (blank, value) pairs
//   count layout      record break; blank; text; I3
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "methods/iterate_observer.hpp"
#include "methods/method.hpp"
#include "recio/record_writer.hpp"
#include "solver/settings.hpp"

namespace itersolve {

void write_heading(RecordWriter& report, std::string_view text);
// One row of values through the value layout (n may be 0: an empty record
// is not written for an empty matrix; callers write rows only for n >= 1).
void write_values(RecordWriter& report, const float* values, std::int64_t n);
// How the rows of A of a large system are echoed: formed by up to
// `max_threads` threads, in batches of about `batch_bytes`, when N is at
// least `min_order`.  The bytes written are the same whatever these say.
struct RowWriting {
    int max_threads = 1;
    std::size_t batch_bytes = std::size_t{1} << 20;
    std::int64_t min_order = 1000;
};
// The n rows of A (n x n, row-major), each through the value layout.
void write_matrix(RecordWriter& report, const float* A, std::int64_t n, const RowWriting& how = {});
// The iteration table's row for iterate k, Xk its values (none when N = 0).
void write_iteration_row(RecordWriter& report, IterationLayout layout, std::int32_t k, std::span<const float> Xk);
void write_count(RecordWriter& report, std::string_view text, std::int32_t count);

// The relaxation factor as the report and the messages show it: the
// shortest decimal that reads back to the same double, with at least 3
// decimals ("1.250", "1.2345", "0.001").
std::string relaxation_factor_text(double omega);

// The report's iteration table, written row by row as the method hands on
// its iterates, so that the report holds every iteration that has ended and
// no iterate is kept: the criterion and "Itn" headings go before the first
// row (or, when no iteration runs, at finish()), then each iteration's row.
// A write that fails (the report file's device is full) ends the run there
// and then (RunStop, out of the method): a report known lost is not worth
// another iteration, and the method's closing record is not written, since
// the method did not run to its end.
class IterationTableWriter final : public IterateObserver {
public:
    IterationTableWriter(RecordWriter& report, IterationLayout layout, StoppingCriterion criterion)
        : report_(report), layout_(layout), criterion_(criterion) {}

    void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override;

    // The headings if no row was written.
    void finish();

private:
    void write_headings_once();

    RecordWriter& report_;
    IterationLayout layout_;
    StoppingCriterion criterion_;
    bool headings_written_ = false;
};

}  // namespace itersolve
