// The command line of itplot, the convergence picture:
//   itplot [DATAFILE | -i DATAFILE] [--tol TOL] [--maxit MAXIT] [--criterion 1|2]
//          [-o FILE] [--csv FILE] [--threads N]
// with the solvers' option names and forms.  "-" is standard input (the data)
// or standard output (the picture or the CSV, one of them).  The first
// refused argument wins over --help and --version (the data file given both
// as the operand and with -i among them); a missing data file is
// refused only when neither is asked for, and a picture or CSV that would
// overwrite the data file before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "plot/plot_run.hpp"
#include "solver/solver_run.hpp"

namespace itersolve {

struct PlotCommandLine {
    CommandRequest request = CommandRequest::run;
    std::string refusal;  // with CommandRequest::refuse: the one-line message
    PlotSettings settings;
};

PlotCommandLine parse_plot_arguments(const std::vector<std::string>& args);

// The whole command: the arguments decide between the picture
// (draw_convergence_picture, plot/plot_run.hpp) and an answer on
// env.console_out (help, version) or env.diagnostics (a refused argument,
// status usage_error).
ExitStatus run_plot_command(const std::vector<std::string>& args, RunEnvironment& env);

}  // namespace itersolve
