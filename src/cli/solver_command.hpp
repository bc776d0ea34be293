// The command line of the four solver programs.
//
// With no arguments a program runs its dialogue.  The only arguments it
// accepts are --help (usage on standard output) and --version (name and
// version on standard output), both answered with status completed without
// touching the working folder; any other argument is refused with one line
// naming it and a hint on standard error, status usage_error.  A refused
// argument wins over --help and --version wherever it stands.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "solver/settings.hpp"
#include "solver/solver_run.hpp"

namespace itersolve {

struct SolverCommandLine {
    CommandRequest request = CommandRequest::run;
    std::string refusal;  // with CommandRequest::refuse: the one-line message
};

SolverCommandLine parse_solver_arguments(const std::vector<std::string>& args);

// What --help shows for the program these settings make.
std::string solver_usage_text(const SolverSettings& settings);

// The whole command: the arguments (without the program name) decide
// between the run on `env` and an answer on its console output (help,
// version) or diagnostics (a refused argument).  Returns the exit status.
ExitStatus run_solver_command(const SolverSettings& settings, const std::vector<std::string>& args,
                              RunEnvironment& env);

}  // namespace itersolve
