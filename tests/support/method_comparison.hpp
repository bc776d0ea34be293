// Running a method routine the way the solver run calls it, and comparing
// two runs bit for bit: the harness the method and kernel tests share to
// hold each optimised routine against a plain transcription of its
// arithmetic.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "methods/method.hpp"
#include "methods/sweep_configuration.hpp"
#include "run/arrays.hpp"
#include "run/run_stop.hpp"
#include "kernel_paths.hpp"

namespace itersolve {

// Everything a method routine hands on or returns: the iterates it
// observed, rows 1.. of n values each, in the order observed; the change
// handed on with each; and its outcome (how it ended, ITER).
struct MethodRun {
    std::vector<float> X;
    std::vector<double> changes;
    IterationOutcome outcome{IterationEnd::limit_reached, -1};
};

// Collects the iterates into a MethodRun, checking that they come numbered
// 1, 2, ...
class IterateCollector final : public IterateObserver {
public:
    explicit IterateCollector(MethodRun& out) : out_(out) {}
    void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override {
        EXPECT_EQ(static_cast<std::size_t>(k), out_.changes.size() + 1) << "iterates out of order";
        out_.X.insert(out_.X.end(), Xk.begin(), Xk.end());
        out_.changes.push_back(change);
    }

private:
    MethodRun& out_;
};

// A system and the answers one run of a method is given.
struct MethodProblem {
    const std::vector<float>& A;
    const std::vector<float>& B;
    std::int64_t n;
    float TOL;
    std::int32_t MAXIT;
    StoppingCriterion criterion;
};

inline MethodRun run_method(MethodRoutine routine, const MethodProblem& p, const SweepConfiguration& sweeps,
                                InterruptRequest interrupt = {}) {
    MethodRun out;
    ArrayAllocator memory;
    IterateCollector iterates(out);
    MethodServices services{memory, sweeps, iterates, interrupt};
    out.outcome = routine(services, p.A.data(), p.B.data(), p.n, p.TOL, p.MAXIT, p.criterion);
    EXPECT_EQ(out.changes.size(), static_cast<std::size_t>(std::max(out.outcome.iterations, 0)))
        << "an iterate not observed";
    return out;
}

// Empty when the two agree in their outcome (how the iteration ended, ITER,
// the signal, the cycle of repeated iterates found), every bit of every observed iterate and of every change (NaN
// payloads and signed zeros included); otherwise where they first part.
inline std::string first_difference(const MethodRun& got, const MethodRun& want, std::int64_t n) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    std::ostringstream s;
    if (got.outcome.iterations != want.outcome.iterations)
        s << "ITER " << got.outcome.iterations << ", expected " << want.outcome.iterations << "; ";
    if (got.outcome.end != want.outcome.end)
        s << "end " << static_cast<int>(got.outcome.end) << ", expected " << static_cast<int>(want.outcome.end) << "; ";
    if (got.outcome.signal_number != want.outcome.signal_number)
        s << "signal " << got.outcome.signal_number << ", expected " << want.outcome.signal_number << "; ";
    const auto cycle = [](const std::optional<RepeatedIterates>& r) {
        std::ostringstream text;
        if (!r) return std::string("none");
        text << "from " << r->first_iteration << " with period " << r->period << ", smallest change "
             << std::hexfloat << r->smallest_change;
        return text.str();
    };
    if (got.outcome.repeated.has_value() != want.outcome.repeated.has_value() ||
        (got.outcome.repeated && (got.outcome.repeated->first_iteration != want.outcome.repeated->first_iteration ||
                                  got.outcome.repeated->period != want.outcome.repeated->period ||
                                  std::bit_cast<std::uint64_t>(got.outcome.repeated->smallest_change) !=
                                      std::bit_cast<std::uint64_t>(want.outcome.repeated->smallest_change))))
        s << "repeated iterates " << cycle(got.outcome.repeated) << ", expected " << cycle(want.outcome.repeated)
          << "; ";
    if (got.X.size() != want.X.size()) {
        s << "X has " << got.X.size() << " values, expected " << want.X.size();
    } else {
        const std::size_t row = n > 0 ? static_cast<std::size_t>(n) : 1;
        for (std::size_t i = 0; i < got.X.size(); ++i)
            if (bits(got.X[i]) != bits(want.X[i])) {
                s << std::hexfloat << "X(" << i / row + 1 << "," << i % row + 1 << ") = " << got.X[i] << " [0x"
                  << std::hex << bits(got.X[i]) << "], expected " << want.X[i] << " [0x" << bits(want.X[i]) << "]";
                break;
            }
    }
    if (got.changes.size() == want.changes.size())
        for (std::size_t k = 0; k < got.changes.size(); ++k)
            if (std::bit_cast<std::uint64_t>(got.changes[k]) != std::bit_cast<std::uint64_t>(want.changes[k])) {
                s << std::hexfloat << "change at iteration " << k + 1 << " = " << got.changes[k] << ", expected "
                  << want.changes[k];
                break;
            }
    return s.str();
}

// One sweep configuration per kernel path this processor offers and per
// quotient method (the portable path only divides), each with at most
// max_threads threads, each sweeping every column and again over the
// nonzero entries of each row (dense_and_sparse).  The paths it lacks are
// named by the skips of KernelPathCoverage (kernel_paths_test.cpp).
inline std::vector<SweepConfiguration> every_kernel_path(int max_threads) {
    std::vector<SweepConfiguration> configurations;
    for (KernelPath path : supported_kernel_paths())
        for (const SweepConfiguration& sweeps : configurations_of(path, max_threads)) configurations.push_back(sweeps);
    return dense_and_sparse(configurations);
}

// What a trace names a configuration by: "avx512, reciprocal".
inline std::string configuration_name(const SweepConfiguration& sweeps) {
    return std::string(kernel_path_name(sweeps.kernel_path)) + ", " + quotient_method_name(sweeps.quotient_method) +
           (sweeps.sparse_sweeps == SparseSweeps::always ? ", sparse rows" : "");
}

}  // namespace itersolve
