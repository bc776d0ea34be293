/*
 * Four stand-alone stages, each meant to give the optimised stages' bits, bytes or findings by
 * simpler means. The Jacobi loop keeps eight rows' correction chains interleaved. With several
 * threads it cuts the rows into contiguous bands, and a barrier whose completion step measures the
 * change and swaps the two iterates separates the sweeps. The screening returns the text of its
 * first finding. The reader parses straight from the text. The two writers build fixed-width
 * fields into one string and hand it to a flush callback once it reaches 64 KiB.
 */
#include "baselines.hpp"

#include <benchmark/benchmark.h>

#include <barrier>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "methods/method.hpp"

namespace itersolve::bench {
namespace {

// Rows i0 .. i0+R-1 of one Jacobi sweep, their chains side by side: each
// row's corrections in the plain order (column 0 up, the diagonal skipped),
// so each row's value is the transcription's bit for bit.
template <int R>
void jacobi_rows(const float* A, const float* B, const float* XOLD, float* X, std::int64_t n, std::int64_t i0) {
    // x holds each row's running value and d its diagonal element; row keeps each row's start, so
    // the index arithmetic is done once per row.
    float x[R], d[R];
    const float* row[R];
    for (int r = 0; r < R; ++r) {
        row[r] = A + (i0 + r) * n;
        d[r] = row[r][i0 + r];
        x[r] = B[i0 + r] / d[r];
    }
    // Three column ranges, so that only the middle one, which holds all R diagonals, needs the
    // skip test. Every row still takes its columns in ascending order, so its sequence of
    // roundings is the one it would have alone.
    for (std::int64_t j = 0; j < i0; ++j)
        for (int r = 0; r < R; ++r) x[r] = corrected(x[r], XOLD[j], row[r][j], d[r]);
    for (std::int64_t j = i0; j < i0 + R; ++j)
        for (int r = 0; r < R; ++r)
            if (j != i0 + r) x[r] = corrected(x[r], XOLD[j], row[r][j], d[r]);
    for (std::int64_t j = i0 + R; j < n; ++j)
        for (int r = 0; r < R; ++r) x[r] = corrected(x[r], XOLD[j], row[r][j], d[r]);
    for (int r = 0; r < R; ++r) X[i0 + r] = x[r];
}

// Rows [first, end): blocks of eight, then the rest one at a time; for first = 0 and end = 21,
// blocks start at 0 and 8, and rows 16 to 20 go singly.
void jacobi_band(const float* A, const float* B, const float* XOLD, float* X, std::int64_t n, std::int64_t first,
                 std::int64_t end) {
    std::int64_t i = first;
    for (; i + 8 <= end; i += 8) jacobi_rows<8>(A, B, XOLD, X, n, i);
    for (; i < end; ++i) jacobi_rows<1>(A, B, XOLD, X, n, i);
}

// F10.3 as the report writes it: the exact value rounded to three decimals
// (std::to_chars rounds as printf does, to nearest, ties to even), right
// aligned; asterisks when it does not fit, names for NaN and infinities.
void append_field(std::string& out, float v) {
    // NaN and the infinities get their names here, since to_chars would spell them in its own way.
    if (std::isnan(v)) {
        out += "       NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? " -Infinity" : "  Infinity";
        return;
    }
    char buf[64];
    // A finite float in fixed notation with three decimals needs at most 44 characters (39 digits
    // for 3.4e38, sign, point, decimals), so the 64-byte buffer holds it.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    const auto len = static_cast<std::size_t>(end - buf);
    // Only 10 characters fit: 123456.5 gives "123456.500", exactly 10 with no padding;
    // -1234567.125 gives 12, so ten asterisks.
    if (ec != std::errc{} || len > 10) {
        out.append(10, '*');
        return;
    }
    out.append(10 - len, ' ');
    out.append(buf, len);
}

// Compared only after each whole record, so a flushed buffer can exceed 64 KiB by one record.
constexpr std::size_t kBuffer = std::size_t{1} << 16;

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<float> jacobi_rows_in_flight(const float* A, const float* B, std::int64_t n, std::int32_t MAXIT,
                                         int threads) {
    // The first sweep reads XOLD as all zeros.
    std::vector<float> XOLD(static_cast<std::size_t>(n), 0.0f), X(static_cast<std::size_t>(n));
    // After each sweep, on one thread: the change's infinity norm, the
    // iterate handed on, X becomes XOLD.
    auto sweep_ended = [&]() noexcept {
        float change = 0.0f;
        // A NaN difference leaves change unchanged, because std::max returns its first argument
        // when the comparison is false.
        for (std::int64_t j = 0; j < n; ++j) change = std::max(change, std::fabs(XOLD[j] - X[j]));
        // These keep the compiler from discarding the iterate and its norm, as an observer that
        // consumes them would.
        benchmark::DoNotOptimize(X.data());
        benchmark::DoNotOptimize(change);
        benchmark::ClobberMemory();
        // The vectors' buffers are exchanged, so each sweep calls data() afresh and picks up the
        // new roles.
        std::swap(XOLD, X);
    };
    if (threads <= 1) {
        for (std::int32_t k = 0; k < MAXIT; ++k) {
            jacobi_band(A, B, XOLD.data(), X.data(), n, 0, n);
            sweep_ended();
        }
        // After the last swap the newest iterate is in XOLD; with MAXIT <= 0 it is the zero
        // vector.
        return XOLD;
    }
    std::barrier sweep_done(threads, sweep_ended);
    auto work = [&](int t) {
        // Band bounds by integer division: for n = 10 and three threads, rows 0 to 3, 3 to 6 and 6
        // to 10.
        const std::int64_t first = n * t / threads, end = n * (t + 1) / threads;
        for (std::int32_t k = 0; k < MAXIT; ++k) {
            jacobi_band(A, B, XOLD.data(), X.data(), n, first, end);
            sweep_done.arrive_and_wait();
        }
    };
    std::vector<std::jthread> helpers;
    // The calling thread works band 0, so there are `threads` workers in all.
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    // Destroying the jthreads joins them, so every sweep has ended before XOLD is returned.
    helpers.clear();
    return XOLD;
}

std::string screen_early_exit(const float* A, std::int64_t n) {
    // The negated comparison is true both for zero and for NaN.
    for (std::int64_t i = 0; i < n; ++i)
        if (!(A[i * n + i] < 0.0f || A[i * n + i] > 0.0f)) return "Please ensure non-zero diagonals.\n";
    // Each row divided by its first element of largest magnitude; two rows
    // agree when every scaled difference is below the threshold.
    std::vector<float> scaled(static_cast<std::size_t>(n * n));
    for (std::int64_t i = 0; i < n; ++i) {
        const float* row = A + i * n;
        // With the strict comparison, scale is the signed first element of largest magnitude; for
        // the row (2, -5, 5), scale is -5 and the scaled row is (-0.4, 1, -1).
        float largest = 0.0f, scale = 0.0f;
        for (std::int64_t j = 0; j < n; ++j)
            if (std::fabs(row[j]) > largest) {
                largest = std::fabs(row[j]);
                scale = row[j];
            }
        for (std::int64_t j = 0; j < n; ++j) scaled[static_cast<std::size_t>(i * n + j)] = row[j] / scale;
    }
    const float threshold = 1.0e-6f;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        const float* p = scaled.data() + i * n;
        for (std::int64_t k = i + 1; k < n; ++k) {
            const float* q = scaled.data() + k * n;
            std::int64_t l = 0;
            while (l < n && !(std::fabs(p[l] - q[l]) >= threshold)) ++l;
            if (l == n) return "No unique solution.\n";
        }
    }
    for (std::int64_t i = 0; i < n; ++i) {
        float off_diagonal = 0.0f;
        for (std::int64_t j = 0; j < n; ++j)
            if (j != i) off_diagonal = off_diagonal + std::fabs(A[i * n + j]);
        // The off-diagonal magnitudes are summed in float from left to right, and a NaN sum or
        // diagonal counts as not dominant.
        if (!(std::fabs(A[i * n + i]) >= off_diagonal))
            return "Matrix A is not diagonally dominant.\nThus solution obtained may be erroneous.\n";
    }
    return "";
}

// n is read first and sets how many values follow; A needs room for n*n of them and B for n.
void from_chars_read_system(const std::string& text, std::int64_t& n, float* A, float* B) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto skip = [&] {
        while (p < end && separator(*p)) ++p;
    };
    skip();
    p = std::from_chars(p, end, n).ptr;
    for (std::int64_t k = 0; k < n * n; ++k) {
        skip();
        p = std::from_chars(p, end, A[k]).ptr;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        skip();
        p = std::from_chars(p, end, B[k]).ptr;
    }
}

