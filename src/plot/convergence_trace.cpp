/*
 * Runs the two methods on one system read from a data file and records, through an observer, each
 * iteration's change norm and residual. When every change is asked for, it also spills the changes
 * to a scratch file per trace, and the CSV writer later reads them back in lockstep.
 * trace_convergence reads the system, runs the reduced screening (whose stop ends the trace) and
 * the full screening (whose stop becomes a note), then traces Gauss-Seidel, Jacobi and, with an
 * omega other than 1, both again relaxed. Each trace_method must flush its recorder's last piece
 * and switch its scratch file to reading before write_convergence_csv can use it.
 */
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
    // Splits on '\n' only: "a\n" gives one record "a" with no empty record after it, while
    // "a\n\nb" gives "a", "" and "b".
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last record may lack a newline; it is still taken whole.
        if (end == std::string::npos) end = text.size();
        records.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

// How many changes go to or come from a scratch file at once.
constexpr std::size_t kChangesPerPiece = 8192;

// A scratch file that fails stops the run in one line.
[[noreturn]] void scratch_failed(const char* doing, const ScratchFile& scratch) {
    stop_run(std::string("scratch file of the CSV: cannot ") + doing + ": " + scratch.error());
}

// Records the change norm and the residual of every iteration as the
// method hands the iterate on, and every change in the scratch file when
// there is one, a piece at a time.
class ChangeRecorder final : public IterateObserver {
public:
    // Keeps a reference to the trace it fills, so the trace must outlive the recorder; the arrays
    // are held as the method's A, B and n.
    ChangeRecorder(MethodTrace& trace, const SystemArrays& system, StoppingCriterion criterion)
        : trace_(trace), system_(system), criterion_(criterion) {
        if (trace_.every_change) pending_.reserve(kChangesPerPiece);
    }
    // The method routine calls this once per iteration; the residual costs one product with A each
    // time, and only the last one is kept whole.
    void iteration_ended(std::int32_t, std::span<const float> Xk, double change) override {
        trace_.change_norms.add(change);
        trace_.last_residual = residual_norms(system_, Xk);
        trace_.residuals.add(trace_.last_residual->absolute_in(criterion_));
        if (!trace_.every_change) return;
        pending_.push_back(change);
        // Written out as soon as a piece is full, so at most one piece is ever pending.
        if (pending_.size() == kChangesPerPiece) write_pending();
    }
    // Writes the pending changes as raw doubles in this machine's byte order; it is also called
    // once after the run for the last, partial piece.
    void write_pending() {
        if (pending_.empty()) return;
        if (!trace_.every_change->write(reinterpret_cast<const char*>(pending_.data()), pending_.size() * sizeof(double)))
            scratch_failed("write", *trace_.every_change);
        pending_.clear();
    }

private:
    MethodTrace& trace_;
    SystemArrays system_;
    StoppingCriterion criterion_;
    std::vector<double> pending_;
};

// Each call opens its own scratch file, so every trace's changes read back independently of the
// others.
MethodTrace trace_method(Method method, const float* A, const float* B, std::int64_t n, float TOL, std::int32_t MAXIT,
                         StoppingCriterion criterion, const SweepConfiguration& sweeps, ArrayAllocator& memory,
                         FileSystem* scratch_files, const MethodVariant& variant) {
    MethodTrace trace;
    trace.method = method;
    trace.omega = variant.omega;
    if (scratch_files) {
        std::string failure;
        trace.every_change = scratch_files->open_scratch(failure);
        if (!trace.every_change) stop_run("scratch file of the CSV: cannot make one: " + failure);
    }
    ChangeRecorder changes(trace, {A, B, n}, criterion);
    MethodServices services{memory, sweeps, changes, {}, variant};
    // Only how the iteration ended is kept from the routine's result; everything else arrived
    // through the recorder.
    trace.end = method_routine(method)(services, A, B, n, TOL, MAXIT, criterion).end;
    // Without this flush, up to 8191 trailing changes would never reach the scratch file.
    changes.write_pending();
    // Switches the file to reading once, here, so the CSV writer can read it from the first
    // change.
    if (trace.every_change && !trace.every_change->start_reading()) scratch_failed("read", *trace.every_change);
    return trace;
}

// Reads a scratch file's changes back a piece at a time.
class ChangeReader {
public:
    // A null scratch file makes next() return nothing at once, so such a trace leaves every CSV
    // cell empty.
    explicit ChangeReader(ScratchFile* scratch) : scratch_(scratch) {}
    // The next change; none past the last.
    std::optional<double> next() {
        // Refills only when every held change has been handed out.
        if (at_ == held_) fill();
        if (at_ == held_) return std::nullopt;
        return piece_[at_++];
    }

private:
    void fill() {
        at_ = held_ = 0;
        if (!scratch_) return;
        piece_.resize(kChangesPerPiece);
        char* bytes = reinterpret_cast<char*>(piece_.data());
        std::size_t filled = 0;
        // A read may return fewer bytes than asked, so it loops until the piece is full or a read
        // returns 0 at the end.
        while (filled < kChangesPerPiece * sizeof(double)) {
            const long n = scratch_->read(bytes + filled, kChangesPerPiece * sizeof(double) - filled);
            if (n < 0) scratch_failed("read", *scratch_);
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        // A byte count that is not a multiple of eight means the file was cut inside a double.
        if (filled % sizeof(double) != 0) stop_run("scratch file of the CSV: cannot read: it ends inside a change");
        held_ = filled / sizeof(double);
    }

    ScratchFile* scratch_;
    std::vector<double> piece_;
    std::size_t at_ = 0, held_ = 0;
};

}  // namespace

