// The command line of itplot, the convergence picture:
//   itplot [DATAFILE | -i DATAFILE] [--tol TOL] [--maxit MAXIT] [--criterion 1|2]
//          [-o FILE] [--csv FILE] [--threads N]
// with the solvers' option names and forms.  "-" is standard input (the data)
// or standard output (the picture or the CSV, one of them).  The first
// refused argument wins over --help and --version; a missing data file is
// refused only when neither is asked for, and a picture or CSV that would
// overwrite the data file before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "solver/solver_run.hpp"

namespace itersolve {

struct PlotSettings {
    std::string data_file_name;
    std::string picture_file_name = "convergence.svg";  // "-": standard output
    std::string csv_file_name;                           // empty: none; "-": standard output
    float TOL = 1e-3f;        // finite
    std::int32_t MAXIT = 50;  // at least 1
    StoppingCriterion criterion = StoppingCriterion::infinity_norm;
    std::optional<int> max_threads;
};

struct PlotCommandLine {
    CommandRequest request = CommandRequest::run;
    std::string refusal;  // with CommandRequest::refuse: the one-line message
    PlotSettings settings;
};

PlotCommandLine parse_plot_arguments(const std::vector<std::string>& args);

// The whole command: reads the data file through env.files, writes the
// picture there, answers and reports on env.console_out and env.diagnostics
// (the console input is not read).  Returns completed when the picture was
// written; failed when the data file cannot be read or screened, memory is
// short or the picture cannot be written; usage_error for a refused
// argument.
ExitStatus run_plot_command(const std::vector<std::string>& args, RunEnvironment& env);

}  // namespace itersolve
