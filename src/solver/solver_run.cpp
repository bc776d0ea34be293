#include "solver/solver_run.hpp"

#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "screening/screen_matrix.hpp"
#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"
#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "solver/data_file.hpp"
#include "solver/report.hpp"

namespace itersolve {
namespace {

// A line on standard error that leaves console output and the report alone.
void warn(RunEnvironment& env, const std::string& warning) {
    const std::string line = warning + '\n';
    env.diagnostics.write(line.data(), line.size());
}

// An answer's record that held more values than the one taken is most
// likely a typing slip ("1,5" for 1.5): the run goes on with what was taken,
// and says so.
void warn_of_ignored_values(RunEnvironment& env, const RecordReader& answers, const std::string& taken,
                            const char* item) {
    const RecordReader::UnreadValues unread = answers.unread_by_last_end_record();
    if (unread.count == 0) return;
    warn(env, answers.source_name() + ", line " + std::to_string(unread.line) + ": took " + taken + " for " + item +
                  " and ignored " + quoted_for_message(unread.text));
}

// The tolerance: a real that is a number (a NaN would pass every stopping
// test at once).
float ask_tolerance(RunEnvironment& env, RecordReader& answers) {
    const float TOL = answers.next_real({"TOL"});
    if (std::isnan(TOL)) answers.refuse_last_value({"TOL"}, "a real", " (not a number)");
    answers.end_record();
    warn_of_ignored_values(env, answers, format_value(TOL), "TOL");
    return TOL;
}

// The criterion dialogue: repeated until the first character of the answer
// is 1 or 2.
char ask_criterion(RunEnvironment& env, RecordWriter& console, RecordReader& answers) {
    for (;;) {
        write_record(console, {});
        write_record(console, {"Please indicate the iteration stopping criteria."});
        write_record(console, {"Key in '1' if Infinity-Norm criteria is desired."});
        write_record(console, {"Key in '2' if Euclidean-Norm criteria is desired."});
        const char c = read_character_record(answers, {"CRITERION"});
        if (c == '1' || c == '2') {
            warn_of_ignored_values(env, answers, std::string(1, c), "CRITERION");
            return c;
        }
        write_record(console, {"That is not a valid option."});
    }
}

// Why B, X and A cannot be had, for standard error.
std::string allocation_step_shortage(const ArrayAllocator& memory, std::int64_t n, std::int32_t MAXIT) {
    const std::optional<std::uint64_t> b = bytes_of_reals(n), x = bytes_of_reals(MAXIT, n), a = bytes_of_reals(n, n);
    std::optional<std::uint64_t> total;
    if (b && x && a && *b + *x + *a <= (std::uint64_t{1} << 62)) total = *b + *x + *a;
    return memory_shortage_reason(memory, total,
                                  "B, X and A of N = " + std::to_string(n) + " and MAXIT = " + std::to_string(MAXIT));
}

// The whole run up to "End of Program"; every earlier end comes through
// stop_run.  The report file's sink and writer belong to the caller, which
// flushes the records already written however the run ended.
IterationEnd run(const SolverSettings& settings, RunEnvironment& env, RecordWriter& console,
                 std::unique_ptr<ByteSink>& report_sink, std::optional<RecordWriter>& report) {
    std::string failure;
    std::unique_ptr<ByteSource> data_source = env.files.open_read(settings.data_file_name, failure);
    if (!data_source)
        stop_run_because("Error reading input file.", std::string(settings.data_file_name) + ": cannot open: " + failure);
    report_sink = env.files.open_write(settings.report_file_name, failure);
    if (!report_sink)
        stop_run_because("Error creating output file.",
                         std::string(settings.report_file_name) + ": cannot create: " + failure);
    report.emplace(*report_sink, settings.report_file_name);
    RecordWriter& report_file = *report;

    RecordReader answers(env.console_in, "console input", "end of input", [&console] { console.flush(); });
    RecordReader data(*data_source, settings.data_file_name, "end of file");

    write_record(console, {"Please key in the tolerance required."});
    const float TOL = ask_tolerance(env, answers);
    write_record(report_file, {"Tolerance =", TOL});
    write_record(console, {settings.iterations_prompt});
    const std::int32_t MAXIT = read_integer_record(answers, {"MAXIT"});
    warn_of_ignored_values(env, answers, format_value(MAXIT), "MAXIT");
    write_record(report_file, {"Maximum number of iterations =", MAXIT});

    const std::int64_t n = read_order(data);
    RealArray B, X, A;
    const bool obtained = allocate_with_status(env.memory, B, n, 1) &&
                          allocate_with_status(env.memory, X, MAXIT, n) &&
                          allocate_with_status(env.memory, A, n, n);
    if (!obtained) stop_run_because("Cannot allocate memory.", allocation_step_shortage(env.memory, n, MAXIT));
    if (const std::optional<std::string> unread = read_system(data, n, A.data(), B.data())) warn(env, *unread);

    write_heading(report_file, "Matrix A =");
    for (std::int64_t i = 0; i < n; ++i) write_values(report_file, A.data() + i * n, n);
    write_heading(report_file, "Matrix B =");
    for (std::int64_t i = 0; i < n; ++i) write_values(report_file, B.data() + i, 1);

    screen_matrix(console, env.memory, A.data(), n, settings.screening);
    const StoppingCriterion criterion =
        ask_criterion(env, console, answers) == '1' ? StoppingCriterion::infinity_norm
                                                    : StoppingCriterion::euclidean_norm;

    std::int32_t ITER = 0;
    MethodServices services{console, env.memory, env.sweeps};
    const IterationEnd end =
        method_routine(settings.method)(services, A.data(), B.data(), n, TOL, MAXIT, criterion, X.data(), ITER);

    write_heading(report_file, criterion == StoppingCriterion::infinity_norm ? "Using the Infinity-Norm criteria,"
                                                                             : "Using the Euclidean-Norm criteria,");
    write_heading(report_file, "Itn");
    write_iteration_table(report_file, settings.iteration_layout, X.data(), n, ITER);
    write_count(report_file, "Number of iterations performed = ", ITER);

    B.release();
    X.release();
    A.release();
    report_file.flush();
    return end;
}

}  // namespace

RunOutcome run_solver(const SolverSettings& settings, RunEnvironment& env) {
    RecordWriter console(env.console_out, "console output", StopChannel::diagnostics_only);
    std::unique_ptr<ByteSink> report_sink;
    std::optional<RecordWriter> report;
    RunStop ending{"End of Program", ExitStatus::completed, StopChannel::console};
    try {
        // A run that diverged completes as any other, with its own status.
        if (run(settings, env, console, report_sink, report) == IterationEnd::diverged)
            ending.status = ExitStatus::diverged;
    } catch (RunStop& stop) {
        ending = std::move(stop);
    } catch (const std::bad_alloc&) {
        ending = {"Cannot allocate memory.", ExitStatus::failed, StopChannel::console,
                  "memory: the working storage of the method or the screening could not be had"};
    }
    // The records already written to the report file stay there; a failure
    // to write them is a failure of the run.
    std::string report_error = report ? report->try_flush() : std::string();
    std::string diagnostics;
    auto tell = [&](const std::string& line, StopChannel channel) {
        if (channel == StopChannel::console) {
            console.put(line);
            console.end_record();
        } else {
            diagnostics += line + '\n';
        }
    };
    tell(ending.message, ending.channel);
    if (!ending.reason.empty()) diagnostics += ending.reason + '\n';
    if (!report_error.empty() && report_error != ending.message) {
        tell(report_error, StopChannel::console);
        ending.status = ExitStatus::failed;
    }
    std::string console_error = console.try_flush();
    if (!console_error.empty()) {
        ending.status = ExitStatus::failed;
        if (console_error != ending.message) diagnostics = console_error + '\n' + diagnostics;
    }
    if (!diagnostics.empty()) env.diagnostics.write(diagnostics.data(), diagnostics.size());
    return {ending.status, ending.message};
}

}  // namespace itersolve
