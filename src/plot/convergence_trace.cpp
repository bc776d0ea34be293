#include "plot/convergence_trace.hpp"

#include <span>

#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "run/run_stop.hpp"
#include "screening/screen_matrix.hpp"
#include "solver/data_file.hpp"
#include "solver/iterate_recorders.hpp"
#include "solver/report.hpp"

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

// Records the change norm and the residual of every iteration as the
// method hands the iterate on.
class ChangeRecorder final : public IterateObserver {
public:
    ChangeRecorder(MethodTrace& trace, const SystemArrays& system) : trace_(trace), system_(system) {}
    void iteration_ended(std::int32_t, std::span<const float> Xk, double change) override {
        trace_.change_norms.push_back(change);
        trace_.residuals.push_back(residual_norms(system_, Xk));
    }

private:
    MethodTrace& trace_;
    SystemArrays system_;
};

MethodTrace trace_method(Method method, const float* A, const float* B, std::int64_t n, float TOL, std::int32_t MAXIT,
                         StoppingCriterion criterion, const SweepConfiguration& sweeps, ArrayAllocator& memory,
                         const MethodVariant& variant) {
    MethodTrace trace;
    trace.method = method;
    trace.omega = variant.omega;
    ChangeRecorder changes(trace, {A, B, n});
    MethodServices services{memory, sweeps, changes, {}, variant};
    trace.end = method_routine(method)(services, A, B, n, TOL, MAXIT, criterion).end;
    return trace;
}

}  // namespace

std::string trace_name(const MethodTrace& trace) {
    const std::string method = method_name(trace.method);
    return trace.omega == 1.0 ? method : method + ", omega = " + relaxation_factor_text(trace.omega);
}

ConvergenceComparison trace_convergence(const SystemSource& system, float TOL, std::int32_t MAXIT,
                                        StoppingCriterion criterion, const SweepConfiguration& sweeps,
                                        ArrayAllocator& memory, const TraceVariations& variations) {
    const std::string& data_name = system.name;
    ConvergenceComparison comparison;
    comparison.data_name = data_name;
    comparison.TOL = TOL;
    comparison.MAXIT = MAXIT;
    comparison.criterion = criterion;
    DataFileSource data(system.data);
    check_right_hand_side_choice(data.holds_matrix_market(), system.rhs, data_name, "");
    RealArray A, B;
    std::int64_t n = 0;
    if (data.holds_matrix_market()) {
        n = read_matrix_market_system({data, data_name, system.rhs, system.files, memory,
                                       [](std::int64_t order) { return array_bytes(order + 1, order); }, {},
                                       system.reopenable},
                                      A, B);
    } else {
        RecordReader reader(data, data_name, "end of file");
        n = read_order(reader);
        if (!allocate_with_status(memory, B, n, 1) || !allocate_with_status(memory, A, n, n))
            stop_run_because("Cannot allocate memory.", memory_shortage_reason(memory, array_bytes(n + 1, n),
                                                                               "B and A of N = " + std::to_string(n)));
        comparison.unread_warning = read_system(reader, n, A.data(), B.data());
    }
    comparison.n = n;

    std::string screening;
    {
        RecordsInMemorySink sink(screening);
        RecordWriter console(sink, "console output");
        try {
            screen_matrix(console, A.data(), n, ScreeningKind::reduced);
        } catch (RunStop& stop) {
            // One line, the finding's place in brackets.
            stop.message = data_name + ": " + stop.message + (stop.reason.empty() ? "" : " (" + stop.reason + ")");
            stop.reason.clear();
            throw;
        }
        console.flush();
    }
    comparison.screening_notes = records_of(screening);
    // The full screening's finding of proportional rows would end a run of
    // succdisp or simdisp; here it is noted and the trace goes on.
    {
        std::string discarded;
        RecordsInMemorySink sink(discarded);
        RecordWriter console(sink, "console output");
        try {
            screen_matrix(console, A.data(), n, ScreeningKind::full);
        } catch (const RunStop& stop) {
            comparison.screening_notes.push_back("Full screening: " + stop.message +
                                                 " (two rows are proportional; succdisp and simdisp stop here)");
        }
    }
    RealArray start;
    if (!variations.start_file.empty()) {
        start = allocate_or_stop(memory, n);
        read_vector_file({system.files, memory, {}}, variations.start_file, "X0", n, start.data());
    }
    comparison.start_file = variations.start_file;
    comparison.relative = variations.relative;
    MethodVariant variant{1.0, variations.start_file.empty() ? nullptr : start.data(), variations.relative};
    const auto trace = [&](Method method) {
        return trace_method(method, A.data(), B.data(), n, TOL, MAXIT, criterion, sweeps, memory, variant);
    };
    comparison.gauss_seidel = trace(Method::gauss_seidel);
    comparison.jacobi = trace(Method::jacobi);
    if (variations.omega && *variations.omega != 1.0) {
        variant.omega = *variations.omega;
        comparison.relaxed.push_back(trace(Method::gauss_seidel));
        comparison.relaxed.push_back(trace(Method::jacobi));
    }
    return comparison;
}

std::string convergence_csv(const ConvergenceComparison& comparison) {
    const std::vector<const MethodTrace*> traces = comparison.traces();
    std::string csv = "iteration";
    std::size_t longest = 0;
    for (const MethodTrace* trace : traces) {
        csv += trace->method == Method::gauss_seidel ? ",gauss_seidel" : ",jacobi";
        if (trace->omega != 1.0) csv += "_omega_" + relaxation_factor_text(trace->omega);
        longest = std::max(longest, trace->change_norms.size());
    }
    csv += '\n';
    for (std::size_t k = 1; k <= longest; ++k) {
        csv += std::to_string(k);
        for (const MethodTrace* trace : traces) {
            csv += ',';
            if (k <= trace->change_norms.size()) csv += csv_change(trace->change_norms[k - 1], comparison.criterion);
        }
        csv += '\n';
    }
    return csv;
}

}  // namespace itersolve
