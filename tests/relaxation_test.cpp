// The method's variations: the relaxation factor, a starting vector and the
// stopping test on the relative change.  A transcription written here, one
// operation per line, defines each new arithmetic; the plain routines must
// agree with it and the optimised routines with the plain ones, bit for
// bit, on every kernel path, quotient method and thread count, for factors
// near 0 and near 2, starting vectors with signed zeros and values that are
// not finite, and systems whose iterates overflow.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "method_comparison.hpp"
#include "test_support.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "methods/plain_methods.hpp"

namespace itersolve {
namespace relaxation_test {
namespace {

enum class Method { gauss_seidel, jacobi };

// A run of a method routine with a variant, as the solver run makes it.
MethodRun run_variant(MethodRoutine routine, const MethodProblem& p, const MethodVariant& variant,
                      const SweepConfiguration& sweeps) {
    MethodRun out;
    ArrayAllocator memory;
    IterateCollector iterates(out);
    MethodServices services{memory, sweeps, iterates, {}, variant};
    out.outcome = routine(services, p.A.data(), p.B.data(), p.n, p.TOL, p.MAXIT, p.criterion);
    return out;
}

// ---- the reference

float reference_correction(float x, float a, float b, float d) {
    float p = a * b;
    double q = static_cast<double>(p) / static_cast<double>(d);
    double r = static_cast<double>(x) - q;
    return static_cast<float>(r);
}

// XOLD + omega (x - XOLD): three double operations, one rounding to single;
// a NaN x, or else a NaN XOLD, is the result as it is.
float reference_relaxed(float xold, float x, double omega) {
    if (x != x) return x;
    if (xold != xold) return xold;
    double difference = static_cast<double>(x) - static_cast<double>(xold);
    double step = omega * difference;
    double sum = static_cast<double>(xold) + step;
    return static_cast<float>(sum);
}

// The norm of v under the criterion: the largest magnitude from the most
// negative single, or the single-precision sum of single squares and its
// double root.
double reference_norm(StoppingCriterion criterion, const std::vector<float>& v) {
    if (criterion == StoppingCriterion::infinity_norm) {
        float largest = -3.4028235E+38f;
        for (float x : v)
            if (std::fabs(x) > largest) largest = std::fabs(x);
        return static_cast<double>(largest);
    }
    float sum = 0.0f;
    for (float x : v) {
        float square = x * x;
        sum = square + sum;
    }
    return std::sqrt(static_cast<double>(sum));
}

// The iterates, changes, end and ITER of one run (not the cycle of repeated
// iterates: the plain routines, held to this, are held to the optimised
// ones with it).
MethodRun reference_run(Method method, const MethodProblem& p, const MethodVariant& v) {
    const int n = static_cast<int>(p.n);
    MethodRun out;
    out.outcome = {IterationEnd::limit_reached, 0};
    std::vector<float> XOLD(static_cast<std::size_t>(n), 0.0f), X(XOLD.size()), DIFF(XOLD.size());
    if (v.start) XOLD.assign(v.start, v.start + n);
    auto a = [&](int i, int j) { return p.A[static_cast<std::size_t>(i * n + j)]; };
    for (int k = 1; k <= p.MAXIT; ++k) {
        for (int i = 0; i < n; ++i) {
            float x = p.B[static_cast<std::size_t>(i)] / a(i, i);
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                const bool current = method == Method::gauss_seidel && j < i;
                x = reference_correction(x, current ? X[static_cast<std::size_t>(j)] : XOLD[static_cast<std::size_t>(j)],
                                         a(i, j), a(i, i));
            }
            X[static_cast<std::size_t>(i)] =
                v.omega == 1.0 ? x : reference_relaxed(XOLD[static_cast<std::size_t>(i)], x, v.omega);
        }
        bool finite = true;
        for (int m = 0; m < n; ++m) {
            DIFF[static_cast<std::size_t>(m)] = XOLD[static_cast<std::size_t>(m)] - X[static_cast<std::size_t>(m)];
            finite = finite && std::isfinite(X[static_cast<std::size_t>(m)]);
        }
        double change = reference_norm(p.criterion, DIFF);
        if (v.relative) {
            const double size = reference_norm(p.criterion, X);
            const double ratio = change / size;
            change = size > 0.0 && !std::isnan(ratio) ? ratio : std::numeric_limits<double>::infinity();
        }
        out.X.insert(out.X.end(), X.begin(), X.end());
        out.changes.push_back(change);
        out.outcome.iterations = k;
        const bool passed = p.criterion == StoppingCriterion::infinity_norm ? static_cast<double>(p.TOL) > change
                                                                           : !(change >= static_cast<double>(p.TOL));
        if (!finite) {
            out.outcome.end = IterationEnd::diverged;
            break;
        }
        if (passed) {
            out.outcome.end = IterationEnd::tolerance_met;
            break;
        }
        XOLD = X;
    }
    return out;
}

// ---- the systems and starting vectors

// sparse: tridiagonal and dominant, few enough entries that the methods
// sweep over the nonzero entries when they may.
enum class Kind { dominant, overflowing, sparse };

struct System {
    std::vector<float> A, B;
};

System random_system(Kind kind, int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    System s{std::vector<float>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)),
             std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i) {
        float off = 0.0f;
        for (int j = 0; j < n; ++j) {
            float& a = s.A[static_cast<std::size_t>(i * n + j)];
            a = kind == Kind::overflowing && (i + j) % 3 == 0 ? unit(rng) * 3e37f
                : kind == Kind::sparse && std::abs(i - j) > 1    ? 0.0f
                                                                 : unit(rng);
            if (j != i) off += std::fabs(a);
        }
        s.A[static_cast<std::size_t>(i * n + i)] = kind != Kind::overflowing ? off + 0.5f + std::fabs(unit(rng)) : 0.75f;
        s.B[static_cast<std::size_t>(i)] = unit(rng) * 10.0f;
    }
    return s;
}

