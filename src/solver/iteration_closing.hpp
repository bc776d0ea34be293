// What a run makes of a method's outcome: the console records that close
// the iteration and the status the run completes with.  The methods only
// compute; the wording of their ending lives here alone.
//
//   diverged       "The iteration diverged after <ITER> iterations."
//   tolerance met  "Tolerance is satisfied after <ITER> iterations."
//   limit reached  Gauss-Seidel: "Maximum number of iterations is reached
//                  before tolerance is satisfied." (none when MAXIT < 1)
// and Jacobi adds "Maximum number of iterations is achieved." whenever
// ITER = MAXIT >= 1, also after either of the first two records.
//
// Iterates found repeating (methods/repeated_iterates.hpp) are told on the
// diagnostics sink in one line, whatever the outcome:
//   "iterates repeat from iteration <first> with period <p>; the change
//   cannot fall below <smallest change, %.3e> in single precision, so TOL
//   cannot be met"
// unless TOL is 0 or below: such a run asks for MAXIT iterations whatever
// the iterates do, and a fixed point, whose change is 0, is found only then.
//
// A run whose method was interrupted ends there, as any other stop by a
// signal: "Interrupted by SIGINT." (or the signal concerned), status 128 + n.
//
// The status follows the outcome: 0 when the stopping test was passed, 4
// when the limit was reached first (also when MAXIT < 1 and nothing was
// tested), 3 when an iterate was not finite.  The last two get one line on
// standard error that says why (ending_reason).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "methods/method.hpp"
#include "recio/record_writer.hpp"
#include "run/run_stop.hpp"
#include "solver/settings.hpp"

namespace itersolve {

// The closing records of an outcome that is not interrupted, in order.
std::vector<std::string> closing_records(Method method, const IterationOutcome& outcome, std::int32_t MAXIT);

// The line that tells of iterates found repeating, if there is one to tell.
// With `relative` (the stopping test on the relative change) it says "the
// relative change".
std::optional<std::string> repeated_iterates_warning(const IterationOutcome& outcome, float TOL, bool relative = false);

// Writes the closing records to the console; an interrupted outcome ends
// the run instead (stop_run).
void close_iteration(RecordWriter& console, Method method, const IterationOutcome& outcome, std::int32_t MAXIT);

// The status of a run that completed with this outcome: completed when the
// stopping test was passed, limit_reached when MAXIT ran out first, diverged
// when an iterate was not finite.
ExitStatus completion_status(const IterationOutcome& outcome);

// The line on standard error for an outcome whose status is not 0, for
// example "the iteration limit MAXIT = 20 was reached before the change fell
// below TOL = 0.001; the last change was 1.5e+30"; empty for the others.
// last_iterate and last_change: the last iterate handed on and its change.
// With `relative` it speaks of the relative change.
std::string ending_reason(const IterationOutcome& outcome, std::span<const float> last_iterate, double last_change,
                          float TOL, std::int32_t MAXIT, bool relative = false);

}  // namespace itersolve
