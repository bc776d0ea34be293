// What records the stream of iterates of a run besides the report: a CSV
// file of every iterate in full precision, the progress line, and a fan-out
// that hands each iterate to several of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "methods/iterate_observer.hpp"
#include "methods/method.hpp"
#include "recio/record_writer.hpp"
#include "run/progress_display.hpp"
#include "solver/residual.hpp"

namespace itersolve {

// Hands every iterate to each observer added, in the order they were added.
class IterateFanOut final : public IterateObserver {
public:
    void add(IterateObserver& observer) { observers_.push_back(&observer); }
    bool empty() const { return observers_.empty(); }
    void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override;

private:
    std::vector<IterateObserver*> observers_;
};

// The shortest text that reads back to the same value, as a spreadsheet or
// a CSV reader takes it: "NaN", "inf", "-inf" for the special values.
std::string csv_number(float value);
std::string csv_number(double value);
// The change a stopping test compared with TOL: the infinity norm is a
// single-precision value widened to double and is written as the single it
// is; the Euclidean norm, and a change relative to the iterate, is a double.
std::string csv_change(double change, StoppingCriterion criterion);

// Every iterate as one CSV row: "iteration,change,x1,...,xN" as the header,
// then "k,change,X(k,1),...,X(k,N)".  Given the system, each row ends with
// one more column, ||B - A*X(k)|| in the norm of the criterion (the header
// names it: residual_infinity_norm or residual_euclidean_norm), which costs
// one product with A per row.  Rows go through the writer's buffer; a
// failed write ends the run as a failed report write does.
class IteratesCsvWriter final : public IterateObserver {
public:
    // Writes the header.
    IteratesCsvWriter(RecordWriter& out, std::int64_t n, StoppingCriterion criterion,
                      std::optional<SystemArrays> residual_of = std::nullopt);
    void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override;

private:
    RecordWriter& out_;
    StoppingCriterion criterion_;
    std::optional<SystemArrays> residual_of_;
};

// The iteration part of the progress line.
class IterationProgress final : public IterateObserver {
public:
    IterationProgress(ProgressDisplay& display, std::int32_t MAXIT, float TOL)
        : display_(display), MAXIT_(MAXIT), TOL_(TOL) {}
    void iteration_ended(std::int32_t k, std::span<const float>, double change) override {
        display_.iterating(k, MAXIT_, change, TOL_);
    }

private:
    ProgressDisplay& display_;
    std::int32_t MAXIT_;
    float TOL_;
};

}  // namespace itersolve
