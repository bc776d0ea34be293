// One whole run of a program: from the data file to the report file.
//
//  1. open the data file ("Error reading input file."); a Matrix Market file
//     (its first line, solver/data_file.hpp) needs --rhs, a dense one refuses
//     it (status usage_error), and is read whole now, N, A and B, with the
//     memory check of step 3, before anything is written or asked; then
//     open the report file ("Error creating output file.")
//  2. ask for TOL (a NaN is refused) and MAXIT, echoing each to the report
//     file; then one record for each variation chosen: "Relaxation factor =
//     1.250", "Starting vector from x0.dat", "Relative change criterion"
//  3. read N (a negative N is refused); check that everything the run will
//     hold fits the memory (B and A, the screening's scratch, the method's
//     work vectors: all sized by N, none by MAXIT) and obtain B (N) and A
//     (N x N) ("Cannot allocate memory."); read A row by row, then B
//     With --start, X(0) is read from its file once A and B are read
//     (solver/data_file.hpp: read_vector_file).
//  4. echo A and B to the report file; screen A (check)
//  5. ask for the stopping criterion until the answer starts with 1 or 2
//  6. run the method, writing the criterion and the iteration table row by
//     row as its iterations end; then its closing records on the console
//     (solver/iteration_closing.hpp) and the count
//  7. end with "End of Program"; the status is completed when the stopping
//     test was passed, limit_reached when MAXIT ran out first, diverged when
//     an iterate was not finite
//
// Every end whose status is not completed gives one line on the diagnostics
// sink that says why: the reason of the terse console messages of steps 1, 3
// and 4 ("Error reading input file.", "Cannot allocate memory.", the
// screening's findings with the row at fault), what the layout of a data
// file that ended early suggests, the last change of a run that reached its
// limit, the first component that was not finite, or else the console
// message itself.  The warnings about input the run goes on with go there
// too: an answer whose line held more values than the one taken, a data file
// holding values that were never read, a row that is not diagonally dominant,
// and iterates found repeating, which no tolerance can then be met by.
//
// After the method, the residual B - A*x of its last iterate is measured
// (solver/residual.hpp); a run that met its tolerance with a residual that
// is a large part of B says so on the diagnostics sink.  With a summary
// file, the summary (solver/run_summary.hpp) is appended to it in one write
// once everything else is written, whatever the end: a summary file that
// cannot be opened ends the run before anything else is opened, one that
// cannot be written is a failure of the run after the report was put in
// place, each told in one line on the diagnostics sink.
//
// The run takes its console streams, file system and memory as parameters
// and never touches the process itself: a run that completes and a run that
// stops early both come back to the caller as a RunOutcome, after the last
// message ("End of Program" or the reason for the stop) has been written on
// console output (or, when console output itself has failed, on the
// diagnostics sink) and the report file has been flushed and put in place.
//
// The report file is written through the file system's commit rule: its
// name holds either the previous report, when the run wrote no record (it
// stopped at its first question, or before), or every record this run
// wrote up to its stop, never a mixture and never a cut record.  The CSV of
// iterates follows the same rule and is put in place after the report; the
// previous CSV is removed just before a new report is put in place, so a
// CSV never stands beside a report of another run.  A run asked to stop
// through its interrupt request stops at the next safe point (see
// run_stop.hpp) with "Interrupted by SIGINT." (or the signal concerned) and
// status 128 + n.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "methods/method.hpp"
#include "methods/sweep_configuration.hpp"
#include "run/arrays.hpp"
#include "run/progress_display.hpp"
#include "run/run_stop.hpp"
#include "run/streams.hpp"
#include "solver/data_file.hpp"
#include "solver/run_summary.hpp"
#include "solver/settings.hpp"

namespace itersolve {

struct RunEnvironment {
    ByteSource& console_in;
    ByteSink& console_out;
    ByteSink& diagnostics;  // standard error: warnings, reasons, and console output's own failure
    FileSystem& files;
    ArrayAllocator& memory;
    SweepConfiguration sweeps = default_sweep_configuration();  // how the method's sweeps run
    InterruptRequest interrupt{};  // a request from outside to stop the run
    ProgressDisplay* progress = nullptr;  // the progress line; null unless standard error is a terminal
};

// What the command line may change about a run.  The defaults are the
// dialogue's run: the program's own files, every answer asked for.
struct RunChoices {
    std::string data_file_name;    // empty: the program's own
    std::string report_file_name;  // empty: the program's own
    bool data_from_console_input = false;   // the data file is console input ("-i -")
    bool report_to_console_output = false;  // the report is console output ("-o -")
    // The answers given in advance: neither asked for nor read.
    std::optional<float> TOL;
    std::optional<std::int32_t> MAXIT;
    std::optional<StoppingCriterion> criterion;
    bool quiet = false;               // no prompts; messages and closing records still appear
    std::string iterates_file_name;   // empty: none; every iterate as CSV
    bool iterates_to_console_output = false;  // the CSV is console output ("--iterates -")
    bool residuals_in_iterates = false;  // the CSV ends each row with ||B - A*x||: one product with A a row
    std::string summary_file_name;       // empty: none; "-": the diagnostics sink (solver/run_summary.hpp)
    RightHandSide rhs;                   // --rhs: B of a Matrix Market matrix (solver/data_file.hpp)
    // The method's variations (methods/method.hpp: MethodVariant), each told
    // in one report record after the iteration limit's when chosen.
    std::optional<double> omega;         // --omega: the relaxation factor, 0 < omega < 2
    std::string start_file_name;         // --start: X(0) from this file; empty: the zero vector
    bool relative = false;               // --relative: the change relative to the new iterate
    // Messages and closing records go to the diagnostics sink instead of
    // console output, which then carries only the report or the CSV.
    bool console_output_is_taken() const { return report_to_console_output || iterates_to_console_output; }
};

struct RunOutcome {
    ExitStatus status;
    std::string message;  // the stop's message ("End of Program" on success)
    std::optional<IterationOutcome> iteration;  // how the method ended, when it ran to its end
    std::vector<std::string> warnings;          // the warnings written on the diagnostics sink, in order
    RunFacts facts;                             // what the summary tells
};

RunOutcome run_solver(const SolverSettings& settings, RunEnvironment& env, const RunChoices& choices = {});

}  // namespace itersolve
