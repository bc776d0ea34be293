#include "solver/solver_run.hpp"

#include <memory>
#include <new>
#include <optional>

#include "screening/screen_matrix.hpp"
#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "solver/data_file.hpp"
#include "solver/report.hpp"

namespace itersolve {
namespace {

// The criterion dialogue: repeated until the first character of the answer
// is 1 or 2.
char ask_criterion(RecordWriter& console, RecordReader& answers) {
    for (;;) {
        write_record(console, {});
        write_record(console, {"Please indicate the iteration stopping criteria."});
        write_record(console, {"Key in '1' if Infinity-Norm criteria is desired."});
        write_record(console, {"Key in '2' if Euclidean-Norm criteria is desired."});
        const char c = read_character_record(answers, {"CRITERION"});
        if (c == '1' || c == '2') return c;
        write_record(console, {"That is not a valid option."});
    }
}

// The whole run up to "End of Program"; every earlier end comes through
// stop_run.  The report file's sink and writer belong to the caller, which
// flushes the records already written and puts the file in place however
// the run ended.
void run(const SolverSettings& settings, RunEnvironment& env, RecordWriter& console,
         std::unique_ptr<FileSink>& report_sink, std::optional<RecordWriter>& report) {
    const InterruptRequest interrupt = env.interrupt;
    std::unique_ptr<ByteSource> data_source = env.files.open_read(settings.data_file_name);
    if (!data_source) stop_run("Error reading input file.");
    report_sink = env.files.open_write(settings.report_file_name);
    if (!report_sink) {
        interrupt.stop_if_requested();  // an opening that a signal cut short
        stop_run("Error creating output file.");
    }
    report.emplace(*report_sink, settings.report_file_name, StopChannel::console, interrupt);
    RecordWriter& report_file = *report;

    // Every read is a safe point; the console shows its prompts first.
    RecordReader answers(env.console_in, "console input", "end of input", [&console, interrupt] {
        interrupt.stop_if_requested();
        console.flush();
    });
    RecordReader data(*data_source, settings.data_file_name, "end of file",
                      [interrupt] { interrupt.stop_if_requested(); });

    write_record(console, {"Please key in the tolerance required."});
    const float TOL = read_real_record(answers, {"TOL"});
    write_record(report_file, {"Tolerance =", TOL});
    write_record(console, {settings.iterations_prompt});
    const std::int32_t MAXIT = read_integer_record(answers, {"MAXIT"});
    write_record(report_file, {"Maximum number of iterations =", MAXIT});

    const std::int64_t n = read_order(data);
    RealArray B, X, A;
    const bool obtained = allocate_with_status(env.memory, B, n, 1) &&
                          allocate_with_status(env.memory, X, MAXIT, n) &&
                          allocate_with_status(env.memory, A, n, n);
    if (!obtained) stop_run("Cannot allocate memory.");
    read_system(data, n, A.data(), B.data());

    write_heading(report_file, "Matrix A =");
    for (std::int64_t i = 0; i < n; ++i) write_values(report_file, A.data() + i * n, n);
    write_heading(report_file, "Matrix B =");
    for (std::int64_t i = 0; i < n; ++i) write_values(report_file, B.data() + i, 1);

    screen_matrix(console, env.memory, A.data(), n, settings.screening, interrupt);
    const StoppingCriterion criterion =
        ask_criterion(console, answers) == '1' ? StoppingCriterion::infinity_norm : StoppingCriterion::euclidean_norm;

    std::int32_t ITER = 0;
    MethodServices services{console, env.memory, env.sweeps, interrupt};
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
}

}  // namespace

RunOutcome run_solver(const SolverSettings& settings, RunEnvironment& env) {
    RecordWriter console(env.console_out, "console output", StopChannel::diagnostics_only);
    std::unique_ptr<FileSink> report_sink;
    std::optional<RecordWriter> report;
    RunStop ending{"End of Program", ExitStatus::completed, StopChannel::console};
    try {
        run(settings, env, console, report_sink, report);
    } catch (RunStop& stop) {
        ending = std::move(stop);
    } catch (const std::bad_alloc&) {
        ending = {"Cannot allocate memory.", ExitStatus::failed, StopChannel::console};
    }
    // The records already written to the report file stay there, also after
    // a failed write; a failure to write them or to put the file in place
    // is a failure of the run.
    std::string report_error = report ? report->try_flush() : std::string();
    if (report_sink && !report_sink->commit() && report_error.empty())
        report_error = report->name() + ": cannot write: " + report_sink->error();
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
