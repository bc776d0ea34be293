// Which kernel paths this run tests.  One test per path there is: a path
// this processor or build offers must be the one its sweeps run on, with its
// own kernels; a path it lacks is skipped by name, so that the tests over
// every offered path (every_kernel_path) cannot lose one unseen; and a path
// that ITERSOLVE_REQUIRED_PATHS names but that is not offered fails.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_paths.hpp"
#include "methods/kernel_interface.hpp"

namespace itersolve {
namespace kernel_paths_test {
namespace {

bool required(KernelPath path) {
    const RequiredKernelPaths named = required_kernel_paths();
    return named.paths && std::find(named.paths->begin(), named.paths->end(), path) != named.paths->end();
}

class KernelPathCoverage : public ::testing::TestWithParam<KernelPath> {};

TEST_P(KernelPathCoverage, AnOfferedPathRunsItsOwnKernelsAndARequiredOneIsOffered) {
    const KernelPath path = GetParam();
    if (!kernel_path_offered(path)) {
        if (required(path))
            FAIL() << "ITERSOLVE_REQUIRED_PATHS requires " << kernel_path_name(path) << ", but "
                   << kernel_path_absence(path);
        GTEST_SKIP() << kernel_path_absence(path) << ": the tests over every kernel path ran without it";
    }
    const std::vector<KernelPath> offered = supported_kernel_paths();
    EXPECT_NE(std::find(offered.begin(), offered.end(), path), offered.end());
    // Its kernel sets are its own, not those of another path.
    for (const SweepConfiguration& sweeps : configurations_of(path, 1))
        for (KernelPath other : offered)
            if (other != path) {
                EXPECT_NE(&kernels::kernels_for(sweeps), &kernels::kernels_for(other, sweeps.quotient_method))
                    << quotient_method_name(sweeps.quotient_method) << " kernels of " << kernel_path_name(other);
            }
}

INSTANTIATE_TEST_SUITE_P(Each, KernelPathCoverage, ::testing::ValuesIn(kEveryKernelPath), kernel_path_parameter_name);

TEST(KernelPathRequirement, NamesOnlyPaths) {
    const RequiredKernelPaths named = required_kernel_paths();
    if (!named.paths) GTEST_SKIP() << "ITERSOLVE_REQUIRED_PATHS is not set: no kernel path is required";
    EXPECT_EQ(named.not_a_path, "") << "ITERSOLVE_REQUIRED_PATHS names no such path (portable, avx2 or avx512)";
    EXPECT_FALSE(named.paths->empty()) << "ITERSOLVE_REQUIRED_PATHS names no path";
}

}  // namespace
}  // namespace kernel_paths_test
}  // namespace itersolve
