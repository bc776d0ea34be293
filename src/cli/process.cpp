#include "cli/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "cli/plot_command.hpp"
#include "cli/solver_command.hpp"

namespace itersolve {
namespace {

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
int run_as_process(int argc, char** argv, Command command) {
    hold_standard_descriptors();
    // A closed console output must surface as a failed write, not kill the
    // process before the report file is flushed.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto console_in = fd_source(0);
    auto console_out = fd_sink(1);
    auto diagnostics = fd_sink(2);
    PosixFileSystem files;
    ArrayAllocator memory;
    RunEnvironment env{*console_in, *console_out, *diagnostics, files, memory, default_sweep_configuration()};
    // The progress line exists only when standard error is a terminal.
    std::optional<ProgressDisplay> progress;
    if (::isatty(2) == 1) {
        env.progress = &progress.emplace(*diagnostics, [] { return std::chrono::steady_clock::now(); });
    }
    return static_cast<int>(command(args, env));
}

}  // namespace

int solver_process_main(const SolverSettings& settings, int argc, char** argv) {
    return run_as_process(argc, argv, [&settings](const std::vector<std::string>& args, RunEnvironment& env) {
        return run_solver_command(settings, args, env);
    });
}

int plot_process_main(int argc, char** argv) { return run_as_process(argc, argv, run_plot_command); }

}  // namespace itersolve