enum class Start { zero, signed_zeros, random, not_finite };

std::vector<float> starting_vector(Start start, int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-4.0f, 4.0f);
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        float& v = x[static_cast<std::size_t>(i)];
        switch (start) {
            case Start::zero: break;
            case Start::signed_zeros: v = i % 2 == 0 ? -0.0f : 0.0f; break;
            case Start::random: v = unit(rng); break;
            case Start::not_finite:
                v = i == n / 2 ? std::numeric_limits<float>::quiet_NaN()
                    : i == n - 1 ? -std::numeric_limits<float>::infinity()
                                 : unit(rng);
                break;
        }
    }
    return x;
}

// Factors near 0 and near 2, either side of 1, and 1 itself given
// explicitly.
constexpr double kFactors[] = {1e-3, 0.5, 1.0, 1.375, 1.999};

TEST(Relaxation, EveryVariantAgreesWithItsTranscriptionOnEveryPathAndThreadCount) {
    struct Size {
        int n;
        Kind kind;
        std::int32_t MAXIT;
    };
    // 520 rows give Jacobi two threads.
    const Size sizes[] = {{1, Kind::dominant, 6}, {7, Kind::dominant, 40}, {37, Kind::dominant, 25},
                          {45, Kind::overflowing, 12}, {96, Kind::sparse, 8}, {520, Kind::dominant, 4}};
    const std::vector<SweepConfiguration> paths = every_kernel_path(2);
    for (const Size& size : sizes) {
        const System s = random_system(size.kind, size.n, static_cast<std::uint32_t>(size.n));
        for (Start start : {Start::zero, Start::signed_zeros, Start::random, Start::not_finite}) {
            const std::vector<float> x0 = starting_vector(start, size.n, 7u * static_cast<std::uint32_t>(size.n));
            for (double omega : kFactors)
                for (bool relative : {false, true})
                    for (StoppingCriterion criterion :
                         {StoppingCriterion::infinity_norm, StoppingCriterion::euclidean_norm})
                        for (Method method : {Method::gauss_seidel, Method::jacobi}) {
                            SCOPED_TRACE("n " + std::to_string(size.n) + ", start " +
                                         std::to_string(static_cast<int>(start)) + ", omega " + std::to_string(omega) +
                                         (relative ? ", relative" : "") + ", criterion " +
                                         std::to_string(static_cast<int>(criterion)) +
                                         (method == Method::jacobi ? ", Jacobi" : ", Gauss-Seidel"));
                            const MethodProblem p{s.A, s.B, size.n, 1e-6f, size.MAXIT, criterion};
                            const MethodVariant v{omega, start == Start::zero ? nullptr : x0.data(), relative};
                            const MethodRun want = reference_run(method, p, v);
                            const MethodRun plain = run_variant(
                                method == Method::jacobi ? jacobi_plain : gauss_seidel_plain, p, v, paths.front());
                            MethodRun plain_without_cycle = plain;
                            plain_without_cycle.outcome.repeated.reset();
                            ASSERT_EQ(first_difference(plain_without_cycle, want, size.n), "") << "plain";
                            for (const SweepConfiguration& sweeps : paths) {
                                const MethodRun got =
                                    run_variant(method == Method::jacobi ? jacobi : gauss_seidel, p, v, sweeps);
                                ASSERT_EQ(first_difference(got, plain, size.n), "")
                                    << configuration_name(sweeps) << ", threads " << sweeps.max_threads;
                            }
                        }
        }
    }
}

