// One line of progress on a terminal, for runs long enough to need it.
//
// A run that has lasted more than `delay` shows what it is doing on one line
// of the terminal (standard error), rewritten in place ("\r", the text, then
// "erase to the end of the line"), at most once per `interval`; clear()
// erases it before anything else is written to the same screen.  The line
// never goes anywhere but the terminal it was made for: a process whose
// standard error is not a terminal has no ProgressDisplay at all.
//
// The clock comes in from outside, so that tests can drive the display.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "run/streams.hpp"

namespace itersolve {

class ProgressDisplay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The run is taken to start now (the clock's first reading).
    ProgressDisplay(ByteSink& terminal, Clock clock, std::chrono::milliseconds delay = std::chrono::seconds(1),
                    std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    // Reading `source`: rows_read of `rows` rows of the matrix are in.
    void reading(std::string_view source, std::int64_t rows_read, std::int64_t rows);
    // Iteration k of at most MAXIT has ended with this change, compared with TOL.
    void iterating(std::int32_t k, std::int32_t MAXIT, double change, float TOL);
    // Erases the line, if one is shown.
    void clear();

private:
    bool due();
    void show(const std::string& text);

    ByteSink& terminal_;
    Clock clock_;
    std::chrono::steady_clock::time_point first_showing_;
    std::chrono::steady_clock::time_point next_showing_;
    std::chrono::milliseconds interval_;
    bool shown_ = false;
};

}  // namespace itersolve
