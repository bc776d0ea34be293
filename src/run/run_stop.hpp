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
    completed = 0,    // the run completed ("End of Program"), or --help / --version answered
    failed = 1,       // any other end of a run
    usage_error = 2,  // a command-line argument that is not accepted
};

// Where a stop's message can still be written.  A stop caused by console
// output itself failing cannot be reported there.
enum class StopChannel { console, diagnostics_only };

struct RunStop {
    std::string message;
    ExitStatus status;
    StopChannel channel;
};

[[noreturn]] inline void stop_run(std::string message, ExitStatus status = ExitStatus::failed,
                                  StopChannel channel = StopChannel::console) {
    throw RunStop{std::move(message), status, channel};
}

}  // namespace itersolve