// The variant's defaults are the method itself, and a factor of 1 given
// explicitly changes nothing either, even where the formula would: an
// infinite XOLD gives XOLD + 1 (x - XOLD) = NaN.
TEST(Relaxation, AFactorOfOneIsTheMethodItself) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(reference_relaxed(inf, inf, 1.0)));
    const System s = random_system(Kind::dominant, 9, 3);
    const std::vector<float> x0 = starting_vector(Start::random, 9, 5);
    for (Method method : {Method::gauss_seidel, Method::jacobi}) {
        const MethodProblem p{s.A, s.B, 9, 0.0f, 12, StoppingCriterion::infinity_norm};
        const MethodRoutine routine = method == Method::jacobi ? jacobi : gauss_seidel;
        const MethodRun plain = run_variant(routine, p, {}, default_sweep_configuration());
        EXPECT_EQ(first_difference(run_variant(routine, p, {1.0, nullptr, false}, default_sweep_configuration()), plain,
                                   9),
                  "");
        // A starting vector of zeros is the zero vector.
        const std::vector<float> zeros(9, 0.0f);
        EXPECT_EQ(first_difference(run_variant(routine, p, {1.0, zeros.data(), false}, default_sweep_configuration()),
                                   plain, 9),
                  "");
    }
}

// The relaxed value of a component: the three double operations and the
// one rounding, in that order.
TEST(Relaxation, TheRelaxedValueIsOneRoundingOfTheWideFormula) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float big = std::numeric_limits<float>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float xold, x;
        double omega;
        float want;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.5, 1.5f},
        {1.0f, 2.0f, 0.5, 1.5f},
        {-0.0f, -0.0f, 1.5, 0.0f},  // -0 + 1.5 (+0): -0 + +0 is +0
        {0.0f, -0.0f, 1.5, 0.0f},   // +0 + 1.5 (-0): +0 + -0 is +0
        {tiny, -tiny, 1.999, -3 * tiny},  // -2.998 of the least single rounds to -3
        {big, -big, 1.5, -std::numeric_limits<float>::infinity()},  // beyond the single range
        {1.0f, 1.0f + 0x1p-23f, 1e-3, 1.0f},
        {1.0f, -nan, 1.5, -nan},  // a NaN x, as it is
        {nan, 2.0f, 0.5, nan},    // a NaN XOLD, as it is
        {-nan, nan, 0.5, nan},    // both: x's
    };
    for (const Case& c : cases) {
        const float got = relaxed(c.xold, c.x, c.omega);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(reference_relaxed(c.xold, c.x, c.omega)))
            << c.xold << " " << c.x << " " << c.omega;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.want))
            << c.xold << " " << c.x << " " << c.omega;
    }
}

