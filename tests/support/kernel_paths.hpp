// The kernel paths as test parameters.  A test that runs on each path is
// instantiated over every path there is, offered here or not, and skips the
// paths this processor or build lacks by name, so that a run without one
// says so instead of passing over it in silence.  ITERSOLVE_REQUIRED_PATHS
// names the paths a run must test (the test command sets it from the
// processor's flags): the coverage tests fail when one of them is not
// offered.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "methods/sweep_configuration.hpp"

namespace itersolve {

inline const std::vector<KernelPath> kEveryKernelPath = {KernelPath::portable, KernelPath::avx2, KernelPath::avx512};
// The paths that form quotients by the reciprocal as well as by division.
inline const std::vector<KernelPath> kVectorKernelPaths = {KernelPath::avx2, KernelPath::avx512};

inline bool kernel_path_offered(KernelPath path) { return usable_kernel_path(path) == path; }

// What a skipped test says: "avx512 is not offered by this processor or build".
inline std::string kernel_path_absence(KernelPath path) {
    return std::string(kernel_path_name(path)) + " is not offered by this processor or build";
}

// One sweep configuration per quotient method of `path` (the portable path
// only divides), each with at most max_threads threads.
inline std::vector<SweepConfiguration> configurations_of(KernelPath path, int max_threads) {
    std::vector<SweepConfiguration> configurations;
    for (QuotientMethod method : {QuotientMethod::division, QuotientMethod::reciprocal})
        if (path != KernelPath::portable || method == QuotientMethod::division)
            configurations.push_back({.kernel_path = path, .max_threads = max_threads, .quotient_method = method});
    return configurations;
}

// Each configuration twice: sweeping every column (SparseSweeps::never),
// then over the nonzero entries of each row alone (SparseSweeps::always),
// which must give the same bits.
inline std::vector<SweepConfiguration> dense_and_sparse(const std::vector<SweepConfiguration>& configurations) {
    std::vector<SweepConfiguration> both;
    for (SparseSweeps sparse : {SparseSweeps::never, SparseSweeps::always})
        for (SweepConfiguration sweeps : configurations) {
            sweeps.sparse_sweeps = sparse;
            both.push_back(sweeps);
        }
    return both;
}

// How GoogleTest prints a path parameter: by its name.
inline void PrintTo(KernelPath path, std::ostream* out) { *out << kernel_path_name(path); }

// The names of instantiations over paths: ".../avx512".
inline std::string kernel_path_parameter_name(const ::testing::TestParamInfo<KernelPath>& info) {
    return kernel_path_name(info.param);
}

// The paths ITERSOLVE_REQUIRED_PATHS names, separated by blanks or commas;
// nothing when it is unset, and the first name that is no path as the
// second member when one is not.
struct RequiredKernelPaths {
    std::optional<std::vector<KernelPath>> paths;
    std::string not_a_path;
};

inline RequiredKernelPaths required_kernel_paths() {
    RequiredKernelPaths required;
    const char* text = std::getenv("ITERSOLVE_REQUIRED_PATHS");
    if (text == nullptr) return required;
    required.paths.emplace();
    const std::string names = text;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find_first_of(" ,", at), names.size());
        const std::string name = names.substr(at, end - at);
        if (!name.empty()) {
            const std::optional<KernelPath> path = parse_kernel_path(name);
            if (path) required.paths->push_back(*path);
            else if (required.not_a_path.empty()) required.not_a_path = name;
        }
        at = end + 1;
    }
    return required;
}

}  // namespace itersolve

// Skips the test on a path this processor or build does not offer, naming
// the path.
#define ITERSOLVE_SKIP_UNLESS_OFFERED(path)                                    \
    do {                                                                       \
        if (!::itersolve::kernel_path_offered(path)) {                         \
            GTEST_SKIP() << ::itersolve::kernel_path_absence(path);            \
        }                                                                      \
    } while (false)
