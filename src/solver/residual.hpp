// The residual B - A*x of an iterate: what tells whether x solves the
// system, where the change between iterates only tells that the iteration
// has slowed down.
//
// r(i) = B(i) - (A(i,1)*x(1) + A(i,2)*x(2) + ... + A(i,N)*x(N)), computed
// in double precision from the stored singles: each product of two singles
// is exact in double precision, the sum is formed from column 1 to column N
// in double precision, and B(i) minus the sum is rounded once.  Its norms:
// the infinity norm, the largest |r(i)| (a NaN when some r(i) is a NaN), and
// the Euclidean norm, the root of the sum of the r(i)^2 formed from row 1 to
// row N in double precision.  The same norms of B give the relative
// residual ||B - A*x|| / ||B||; with ||B|| = 0 that is 0 for a zero residual
// and +infinity for any other (no x but a solution explains a zero B).
//
// One residual costs one product with A: N*N multiplications and additions,
// as much as one sweep of a method.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "methods/iterate_observer.hpp"
#include "methods/method.hpp"

namespace itersolve {

// The system A*x = B as the run holds it: A is n x n, row-major, B n values.
struct SystemArrays {
    const float* A;
    const float* B;
    std::int64_t n;
};

struct ResidualNorms {
    double infinity_norm = 0.0;   // ||B - A*x|| in the infinity norm
    double euclidean_norm = 0.0;  // ||B - A*x|| in the Euclidean norm
    double B_infinity_norm = 0.0;
    double B_euclidean_norm = 0.0;

    double relative_infinity_norm() const { return relative(infinity_norm, B_infinity_norm); }
    double relative_euclidean_norm() const { return relative(euclidean_norm, B_euclidean_norm); }
    // In the norm of a stopping criterion.
    double absolute_in(StoppingCriterion criterion) const {
        return criterion == StoppingCriterion::infinity_norm ? infinity_norm : euclidean_norm;
    }
    double relative_in(StoppingCriterion criterion) const {
        return criterion == StoppingCriterion::infinity_norm ? relative_infinity_norm() : relative_euclidean_norm();
    }

private:
    static double relative(double residual, double of_B);
};

// The norms of B - A*x for x, n = system.n values.
ResidualNorms residual_norms(const SystemArrays& system, std::span<const float> x);

// Keeps the last iterate handed on, and its change, so that the run can
// measure its residual once the method has ended.  Before any iterate it
// holds the zero start vector.
class LastIterate final : public IterateObserver {
public:
    // Before any iteration the last iterate is X(0): the starting vector X0
    // when there is one (n values), the zero vector otherwise.
    explicit LastIterate(std::int64_t n, const float* X0 = nullptr)
        : x_(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f) {
        if (X0) std::copy(X0, X0 + x_.size(), x_.begin());
    }
    void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override;

    std::span<const float> x() const { return x_; }
    std::int32_t iteration() const { return iteration_; }  // 0: none yet
    double change() const { return change_; }              // with iteration() >= 1

private:
    std::vector<float> x_;
    std::int32_t iteration_ = 0;
    double change_ = 0.0;
};

// The one line on standard error when the tolerance was met but x leaves a
// residual of at least kLargeRelativeResidual of B in the criterion's norm,
// as in "the change met TOL but ||B - A x|| is 99.8 % of ||B|| (infinity
// norm): x does not solve the system (is A nearly singular?)"; none
// otherwise.
//
// Half of B: an x that leaves half of B unexplained solves nothing, while a
// stopping test passed with a TOL that means "solved" leaves far less.  The
// runs of the test fixtures that meet their tolerance stay below 0.11 %, but
// one: a TOL of 1 met by the first Jacobi iterate of a system whose
// solution is of size 0.6, which leaves 31.8 %; the nearly singular rows
// (1, -0.999), (-0.999, 1) with B = (0.001, 0.001) and TOL 1E-3 leave
// 99.8 %.
inline constexpr double kLargeRelativeResidual = 0.5;
std::optional<std::string> large_residual_warning(const ResidualNorms& residual, StoppingCriterion criterion);

// A finite ratio as a percentage with one decimal, "99.8 %" (three
// significant digits from 1e6 % on).
std::string percentage_text(double ratio);

}  // namespace itersolve