// A system of small values: the absolute change is below TOL after one
// iteration, the relative one only near the solution.  A zero iterate
// meets no relative test, however small its change.
TEST(Relaxation, TheRelativeTestScalesWithTheIterate) {
    const std::vector<float> A = {4e4f, 1e4f, 1e4f, 3e4f}, B = {1.0f, 2.0f};
    const float solution[] = {1.0f / 110000.0f, 7.0f / 110000.0f};
    for (Method method : {Method::gauss_seidel, Method::jacobi}) {
        const MethodRoutine routine = method == Method::jacobi ? jacobi : gauss_seidel;
        const MethodProblem p{A, B, 2, 1e-4f, 100, StoppingCriterion::infinity_norm};
        const MethodRun absolute = run_variant(routine, p, {}, default_sweep_configuration());
        EXPECT_EQ(absolute.outcome.iterations, 1);
        const MethodRun relative = run_variant(routine, p, {1.0, nullptr, true}, default_sweep_configuration());
        ASSERT_EQ(relative.outcome.end, IterationEnd::tolerance_met);
        EXPECT_GT(relative.outcome.iterations, 3);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(relative.X[static_cast<std::size_t>((relative.outcome.iterations - 1) * 2 + i)], solution[i],
                        1e-3 * solution[i]);
    }
    const std::vector<float> zeros = {0.0f, 0.0f};
    for (StoppingCriterion criterion : {StoppingCriterion::infinity_norm, StoppingCriterion::euclidean_norm}) {
        const MethodProblem p{A, zeros, 2, 1.0f, 5, criterion};
        const MethodRun run = run_variant(gauss_seidel, p, {1.0, nullptr, true}, default_sweep_configuration());
        EXPECT_EQ(run.outcome.end, IterationEnd::limit_reached);
        EXPECT_EQ(run.changes.front(), std::numeric_limits<double>::infinity());
        // Iterates that repeat are found from the starting vector.
        ASSERT_TRUE(run.outcome.repeated);
        EXPECT_EQ(run.outcome.repeated->first_iteration, 1);
    }
}

// The worked example of the documentation: the one-dimensional Laplacian
// of order 20 (2 on the diagonal, -1 beside it), B = 1, TOL = 1E-4 under
// the infinity norm.  Gauss-Seidel needs hundreds of iterations; near the
// best factor, 2 / (1 + sin(pi/21)) = 1.74, SOR needs tens.
TEST(Relaxation, SuccessiveOverRelaxationCutsTheIterationsOfTheWorkedExample) {
    constexpr int n = 20;
    std::vector<float> A(n * n, 0.0f), B(n, 1.0f);
    for (int i = 0; i < n; ++i) {
        A[static_cast<std::size_t>(i * n + i)] = 2.0f;
        if (i > 0) A[static_cast<std::size_t>(i * n + i - 1)] = -1.0f;
        if (i + 1 < n) A[static_cast<std::size_t>(i * n + i + 1)] = -1.0f;
    }
    const MethodProblem p{A, B, n, 1e-4f, 2000, StoppingCriterion::infinity_norm};
    struct Count {
        double omega;
        std::int32_t iterations;
    };
    for (const Count c : {Count{1.0, 422}, {1.25, 265}, {1.5, 153}, {1.7, 74}, {1.74, 53}, {1.8, 59}, {1.9, 123}}) {
        const MethodRun run = run_variant(gauss_seidel, p, {c.omega, nullptr, false}, default_sweep_configuration());
        EXPECT_EQ(run.outcome.end, IterationEnd::tolerance_met) << c.omega;
        EXPECT_EQ(run.outcome.iterations, c.iterations) << c.omega;
    }
}

// ---- the command line, the report and the summary

using testing::ProgramRun;
using testing::run_in_memory;
using testing::settings_named;

const std::string kSystem = "2\n4 1\n1 3\n1\n2\n";
const std::map<std::string, std::string> kFolder = {{"Input.dat", kSystem}, {"Input1.dat", kSystem}};
const std::vector<std::string> kAnswers = {"-q", "--tol", "1e-3", "--maxit", "20", "--criterion", "1"};

ProgramRun command(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& folder = kFolder) {
    std::vector<std::string> all = kAnswers;
    all.insert(all.end(), args.begin(), args.end());
    return run_in_memory(settings_named(program), folder, "", {}, all);
}

