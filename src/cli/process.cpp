#include "cli/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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
int run_as_process(std::string_view program, int argc, char** argv, Command command) {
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
    SweepConfiguration sweeps = default_sweep_configuration();
    const char* isa = std::getenv("ITERSOLVE_ISA");
    if (const auto refusal = take_kernel_path_request(sweeps, isa ? isa : "")) {
        const std::string line = std::string(program) + ": " + *refusal + "\n";
        (void)diagnostics->write(line.data(), line.size());
        return static_cast<int>(ExitStatus::usage_error);
    }
    RunEnvironment env{*console_in, *console_out, *diagnostics, files, memory, sweeps};
    return static_cast<int>(command(args, env));
}

}  // namespace

int solver_process_main(const SolverSettings& settings, int argc, char** argv) {
    return run_as_process(settings.program_name, argc, argv,
                          [&settings](const std::vector<std::string>& args, RunEnvironment& env) {
                              return run_solver_command(settings, args, env);
                          });
}

int plot_process_main(int argc, char** argv) { return run_as_process("itplot", argc, argv, run_plot_command); }

}  // namespace itersolve
