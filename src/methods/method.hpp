// What the two iteration methods share: their calling convention, their
// outcome and the stopping tests.
//
// A method routine is called as
//   outcome = routine(services, A, B, n, TOL, MAXIT, criterion)
// n is the order N of the system, at least 0 (the caller has already taken a
// negative N as 0).  A is n x n, row-major (A(i,j) at A[(i-1)*n + (j-1)]); B
// holds n values.  Each iterate X(k) goes to the services' iterate observer
// as iteration k ends, after its stopping test; the routine keeps only the
// iterates it needs (XOLD and the one being formed), so its memory depends
// on n alone, never on MAXIT.  The outcome says how the iteration ended and
// ITER, the number of iterations performed: 1..MAXIT when MAXIT >= 1, and 0
// when MAXIT < 1 (no iteration, no iterate observed).  A routine writes
// nothing: the run turns its outcome into the closing records and the exit
// status.  The work vectors come from the allocation that ends the run when
// memory is short; the sweeps run as the services' configuration says.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "methods/iterate_observer.hpp"
#include "methods/sweep_configuration.hpp"
#include "run/arrays.hpp"
#include "run/run_stop.hpp"

namespace itersolve {

// What a method routine works with besides the system and the answers.
struct MethodServices {
    ArrayAllocator& memory;
    SweepConfiguration sweeps;
    IterateObserver& iterates;  // receives X(k) and its change as iteration k ends
    InterruptRequest interrupt{};  // looked at as each iteration ends, before it counts
};

// The measure of the change between successive iterates that the stopping
// test compares with TOL.
enum class StoppingCriterion { infinity_norm, euclidean_norm };

// How an iteration ended: its stopping test passed; MAXIT iterations were
// performed without that (also when MAXIT < 1 and none was); an iterate had
// a component that is not a finite number (an infinity or a NaN); or the
// run was asked to stop (a signal) as an iteration ended, before it counted.
enum class IterationEnd { tolerance_met, limit_reached, diverged, interrupted };

// What a method routine returns.
struct IterationOutcome {
    IterationEnd end = IterationEnd::limit_reached;
    std::int32_t iterations = 0;  // ITER: the iterations performed, each iterate handed on
    int signal_number = 0;        // with IterationEnd::interrupted: the signal that asked
    bool operator==(const IterationOutcome&) const = default;
};

using MethodRoutine = IterationOutcome (*)(MethodServices& services, const float* A, const float* B, std::int64_t n,
                                           float TOL, std::int32_t MAXIT, StoppingCriterion criterion);

// One correction of a component:  x - (a*b)/d, where the product a*b is
// rounded to single precision, the division and the subtraction are carried
// in double precision with nothing rounded between them, and the difference
// is rounded once to single precision.
inline float corrected(float x, float a, float b, float d) {
    const float product = a * b;
    return static_cast<float>(static_cast<double>(x) - static_cast<double>(product) / static_cast<double>(d));
}

// The two measures of the change DIFF = XOLD - X(k), n values, that the
// stopping tests compare with TOL.
//  infinity norm: the largest |DIFF(j)|, starting from the most negative
//       finite single (a NaN never replaces it, so with no value or only
//       NaNs the result stays at that start value).
//  Euclidean norm: DIFFSQ(j) = DIFF(j)^2 in single precision, summed in
//       single precision from DIFFSQ(1) on; the root is taken in double
//       precision and returned unrounded.
inline float infinity_norm_of_change(const float* DIFF, std::int64_t n) {
    float largest = -std::numeric_limits<float>::max();
    for (std::int64_t j = 0; j < n; ++j) {
        const float magnitude = std::fabs(DIFF[j]);
        if (magnitude > largest) largest = magnitude;
    }
    return largest;
}

inline double euclidean_norm_of_change(const float* DIFF, float* DIFFSQ, std::int64_t n) {
    for (std::int64_t j = 0; j < n; ++j) DIFFSQ[j] = DIFF[j] * DIFF[j];
    float sum = 0.0f;
    for (std::int64_t j = 0; j < n; ++j) sum = DIFFSQ[j] + sum;
    return std::sqrt(static_cast<double>(sum));
}

// The norm of the change that the stopping test of the criterion compares
// with TOL: the infinity norm widened to double (exactly), or the unrounded
// Euclidean root.
inline double change_norm(StoppingCriterion criterion, const float* DIFF, float* DIFFSQ, std::int64_t n) {
    switch (criterion) {
        case StoppingCriterion::infinity_norm: return static_cast<double>(infinity_norm_of_change(DIFF, n));
        case StoppingCriterion::euclidean_norm: break;
    }
    return euclidean_norm_of_change(DIFF, DIFFSQ, n);
}

// The stopping test on that norm: with the infinity norm, passed when
// TOL > norm; with the Euclidean norm, passed unless norm >= TOL, so a NaN
// root or NaN TOL passes.  Comparing the widened infinity norm with the
// widened TOL decides exactly as comparing the two singles.
inline bool stopping_test_passed(StoppingCriterion criterion, float TOL, double change) {
    switch (criterion) {
        case StoppingCriterion::infinity_norm: return static_cast<double>(TOL) > change;
        case StoppingCriterion::euclidean_norm: break;
    }
    return !(change >= static_cast<double>(TOL));
}

// The work vectors of a method routine, obtained on entry in the order
// XOLD, XNEW, DIFF, DIFFSQ and released together on return.  XOLD arrives
// zero-filled: the starting vector; XNEW receives the iterate of the current
// iteration.
struct WorkVectors {
    static constexpr int kVectors = 4;
    RealArray XOLD, XNEW, DIFF, DIFFSQ;
    WorkVectors(ArrayAllocator& memory, std::int64_t n)
        : XOLD(allocate_or_stop(memory, n)), XNEW(allocate_or_stop(memory, n)), DIFF(allocate_or_stop(memory, n)),
          DIFFSQ(allocate_or_stop(memory, n)) {}
};

// The bytes a method routine's work vectors take from the allocator for a
// system of order n (saturating: a size that cannot be counted is the
// largest count).
inline std::uint64_t method_work_bytes(std::int64_t n) { return array_bytes(n, WorkVectors::kVectors); }

// The end of iteration k, the same for both methods: a run asked to stop
// ends here, with iterations 1 to k-1 performed and handed on (the outcome
// is interrupted); otherwise DIFF = XOLD - X(k), and the change and X(k) go
// to the iterate observer.  When a component of X(k) is not finite the
// iteration has diverged after k iterations.  Otherwise the stopping test:
// when it passes, the tolerance is met after k iterations; when it fails,
// XOLD takes X(k) and the result is empty, the iteration goes on.
inline std::optional<IterationOutcome> stop_or_advance(MethodServices& services, WorkVectors& w, const float* Xk,
                                                       std::int64_t n, std::int32_t k, StoppingCriterion criterion,
                                                       float TOL) {
    if (const int signal_number = services.interrupt.signal_number(); signal_number != 0)
        return IterationOutcome{IterationEnd::interrupted, k - 1, signal_number};
    // The largest magnitude bit pattern of X(k): at least that of +Infinity
    // exactly when some component is an infinity or a NaN.
    std::uint32_t largest_magnitude = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        w.DIFF[j] = w.XOLD[j] - Xk[j];
        largest_magnitude = std::max(largest_magnitude, std::bit_cast<std::uint32_t>(Xk[j]) & 0x7fffffffu);
    }
    const double change = change_norm(criterion, w.DIFF.data(), w.DIFFSQ.data(), n);
    services.iterates.iteration_ended(k, {Xk, static_cast<std::size_t>(n)}, change);
    if (largest_magnitude >= 0x7f800000u) return IterationOutcome{IterationEnd::diverged, k};
    if (stopping_test_passed(criterion, TOL, change)) return IterationOutcome{IterationEnd::tolerance_met, k};
    std::copy(Xk, Xk + n, w.XOLD.data());
    return std::nullopt;
}

}  // namespace itersolve
