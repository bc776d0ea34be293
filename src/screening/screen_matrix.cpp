/*
 * Runs the screening steps on A in order. A diagonal element that is zero or not a number stops
 * the run first. The full form then stops at the first pair of agreeing scaled rows. Both forms
 * end with a dominance check that warns once and returns the first failing row. Each stop builds a
 * reason that names the first offender, counts the later ones and hands it to stop_run_because.
 */
#include "screening/screen_matrix.hpp"

#include <algorithm>
#include <cmath>

#include "recio/number_formatting.hpp"
#include "run/run_stop.hpp"
#include "screening/proportional_rows.hpp"

namespace itersolve {
namespace {

// A NaN compares false both ways, so it counts as zero here, as does a negative zero.
bool is_zero_or_nan(float d) { return !(d < 0.0f || d > 0.0f); }

// Step 1: every diagonal element must compare unequal to zero (NaN fails).
void require_nonzero_diagonal(const float* A, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        if (is_zero_or_nan(A[i * n + i])) stop_at_zero_diagonal(A, n, i);
}

// Step 4.  Eight rows are summed side by side, each in its own column
// order, so the additions of one row do not wait on each other's; the rows
// are then judged in order and the first that fails warns.  Past it the rows
// are only counted: the warning path costs what a dominant matrix costs.
DominanceFinding warn_unless_dominant(RecordWriter& console, const float* A, std::int64_t n) {
    constexpr int kRows = 8;
    DominanceFinding finding;
    for (std::int64_t i0 = 0; i0 < n; i0 += kRows) {
        // m is the number of real rows in this block; it is below kRows only in the last block
        // when n is not a multiple of 8.
        const int m = static_cast<int>(std::min<std::int64_t>(kRows, n - i0));
        float sum[kRows] = {};
        const float* row[kRows];
        // Lanes past m read row i0 so every lane stays in bounds; their sums are formed but never
        // judged. Example: n = 10, block i0 = 8, m = 2, lanes 2 to 7 all read row 8.
        for (int r = 0; r < kRows; ++r) row[r] = A + (i0 + (r < m ? r : 0)) * n;
        auto add_columns = [&](std::int64_t c0, std::int64_t c1) {
            for (std::int64_t j = c0; j < c1; ++j)
                for (int r = 0; r < kRows; ++r) sum[r] = sum[r] + std::fabs(row[r][j]);
        };
        const std::int64_t diag_end = std::min(n, i0 + kRows);
        add_columns(0, i0);
        // Only these columns can hold a lane's diagonal, so only here is the per-lane check
        // needed; the other columns are added without it.
        for (std::int64_t j = i0; j < diag_end; ++j)
            for (int r = 0; r < kRows; ++r)
                if (j != i0 + r) sum[r] = sum[r] + std::fabs(row[r][j]);
        add_columns(diag_end, n);
        for (int r = 0; r < m; ++r) {
            const float diagonal = std::fabs(row[r][i0 + r]);
            // A NaN in the diagonal or the sum makes this comparison false, so the row fails, and
            // text() then says "is not at least".
            if (diagonal >= sum[r]) continue;
            // row is 1-based, so 0 means no failure yet; later failures only raise more_rows and
            // the warning is written once.
            if (finding.row != 0) {
                ++finding.more_rows;
            } else {
                finding = {i0 + r + 1, diagonal, sum[r], 0};
                write_dominance_warning(console);
            }
        }
    }
    return finding;
}

}  // namespace

std::uint64_t screening_scratch_bytes(std::int64_t n, ScreeningKind kind) {
    // The reduced form skips steps 2 and 3, which are the only ones that need scratch.
    if (kind == ScreeningKind::reduced) return 0;
    return saturating_sum(array_bytes(n, n), array_bytes(n));  // a scaled copy of A and one row
}

DominanceFinding screen_matrix(RecordWriter& console, const float* A, std::int64_t n, ScreeningKind kind,
                               InterruptRequest interrupt) {
    require_nonzero_diagonal(A, n);
    if (kind == ScreeningKind::full && n >= 2) {
        if (const AgreeingRows rows = first_agreeing_scaled_rows(A, static_cast<std::size_t>(n), interrupt); rows.found)
            stop_at_proportional_rows(static_cast<std::int64_t>(rows.i), static_cast<std::int64_t>(rows.j),
                                      static_cast<std::int64_t>(rows.more_rows));
    }
    return warn_unless_dominant(console, A, n);
}

std::string DominanceFinding::text() const {
    const std::string index = std::to_string(row);
    std::string line = "row " + index + ": |A(" + index + "," + index + ")| = " + format_value(diagonal) +
                       (std::isnan(off_diagonal) ? " is not at least" : " is less than") +
                       " the sum of the other magnitudes, " + format_value(off_diagonal);
    if (more_rows > 0) line += ", and " + std::to_string(more_rows) + " more row" + (more_rows == 1 ? "" : "s") + " like it";
    return line;
}

void stop_at_zero_diagonal(const float* A, std::int64_t n, std::int64_t first) {
    std::int64_t more = 0;
    // The check before this call stopped at the first fault, so the later zero or NaN diagonals
    // are counted here, only for the message.
    for (std::int64_t i = first + 1; i < n; ++i) more += is_zero_or_nan(A[i * n + i]) ? 1 : 0;
    const std::string index = std::to_string(first + 1);
    const float d = A[first * n + first];
    std::string reason = "A(" + index + "," + index + ") is " + (std::isnan(d) ? "not a number" : "zero");
    if (more > 0)
        reason += ", and " + std::to_string(more) + " more diagonal element" + (more == 1 ? " is" : "s are") +
                  " zero or not a number";
    stop_run_because("Please ensure non-zero diagonals.", reason);
}

void stop_at_proportional_rows(std::int64_t i, std::int64_t j, std::int64_t more_rows) {
    std::string reason = "rows " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " are proportional";
    if (more_rows > 0)
        reason += ", and " + std::to_string(more_rows) + " more row" + (more_rows == 1 ? " is" : "s are") +
                  " proportional to another";
    reason += ": A is singular";
    stop_run_because("No unique solution.", reason);
}

void write_dominance_warning(RecordWriter& console) {
    write_record(console, {"Matrix A is not diagonally dominant."});
    write_record(console, {"Thus solution obtained may be erroneous."});
}

}  // namespace itersolve