TEST(RelaxationOptions, BadValuesAreRefusedBeforeAnythingIsOpened) {
    struct Refused {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string omega = "--omega: expected a relaxation factor above 0 and below 2, found ";
    const Refused refused[] = {
        {{"--omega", "0"}, omega + "\"0\""},       {{"--omega", "-0.5"}, omega + "\"-0.5\""},
        {{"--omega", "2"}, omega + "\"2\""},       {{"--omega=2.0"}, omega + "\"2.0\""},
        {{"--omega", "nan"}, omega + "\"nan\""},   {{"--omega", "1.5x"}, omega + "\"1.5x\""},
        {{"--omega", ""}, omega + "\"\""},
        {{"--start", "-"}, "--start: expected the name of a file holding X(0) (not -), found \"-\""},
        {{"--start", "x0.dat", "-o", "x0.dat"}, "-o: the report \"x0.dat\" would overwrite the --start file"},
    };
    for (const char* program : {"succdisp", "simdisp1"})
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.message);
            const ProgramRun run = command(program, r.args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.diagnostics, std::string(program) + ": " + r.message + "\nTry '" + program + " --help'.\n");
            EXPECT_EQ(run.files, kFolder);
        }
}

// Each variation chosen is one record after the iteration limit's; a run
// without them keeps its report byte for byte (the end-to-end fixtures).
TEST(RelaxationOptions, TheReportSaysWhichVariationsTheRunUses) {
    std::map<std::string, std::string> folder = kFolder;
    folder["x0.dat"] = "0.1\n0.6\n";
    const ProgramRun plain = command("succdisp", {});
    const ProgramRun run = command("succdisp", {"--omega", "1.25", "--start", "x0.dat", "--relative"}, folder);
    ASSERT_EQ(run.status, 0) << run.diagnostics;
    const std::string& report = run.files.at("OutputGS2.dat");
    EXPECT_EQ(report.substr(0, report.find(" Matrix A")),
              "Tolerance = 0.001\nMaximum number of iterations = 20\nRelaxation factor = 1.250\n"
              "Starting vector from x0.dat\nRelative change criterion\n\n");
    struct Shown {
        std::vector<std::string> args;
        std::string record;
    };
    const Shown shown[] = {{{"--omega", "1"}, "Relaxation factor = 1.000\n"},
                           {{"--omega", "0.0001"}, "Relaxation factor = 0.0001\n"},
                           {{"--omega", "1.2345"}, "Relaxation factor = 1.2345\n"},
                           {{"--relative"}, "Relative change criterion\n"}};
    for (const Shown& s : shown) {
        const std::string with = command("succdisp", s.args).files.at("OutputGS2.dat");
        const std::string without = plain.files.at("OutputGS2.dat");
        const std::size_t after_limit = without.find("20\n") + 3;
        EXPECT_EQ(with.substr(after_limit, s.record.size()), s.record);
    }
    // A name holding a line end stays one record.
    folder["x\n0"] = "0\n0\n";
    const std::string odd = command("succdisp", {"--start", "x\n0"}, folder).files.at("OutputGS2.dat");
    EXPECT_NE(odd.find("\nStarting vector from x?0\n\n Matrix A"), std::string::npos) << odd;
    // A factor of 1 says so, and computes today's iterates.
    const std::string one = command("succdisp", {"--omega", "1"}).files.at("OutputGS2.dat");
    const std::string today = plain.files.at("OutputGS2.dat");
    EXPECT_EQ(one.substr(one.find(" Matrix A")), today.substr(today.find(" Matrix A")));
}

TEST(RelaxationOptions, JacobiAboveOneIsWarnedOf) {
    const ProgramRun run = command("simdisp", {"--omega", "1.5"});
    EXPECT_NE(run.diagnostics.find("--omega 1.500: weighted Jacobi converges for a relaxation factor of at most 1"),
              std::string::npos)
        << run.diagnostics;
    EXPECT_EQ(command("simdisp", {"--omega", "1"}).diagnostics, "");
    EXPECT_EQ(command("succdisp", {"--omega", "1.5"}).diagnostics, "");
}

