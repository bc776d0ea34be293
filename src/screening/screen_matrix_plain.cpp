#include "screening/screen_matrix_plain.hpp"

#include <algorithm>
#include <cmath>

#include "run/run_stop.hpp"

namespace itersolve {

void screen_matrix_plain(RecordWriter& console, ArrayAllocator& memory, const float* A, std::int64_t n, ScreeningKind kind) {
    RealArray scaled, row_difference;
    if (kind == ScreeningKind::full) {
        scaled = allocate_or_stop(memory, n, n);
        row_difference = allocate_or_stop(memory, n);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const float d = A[i * n + i];
        if (!(d < 0.0f || d > 0.0f)) stop_run("Please ensure non-zero diagonals.");
    }
    if (kind == ScreeningKind::full) {
        for (std::int64_t i = 0; i < n; ++i) {
            float largest = 0.0f, scale = 0.0f;
            for (std::int64_t j = 0; j < n; ++j) {
                if (std::fabs(A[i * n + j]) > largest) {
                    largest = std::fabs(A[i * n + j]);
                    scale = A[i * n + j];
                }
            }
            for (std::int64_t j = 0; j < n; ++j) scaled[i * n + j] = A[i * n + j] / scale;
        }
        const float threshold = 1.0e-6f;
        for (std::int64_t i = 0; i + 1 < n; ++i) {
            for (std::int64_t j = i + 1; j < n; ++j) {
                std::int64_t agreeing = 0;
                for (std::int64_t l = 0; l < n; ++l) {
                    row_difference[l] = scaled[i * n + l] - scaled[j * n + l];
                    if (!(std::fabs(row_difference[l]) >= threshold)) ++agreeing;
                }
                if (agreeing == n) stop_run("No unique solution.");
            }
        }
    }
    for (std::int64_t i = 0; i < n; ++i) {
        float off_diagonal = 0.0f;
        for (std::int64_t j = 0; j < n; ++j)
            if (j != i) off_diagonal = off_diagonal + std::fabs(A[i * n + j]);
        if (!(std::fabs(A[i * n + i]) >= off_diagonal)) {
            write_record(console, {"Matrix A is not diagonally dominant."});
            write_record(console, {"Thus solution obtained may be erroneous."});
            return;
        }
    }
}

}  // namespace itersolve
