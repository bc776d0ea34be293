// The optimised method routines against the library's plain transcriptions,
// on every instruction-set path this processor offers: every bit of every
// observed iterate and change (NaN payloads and signed zeros included), ITER
// and the console records must agree.  Orders around the vector widths and band sizes, both methods,
// both criteria, converging, overflowing and NaN-carrying systems; Jacobi
// also split over several threads.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "method_comparison.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "methods/plain_methods.hpp"

namespace itersolve {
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

TEST(Kernels, EveryPathAgreesBitForBitWithThePlainMethods) {
    const std::int32_t orders[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100, 101, 256, 257};
    const struct {
        Kind kind;
        float TOL;
        std::int32_t MAXIT;
    } systems[] = {{Kind::dominant, 1.0e-5f, 40}, {Kind::dominant, 0.0f, 6}, {Kind::overflowing, 0.0f, 30},
                   {Kind::with_nan, 1.0e-5f, 8}};
    for (const SweepConfiguration& sweeps : every_kernel_path(1)) {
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
        const MethodOutcome o = run_method(jacobi_plain, {A, B, 17, 0.0f, 30, StoppingCriterion::infinity_norm},
                                           default_sweep_configuration());
        EXPECT_EQ(o.end, IterationEnd::diverged);
        bool inf = false, nan = false;
        for (float v : o.X) {
            inf = inf || std::isinf(v);
            nan = nan || std::isnan(v);
        }
        EXPECT_TRUE(nan_expected ? nan : inf);
    }
}

TEST(Kernels, JacobiResultsDoNotDependOnTheThreadCount) {
    const std::int32_t n = 1000;  // large enough to be split
    std::vector<float> A, B;
    make_system(Kind::dominant, n, 5, A, B);
    const MethodProblem problem{A, B, n, 0.0f, 3, StoppingCriterion::euclidean_norm};
    for (int threads : {1, 2, 3})
        for (const SweepConfiguration& sweeps : every_kernel_path(threads)) {
            SCOPED_TRACE(::testing::Message() << configuration_name(sweeps) << ", threads " << threads);
            EXPECT_EQ(difference_from_plain(jacobi, jacobi_plain, problem, sweeps), "");
        }
}

TEST(Kernels, ASweepRunsThePathItAsksForOrTheWidestOffered) {
    for (KernelPath path : supported_kernel_paths()) EXPECT_EQ(usable_kernel_path(path), path);
    EXPECT_EQ(usable_kernel_path(KernelPath::avx512), widest_kernel_path());
    EXPECT_EQ(supported_kernel_paths().back(), widest_kernel_path());
    EXPECT_EQ(default_sweep_configuration().kernel_path, widest_kernel_path());
}

}  // namespace
}  // namespace itersolve
