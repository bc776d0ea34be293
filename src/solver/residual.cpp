/*
 * Computes the norms of the residual B - A*x of an iterate and of B, keeps the last iterate a
 * method hands on, and words the warning given when a met tolerance leaves a large residual.
 * residual_norms feeds each row's residual and B's value into two NormSums, and
 * large_residual_warning reads the resulting ratio in the criterion's norm.
 */
#include "solver/residual.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace itersolve {
namespace {

// The infinity and Euclidean norms taken row by row: a NaN, once met, stays.
struct NormSums {
    double largest = 0.0;
    double sum_of_squares = 0.0;
    void add(double value) {
        const double magnitude = std::fabs(value);
        // A NaN fails every comparison, so it is tested for apart: once largest is a NaN,
        // magnitude > NaN stays false and it remains NaN, while sum_of_squares turns NaN by
        // arithmetic.
        if (std::isnan(magnitude) || magnitude > largest) largest = magnitude;
        sum_of_squares += value * value;
    }
};

// Rows taken together, each row's sum still formed column by column: the
// rows' sums are independent, so the additions of several rows overlap in
// the processor instead of each waiting for the one before.
constexpr std::int64_t kRowsTogether = 8;

}  // namespace

double ResidualNorms::relative(double residual, double of_B) {
    // A NaN residual also takes this division, so it stays NaN even when ||B|| is 0.
    if (of_B != 0.0 || std::isnan(residual)) return residual / of_B;
    // With ||B|| = 0 the ratio is never 0/0: a zero residual gives 0, any other +infinity.
    return residual == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
}

ResidualNorms residual_norms(const SystemArrays& system, std::span<const float> x) {
    const std::int64_t n = system.n;
    const float* const A = system.A;
    const float* const B = system.B;
    NormSums residual, of_B;
    std::int64_t i = 0;
    // Blocks of eight rows, the rest below: for n = 20, rows 0-15 go in two blocks and rows 16-19
    // one by one; both loops add rows to the NormSums in row order.
    for (; i + kRowsTogether <= n; i += kRowsTogether) {
        double sums[kRowsTogether] = {};
        const float* const rows = A + i * n;
        for (std::int64_t j = 0; j < n; ++j) {
            const double xj = static_cast<double>(x[static_cast<std::size_t>(j)]);
            // Row r of the block starts r*n floats after rows; each sum still grows from column 0
            // to n-1, as in the single-row loop, so a row's sum does not depend on which loop took
            // it.
            for (std::int64_t r = 0; r < kRowsTogether; ++r) sums[r] += static_cast<double>(rows[r * n + j]) * xj;
        }
        for (std::int64_t r = 0; r < kRowsTogether; ++r) {
            residual.add(static_cast<double>(B[i + r]) - sums[r]);
            of_B.add(static_cast<double>(B[i + r]));
        }
    }
    for (; i < n; ++i) {
        double sum = 0.0;
        const float* const row = A + i * n;
        for (std::int64_t j = 0; j < n; ++j)
            sum += static_cast<double>(row[j]) * static_cast<double>(x[static_cast<std::size_t>(j)]);
        residual.add(static_cast<double>(B[i]) - sum);
        of_B.add(static_cast<double>(B[i]));
    }
    return {residual.largest, std::sqrt(residual.sum_of_squares), of_B.largest, std::sqrt(of_B.sum_of_squares)};
}

void LastIterate::iteration_ended(std::int32_t k, std::span<const float> Xk, double change) {
    // Overwrites the values sized n at construction; iteration_ leaves 0 from the first iterate
    // on.
    std::copy(Xk.begin(), Xk.end(), x_.begin());
    iteration_ = k;
    change_ = change;
}

std::string percentage_text(double ratio) {
    char text[64];
    // Below 1e6 % one decimal, ratio 0.998 giving "99.8 %"; beyond, %.3g, ratio 12345 giving
    // "1.23e+06 %".
    std::snprintf(text, sizeof text, 100.0 * ratio < 1e6 ? "%.1f %%" : "%.3g %%", 100.0 * ratio);
    return text;
}

std::optional<std::string> large_residual_warning(const ResidualNorms& residual, StoppingCriterion criterion) {
    const double ratio = residual.relative_in(criterion);
    // Negated so that a NaN ratio, which fails every comparison, gives no warning.
    if (!(ratio >= kLargeRelativeResidual)) return std::nullopt;
    const std::string norm = criterion == StoppingCriterion::infinity_norm ? " (infinity norm)" : " (Euclidean norm)";
    // An infinite ratio gets the zero-B wording, the case in which relative returns +infinity.
    if (std::isinf(ratio)) return "the change met TOL but ||B - A x|| is not 0 while B is 0" + norm;
    return "the change met TOL but ||B - A x|| is " + percentage_text(ratio) + " of ||B||" + norm +
           ": x does not solve the system (is A nearly singular?)";
}

}  // namespace itersolve
