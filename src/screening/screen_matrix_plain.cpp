/*
 * Screens a dense row-major n x n matrix before it is solved. It stops the run at the first zero
 * diagonal entry. In full screening it also stops when two rows are proportional. It then reports
 * the first row that is not diagonally dominant. The steps run in that order, so the row scaling
 * can rely on every row holding a nonzero entry.
 */
#include "screening/screen_matrix_plain.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "run/run_stop.hpp"

namespace itersolve {

DominanceFinding screen_matrix_plain(RecordWriter& console, ArrayAllocator& memory, const float* A, std::int64_t n,
                                     ScreeningKind kind) {
    RealArray scaled, row_difference;
    if (kind == ScreeningKind::full) {
        scaled = allocate_or_stop(memory, n, n);
        row_difference = allocate_or_stop(memory, n);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const float d = A[i * n + i];
        // The test is written as a negated comparison so that a NaN diagonal stops the run just as
        // a zero does.
        if (!(d < 0.0f || d > 0.0f)) stop_at_zero_diagonal(A, n, i);
    }
    if (kind == ScreeningKind::full) {
        for (std::int64_t i = 0; i < n; ++i) {
            float largest = 0.0f, scale = 0.0f;
            for (std::int64_t j = 0; j < n; ++j) {
                if (std::fabs(A[i * n + j]) > largest) {
                    largest = std::fabs(A[i * n + j]);
                    // The scale keeps the sign of the largest-magnitude entry, so rows (2, 4) and
                    // (-1, -2) both become (0.5, 1). It is never zero, because the diagonal check
                    // has already passed.
                    scale = A[i * n + j];
                }
            }
            for (std::int64_t j = 0; j < n; ++j) scaled[i * n + j] = A[i * n + j] / scale;
        }
        const float threshold = 1.0e-6f;
        std::int64_t first_i = -1, first_j = -1;
        std::vector<char> in_a_pair(static_cast<std::size_t>(n), 0);
        for (std::int64_t i = 0; i + 1 < n; ++i) {
            for (std::int64_t j = i + 1; j < n; ++j) {
                std::int64_t agreeing = 0;
                for (std::int64_t l = 0; l < n; ++l) {
                    row_difference[l] = scaled[i * n + l] - scaled[j * n + l];
                    if (!(std::fabs(row_difference[l]) >= threshold)) ++agreeing;
                }
                // Only a pair whose scaled rows agree within the threshold in all n columns counts
                // as proportional.
                if (agreeing != n) continue;
                if (first_i < 0) first_i = i, first_j = j;
                in_a_pair[static_cast<std::size_t>(i)] = in_a_pair[static_cast<std::size_t>(j)] = 1;
            }
        }
        // Reports the first pair found and how many other rows belong to some pair: rows 0, 1 and
        // 2 all proportional give 3 - 2 = 1.
        if (first_i >= 0)
            stop_at_proportional_rows(first_i, first_j, std::count(in_a_pair.begin(), in_a_pair.end(), 1) - 2);
    }
    DominanceFinding finding;
    for (std::int64_t i = 0; i < n; ++i) {
        float off_diagonal = 0.0f;
        for (std::int64_t j = 0; j < n; ++j)
            if (j != i) off_diagonal = off_diagonal + std::fabs(A[i * n + j]);
        if (std::fabs(A[i * n + i]) >= off_diagonal) continue;
        // The row is stored 1-based, so 0 means no row has failed yet. The warning is written
        // once, and later failing rows only raise more_rows.
        if (finding.row != 0) {
            ++finding.more_rows;
        } else {
            finding = {i + 1, std::fabs(A[i * n + i]), off_diagonal, 0};
            write_dominance_warning(console);
        }
    }
    return finding;
}

}  // namespace itersolve