void to_chars_write_values(std::string& out, const float* A, std::int64_t n, const Flush& flush) {
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 0; j < n; ++j) {
            // A line break after every 100 fields of a row; for n = 250, lines of 100, 100 and 50
            // fields.
            if (j > 0 && j % 100 == 0) out += '\n';
            append_field(out, A[i * n + j]);
        }
        out += '\n';
        // Checked only at the end of a row, never within one.
        if (flush && out.size() >= kBuffer) flush(out);
    }
    // The last call hands over the remainder, even when it is empty.
    if (flush) flush(out);
}

void to_chars_write_iteration_table(std::string& out, const float* X, std::int64_t n, std::int32_t iter,
                                    const Flush& flush) {
    for (std::int32_t k = 1; k <= iter; ++k) {
        char number[16];
        // The iteration number, right-aligned in three characters after a space; from 1000 on,
        // three asterisks.
        const auto len = static_cast<std::size_t>(std::to_chars(number, number + sizeof number, k).ptr - number);
        out += ' ';
        if (len > 3) out += "***";
        else out.append(3 - len, ' ').append(number, len);
        for (std::int64_t j = 0; j < n; ++j) {
            if (j > 0 && j % 100 == 0) out += '\n';
            // A space before each 10-character field makes the table's columns 11 characters wide.
            out += ' ';
            append_field(out, X[(k - 1) * n + j]);
        }
        out += '\n';
        if (flush && out.size() >= kBuffer) flush(out);
    }
    if (flush) flush(out);
}

}  // namespace itersolve::bench
