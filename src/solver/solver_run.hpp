// One whole run of a program: from the data file to the report file.
//
//  1. open the data file ("Error reading input file.") and the report file
//     ("Error creating output file.")
//  2. ask for TOL and MAXIT, echoing each to the report file
//  3. read N; obtain B (N), X (MAXIT x N) and A (N x N) in one step
//     ("Cannot allocate memory."); read A row by row, then B
//  4. echo A and B to the report file; screen A (check)
//  5. ask for the stopping criterion until the answer starts with 1 or 2
//  6. run the method; write the criterion, the iteration table and the count
//  7. end with "End of Program"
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
// wrote up to its stop, never a mixture.  A run asked to stop through its
// interrupt request stops at the next safe point (see run_stop.hpp) with
// "Interrupted by SIGINT." (or the signal concerned) and status 128 + n.
#pragma once

#include <string>

#include "methods/sweep_configuration.hpp"
#include "run/arrays.hpp"
#include "run/run_stop.hpp"
#include "run/streams.hpp"
#include "solver/settings.hpp"

namespace itersolve {

struct RunEnvironment {
    ByteSource& console_in;
    ByteSink& console_out;
    ByteSink& diagnostics;  // last resort, when console output fails
    FileSystem& files;
    ArrayAllocator& memory;
    SweepConfiguration sweeps = default_sweep_configuration();  // how the method's sweeps run
    InterruptRequest interrupt{};  // a request from outside to stop the run
};

struct RunOutcome {
    ExitStatus status;
    std::string message;  // the stop's message ("End of Program" on success)
};

RunOutcome run_solver(const SolverSettings& settings, RunEnvironment& env);

}  // namespace itersolve
