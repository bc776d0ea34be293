// Both method routines against a plain transcription of their arithmetic,
// written here loop by loop with nothing shared with the routines: every
// iterate and every change norm handed on must agree bit for bit (NaN
// payloads and signed zeros included), and so must the outcome: how the
// iteration ended and ITER.  The systems are random, of many
// orders (including orders that are not multiples of a vector width), under
// both stopping tests and several tolerances, so that any reordering,
// fusion, reciprocal or early summing in an optimised sweep shows up.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "method_comparison.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "methods/plain_methods.hpp"

namespace itersolve {
namespace methods_test {
namespace {

enum class Method { gauss_seidel, jacobi };

MethodRoutine routine_of(Method method) { return method == Method::gauss_seidel ? gauss_seidel : jacobi; }

// ---- the reference: one operation per line, as the arithmetic is defined

// x - (a*b)/d: the product rounded to single, the division and the
// subtraction in double, the result rounded once to single.
float reference_correction(float x, float a, float b, float d) {
    float p = a * b;
    double q = static_cast<double>(p) / static_cast<double>(d);
    double r = static_cast<double>(x) - q;
    return static_cast<float>(r);
}

MethodRun reference_run(Method method, const MethodProblem& p) {
    const std::vector<float>& A = p.A;
    const std::vector<float>& B = p.B;
    const int n = static_cast<int>(p.n);
    const int rows = p.MAXIT > 0 ? p.MAXIT : 0;
    const float TOL = p.TOL;
    MethodRun out;
    out.X.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(n), 0.0f);
    out.outcome = {IterationEnd::limit_reached, 0};
    auto a = [&](int i, int j) { return A[static_cast<std::size_t>(i * n + j)]; };
    auto x = [&](int k, int i) -> float& { return out.X[static_cast<std::size_t>(k * n + i)]; };
    std::vector<float> XOLD(static_cast<std::size_t>(n), 0.0f), DIFF(XOLD.size()), DIFFSQ(XOLD.size());
    for (int k = 0; k < rows; ++k) {
        for (int i = 0; i < n; ++i) {
            float v = B[static_cast<std::size_t>(i)] / a(i, i);
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                if (method == Method::gauss_seidel && j < i)
                    v = reference_correction(v, x(k, j), a(i, j), a(i, i));
                else
                    v = reference_correction(v, XOLD[static_cast<std::size_t>(j)], a(i, j), a(i, i));
            }
            x(k, i) = v;
        }
        for (int m = 0; m < n; ++m) DIFF[static_cast<std::size_t>(m)] = XOLD[static_cast<std::size_t>(m)] - x(k, m);
        out.outcome.iterations = k + 1;
        bool finite = true;
        for (int m = 0; m < n; ++m) finite = finite && std::isfinite(x(k, m));
        bool passed;
        if (p.criterion == StoppingCriterion::infinity_norm) {
            float largest = -3.4028235E+38f;
            for (int m = 0; m < n; ++m)
                if (std::fabs(DIFF[static_cast<std::size_t>(m)]) > largest)
                    largest = std::fabs(DIFF[static_cast<std::size_t>(m)]);
            passed = TOL > largest;
            out.changes.push_back(static_cast<double>(largest));
        } else {
            for (int m = 0; m < n; ++m)
                DIFFSQ[static_cast<std::size_t>(m)] = DIFF[static_cast<std::size_t>(m)] * DIFF[static_cast<std::size_t>(m)];
            float sum = 0.0f;
            for (int m = 0; m < n; ++m) sum = DIFFSQ[static_cast<std::size_t>(m)] + sum;
            double root = std::sqrt(static_cast<double>(sum));
            passed = !(root >= static_cast<double>(TOL));
            out.changes.push_back(root);
        }
        if (!finite) {
            out.outcome.end = IterationEnd::diverged;
            break;
        }
        if (passed) {
            out.outcome.end = IterationEnd::tolerance_met;
            break;
        }
        for (int m = 0; m < n; ++m) XOLD[static_cast<std::size_t>(m)] = x(k, m);
    }
    // The iterates 1..ITER.
    out.X.resize(static_cast<std::size_t>(out.outcome.iterations) * static_cast<std::size_t>(n));
    // The first iterate, among those whose stopping test failed, equal bit
    // for bit to one of the 8 before it (X(0) = 0 among them), with the
    // least such distance; and the smallest change of the cycle it closes.
    const int failed_tests =
        out.outcome.end == IterationEnd::limit_reached ? out.outcome.iterations : out.outcome.iterations - 1;
    const auto same_iterates = [&](int k, int m) {
        for (int i = 0; i < n; ++i) {
            const float xk = x(k - 1, i), xm = m == 0 ? 0.0f : x(m - 1, i);
            if (std::memcmp(&xk, &xm, sizeof xk) != 0) return false;
        }
        return true;
    };
    for (int k = 1; k <= failed_tests && n > 0 && !out.outcome.repeated; ++k)
        for (int period = 1; period <= 8 && period <= k; ++period)
            if (same_iterates(k, k - period)) {
                double smallest = out.changes[static_cast<std::size_t>(k - 1)];
                for (int m = k - period + 1; m < k; ++m)
                    smallest = std::min(smallest, out.changes[static_cast<std::size_t>(m - 1)]);
                out.outcome.repeated = RepeatedIterates{k - period + 1, period, smallest};
                break;
            }
    return out;
}

// ---- the systems

enum class Kind {
    dominant,      // strictly diagonally dominant rows, mixed signs: converges
    non_dominant,  // diagonal below the off-diagonal sum, finite entries
    overflowing,   // huge off-diagonal values with zeros among them: Infinity and NaN
};

struct System {
    std::vector<float> A, B;
};

System random_system(Kind kind, int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> margin(0.05f, 2.0f);
    std::uniform_real_distribution<float> shortfall(0.4f, 0.95f);
    std::bernoulli_distribution zero(0.1), negative(0.5);
    const std::size_t un = static_cast<std::size_t>(n);
    System s;
    s.A.assign(un * un, 0.0f);
    s.B.assign(un, 0.0f);
    for (std::size_t i = 0; i < un; ++i) {
        float off_sum = 0.0f;
        for (std::size_t j = 0; j < un; ++j) {
            if (j == i) continue;
            float v = zero(rng) ? 0.0f : unit(rng);
            if (kind == Kind::overflowing) v *= 1e12f;
            s.A[i * un + j] = v;
            off_sum += std::fabs(v);
        }
        float d = kind == Kind::dominant       ? off_sum + margin(rng)
                  : kind == Kind::non_dominant ? off_sum * shortfall(rng) + 1e-3f
                                               : 1.0f + margin(rng);
        s.A[i * un + i] = negative(rng) ? -d : d;
        s.B[i] = 10.0f * unit(rng);
    }
    return s;
}

const char* kind_name(Kind k) {
    return k == Kind::dominant ? "dominant" : k == Kind::non_dominant ? "non-dominant" : "overflowing";
}

TEST(MethodRoutines, AgreeBitForBitWithThePlainArithmetic) {
    // 600: a large system, whose sweeps may be shared between threads.
    const int orders[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 100, 101, 257, 600};
    const float tolerances[] = {1e-3f, 1e-6f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    const StoppingCriterion criteria[] = {StoppingCriterion::infinity_norm, StoppingCriterion::euclidean_norm};
    // What the table reaches, so that it cannot quietly stop guarding the
    // interesting paths: ends between iteration 1 and MAXIT, and iterates
    // that overflow to infinities and NaN.
    int ends_between = 0;
    bool saw_infinity = false, saw_nan = false;
    for (Method method : {Method::gauss_seidel, Method::jacobi})
        for (Kind kind : {Kind::dominant, Kind::non_dominant, Kind::overflowing})
            for (int n : orders) {
                const System sys = random_system(kind, n, static_cast<std::uint32_t>(n * 31 + static_cast<int>(kind)));
                const std::int32_t maxit = n >= 500 ? 6 : n >= 100 ? 12 : 40;
                for (float tol : tolerances)
                    for (StoppingCriterion criterion : criteria) {
                        SCOPED_TRACE(::testing::Message()
                                     << (method == Method::jacobi ? "Jacobi" : "Gauss-Seidel") << ", "
                                     << kind_name(kind) << ", N = " << n << ", TOL = " << tol << ", criterion "
                                     << static_cast<int>(criterion) + 1);
                        const MethodProblem problem{sys.A, sys.B, n, tol, maxit, criterion};
                        const MethodRun want = reference_run(method, problem);
                        const MethodRun got =
                            run_method(routine_of(method), problem, default_sweep_configuration());
                        EXPECT_EQ(first_difference(got, want, n), "");
                        if (want.outcome.iterations > 1 && want.outcome.iterations < maxit) ++ends_between;
                        for (float v : want.X) {
                            saw_infinity = saw_infinity || std::isinf(v);
                            saw_nan = saw_nan || std::isnan(v);
                        }
                    }
            }
    EXPECT_GT(ends_between, 0);
    EXPECT_TRUE(saw_infinity);
    EXPECT_TRUE(saw_nan);
}

// Small systems picked so that one specific deviation from the arithmetic
// changes the outcome, which random systems would show only by rare chance;
// and the orders and limits at which the loops run zero times or once.  They
// cost little, so they run on every instruction-set path of this processor.
TEST(MethodRoutines, AgreeOnHandPickedSystemsAndLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const System dominant4 = random_system(Kind::dominant, 4, 7);
    // The odd-numbered rows (1-based even) are identity rows with B = 1, so
    // those components are 1 from iteration 1 on.  Each other row holds d on
    // its diagonal and p in one column of an identity row, zeros elsewhere,
    // and B = p: the column next to the diagonal for every second such row,
    // a distant one for the rest, so both the diagonal block and the other
    // blocks of a vector sweep meet it.  The row's next value is x - p/d with
    // x = p/d rounded to single: the difference keeps every bit of the double
    // quotient, and multiplying by a double reciprocal of d instead changes
    // its last single-precision bit.
    const float qd = 0x1.d20b5ep+0f, qp = 0x1.c89da2p+0f;
    System quotient_bits;
    quotient_bits.A.assign(40 * 40, 0.0f);
    quotient_bits.B.assign(40, 1.0f);
    for (int i = 0; i < 40; i += 2) {
        const int column = i % 4 == 0 ? i + 1 : ((i * 7 + 13) % 40) | 1;
        quotient_bits.A[static_cast<std::size_t>(i * 40 + i)] = qd;
        quotient_bits.A[static_cast<std::size_t>(i * 40 + column)] = qp;
        quotient_bits.B[static_cast<std::size_t>(i)] = qp;
        quotient_bits.A[static_cast<std::size_t>((i + 1) * 40 + i + 1)] = 1.0f;
    }
    // Iteration 1 changes component 1 by 1 and components 2..17 by 2^-12:
    // each square 2^-24 vanishes when added to 1 in single precision, so S
    // is 1 and the root 1 passes a TOL just above 1; summed wider, or
    // smallest first, the root exceeds that TOL.
    System sum_order;
    sum_order.A.assign(17 * 17, 0.0f);
    for (int i = 0; i < 17; ++i) sum_order.A[static_cast<std::size_t>(i * 17 + i)] = 1.0f;
    sum_order.B.assign(17, 0x1p-12f);
    sum_order.B[0] = 1.0f;
    // 1x1, X = 0.3f: the root of 0.3f*0.3f in double lies just below 0.3f,
    // so TOL = 0.3f passes only when the root is compared unrounded.
    const System root_unrounded{{1.0f}, {0.3f}};
    // 1x1, X = 0.75: an infinity norm equal to TOL does not pass.
    const System norm_equal{{4.0f}, {3.0f}};
    const System none{{}, {}};

    constexpr StoppingCriterion infinity = StoppingCriterion::infinity_norm;
    constexpr StoppingCriterion euclidean = StoppingCriterion::euclidean_norm;
    struct Row {
        const char* what;
        const System& sys;
        std::int64_t n;
        std::int32_t MAXIT;
        float TOL;
        StoppingCriterion criterion;
    };
    const Row rows[] = {
        {"quotient without reciprocal", quotient_bits, 40, 3, 0.0f, infinity},
        {"sum in single, DIFFSQ(1) first", sum_order, 17, 3, 0x1.000002p+0f, euclidean},
        {"root compared unrounded", root_unrounded, 1, 3, 0.3f, euclidean},
        {"norm equal to TOL", norm_equal, 1, 3, 0.75f, infinity},
        {"N = 0, TOL 0, infinity norm", none, 0, 5, 0.0f, infinity},
        {"N = 0, TOL 0, Euclidean norm", none, 0, 5, 0.0f, euclidean},
        {"N = 0, TOL below the start of the maximum", none, 0, 4, -3.4028235E+38f, infinity},
        {"MAXIT 0", dominant4, 4, 0, 1e-3f, infinity},
        {"MAXIT < 0", dominant4, 4, -2, 1e-3f, euclidean},
        {"MAXIT 1, not satisfied", dominant4, 4, 1, 1e-3f, infinity},
        {"MAXIT 1, satisfied", dominant4, 4, 1, 1e9f, euclidean},
        {"NaN TOL, infinity norm", dominant4, 4, 6, nan, infinity},
    };
    for (const SweepConfiguration& sweeps : every_kernel_path(1))
        for (Method method : {Method::gauss_seidel, Method::jacobi})
            for (const Row& r : rows) {
                SCOPED_TRACE(::testing::Message() << configuration_name(sweeps) << ", "
                                                  << (method == Method::jacobi ? "Jacobi" : "Gauss-Seidel") << ", "
                                                  << r.what);
                const MethodProblem problem{r.sys.A, r.sys.B, r.n, r.TOL, r.MAXIT, r.criterion};
                const MethodRun want = reference_run(method, problem);
                const MethodRun got = run_method(routine_of(method), problem, sweeps);
                EXPECT_EQ(first_difference(got, want, r.n), "");
            }
}

// A run asked to stop (a signal, here set by the observer as iteration 3
// ends) is told at the end of the next iteration, before it counts: every
// routine returns interrupted with the signal and ITER = 3, after handing on
// iterates 1 to 3 only.
TEST(MethodRoutines, AnInterruptedIterationEndsBeforeItCounts) {
    const System sys = random_system(Kind::non_dominant, 9, 11);
    class StopAfterThird final : public IterateObserver {
    public:
        explicit StopAfterThird(InterruptRequest::Flag& flag) : flag_(flag) {}
        void iteration_ended(std::int32_t k, std::span<const float>, double) override {
            last = k;
            if (k == 3) flag_.store(SIGTERM);
        }
        std::int32_t last = 0;  // the last iteration handed on

    private:
        InterruptRequest::Flag& flag_;
    };
    struct Routine {
        const char* name;
        MethodRoutine routine;
    };
    for (const Routine& r : {Routine{"Gauss-Seidel", gauss_seidel}, Routine{"Jacobi", jacobi},
                             Routine{"plain Gauss-Seidel", gauss_seidel_plain},
                             Routine{"plain Jacobi", jacobi_plain}}) {
        SCOPED_TRACE(r.name);
        InterruptRequest::Flag flag{0};
        StopAfterThird stopper(flag);
        ArrayAllocator memory;
        MethodServices services{memory, default_sweep_configuration(), stopper, InterruptRequest(&flag)};
        const IterationOutcome outcome =
            r.routine(services, sys.A.data(), sys.B.data(), 9, 0.0f, 40, StoppingCriterion::euclidean_norm);
        EXPECT_EQ(outcome, (IterationOutcome{IterationEnd::interrupted, 3, SIGTERM}));
        EXPECT_EQ(stopper.last, 3);
    }
}

// Systems whose iterates fall into a cycle, for Jacobi and Gauss-Seidel:
// the optimised routines hand on the rest of the iterates from the cycle
// instead of computing them, so every iterate, change and outcome (the
// cycle found included) must still be the plain transcription's, which
// computes every iteration, and the reference's here, which finds the cycle
// by comparing all iterates.  Each system runs with MAXIT just before the
// iteration that closes the cycle, at it, after it, at the end of a later
// round of the cycle and one past that.
TEST(MethodRoutines, RepeatedIteratesAreHandedOnAsComputed) {
    // Each component is one value minus the next one round the ring: from
    // x(0) = 0 the Jacobi iterates return to 0 at iteration 6 (a cycle from
    // iteration 1), and the Gauss-Seidel ones to X(1) at iteration 5.
    const System ring{{1, 1, 0, 0, 1, 1, 1, 0, 1}, {1, 2, 4}};
    // Diagonal: X(1) is the solution, X(2) = X(1).
    const System diagonal{{2, 0, 0, 4}, {1, 3}};
    // The two-cycle of single precision: Jacobi alternates between two
    // iterates from iteration 232 on, the change stuck at 3.236e-06.
    const System two_cycle{{3, -2, 0.9f, -2, 3, -0.9f, 0.9f, -0.9f, 2}, {1, 2, 3}};
    const System dominant4 = random_system(Kind::dominant, 4, 7);
    const System dominant40 = random_system(Kind::dominant, 40, 3);
    struct Row {
        const char* what;
        const System& sys;
        std::int64_t n;
        float TOL;
        StoppingCriterion criterion;
        bool jacobi_only;  // Gauss-Seidel meets the tolerance
    };
    const Row rows[] = {
        {"ring of three", ring, 3, 0.0f, StoppingCriterion::infinity_norm, false},
        {"diagonal", diagonal, 2, 0.0f, StoppingCriterion::euclidean_norm, false},
        {"two-cycle", two_cycle, 3, 1e-7f, StoppingCriterion::euclidean_norm, true},
        {"dominant, N = 4, TOL 0", dominant4, 4, 0.0f, StoppingCriterion::infinity_norm, false},
        {"dominant, N = 40, TOL 0", dominant40, 40, 0.0f, StoppingCriterion::euclidean_norm, false},
    };
    constexpr std::int32_t kLongest = 600;
    std::vector<int> periods;
    std::vector<std::int32_t> firsts;
    for (Method method : {Method::gauss_seidel, Method::jacobi})
        for (const Row& r : rows) {
            if (r.jacobi_only && method == Method::gauss_seidel) continue;
            SCOPED_TRACE(::testing::Message() << (method == Method::jacobi ? "Jacobi" : "Gauss-Seidel") << ", "
                                              << r.what);
            const MethodRun whole = reference_run(method, {r.sys.A, r.sys.B, r.n, r.TOL, kLongest, r.criterion});
            EXPECT_TRUE(whole.outcome.repeated.has_value());
            if (!whole.outcome.repeated) continue;
            const RepeatedIterates cycle = *whole.outcome.repeated;
            periods.push_back(cycle.period);
            firsts.push_back(cycle.first_iteration);
            const std::int32_t closed = cycle.first_iteration + cycle.period - 1;
            for (std::int32_t MAXIT :
                 {closed - 1, closed, closed + 1, closed + 3 * cycle.period, closed + 3 * cycle.period + 1}) {
                SCOPED_TRACE(::testing::Message() << "MAXIT " << MAXIT);
                const MethodProblem problem{r.sys.A, r.sys.B, r.n, r.TOL, MAXIT, r.criterion};
                const MethodRun want = reference_run(method, problem);
                EXPECT_EQ(want.outcome.repeated.has_value(), MAXIT >= closed);
                EXPECT_EQ(first_difference(run_method(method == Method::jacobi ? jacobi_plain : gauss_seidel_plain,
                                                      problem, default_sweep_configuration()),
                                           want, r.n),
                          "");
                for (const SweepConfiguration& sweeps : every_kernel_path(2)) {
                    SCOPED_TRACE(configuration_name(sweeps));
                    EXPECT_EQ(first_difference(run_method(routine_of(method), problem, sweeps), want, r.n), "");
                }
            }
        }
    // What the table reaches: a fixed point, the two-cycle, a longer period;
    // a cycle holding X(0) or X(1), and one from a late iteration.
    EXPECT_NE(std::find(periods.begin(), periods.end(), 1), periods.end());
    EXPECT_NE(std::find(periods.begin(), periods.end(), 2), periods.end());
    EXPECT_NE(std::find_if(periods.begin(), periods.end(), [](int p) { return p > 2; }), periods.end());
    EXPECT_NE(std::find_if(firsts.begin(), firsts.end(), [](std::int32_t s) { return s <= 1; }), firsts.end());
    EXPECT_NE(std::find_if(firsts.begin(), firsts.end(), [](std::int32_t s) { return s >= 200; }), firsts.end());
}

// A run asked to stop after its iterates were found repeating stops as
// computing would have: interrupted as the next iteration ends, with the
// cycle found and the iterates handed on until then.
TEST(MethodRoutines, AnInterruptAfterIteratesRepeatEndsAsComputed) {
    const System ring{{1, 1, 0, 0, 1, 1, 1, 0, 1}, {1, 2, 4}};
    class CollectAndStop final : public IterateObserver {
    public:
        CollectAndStop(MethodRun& out, InterruptRequest::Flag& flag) : collector_(out), flag_(flag) {}
        void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override {
            collector_.iteration_ended(k, Xk, change);
            if (k == 20) flag_.store(SIGINT);
        }

    private:
        IterateCollector collector_;
        InterruptRequest::Flag& flag_;
    };
    const auto interrupted_run = [&](MethodRoutine routine, const SweepConfiguration& sweeps) {
        MethodRun out;
        InterruptRequest::Flag flag{0};
        CollectAndStop observer(out, flag);
        ArrayAllocator memory;
        MethodServices services{memory, sweeps, observer, InterruptRequest(&flag)};
        out.outcome = routine(services, ring.A.data(), ring.B.data(), 3, 0.0f, 100, StoppingCriterion::infinity_norm);
        return out;
    };
    for (Method method : {Method::gauss_seidel, Method::jacobi}) {
        SCOPED_TRACE(method == Method::jacobi ? "Jacobi" : "Gauss-Seidel");
        const MethodRun want =
            interrupted_run(method == Method::jacobi ? jacobi_plain : gauss_seidel_plain, default_sweep_configuration());
        EXPECT_EQ(want.outcome.end, IterationEnd::interrupted);
        EXPECT_EQ(want.outcome.iterations, 20);
        EXPECT_TRUE(want.outcome.repeated.has_value());
        for (const SweepConfiguration& sweeps : every_kernel_path(1)) {
            SCOPED_TRACE(configuration_name(sweeps));
            EXPECT_EQ(first_difference(interrupted_run(routine_of(method), sweeps), want, 3), "");
        }
    }
}

}  // namespace
}  // namespace methods_test
}  // namespace itersolve