// The starting vector is read as B of --rhs is: plain values one a line,
// or Matrix Market N x 1, with the same errors.
TEST(RelaxationOptions, TheStartingVectorIsReadAsAVectorFileIs) {
    std::map<std::string, std::string> folder = kFolder;
    folder["x0.dat"] = "0.25\n.5833\n";
    folder["x0.mtx"] = "%%MatrixMarket matrix array real general\n2 1\n0.25\n0.5833\n";
    const ProgramRun plain_file = command("succdisp", {"--start", "x0.dat"}, folder);
    ASSERT_EQ(plain_file.status, 0) << plain_file.diagnostics;
    const ProgramRun market = command("succdisp", {"--start", "x0.mtx"}, folder);
    const std::string from_plain = plain_file.files.at("OutputGS2.dat"), from_market = market.files.at("OutputGS2.dat");
    EXPECT_EQ(from_plain.substr(from_plain.find(" Matrix A")), from_market.substr(from_market.find(" Matrix A")));
    // Started near the solution, it needs fewer iterations than from zero.
    const auto count = [](const std::string& report) { return report.substr(report.rfind('=')); };
    EXPECT_EQ(count(from_plain), "=   4\n");
    EXPECT_EQ(count(command("succdisp", {}).files.at("OutputGS2.dat")), "=   5\n");

    struct Bad {
        std::string text;
        std::string reason;
    };
    const Bad bad[] = {
        {"0.25\n", "x0.dat, line 2: the file ends after 1 value of X0; N = 2 needs 2, one a line\n"},
        {"0.25 1\n2\n", "x0.dat, line 1: X0(1) is followed by more values on its line: X0 takes one value a line\n"},
        {"1\n2\n3\n", "x0.dat, line 3: more values than N = 2: the file holds X0, one value a line\n"},
        {"%%MatrixMarket matrix array real general\n3 1\n1\n2\n3\n",
         "x0.dat, line 2: X0 must be N x 1 = 2 x 1, and the file holds 3 x 1\n"},
    };
    for (const Bad& b : bad) {
        folder["x0.dat"] = b.text;
        const ProgramRun run = command("simdisp", {"--start", "x0.dat"}, folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.diagnostics.find(b.reason), std::string::npos) << run.diagnostics;
    }
    const ProgramRun missing = command("simdisp", {"--start", "none.dat"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.diagnostics.find("none.dat: cannot open"), std::string::npos) << missing.diagnostics;
}

// Under the relative test the closing line and the repeated-iterates line
// speak of the relative change.
TEST(RelaxationOptions, TheLinesOnStandardErrorNameTheRelativeChange) {
    const ProgramRun limit = command("succdisp", {"--relative", "--maxit=2"});
    EXPECT_EQ(limit.status, 4);
    EXPECT_NE(limit.diagnostics.find("reached before the relative change fell below TOL = 0.001; the last relative "
                                     "change was "),
              std::string::npos)
        << limit.diagnostics;
    std::map<std::string, std::string> folder = kFolder;
    folder["Input.dat"] = "2\n4 1\n1 3\n0\n0\n";
    const ProgramRun zero = command("succdisp", {"--relative"}, folder);
    EXPECT_NE(zero.diagnostics.find("; the relative change cannot fall below inf"), std::string::npos)
        << zero.diagnostics;
}

TEST(RelaxationOptions, TheSummaryTellsTheVariations) {
    std::map<std::string, std::string> folder = kFolder;
    folder["x0.dat"] = "0\n0\n";
    const std::string plain = command("succdisp", {"--summary", "s.json"}).files.at("s.json");
    EXPECT_NE(plain.find(",\"relaxation_factor\":1,\"starting_vector\":null,\"relative_change\":false,"),
              std::string::npos)
        << plain;
    const std::string chosen =
        command("succdisp", {"--summary", "s.json", "--omega", "1.1", "--start", "x0.dat", "--relative"}, folder)
            .files.at("s.json");
    EXPECT_NE(chosen.find(",\"relaxation_factor\":1.1,\"starting_vector\":\"x0.dat\",\"relative_change\":true,"),
              std::string::npos)
        << chosen;
    // With no iteration the residual is that of X(0): B - A (1, 1) = (-4, -2).
    folder["x0.dat"] = "1\n1\n";
    const std::string unstarted =
        command("succdisp", {"--summary", "s.json", "--start", "x0.dat", "--maxit", "0"}, folder).files.at("s.json");
    EXPECT_NE(unstarted.find("\"residual\":{\"infinity_norm\":4,\"euclidean_norm\":4.47213595499958"),
              std::string::npos)
        << unstarted;
}

}  // namespace
}  // namespace relaxation_test
}  // namespace itersolve