// Only an omega of exactly 1.0 gives the bare method name.
std::string trace_name(const MethodTrace& trace) {
    const std::string method = method_name(trace.method);
    return trace.omega == 1.0 ? method : method + ", omega = " + relaxation_factor_text(trace.omega);
}

ConvergenceComparison trace_convergence(const SystemSource& system, float TOL, std::int32_t MAXIT,
                                        StoppingCriterion criterion, const SweepConfiguration& sweeps,
                                        ArrayAllocator& memory, bool keep_every_change,
                                        const TraceVariations& variations) {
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
        // The lambda sizes the shortage message: order + 1 rows of order floats, A and B together.
        n = read_matrix_market_system({data, data_name, system.rhs, system.files, memory,
                                       [](std::int64_t order) { return array_bytes(order + 1, order); }, {},
                                       system.reopenable},
                                      A, B);
    } else {
        RecordReader reader(data, data_name, "end of file");
        n = read_order(reader);
        // B is allocated before A; either failure gives the same message, sized for both arrays.
        if (!allocate_with_status(memory, B, n, 1) || !allocate_with_status(memory, A, n, n))
            stop_run_because("Cannot allocate memory.", memory_shortage_reason(memory, array_bytes(n + 1, n),
                                                                               "B and A of N = " + std::to_string(n)));
        comparison.unread_warning = read_system(reader, n, A.data(), B.data());
    }
    comparison.n = n;

    std::string screening;
    {
        // Screening output is caught in a string rather than printed, then turned into notes.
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
        // The flush must happen before records_of reads the captured text.
        console.flush();
    }
    comparison.screening_notes = records_of(screening);
    // The full screening's finding of proportional rows would end a run of
    // succdisp or simdisp; here it is noted and the trace goes on.
    {
        // The full screening's output is discarded; only its stop, if any, is kept as a note.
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
    FileSystem* const scratch_files = keep_every_change ? &system.files : nullptr;
    RealArray start;
    if (!variations.start_file.empty()) {
        start = allocate_or_stop(memory, n);
        read_vector_file({system.files, memory, {}}, variations.start_file, "X0", n, start.data());
    }
    comparison.start_file = variations.start_file;
    comparison.relative = variations.relative;
    // One variant is shared by every trace; the first two run unrelaxed with omega 1.0.
    MethodVariant variant{1.0, variations.start_file.empty() ? nullptr : start.data(), variations.relative};
    // The lambda captures the variant by reference, so setting omega below changes only the traces
    // made after it.
    const auto trace = [&](Method method) {
        return trace_method(method, A.data(), B.data(), n, TOL, MAXIT, criterion, sweeps, memory, scratch_files,
                            variant);
    };
    comparison.gauss_seidel = trace(Method::gauss_seidel);
    comparison.jacobi = trace(Method::jacobi);
    // An omega of exactly 1 adds no relaxed traces.
    if (variations.omega && *variations.omega != 1.0) {
        variant.omega = *variations.omega;
        comparison.relaxed.push_back(trace(Method::gauss_seidel));
        comparison.relaxed.push_back(trace(Method::jacobi));
    }
    return comparison;
}

bool write_convergence_csv(ConvergenceComparison& comparison, ByteSink& csv) {
    std::vector<ChangeReader> readers;
    std::string piece = "iteration";
    for (MethodTrace* trace : comparison.traces()) {
        // One reader per trace, in traces() order, which is also the header's column order.
        readers.emplace_back(trace->every_change.get());
        piece += trace->method == Method::gauss_seidel ? ",gauss_seidel" : ",jacobi";
        if (trace->omega != 1.0) piece += "_omega_" + relaxation_factor_text(trace->omega);
    }
    piece += '\n';
    constexpr std::size_t kPieceBytes = 1 << 16;
    std::vector<std::optional<double>> changes(readers.size());
    // All readers advance together, one row per iteration. For example, with Gauss-Seidel at 3
    // iterations and Jacobi at 5, rows 4 and 5 read "4,,x" and "5,,x". The loop stops at the first
    // row where no reader has a change.
    for (std::int64_t k = 1;; ++k) {
        bool any = false;
        for (std::size_t t = 0; t < readers.size(); ++t) {
            changes[t] = readers[t].next();
            any = any || changes[t].has_value();
        }
        if (!any) break;
        piece += std::to_string(k);
        for (const std::optional<double>& change : changes) {
            piece += ',';
            if (change) piece += csv_change(*change, comparison.criterion);
        }
        piece += '\n';
        // Text is written out once it reaches 64 KiB, so the CSV is never held whole.
        if (piece.size() >= kPieceBytes) {
            if (!write_text(csv, piece)) return false;
            piece.clear();
        }
    }
    // Writes the remainder; with no changes at all, this is just the header.
    return write_text(csv, piece);
}

}  // namespace itersolve
