#include "plot/convergence_trace.hpp"

#include <algorithm>

#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "run/run_stop.hpp"
#include "screening/screen_matrix.hpp"
#include "solver/data_file.hpp"

namespace itersolve {
namespace {

// Splits console text into its records.
std::vector<std::string> records_of(const std::string& text) {
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        records.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

MethodTrace trace_method(Method method, const float* A, const float* B, std::int64_t n, float TOL, std::int32_t MAXIT,
                         StoppingCriterion criterion, const SweepConfiguration& sweeps, ArrayAllocator& memory) {
    MethodTrace trace;
    trace.method = method;
    RealArray X;
    if (!allocate_with_status(memory, X, MAXIT, n))
        stop_run_because("Cannot allocate memory.",
                         memory_shortage_reason(memory, bytes_of_reals(MAXIT, n),
                                                "X of N = " + std::to_string(n) + " and MAXIT = " + std::to_string(MAXIT)));
    std::int32_t ITER = 0;
    {
        RecordsInMemorySink sink(trace.console_records);
        RecordWriter console(sink, "console output");
        MethodServices services{console, memory, sweeps};
        trace.end = method_routine(method)(services, A, B, n, TOL, MAXIT, criterion, X.data(), ITER);
        console.flush();
    }
    RealArray DIFF = allocate_or_stop(memory, n);
    RealArray DIFFSQ = allocate_or_stop(memory, n);
    RealArray previous = allocate_or_stop(memory, n);  // X(0): the zero vector
    for (std::int32_t k = 1; k <= ITER; ++k) {
        const float* Xk = X.data() + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n);
        for (std::int64_t j = 0; j < n; ++j)
            DIFF[static_cast<std::size_t>(j)] = previous[static_cast<std::size_t>(j)] - Xk[j];
        trace.change_norms.push_back(criterion == StoppingCriterion::infinity_norm
                                         ? static_cast<double>(infinity_norm_of_change(DIFF.data(), n))
                                         : euclidean_norm_of_change(DIFF.data(), DIFFSQ.data(), n));
        std::copy(Xk, Xk + n, previous.data());
    }
    return trace;
}

}  // namespace

ConvergenceComparison trace_convergence(ByteSource& data, const std::string& data_name, float TOL, std::int32_t MAXIT,
                                        StoppingCriterion criterion, const SweepConfiguration& sweeps,
                                        ArrayAllocator& memory) {
    ConvergenceComparison comparison;
    comparison.data_name = data_name;
    comparison.TOL = TOL;
    comparison.MAXIT = MAXIT;
    comparison.criterion = criterion;
    RecordReader reader(data, data_name, "end of file");
    const std::int64_t n = read_order(reader);
    comparison.n = n;
    RealArray A, B;
    if (!allocate_with_status(memory, B, n, 1) || !allocate_with_status(memory, A, n, n))
        stop_run_because("Cannot allocate memory.",
                         memory_shortage_reason(memory, bytes_of_reals(n + 1, n), "B and A of N = " + std::to_string(n)));
    comparison.unread_warning = read_system(reader, n, A.data(), B.data());

    std::string screening;
    {
        RecordsInMemorySink sink(screening);
        RecordWriter console(sink, "console output");
        try {
            screen_matrix(console, memory, A.data(), n, ScreeningKind::reduced);
        } catch (RunStop& stop) {
            stop.message = data_name + ": " + stop.message;
            throw;
        }
        console.flush();
    }
    comparison.screening_notes = records_of(screening);
    comparison.gauss_seidel = trace_method(Method::gauss_seidel, A.data(), B.data(), n, TOL, MAXIT, criterion, sweeps, memory);
    comparison.jacobi = trace_method(Method::jacobi, A.data(), B.data(), n, TOL, MAXIT, criterion, sweeps, memory);
    return comparison;
}

}  // namespace itersolve
