// The command line of the four solver programs.
//
// With no arguments a program runs its dialogue.  The data file may be
// given as the one operand, as itplot takes it, or with -i (not both).
// Options choose the data and report files (-i, -o), give answers in advance (--tol, --maxit,
// --criterion: not asked, not read, checked as strictly as a typed answer),
// silence the prompts (-q), add a CSV of every iterate (--iterates) and bound
// the sweeps' threads (--threads); "-" as a file is standard input or output
// where that cannot mix with the dialogue, that is when every answer is an
// option.  --help and --version answer on standard output with status
// completed without touching the working folder.  A refused argument, also
// a report or CSV that would overwrite the data file, is one line naming it
// and a hint on standard error, status usage_error, before anything is
// opened; it wins over --help and --version wherever it stands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "solver/settings.hpp"
#include "solver/solver_run.hpp"

namespace itersolve {

struct SolverCommandLine {
    CommandRequest request = CommandRequest::run;
    std::string refusal;  // with CommandRequest::refuse: the one-line message
    RunChoices choices;   // with CommandRequest::run
    std::optional<int> max_threads;  // --threads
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
