// Running a method routine the way the solver run calls it, and comparing
// two outcomes bit for bit: the harness the method and kernel tests share to
// hold each optimised routine against a plain transcription of its
// arithmetic.
#pragma once

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "methods/method.hpp"
#include "methods/sweep_configuration.hpp"
#include "recio/record_writer.hpp"
#include "run/arrays.hpp"
#include "memory_streams.hpp"

namespace itersolve {

// Everything a method routine leaves behind: every stored value of X
// (MAXIT rows of n values), ITER and its console records.
struct MethodOutcome {
    std::vector<float> X;
    std::int32_t ITER = -1;
    std::string console;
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
    RealArray X;
    EXPECT_TRUE(allocate_with_status(memory, X, p.MAXIT, p.n));
    {
        MemorySink sink(out.console);
        RecordWriter console(sink, "console output");
        MethodServices io{console, memory, sweeps};
        std::int32_t ITER = 12345;  // must be overwritten, also when no iteration runs
        routine(io, p.A.data(), p.B.data(), p.n, p.TOL, p.MAXIT, p.criterion, X.data(), ITER);
        console.flush();
        out.ITER = ITER;
    }
    out.X.assign(X.data(), X.data() + X.size());
    return out;
}

// Empty when the two outcomes agree in ITER, the console records and every
// bit of X (NaN payloads and signed zeros included); otherwise where they
// first part.
inline std::string first_difference(const MethodOutcome& got, const MethodOutcome& want, std::int64_t n) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    std::ostringstream s;
    if (got.ITER != want.ITER) s << "ITER " << got.ITER << ", expected " << want.ITER << "; ";
    if (got.console != want.console) s << "console \"" << got.console << "\", expected \"" << want.console << "\"; ";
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
    return s.str();
}

// One sweep configuration per kernel path this processor offers and per
// quotient method (the portable path only divides), each with at most
// max_threads threads.
inline std::vector<SweepConfiguration> every_kernel_path(int max_threads) {
    std::vector<SweepConfiguration> configurations;
    for (KernelPath path : supported_kernel_paths())
        for (QuotientMethod method : {QuotientMethod::division, QuotientMethod::reciprocal})
            if (path != KernelPath::portable || method == QuotientMethod::division)
                configurations.push_back({.kernel_path = path, .max_threads = max_threads, .quotient_method = method});
    return configurations;
}

// What a trace names a configuration by: "avx512, reciprocal".
inline std::string configuration_name(const SweepConfiguration& sweeps) {
    return std::string(kernel_path_name(sweeps.kernel_path)) + ", " + quotient_method_name(sweeps.quotient_method);
}

}  // namespace itersolve
