// Both methods run on one system, and the change between successive
// iterates measured at every iteration: the numbers the convergence picture
// draws.
//
// The system is read from a data file in the programs' format by the same
// reader, its diagonal screened as the reduced screening does (a zero or NaN
// diagonal element ends the trace; a matrix that is not diagonally dominant
// draws a note), rows the full screening finds proportional draw a note
// instead of ending the trace, and both method routines run exactly as in the programs,
// each trace keeping how its method ended.  The change at iteration k is
// the norm of DIFF = X(k-1) - X(k) that the method itself compared with TOL,
// handed on with the iterate as the iteration ends; beside it the residual
// B - A*X(k) is measured (solver/residual.hpp: one product with A, as much
// as an iteration); no iterate is kept.  Both series are kept thinned past
// a bound (plot/thinned_series.hpp), so that the memory a trace takes does
// not grow with MAXIT; when every change is asked for (the CSV), each
// method's changes go to a scratch file of their own as it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "methods/method.hpp"
#include "methods/sweep_configuration.hpp"
#include "plot/thinned_series.hpp"
#include "run/arrays.hpp"
#include "run/streams.hpp"
#include "solver/data_file.hpp"
#include "solver/residual.hpp"
#include "solver/settings.hpp"

namespace itersolve {

struct MethodTrace {
    Method method = Method::gauss_seidel;
    double omega = 1.0;          // the relaxation factor it ran with
    ThinnedSeries change_norms;  // the norm of the change at iterations 1..ITER
    ThinnedSeries residuals;     // ||B - A*X(k)|| at iterations 1..ITER, in the criterion's norm
    std::optional<ResidualNorms> last_residual;      // of the last iterate, in both norms
    IterationEnd end = IterationEnd::limit_reached;  // how the method's iteration ended
    // When every change was asked for: each one as a double in this
    // machine's byte order, from iteration 1 on.
    std::unique_ptr<ScratchFile> every_change;
};

struct ConvergenceComparison {
    std::string data_name;
    std::int64_t n = 0;  // the order of the system
    float TOL = 0.0f;
    std::int32_t MAXIT = 0;
    StoppingCriterion criterion = StoppingCriterion::infinity_norm;
    std::vector<std::string> screening_notes;  // the screening's warnings and findings
    std::optional<std::string> unread_warning;  // values in the data file that were never read
    MethodTrace gauss_seidel;
    MethodTrace jacobi;
    // With a relaxation factor other than 1: both methods again, relaxed
    // (Gauss-Seidel first).
    std::vector<MethodTrace> relaxed;
    std::string start_file;  // X(0) of every trace from this file; empty: the zero vector
    bool relative = false;   // every change is relative to its iterate

    // The traces in the order they are drawn and tabulated: Gauss-Seidel,
    // Jacobi, then the relaxed ones.
    std::vector<const MethodTrace*> traces() const {
        std::vector<const MethodTrace*> all{&gauss_seidel, &jacobi};
        for (const MethodTrace& trace : relaxed) all.push_back(&trace);
        return all;
    }
    std::vector<MethodTrace*> traces() {
        std::vector<MethodTrace*> all{&gauss_seidel, &jacobi};
        for (MethodTrace& trace : relaxed) all.push_back(&trace);
        return all;
    }
};

// What a trace is called: "Gauss-Seidel", or with a relaxation factor
// "Gauss-Seidel, omega = 1.250".
std::string trace_name(const MethodTrace& trace);

// The variations every trace runs with (methods/method.hpp: MethodVariant):
// the relaxation factor of the relaxed traces (none: no relaxed traces), the
// file of the starting vector (read as B of --rhs is; empty: the zero
// vector) and the relative stopping test.
struct TraceVariations {
    std::optional<double> omega;
    std::string start_file;
    bool relative = false;
};

// Reads and screens the system, runs both methods (their sweeps as `sweeps`
// says) and measures every change; with keep_every_change, each method's
// changes also go whole to a scratch file from system.files (a scratch file
// that cannot be made or written stops the run).
// Every failure ends through stop_run (RunStop) with its one-line message.
// The data file: its source and name, whether `files` can open it again by
// that name (not standard input), and B of a Matrix Market matrix.
struct SystemSource {
    ByteSource& data;
    const std::string& name;
    bool reopenable;
    const RightHandSide& rhs;
    FileSystem& files;
};
ConvergenceComparison trace_convergence(const SystemSource& system, float TOL, std::int32_t MAXIT,
                                        StoppingCriterion criterion, const SweepConfiguration& sweeps,
                                        ArrayAllocator& memory, bool keep_every_change,
                                        const TraceVariations& variations = {});

// The changes of both methods as CSV, read back from their scratch files
// (the trace kept every change) and written to `csv` a bounded piece at a
// time: "iteration,gauss_seidel,jacobi" (and with relaxed traces
// ",gauss_seidel_omega_1.250,jacobi_omega_1.250"), then one row per
// iteration up to the longest trace, a cell left empty past a trace's last
// iteration; each
// change in the shortest text that reads back to it ("NaN", "inf", "-inf"
// for the special values).  False when `csv` refuses a write; a scratch file
// that cannot be read back stops the run.
bool write_convergence_csv(ConvergenceComparison& comparison, ByteSink& csv);

}  // namespace itersolve
