#include "screening/screen_matrix.hpp"

#include <algorithm>
#include <cmath>

#include "run/run_stop.hpp"
#include "screening/proportional_rows.hpp"

namespace itersolve {
namespace {

// Step 1: every diagonal element must compare unequal to zero (NaN fails).
void require_nonzero_diagonal(const float* A, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        const float d = A[i * n + i];
        if (!(d < 0.0f || d > 0.0f)) stop_run("Please ensure non-zero diagonals.");
    }
}

// Step 4.  Eight rows are summed side by side, each in its own column
// order, so the additions of one row do not wait on each other's; the rows
// are then judged in order and the first that fails warns.
void warn_unless_dominant(RecordWriter& console, const float* A, std::int64_t n) {
    constexpr int kRows = 8;
    for (std::int64_t i0 = 0; i0 < n; i0 += kRows) {
        const int m = static_cast<int>(std::min<std::int64_t>(kRows, n - i0));
        float sum[kRows] = {};
        const float* row[kRows];
        for (int r = 0; r < kRows; ++r) row[r] = A + (i0 + (r < m ? r : 0)) * n;
        auto add_columns = [&](std::int64_t c0, std::int64_t c1) {
            for (std::int64_t j = c0; j < c1; ++j)
                for (int r = 0; r < kRows; ++r) sum[r] = sum[r] + std::fabs(row[r][j]);
        };
        const std::int64_t diag_end = std::min(n, i0 + kRows);
        add_columns(0, i0);
        for (std::int64_t j = i0; j < diag_end; ++j)
            for (int r = 0; r < kRows; ++r)
                if (j != i0 + r) sum[r] = sum[r] + std::fabs(row[r][j]);
        add_columns(diag_end, n);
        for (int r = 0; r < m; ++r) {
            if (!(std::fabs(row[r][i0 + r]) >= sum[r])) {
                write_record(console, {"Matrix A is not diagonally dominant."});
                write_record(console, {"Thus solution obtained may be erroneous."});
                return;
            }
        }
    }
}

}  // namespace

std::uint64_t screening_scratch_bytes(std::int64_t n, ScreeningKind kind) {
    if (kind == ScreeningKind::reduced) return 0;
    return saturating_sum(array_bytes(n, n), array_bytes(n));  // a scaled copy of A and one row
}

void screen_matrix(RecordWriter& console, const float* A, std::int64_t n, ScreeningKind kind,
                   InterruptRequest interrupt) {
    require_nonzero_diagonal(A, n);
    if (kind == ScreeningKind::full && n >= 2 && has_agreeing_scaled_rows(A, static_cast<std::size_t>(n), interrupt))
        stop_run("No unique solution.");
    warn_unless_dominant(console, A, n);
}

}  // namespace itersolve
