// Running a method routine the way the solver run calls it, and comparing
// two outcomes bit for bit: the harness the method and kernel tests share to
// hold each optimised routine against a plain transcription of its
// arithmetic.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "methods/method.hpp"
#include "methods/sweep_configuration.hpp"
#include "recio/record_writer.hpp"
#include "run/arrays.hpp"
#include "kernel_paths.hpp"
#include "memory_streams.hpp"

namespace itersolve {

// Everything a method routine hands on or leaves behind: the iterates it
// observed, rows 1.. of n values each, in the order observed; the change
// handed on with each; ITER, its console records and how it ended.
struct MethodOutcome {
    std::vector<float> X;
    std::vector<double> changes;
    std::int32_t ITER = -1;
    std::string console;
    IterationEnd end = IterationEnd::limit_reached;
};

// Collects the iterates into an outcome, checking that they come numbered
// 1, 2, ... and that none arrives after the closing record was written.
class IterateCollector final : public IterateObserver {
public:
    IterateCollector(MethodOutcome& out, RecordWriter& console) : out_(out), console_(console) {}
    void iteration_ended(std::int32_t k, std::span<const float> Xk, double change) override {
        EXPECT_EQ(static_cast<std::size_t>(k), out_.changes.size() + 1) << "iterates out of order";
        console_.flush();
        EXPECT_EQ(out_.console, "") << "iterate " << k << " observed after a closing record";
        out_.X.insert(out_.X.end(), Xk.begin(), Xk.end());
        out_.changes.push_back(change);
    }

private:
    MethodOutcome& out_;
    RecordWriter& console_;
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

inline MethodOutcome run_method(MethodRoutine routine, const MethodProblem& p, const SweepConfiguration& sweeps) {
    MethodOutcome out;
    ArrayAllocator memory;
    {
        MemorySink sink(out.console);
        RecordWriter console(sink, "console output");
        IterateCollector iterates(out, console);
        MethodServices io{console, memory, sweeps, iterates};
        std::int32_t ITER = 12345;  // must be overwritten, also when no iteration runs
        out.end = routine(io, p.A.data(), p.B.data(), p.n, p.TOL, p.MAXIT, p.criterion, ITER);
        console.flush();
        out.ITER = ITER;
    }
    EXPECT_EQ(out.changes.size(), static_cast<std::size_t>(std::max(out.ITER, 0))) << "an iterate not observed";
    return out;
}

// Empty when the two outcomes agree in ITER, the console records, the end,
// every bit of every observed iterate and of every change (NaN payloads and
// signed zeros included); otherwise where they first part.
inline std::string first_difference(const MethodOutcome& got, const MethodOutcome& want, std::int64_t n) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    std::ostringstream s;
    if (got.ITER != want.ITER) s << "ITER " << got.ITER << ", expected " << want.ITER << "; ";
    if (got.console != want.console) s << "console \"" << got.console << "\", expected \"" << want.console << "\"; ";
    if (got.end != want.end)
        s << "end " << static_cast<int>(got.end) << ", expected " << static_cast<int>(want.end) << "; ";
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
// max_threads threads.  The paths it lacks are named by the skips of
// KernelPathCoverage (kernel_paths_test.cpp).
inline std::vector<SweepConfiguration> every_kernel_path(int max_threads) {
    std::vector<SweepConfiguration> configurations;
    for (KernelPath path : supported_kernel_paths())
        for (const SweepConfiguration& sweeps : configurations_of(path, max_threads)) configurations.push_back(sweeps);
    return configurations;
}

// What a trace names a configuration by: "avx512, reciprocal".
inline std::string configuration_name(const SweepConfiguration& sweeps) {
    return std::string(kernel_path_name(sweeps.kernel_path)) + ", " + quotient_method_name(sweeps.quotient_method);
}

}  // namespace itersolve
