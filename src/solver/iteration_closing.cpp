#include "solver/iteration_closing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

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
            if (method == Method::gauss_seidel && MAXIT >= 1)
                records.push_back("Maximum number of iterations is reached before tolerance is satisfied.");
            break;
        case IterationEnd::interrupted: return records;
    }
    if (method == Method::jacobi && MAXIT >= 1 && outcome.iterations == MAXIT)
        records.push_back("Maximum number of iterations is achieved.");
    return records;
}

void close_iteration(RecordWriter& console, Method method, const IterationOutcome& outcome, std::int32_t MAXIT) {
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
        case IterationEnd::interrupted: break;
    }
    return ExitStatus::limit_reached;
}

void LastIterate::iteration_ended(std::int32_t k, std::span<const float> Xk, double norm_of_change) {
    number = k;
    change = norm_of_change;
    // The largest magnitude bit pattern first, so that the usual, finite
    // iterate costs one pass without a branch.
    std::uint32_t largest_magnitude = 0;
    for (const float x : Xk) largest_magnitude = std::max(largest_magnitude, std::bit_cast<std::uint32_t>(x) & 0x7fffffffu);
    first_not_finite = 0;
    if (largest_magnitude < 0x7f800000u) return;
    for (std::size_t j = 0; j < Xk.size(); ++j) {
        if (!std::isfinite(Xk[j])) {
            first_not_finite = j + 1;
            not_finite_value = Xk[j];
            return;
        }
    }
}

std::string ending_reason(const IterationOutcome& outcome, const LastIterate& last, float TOL, std::int32_t MAXIT) {
    const std::string limit = "the iteration limit MAXIT = " + format_value(MAXIT);
    switch (outcome.end) {
        case IterationEnd::limit_reached:
            if (outcome.iterations == 0)
                return limit + " allows no iteration, so the change was never compared with TOL = " + format_value(TOL);
            return limit + " was reached before the change fell below TOL = " + format_value(TOL) +
                   "; the last change was " + format_value(static_cast<float>(last.change));
        case IterationEnd::diverged:
            return "iterate " + format_value(outcome.iterations) + " is not finite" +
                   (last.first_not_finite == 0 ? std::string()
                                               : " (X(" + std::to_string(last.first_not_finite) +
                                                     ") = " + format_value(last.not_finite_value) + ")") +
                   ": the iteration diverged";
        case IterationEnd::tolerance_met:
        case IterationEnd::interrupted: break;
    }
    return {};
}

}  // namespace itersolve
