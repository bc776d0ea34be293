/*
 * Turns a method's IterationOutcome into what the run shows and ends with. closing_records picks
 * the console lines from the outcome and the method, and close_iteration writes them, or hands an
 * interrupted outcome to stop_run before any record is written. completion_status maps the outcome
 * to an exit status, and ending_reason builds the standard-error line for the limit and divergence
 * cases. repeated_iterates_warning is separate: it looks only at the repeated-iterate record and
 * TOL.
 */
#include "solver/iteration_closing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recio/number_formatting.hpp"

namespace itersolve {

std::vector<std::string> closing_records(Method method, const IterationOutcome& outcome, std::int32_t MAXIT) {
    std::vector<std::string> records;
    const std::string count = std::to_string(outcome.iterations);
    switch (outcome.end) {
        case IterationEnd::diverged: records.push_back("The iteration diverged after " + count + " iterations."); break;
        case IterationEnd::tolerance_met:
            records.push_back("Tolerance is satisfied after " + count + " iterations.");
            break;
        case IterationEnd::limit_reached:
            // With MAXIT below 1 no iteration was allowed, so Gauss-Seidel then closes with no
            // record at all.
            if (method == Method::gauss_seidel && MAXIT >= 1)
                records.push_back("Maximum number of iterations is reached before tolerance is satisfied.");
            break;
        // Returning here also skips the Jacobi record below, so an interrupted outcome yields an
        // empty list.
        case IterationEnd::interrupted: return records;
    }
    // This check comes after the switch, so for Jacobi it can follow any record: MAXIT = 20 with
    // tolerance met at iteration 20 gives both lines.
    if (method == Method::jacobi && MAXIT >= 1 && outcome.iterations == MAXIT)
        records.push_back("Maximum number of iterations is achieved.");
    return records;
}

std::optional<std::string> repeated_iterates_warning(const IterationOutcome& outcome, float TOL, bool relative) {
    // Written as !(TOL > 0) so that a NaN TOL gives no warning, like 0 or a negative TOL.
    if (!outcome.repeated || !(TOL > 0.0f)) return std::nullopt;
    const RepeatedIterates& repeated = *outcome.repeated;
    char change[32];
    // %.3e gives a form such as "1.250e-07".
    std::snprintf(change, sizeof change, "%.3e", repeated.smallest_change);
    return "iterates repeat from iteration " + std::to_string(repeated.first_iteration) + " with period " +
           std::to_string(repeated.period) + (relative ? "; the relative change" : "; the change") +
           " cannot fall below " + change +
           " in single precision, so TOL cannot be met";
}

void close_iteration(RecordWriter& console, Method method, const IterationOutcome& outcome, std::int32_t MAXIT) {
    // closing_records returns nothing for an interrupted outcome, so the loop below writes nothing
    // in that case.
    if (outcome.end == IterationEnd::interrupted)
        stop_run(interruption_message(outcome.signal_number), interrupted_status(outcome.signal_number));
    for (const std::string& record : closing_records(method, outcome, MAXIT))
        write_record(console, {std::string_view(record)});
}

ExitStatus completion_status(const IterationOutcome& outcome) {
    switch (outcome.end) {
        case IterationEnd::tolerance_met: return ExitStatus::completed;
        case IterationEnd::diverged: return ExitStatus::diverged;
        case IterationEnd::limit_reached:
        // An interrupted outcome shares the limit_reached status.
        case IterationEnd::interrupted: break;
    }
    return ExitStatus::limit_reached;
}

std::string ending_reason(const IterationOutcome& outcome, std::span<const float> last_iterate, double last_change,
                          float TOL, std::int32_t MAXIT, bool relative) {
    const std::string limit = "the iteration limit MAXIT = " + format_value(MAXIT);
    const std::string change = relative ? "relative change" : "change";
    switch (outcome.end) {
        case IterationEnd::limit_reached:
            // For example, MAXIT = 0: no change exists to report.
            if (outcome.iterations == 0)
                return limit + " allows no iteration, so the " + change + " was never compared with TOL = " +
                       format_value(TOL);
            return limit + " was reached before the " + change + " fell below TOL = " + format_value(TOL) +
                   "; the last " + change + " was " + format_value(static_cast<float>(last_change));
        case IterationEnd::diverged: {
            // Finds the first non-finite component and names it 1-based, for example " (X(3) =
            // inf)". If every component is finite, the parenthesis is left out.
            const auto not_finite =
                std::find_if(last_iterate.begin(), last_iterate.end(), [](float x) { return !std::isfinite(x); });
            return "iterate " + format_value(outcome.iterations) + " is not finite" +
                   (not_finite == last_iterate.end()
                        ? std::string()
                        : " (X(" + std::to_string(not_finite - last_iterate.begin() + 1) +
                              ") = " + format_value(*not_finite) + ")") +
                   ": the iteration diverged";
        }
        case IterationEnd::tolerance_met:
        case IterationEnd::interrupted: break;
    }
    // Empty for tolerance met and for interrupted, whose status is not reported here.
    return {};
}

}  // namespace itersolve
