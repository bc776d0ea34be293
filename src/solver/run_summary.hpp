// The summary of a run for a script to read: one JSON object on one line,
// written when the run ends however it ends (--summary FILE).
//
//   {"program":"simdisp","version":"...","method":"Jacobi",
//    "data_file":"Input.dat","N":2,"TOL":0.001,"MAXIT":100,
//    "criterion":"infinity_norm","relaxation_factor":1,"starting_vector":null,
//    "relative_change":false,"outcome":"tolerance_met","exit_status":0,
//    "message":null,"reason":null,"iterations":2,"last_change":0.000999,
//    "residual":{"infinity_norm":...,"euclidean_norm":...,
//                "relative_infinity_norm":...,"relative_euclidean_norm":...},
//    "repeated_iterates":null,"elapsed_seconds":0.0012}
//
// outcome is tolerance_met, limit_reached, diverged, interrupted or failed;
// exit_status is the status the program exits with; message and reason are
// the stop's message and the reason given for it on standard error, for an
// outcome of failed or interrupted (null otherwise, and reason null when
// there is none).  "-" as data_file is standard input.  What the run never
// came to know is null: N, TOL, MAXIT and the criterion before they were
// read, the iterations, the last change and the residual when the method
// did not run to its end (the residual of MAXIT < 1 is that of the zero
// start vector, and the last change is null then).  repeated_iterates is
// null unless the iterates were found repeating (methods/repeated_iterates.hpp):
// then {"first_iteration":232,"period":2,"smallest_change":3.2362632e-06},
// the first iteration of the cycle, its period and the smallest change of
// its iterations, which the change can never fall below.
//
// relaxation_factor is the factor the method ran with (1: none, as the
// double it is), starting_vector the file X(0) was read from (null: the
// zero vector), relative_change whether the stopping test was on the change
// relative to the new iterate; then last_change and smallest_change are
// such relative changes (a double each).
//
// Numbers read back exactly: TOL, and the last change of the infinity-norm
// criterion, as the shortest text of the single they are; the Euclidean
// change, the residual and the elapsed time as the shortest text of the
// double.  JSON has no infinities or NaN: a value that is not a finite
// number is written as null (the outcome says why: diverged).  Strings are
// UTF-8: the quote, the backslash and every control byte are escaped, and a
// byte that is not part of valid UTF-8 (a file name may hold any byte)
// becomes \ufffd, the replacement character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "methods/method.hpp"
#include "run/run_stop.hpp"
#include "run/streams.hpp"
#include "solver/residual.hpp"
#include "solver/settings.hpp"

namespace itersolve {

// What a run has come to know, filled in as it goes.
struct RunFacts {
    std::string data_file;  // "-": standard input
    std::optional<std::int64_t> n;
    std::optional<float> TOL;
    std::optional<std::int32_t> MAXIT;
    std::optional<StoppingCriterion> criterion;
    double omega = 1.0;       // the relaxation factor
    std::string start_file;   // the starting vector's file; empty: the zero vector
    bool relative = false;    // the stopping test on the relative change
    std::optional<IterationOutcome> iteration;  // how the method ended, when it ran to its end
    std::optional<double> last_change;          // of the last iterate, when there was one
    std::optional<ResidualNorms> residual;      // of the last iterate (or the zero start vector)
    double elapsed_seconds = 0.0;
};

// How the run ended: its exit status and the stop that ended it.
struct RunEnding {
    ExitStatus status;
    std::string message;  // the stop's message
    std::string reason;   // its reason on standard error, or empty
};

// "tolerance_met", "limit_reached", "diverged", "interrupted" or "failed".
const char* summary_outcome(const RunFacts& facts, ExitStatus status);

// The summary's line, ending with a newline.
std::string summary_line(const SolverSettings& program, const RunFacts& facts, const RunEnding& ending);

// Writes the summary's line to the file opened for it (`file`, appending),
// or to `diagnostics` when its name is "-", in one write, so that it is
// appended whole and never mixed with another run's line.  Returns false
// when the line was refused, after telling so in one line on `diagnostics`
// (unless it was the one refusing).  No file (it could not be opened): no
// line, and true, the run having failed already.
bool deliver_summary(const std::string& line, const std::string& name, ByteSink* file, ByteSink& diagnostics);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace itersolve
