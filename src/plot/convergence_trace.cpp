#include "plot/convergence_trace.hpp"

#include <span>

#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "run/run_stop.hpp"
#include "screening/screen_matrix.hpp"
#include "solver/data_file.hpp"
#include "solver/iterate_recorders.hpp"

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
                         StoppingCriterion criterion, const SweepConfiguration& sweeps, ArrayAllocator& memory) {
    MethodTrace trace;
    trace.method = method;
    ChangeRecorder changes(trace, {A, B, n});
    MethodServices services{memory, sweeps, changes};
    trace.end = method_routine(method)(services, A, B, n, TOL, MAXIT, criterion).end;
    return trace;
}

}  // namespace

ConvergenceComparison trace_convergence(const SystemSource& system, float TOL, std::int32_t MAXIT,
                                        StoppingCriterion criterion, const SweepConfiguration& sweeps,
                                        ArrayAllocator& memory) {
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
    comparison.gauss_seidel = trace_method(Method::gauss_seidel, A.data(), B.data(), n, TOL, MAXIT, criterion, sweeps, memory);
    comparison.jacobi = trace_method(Method::jacobi, A.data(), B.data(), n, TOL, MAXIT, criterion, sweeps, memory);
    return comparison;
}

std::string convergence_csv(const ConvergenceComparison& comparison) {
    const std::vector<double>& gs = comparison.gauss_seidel.change_norms;
    const std::vector<double>& jacobi = comparison.jacobi.change_norms;
    std::string csv = "iteration,gauss_seidel,jacobi\n";
    for (std::size_t k = 1; k <= std::max(gs.size(), jacobi.size()); ++k) {
        csv += std::to_string(k);
        for (const std::vector<double>* trace : {&gs, &jacobi}) {
            csv += ',';
            if (k <= trace->size()) csv += csv_change((*trace)[k - 1], comparison.criterion);
        }
        csv += '\n';
    }
    return csv;
}

}  // namespace itersolve
