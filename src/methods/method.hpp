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
// when MAXIT < 1 (no iteration, no iterate observed), and the cycle the
// iterates fell into, if one was found (see repeated_iterates.hpp): the
// optimised routines then hand on the rest of the iterates from the cycle
// instead of computing them, the same bits either way.  A routine writes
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
#include "methods/repeated_iterates.hpp"
#include "methods/sweep_configuration.hpp"
#include "run/arrays.hpp"
#include "run/run_stop.hpp"

namespace itersolve {

// The variations on a method that a run may ask for; the defaults are the
// method itself.
//  omega: the relaxation factor.  Each component the method computes,
//       X~(k,i), is replaced by XOLD(i) + omega (X~(k,i) - XOLD(i)) (see
//       `relaxed`) before anything reads it, so Gauss-Seidel's later rows
//       of the same sweep use the relaxed value (successive over-relaxation)
//       and Jacobi becomes weighted Jacobi.  1 leaves the method exactly as
//       it is: the formula is then not applied at all.
//  start: X(0), n values; null for the zero vector.
//  relative: the stopping test compares the change relative to the new
//       iterate, ||X(k) - XOLD|| / ||X(k)||, with TOL (see relative_change).
struct MethodVariant {
    double omega = 1.0;
    const float* start = nullptr;
    bool relative = false;
    bool relaxes() const { return omega != 1.0; }
};

// What a method routine works with besides the system and the answers.
struct MethodServices {
    ArrayAllocator& memory;
    SweepConfiguration sweeps;
    IterateObserver& iterates;  // receives X(k) and its change as iteration k ends
    InterruptRequest interrupt{};  // looked at as each iteration ends, before it counts
    MethodVariant variant{};       // relaxation, starting vector, relative test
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
    // The cycle the iterates fell into, when one was found (the iteration
    // then ran to MAXIT, or was interrupted).
    std::optional<RepeatedIterates> repeated = std::nullopt;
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

// A relaxed component: XOLD + omega (x - XOLD), where x is the method's
// value X~(k,i) as it stores it today (single precision) and omega the
// factor as a double.  The difference, the product and the sum are each
// one double-precision operation, in that order, and the sum is rounded
// once to single precision.  Not used for omega = 1, where it could differ
// from x (XOLD or x infinite, or a difference that double cannot hold).
// Where x is not a number the result is x, and otherwise where XOLD is not
// a number it is XOLD: so no operation meets two NaNs, whose order the
// compiler may swap, and the NaN that comes out is the same bits on every
// kernel path.
inline float relaxed(float XOLD, float x, double omega) {
    if (std::isnan(x)) return x;
    if (std::isnan(XOLD)) return XOLD;
    const double step = static_cast<double>(x) - static_cast<double>(XOLD);
    return static_cast<float>(static_cast<double>(XOLD) + omega * step);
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

// The relative change: the norm of the change divided, in double
// precision, by the same norm of X(k) (infinity norm: its largest
// magnitude; Euclidean norm: its squares in single precision, summed in
// single precision, the root in double; `squares` receives the squares).
// +infinity, which meets no tolerance, where that norm of X(k) is not above
// zero (a zero iterate, or N = 0) or the quotient is not a number.
inline double relative_change(StoppingCriterion criterion, double change, const float* Xk, float* squares,
                              std::int64_t n) {
    const double size = change_norm(criterion, Xk, squares, n);
    const double ratio = change / size;
    if (!(size > 0.0) || std::isnan(ratio)) return std::numeric_limits<double>::infinity();
    return ratio;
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
// XOLD, XNEW, DIFF, DIFFSQ, then the watch's kept iterates, and released
// together on return.  XOLD arrives zero-filled, or holding `start` (n
// values) when one is given: the starting vector; XNEW receives the iterate
// of the current iteration.
struct WorkVectors {
    static constexpr int kVectors = 4 + RepeatWatch::kPeriods;
    RealArray XOLD, XNEW, DIFF, DIFFSQ;
    RepeatWatch repeats;
    WorkVectors(ArrayAllocator& memory, std::int64_t n, const float* start = nullptr)
        : XOLD(allocate_or_stop(memory, n)), XNEW(allocate_or_stop(memory, n)), DIFF(allocate_or_stop(memory, n)),
          DIFFSQ(allocate_or_stop(memory, n)), repeats(memory, n, start) {
        if (start) std::copy(start, start + n, XOLD.data());
    }

    // An outcome, with the cycle found so far.
    IterationOutcome outcome(IterationEnd end, std::int32_t iterations, int signal_number = 0) const {
        return {end, iterations, signal_number, repeats.found()};
    }
};

// The bytes a method routine's work vectors take from the allocator for a
// system of order n (saturating: a size that cannot be counted is the
// largest count).
inline std::uint64_t method_work_bytes(std::int64_t n) { return array_bytes(n, WorkVectors::kVectors); }

// The end of iteration k, the same for both methods: a run asked to stop
// ends here, with iterations 1 to k-1 performed and handed on (the outcome
// is interrupted); otherwise DIFF = XOLD - X(k), and the change (relative
// to X(k) when the variant asks for it) and X(k) go to the iterate
// observer.  When a component of X(k) is not finite the
// iteration has diverged after k iterations.  Otherwise the stopping test:
// when it passes, the tolerance is met after k iterations; when it fails,
// the repeat watch sees X(k), XOLD takes X(k) and the result is empty, the
// iteration goes on.
inline std::optional<IterationOutcome> stop_or_advance(MethodServices& services, WorkVectors& w, const float* Xk,
                                                       std::int64_t n, std::int32_t k, StoppingCriterion criterion,
                                                       float TOL) {
    if (const int signal_number = services.interrupt.signal_number(); signal_number != 0)
        return w.outcome(IterationEnd::interrupted, k - 1, signal_number);
    // The largest magnitude bit pattern of X(k): at least that of +Infinity
    // exactly when some component is an infinity or a NaN.
    std::uint32_t largest_magnitude = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        w.DIFF[j] = w.XOLD[j] - Xk[j];
        largest_magnitude = std::max(largest_magnitude, std::bit_cast<std::uint32_t>(Xk[j]) & 0x7fffffffu);
    }
    double change = change_norm(criterion, w.DIFF.data(), w.DIFFSQ.data(), n);
    if (services.variant.relative) change = relative_change(criterion, change, Xk, w.DIFFSQ.data(), n);
    services.iterates.iteration_ended(k, {Xk, static_cast<std::size_t>(n)}, change);
    if (largest_magnitude >= 0x7f800000u) return w.outcome(IterationEnd::diverged, k);
    if (stopping_test_passed(criterion, TOL, change)) return w.outcome(IterationEnd::tolerance_met, k);
    w.repeats.iteration_ended(k, Xk, change);
    std::copy(Xk, Xk + n, w.XOLD.data());
    return std::nullopt;
}

// The iterations after k, once the iterates were found to repeat at
// iteration k, produced without being computed: each ends as
// stop_or_advance ends one (the run asked to stop ends there, before the
// iteration counts), and hands on the iterate and change of the cycle that
// computing it would have given.  None passes the stopping test, and none
// is not finite, so the iteration reaches MAXIT.
inline IterationOutcome repeat_to_limit(MethodServices& services, const WorkVectors& w, std::int32_t k,
                                        std::int32_t MAXIT) {
    for (std::int32_t j = k; j < MAXIT;) {
        ++j;
        if (const int signal_number = services.interrupt.signal_number(); signal_number != 0)
            return w.outcome(IterationEnd::interrupted, j - 1, signal_number);
        services.iterates.iteration_ended(j, w.repeats.iterate(j), w.repeats.change(j));
    }
    return w.outcome(IterationEnd::limit_reached, MAXIT);
}

// stop_or_advance, and once it has found the iterates repeating, the rest
// of the iteration by repeat_to_limit: what the optimised routines call as
// each iteration ends (the plain transcriptions compute every iteration).
inline std::optional<IterationOutcome> stop_repeat_or_advance(MethodServices& services, WorkVectors& w,
                                                              const float* Xk, std::int64_t n, std::int32_t k,
                                                              std::int32_t MAXIT, StoppingCriterion criterion,
                                                              float TOL) {
    if (auto outcome = stop_or_advance(services, w, Xk, n, k, criterion, TOL)) return outcome;
    if (w.repeats.found()) return repeat_to_limit(services, w, k, MAXIT);
    return std::nullopt;
}

}  // namespace itersolve
