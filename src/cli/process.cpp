#include "cli/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/plot_command.hpp"
#include "cli/solver_command.hpp"

namespace itersolve {
namespace {

// The one piece of process-wide mutable state: the number of the first
// signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP), 0 until one
// arrives.  It lives here because a signal handler can reach nothing but
// storage of static duration.  The handler only sets it; the run looks at it
// through its interrupt request at its safe points.
InterruptRequest::Flag interrupting_signal{0};

void note_interrupting_signal(int signal_number) {
    int none = 0;
    interrupting_signal.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
}

// SIGINT, SIGTERM and SIGHUP end a solver run through its ordinary stop.
// Without SA_RESTART, a console read that waits when one arrives returns
// (EINTR), so the run stops there rather than after the next line typed.
// A signal ignored when the program starts (nohup, a background job) stays
// ignored.
void take_interrupting_signals() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction noting {};
        noting.sa_handler = note_interrupting_signal;
        sigemptyset(&noting.sa_mask);
        noting.sa_flags = 0;
        ::sigaction(signal_number, &noting, nullptr);
    }
}

// A program started with standard input, output or error closed would hand
// those descriptor numbers to the files it opens, and then read its answers
// from the data file or write its prompts into the report.  Each closed one
// is taken by /dev/null opened for reading: reads meet the end of input and
// writes fail, as they would on the closed stream.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Those below fd are open by now, so the lowest free descriptor is fd.
        (void)::open("/dev/null", O_RDONLY);
    }
}

template <class Command>
int run_as_process(std::string_view program, int argc, char** argv, Command command) {
    hold_standard_descriptors();
    // A closed console output must surface as a failed write, not kill the
    // process before the report file is flushed; so must a file-size limit
    // (ulimit -f), which then fails the write with "File too large".
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const InterruptRequest interrupt(&interrupting_signal);
    auto console_in = fd_source(0, interrupt);
    auto console_out = fd_sink(1, interrupt);
    auto diagnostics = fd_sink(2, interrupt);
    PosixFileSystem files(interrupt);
    ArrayAllocator memory;
    SweepConfiguration sweeps = default_sweep_configuration();
    const char* isa = std::getenv("ITERSOLVE_ISA");
    if (const auto refusal = take_kernel_path_request(sweeps, isa ? isa : "")) {
        const std::string line = std::string(program) + ": " + *refusal + "\n";
        (void)diagnostics->write(line.data(), line.size());
        return static_cast<int>(ExitStatus::usage_error);
    }
    RunEnvironment env{*console_in, *console_out, *diagnostics, files, memory, sweeps, interrupt};
    // The progress line exists only when standard error is a terminal.
    std::optional<ProgressDisplay> progress;
    if (::isatty(2) == 1) {
        env.progress = &progress.emplace(*diagnostics, [] { return std::chrono::steady_clock::now(); });
    }
    return static_cast<int>(command(args, env));
}

// Writes a line of fixed text on a descriptor without asking for memory.
void write_fixed(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// No exception leaves a program.  Memory that cannot be had outside the
// run's own arrays (a string, a buffer, a thread's stack, under a tight
// `ulimit -v`) ends the program as arrays that cannot be had end a run:
// "Cannot allocate memory." with its reason, status 1; the text is fixed,
// as no memory may be left to build it.
template <class Body>
int without_escaping_exceptions(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) {
            write_fixed(2, "internal error: a system call failed unexpectedly\n");
            return static_cast<int>(ExitStatus::failed);
        }
    } catch (...) {
        write_fixed(2, "internal error: an unexpected exception\n");
        return static_cast<int>(ExitStatus::failed);
    }
    write_fixed(1, "Cannot allocate memory.\n");
    write_fixed(2, "memory: the system refused memory the program needed\n");
    return static_cast<int>(ExitStatus::failed);
}

}  // namespace

int solver_process_main(const SolverSettings& settings, int argc, char** argv) {
    take_interrupting_signals();
    return without_escaping_exceptions([&] {
        return run_as_process(settings.program_name, argc, argv,
                              [&settings](const std::vector<std::string>& args, RunEnvironment& env) {
                                  return run_solver_command(settings, args, env);
                              });
    });
}

// itplot takes no interrupting signals: it has nothing to keep, so they end
// it as they end any program, and its picture is never put in place.
int plot_process_main(int argc, char** argv) {
    return without_escaping_exceptions([&] { return run_as_process("itplot", argc, argv, run_plot_command); });
}

}  // namespace itersolve
