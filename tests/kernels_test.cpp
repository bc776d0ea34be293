// The optimised method routines against the library's plain transcriptions,
// on each instruction-set path (those this processor or build lacks are
// skipped by name): every bit of every observed iterate and change (NaN
// payloads and signed zeros included) and the outcome (how the iteration
// ended, ITER) must agree.  Orders around the vector widths and band sizes,
// both methods, both criteria, converging, overflowing and NaN-carrying systems; Jacobi
// also split over several threads.  The chain of one row on links that
// leave or cross the normal single-precision range.
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "method_comparison.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "methods/kernel_interface.hpp"
#include "methods/plain_methods.hpp"

namespace itersolve {
namespace kernels_test {
namespace {

enum class Kind { dominant, overflowing, with_nan };

// dominant: converges; overflowing: a weak diagonal, so the iterates grow
// past the single-precision range into infinities; with_nan:
// a NaN in A and one in B, at positions that depend on N.
void make_system(Kind kind, std::int32_t n, unsigned seed, std::vector<float>& A, std::vector<float>& B) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    A.assign(static_cast<std::size_t>(n) * n, 0.0f);
    B.assign(static_cast<std::size_t>(n), 0.0f);
    for (std::int32_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (std::int32_t j = 0; j < n; ++j) {
            const float a = (kind == Kind::overflowing ? 1.0e6f : 1.0f) * u(rng);
            A[static_cast<std::size_t>(i) * n + j] = a;
            sum += std::abs(a);
        }
        float& d = A[static_cast<std::size_t>(i) * n + i];
        d = kind == Kind::overflowing ? (d == 0.0f ? 1.0e-3f : d * 1.0e-6f) : 1.25f * sum + 0.5f;
        B[static_cast<std::size_t>(i)] = 100.0f * u(rng);
    }
    if (kind == Kind::with_nan && n > 1) {
        A[static_cast<std::size_t>(n / 2) * n + (n / 3 == n / 2 ? 0 : n / 3)] = std::numeric_limits<float>::quiet_NaN();
        B[static_cast<std::size_t>(n - 1)] = -std::numeric_limits<float>::quiet_NaN();
    }
}

// The optimised routine on `sweeps` against the plain one.
std::string difference_from_plain(MethodRoutine optimised, MethodRoutine plain, const MethodProblem& problem,
                                  const SweepConfiguration& sweeps) {
    return first_difference(run_method(optimised, problem, sweeps), run_method(plain, problem, sweeps), problem.n);
}

// Each test below runs on one kernel path, once for each path there is; a
// path this processor or build lacks is skipped by name.
class KernelsOnPath : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override { ITERSOLVE_SKIP_UNLESS_OFFERED(GetParam()); }
};

TEST_P(KernelsOnPath, AgreeBitForBitWithThePlainMethods) {
    const std::int32_t orders[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100, 101, 256, 257};
    const struct {
        Kind kind;
        float TOL;
        std::int32_t MAXIT;
    } systems[] = {{Kind::dominant, 1.0e-5f, 40}, {Kind::dominant, 0.0f, 6}, {Kind::overflowing, 0.0f, 30},
                   {Kind::with_nan, 1.0e-5f, 8}};
    for (const SweepConfiguration& sweeps : dense_and_sparse(configurations_of(GetParam(), 1))) {
        for (std::int32_t n : orders) {
            for (const auto& sys : systems) {
                std::vector<float> A, B;
                make_system(sys.kind, n, static_cast<unsigned>(n * 7 + static_cast<int>(sys.kind)), A, B);
                for (StoppingCriterion criterion :
                     {StoppingCriterion::infinity_norm, StoppingCriterion::euclidean_norm}) {
                    SCOPED_TRACE(::testing::Message() << configuration_name(sweeps) << ", N = " << n
                                                      << ", kind " << static_cast<int>(sys.kind) << ", criterion "
                                                      << static_cast<int>(criterion) + 1);
                    const MethodProblem problem{A, B, n, sys.TOL, sys.MAXIT, criterion};
                    EXPECT_EQ(difference_from_plain(gauss_seidel, gauss_seidel_plain, problem, sweeps), "");
                    EXPECT_EQ(difference_from_plain(jacobi, jacobi_plain, problem, sweeps), "");
                }
            }
        }
    }
}

TEST(Kernels, OverflowReallyReachesInfinityAndNaN) {
    // Guards the fixture above: the overflowing systems must leave the
    // single-precision range and the systems with a NaN must carry it into
    // an iterate, each ending the iteration as diverged, or the comparison
    // would miss those paths.
    for (const auto& [kind, nan_expected] : {std::pair{Kind::overflowing, false}, std::pair{Kind::with_nan, true}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<float> A, B;
        make_system(kind, 17, 17 * 7 + static_cast<unsigned>(kind), A, B);
        const MethodRun o = run_method(jacobi_plain, {A, B, 17, 0.0f, 30, StoppingCriterion::infinity_norm},
                                           default_sweep_configuration());
        EXPECT_EQ(o.outcome.end, IterationEnd::diverged);
        bool inf = false, nan = false;
        for (float v : o.X) {
            inf = inf || std::isinf(v);
            nan = nan || std::isnan(v);
        }
        EXPECT_TRUE(nan_expected ? nan : inf);
    }
}

TEST_P(KernelsOnPath, JacobiResultsDoNotDependOnTheThreadCount) {
    const std::int32_t n = 1000;  // large enough to be split
    std::vector<float> A, B;
    make_system(Kind::dominant, n, 5, A, B);
    const MethodProblem problem{A, B, n, 0.0f, 3, StoppingCriterion::euclidean_norm};
    for (int threads : {1, 2, 3})
        for (const SweepConfiguration& sweeps : dense_and_sparse(configurations_of(GetParam(), threads))) {
            SCOPED_TRACE(::testing::Message() << configuration_name(sweeps) << ", threads " << threads);
            EXPECT_EQ(difference_from_plain(jacobi, jacobi_plain, problem, sweeps), "");
        }
}

// ---- the chain of one row

// x = round_to_single(x - q[t]) link by link, as the scalar corrections.
double scalar_chain(double x, const std::vector<double>& q) {
    for (double t : q) x = static_cast<double>(static_cast<float>(x - t));
    return x;
}

// The same chain through a path's chain kernel (with no next row).
double kernel_chain(const kernels::KernelSet& k, double x, const std::vector<double>& q) {
    float none = 0.0f;
    double no_quotients = 0.0;
    return k.chain_ahead({.x = x,
                          .q = q.data(),
                          .count = static_cast<std::int64_t>(q.size()),
                          .next_row = {.a = &none, .v = &none, .d = 1.0f, .count = 0, .q = &no_quotients}});
}

TEST_P(KernelsOnPath, RowChainsAgreeWithTheScalarRoundingAcrossTheSingleRange) {
    // Each case is a start and a few links, placed among zeros at offsets
    // that put it at the start, inside, across and at the end of the pieces
    // a kernel takes a chain in.  A value left outside the normal range by
    // a link and brought back by the next shows only if that link was
    // rounded as a single would be.
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        float x;
        std::vector<double> links;
    } cases[] = {
        {"a tie, down to even", 1.0f, {-0x1p-24}},
        {"a tie, up to even", 1.0f, {-0x3p-24}},
        {"a carry into the exponent", 0x1.fffffep0f, {-0x1p-24}},
        {"below 2^-126, fewer bits kept, and back", 0.0f, {-(0x1p-140 + 0x3p-151), 0x1p-140}},
        {"just below 2^-126, to 2^-126", 0.0f, {-(0x1p-126 - 0x1p-151)}},
        {"a tie just below 2^-126", 0.0f, {-(0x1p-126 - 0x1p-150)}},
        {"to the largest single", kMax, {-0x1p102}},
        {"past the largest single and back", kMax, {-0x1p103, 0x1p127}},
        {"past the largest negative single and back", -kMax, {0x1p103, -0x1p127}},
        {"an infinite quotient", 1.0f, {kInf, 1.0}},
        {"not a number", 1.0f, {std::numeric_limits<double>::quiet_NaN(), 1.0}},
        {"-0 - +0", -0.0f, {0.0}},
        {"-0 - -0", -0.0f, {-0.0}},
    };
    for (const SweepConfiguration& sweeps : configurations_of(GetParam(), 1)) {
        const kernels::KernelSet& k = kernels::kernels_for(sweeps);
        for (const auto& c : cases)
            for (std::size_t offset : {0, 5, 31, 32, 63, 95})
                for (std::size_t tail : {0, 1, 40}) {
                    std::vector<double> q(offset, 0.0);
                    q.insert(q.end(), c.links.begin(), c.links.end());
                    q.resize(q.size() + tail, 0.0);
                    const double got = kernel_chain(k, c.x, q), want = scalar_chain(c.x, q);
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                        << configuration_name(sweeps) << ", " << c.what << ", offset " << offset << ", tail " << tail
                        << ": " << got << ", expected " << want;
                }
    }
}

TEST_P(KernelsOnPath, RowChainsAgreeWithTheScalarRoundingOnRandomLinksNearTheRangesEdges) {
    // Starts and links drawn from magnitudes at the edges of the single
    // range and from ordinary ones with long significands, mixed at random.
    const double edges[] = {0.0, -0.0, 1.0, 0x1p-24, 0x1p-126, 0x1.8p-149, 0x1p-140, 0x1p103, 0x1p127,
                            0x1.fffffep127, 0x1p-150, std::numeric_limits<double>::infinity()};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> ordinary(-2.0, 2.0);
    const auto pick = [&] {
        const double m = rng() % 3 == 0 ? ordinary(rng) : edges[rng() % std::size(edges)] * (1.0 + ordinary(rng) * 0x1p-20);
        return rng() % 2 ? -m : m;
    };
    for (const SweepConfiguration& sweeps : configurations_of(GetParam(), 1)) {
        const kernels::KernelSet& k = kernels::kernels_for(sweeps);
        for (int chain = 0; chain < 5000; ++chain) {
            const double x = static_cast<double>(static_cast<float>(pick()));
            std::vector<double> q(rng() % 80);
            for (double& t : q) t = pick();
            const double got = kernel_chain(k, x, q), want = scalar_chain(x, q);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                << configuration_name(sweeps) << ", chain " << chain;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Each, KernelsOnPath, ::testing::ValuesIn(kEveryKernelPath), kernel_path_parameter_name);

TEST(Kernels, ASweepRunsThePathItAsksForOrTheWidestOffered) {
    for (KernelPath path : supported_kernel_paths()) EXPECT_EQ(usable_kernel_path(path), path);
    EXPECT_EQ(usable_kernel_path(KernelPath::avx512), widest_kernel_path());
    EXPECT_EQ(supported_kernel_paths().back(), widest_kernel_path());
    EXPECT_EQ(default_sweep_configuration().kernel_path, widest_kernel_path());
}

}  // namespace
}  // namespace kernels_test
}  // namespace itersolve
