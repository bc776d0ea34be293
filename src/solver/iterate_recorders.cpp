/*
 * Writes each iteration's iterate as one CSV record. The header names the iteration, the change,
 * x1 to xn and, optionally, a residual norm column. Each record then holds k, the change, every
 * value of the iterate and, when system arrays are given, that iterate's residual norm. Numbers
 * use the shortest round-trip text from to_chars, with NaN, inf and -inf spelled out explicitly.
 * IterateFanOut passes each iteration to its observers in their stored order.
 */
#include "solver/iterate_recorders.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <vector>

namespace itersolve {
namespace {

template <class Real>
std::string shortest_text(Real value) {
    if (std::isnan(value)) return "NaN";
    // Non-finite values are caught before to_chars, so their spelling is fixed here.
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

}  // namespace

void IterateFanOut::iteration_ended(std::int32_t k, std::span<const float> Xk, double change) {
    for (IterateObserver* observer : observers_) observer->iteration_ended(k, Xk, change);
}

std::string csv_number(float value) { return shortest_text(value); }
std::string csv_number(double value) { return shortest_text(value); }

std::string csv_change(double change, StoppingCriterion criterion) {
    // An infinity-norm change that a float holds exactly is printed at float precision: 0.1f
    // widened to double prints as 0.1 instead of 0.10000000149011612.
    const bool single = criterion == StoppingCriterion::infinity_norm &&
                        static_cast<double>(static_cast<float>(change)) == change;
    return single ? csv_number(static_cast<float>(change)) : csv_number(change);
}

IteratesCsvWriter::IteratesCsvWriter(RecordWriter& out, std::int64_t n, StoppingCriterion criterion,
                                     std::optional<SystemArrays> residual_of)
    : out_(out), criterion_(criterion), residual_of_(residual_of) {
    out_.put("iteration,change");
    for (std::int64_t j = 1; j <= n; ++j) {
        out_.put(",x");
        out_.put(std::to_string(j));
    }
    if (residual_of_)
        out_.put(criterion == StoppingCriterion::infinity_norm ? ",residual_infinity_norm" : ",residual_euclidean_norm");
    out_.end_record();
}

void IteratesCsvWriter::iteration_ended(std::int32_t k, std::span<const float> Xk, double change) {
    out_.put(std::to_string(k));
    out_.put(',');
    out_.put(csv_change(change, criterion_));
    char text[32];
    for (const float x : Xk) {
        out_.put(',');
        // Finite values go straight into a stack buffer. Non-finite ones go through csv_number to
        // get the NaN and inf spellings.
        if (std::isfinite(x)) {
            const auto r = std::to_chars(text, text + sizeof text, x);
            out_.put(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
        } else {
            out_.put(csv_number(x));
        }
    }
    if (residual_of_) {
        out_.put(',');
        // The residual is recomputed from Xk against the stored system, in the norm the stopping
        // criterion uses.
        out_.put(csv_number(residual_norms(*residual_of_, Xk).absolute_in(criterion_)));
    }
    out_.end_record();
}

}  // namespace itersolve
