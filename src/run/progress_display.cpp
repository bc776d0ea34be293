/*
 * Writes one progress line to a terminal sink, rewritten in place, and only when a clock reading
 * reaches the next due time. The first showing is due delay after construction. Each showing moves
 * the next one interval past that reading, so reading and iterating calls that come sooner are
 * dropped. clear erases the line only after a write of it has succeeded.
 */
#include "run/progress_display.hpp"

#include <cstdio>

namespace itersolve {
namespace {
constexpr std::string_view kEraseLine = "\r\x1b[K";
}  // namespace

ProgressDisplay::ProgressDisplay(ByteSink& terminal, Clock clock, std::chrono::milliseconds delay,
                                 std::chrono::milliseconds interval)
    : terminal_(terminal), clock_(std::move(clock)), interval_(interval) {
    first_showing_ = clock_() + delay;
    next_showing_ = first_showing_;
}

bool ProgressDisplay::due() {
    const auto now = clock_();
    if (now < next_showing_) return false;
    next_showing_ = now + interval_;
    return true;
}

void ProgressDisplay::show(const std::string& text) {
    // The carriage return comes first. The erase-to-end-of-line comes after the text, so it wipes
    // whatever a longer earlier line left.
    const std::string line = std::string(kEraseLine.substr(0, 1)) + text + std::string(kEraseLine.substr(1));
    // A terminal that refuses the line only loses the progress, never the run.
    shown_ = terminal_.write(line.data(), line.size()) || shown_;
}

void ProgressDisplay::reading(std::string_view source, std::int64_t rows_read, std::int64_t rows) {
    if (rows <= 0 || !due()) return;
    // For example, 250 of 1000 rows gives 25%. A non-positive rows count was returned early, so
    // the division is by a positive number.
    const long long percent = static_cast<long long>(rows_read * 100 / rows);
    show("reading " + std::string(source) + ": row " + std::to_string(rows_read) + " of " + std::to_string(rows) +
         " (" + std::to_string(percent) + "%)");
}

void ProgressDisplay::iterating(std::int32_t k, std::int32_t MAXIT, double change, float TOL) {
    if (!due()) return;
    char text[160];
    std::snprintf(text, sizeof text, "iteration %d of %d, change %.3e, TOL %.3e", static_cast<int>(k),
                  static_cast<int>(MAXIT), change, static_cast<double>(TOL));
    show(text);
}

void ProgressDisplay::clear() {
    // shown_ guards against writing erase codes when nothing was shown, such as before the delay
    // or after a refused write.
    if (!shown_) return;
    shown_ = false;
    terminal_.write(kEraseLine.data(), kEraseLine.size());
}

}  // namespace itersolve
