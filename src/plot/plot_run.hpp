// One run of the convergence picture: read and screen the system, trace
// both methods, and deliver the picture (and the CSV of the changes, when
// asked for) to its file or to console output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "methods/method.hpp"
#include "plot/convergence_trace.hpp"
#include "run/run_stop.hpp"
#include "solver/solver_run.hpp"

namespace itersolve {

// What one picture is drawn from and where it goes.
struct PlotSettings {
    std::string data_file_name;                          // "-": console input
    std::string picture_file_name = "convergence.svg";  // "-": console output
    std::string csv_file_name;                           // empty: none; "-": console output
    float TOL = 1e-3f;        // finite
    std::int32_t MAXIT = 50;  // at least 1
    StoppingCriterion criterion = StoppingCriterion::infinity_norm;
    std::optional<int> max_threads;  // at most this many threads for the sweeps
    RightHandSide rhs;               // B of a Matrix Market matrix (solver/data_file.hpp)
    TraceVariations variations;      // --omega, --start, --relative (plot/convergence_trace.hpp)
};

// Reads the data file through env.files (or console input), writes the
// picture and the CSV there (or on console output), and tells every failure
// in one line on env.diagnostics, starting with "<program_name>: ".  Returns
// completed when every output was written; failed when the data file cannot
// be read or screened, memory is short, an output cannot be written or a
// scratch file of the CSV (made through env.files) cannot be made, written
// or read back;
// usage_error for a Matrix Market matrix without --rhs, or --rhs with a
// dense data file.  A
// file that cannot be written whole is not put in place.
ExitStatus draw_convergence_picture(const PlotSettings& settings, RunEnvironment& env, std::string_view program_name);

}  // namespace itersolve
