// Ending a run.
//
// stop_run() ends a run early from wherever it is called: it unwinds to
// run_solver, which writes the message on console output, closes the streams
// (the records already written to the report file stay in it) and hands the
// outcome to its caller, the command, which turns it into the exit status.
// A run that completes returns normally instead.
#pragma once

#include <string>

namespace itersolve {

// Every status a program exits with.
enum class ExitStatus : int {
    completed = 0,    // the run completed ("End of Program") with the tolerance met or the iteration
                      // limit reached, or --help / --version answered
    failed = 1,       // any other end of a run
    usage_error = 2,  // a command-line argument that is not accepted
    diverged = 3,     // the run completed and its report is whole, but an iterate was not finite
};

// Where a stop's message can still be written.  A stop caused by console
// output itself failing cannot be reported there.
enum class StopChannel { console, diagnostics_only };

struct RunStop {
    std::string message;
    ExitStatus status;
    StopChannel channel;
    // Why, in a line of its own for standard error when the message itself
    // is terse ("Error reading input file." and the like); may be empty.
    std::string reason = {};
};

[[noreturn]] inline void stop_run(std::string message, ExitStatus status = ExitStatus::failed,
                                  StopChannel channel = StopChannel::console) {
    throw RunStop{std::move(message), status, channel};
}

// Ends the run with a terse console message and its reason for standard error.
[[noreturn]] inline void stop_run_because(std::string message, std::string reason) {
    throw RunStop{std::move(message), ExitStatus::failed, StopChannel::console, std::move(reason)};
}

}  // namespace itersolve
