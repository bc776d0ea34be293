#include "solver/data_file.hpp"

namespace itersolve {
namespace {

// "<file>, line <line>: 2 values after A(1,2) were not read; does N match
// the data?"; with `or_more`, the count is where the looking stopped.
std::string unread_warning_text(const RecordReader& data, long line, long count, bool or_more, const char* thing,
                                const std::string& after) {
    const bool one = count == 1 && !or_more;
    return data.source_name() + ", line " + std::to_string(line) + ": " + std::to_string(count) +
           (or_more ? " or more " : " ") + thing + (one ? "" : "s") + " after " + after + (one ? " was" : " were") +
           " not read; does N match the data?";
}

}  // namespace

std::int64_t read_order(RecordReader& data) {
    const std::int32_t N = data.next_integer({"N"});
    if (N < 0) data.refuse_last_value({"N"}, "an integer of at least 0", "");
    data.end_record();
    return N;
}

std::optional<std::string> read_system(RecordReader& data, std::int64_t n, float* A, float* B,
                                       const std::function<void(std::int64_t rows_read)>& row_read) {
    std::optional<std::string> unread_warning;
    for (std::int64_t i = 0; i < n; ++i) {
        data.next_reals(A + i * n, n, {"A", i + 1, 1});
        data.end_record();
        const RecordReader::UnreadValues unread = data.unread_by_last_end_record();
        if (unread.count > 0 && !unread_warning)
            unread_warning = unread_warning_text(data, unread.line, unread.count, false, "value",
                                                 ItemName{"A", i + 1, n}.text());
        if (row_read) row_read(i + 1);
    }
    for (std::int64_t i = 0; i < n; ++i) B[i] = read_real_record(data, {"B", i + 1});
    if (!unread_warning) {
        const RecordReader::ValuesAhead ahead = data.look_ahead_for_values(kLookAheadBytes);
        if (ahead.lines > 0)
            unread_warning = unread_warning_text(data, ahead.first_line, ahead.lines, !ahead.complete, "line",
                                                 n > 0 ? "the last value of B" : "N");
    }
    return unread_warning;
}

}  // namespace itersolve
