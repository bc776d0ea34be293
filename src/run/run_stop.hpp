// Ending a run.
//
// stop_run() ends a run early from wherever it is called: it unwinds to
// run_solver, which writes the message on console output, closes the streams
// (the records already written to the report file stay in it) and hands the
// outcome to its caller, the command, which turns it into the exit status.
// A run that completes returns normally instead.
//
// An interruption (SIGINT, SIGTERM, SIGHUP in the real process) is a request
// from outside the run.  The run looks at it only at safe points, where the
// report holds whole records: after each record written to the report file,
// before each read of the data file or the console, and in the long loops
// that write nothing.  There it ends the run through stop_run like any other
// stop, with the exit status 128 + the signal's number.  A method routine
// returns the request as its outcome instead, and the run stops on it.
#pragma once

#include <atomic>
#include <string>

namespace itersolve {

// Every status a program exits with.
enum class ExitStatus : int {
    completed = 0,      // the run completed ("End of Program") with the stopping test passed, or
                        // --help / --version answered
    failed = 1,         // any other end of a run
    usage_error = 2,    // a command-line argument that is not accepted
    diverged = 3,       // the run completed and its report is whole, but an iterate was not finite
    limit_reached = 4,  // the run completed and its report is whole, but MAXIT iterations (none
                        // when MAXIT < 1) passed without the stopping test being passed
    // 128 + n: the run was interrupted by signal n (see interrupted_status)
};

// The status of a run interrupted by signal `signal_number`.
constexpr ExitStatus interrupted_status(int signal_number) { return static_cast<ExitStatus>(128 + signal_number); }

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
// The line a run interrupted by signal `signal_number` ends with, for
// example "Interrupted by SIGINT."
std::string interruption_message(int signal_number);

// Where a run learns that it is asked to stop: a number that stays 0 until
// something outside the run (the process's signal handlers, a test) sets it
// to the number of the signal that asks.  A default request is never made.
class InterruptRequest {
public:
    using Flag = std::atomic<int>;
    static_assert(Flag::is_always_lock_free, "set from a signal handler");

    InterruptRequest() = default;
    explicit InterruptRequest(const Flag* signal_number) : signal_number_(signal_number) {}

    // Whether a stop can be asked for at all.
    bool can_be_requested() const { return signal_number_ != nullptr; }
    // The signal that asks the run to stop, or 0.
    int signal_number() const { return signal_number_ ? signal_number_->load(std::memory_order_relaxed) : 0; }
    // A safe point: ends the run when a stop has been asked for.
    void stop_if_requested() const {
        if (const int n = signal_number(); n != 0) stop_interrupted(n);
    }

private:
    [[noreturn]] static void stop_interrupted(int signal_number) {
        stop_run(interruption_message(signal_number), interrupted_status(signal_number));
    }

    const Flag* signal_number_ = nullptr;
};

}  // namespace itersolve
