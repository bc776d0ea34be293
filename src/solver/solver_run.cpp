#include "solver/solver_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "methods/sparse_rows.hpp"
#include "screening/screen_matrix.hpp"
#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"
#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "solver/data_file.hpp"
#include "solver/iterate_recorders.hpp"
#include "solver/iteration_closing.hpp"
#include "solver/report.hpp"
#include "solver/residual.hpp"
#include "solver/run_summary.hpp"

namespace itersolve {
namespace {

// Everything one run is made with: the program's settings and what its
// command line chose.
struct RunSettings {
    const SolverSettings& program;
    const RunChoices& choices;
};

// What a run leaves behind, however it ends: the console records, the
// report file and the file of iterates with the records written to them so
// far (flushed and put in place by run_solver), the method's outcome once it
// has run, the warnings given, what the summary tells and where it goes,
// and the stop that ended the run ("End of Program" when nothing stopped
// it).
struct RunResult {
    explicit RunResult(RecordWriter console_records) : console(std::move(console_records)) {}
    RecordWriter console;
    std::unique_ptr<FileSink> report_sink, iterates_sink;
    std::optional<RecordWriter> report, iterates;
    std::optional<IterationOutcome> iteration;
    std::vector<std::string> warnings;
    RunFacts facts;
    std::unique_ptr<ByteSink> summary_sink;
    RunStop ending{"End of Program", ExitStatus::completed, StopChannel::console};
};

// A line on standard error that leaves console output and the report alone,
// written as it arises and kept among the run's warnings.
void warn(RunEnvironment& env, RunResult& result, const std::string& warning) {
    const std::string line = warning + '\n';
    env.diagnostics.write(line.data(), line.size());
    result.warnings.push_back(warning);
}

// An answer's record that held more values than the one taken is most
// likely a typing slip ("1,5" for 1.5): the run goes on with what was taken,
// and says so.
void warn_of_ignored_values(RunEnvironment& env, RunResult& result, const RecordReader& answers,
                            const std::string& taken, const char* item) {
    const RecordReader::UnreadValues unread = answers.unread_by_last_end_record();
    if (unread.count == 0) return;
    warn(env, result,
         answers.source_name() + ", line " + std::to_string(unread.line) + ": took " + taken + " for " + item +
             " and ignored " + quoted_for_message(unread.text));
}

// The tolerance: a real that is a number (a NaN would pass every stopping
// test at once).
float ask_tolerance(RunEnvironment& env, RunResult& result, RecordReader& answers) {
    const float tolerance = answers.next_real({"TOL"});
    if (std::isnan(tolerance)) answers.refuse_last_value({"TOL"}, "a real", " (not a number)");
    answers.end_record();
    warn_of_ignored_values(env, result, answers, format_value(tolerance), "TOL");
    return tolerance;
}

// Refused answers to the criterion question that a run takes in a row from
// answers nobody types before it gives up.
constexpr int kMostRefusedCriterionAnswers = 1000;

// The criterion dialogue: repeated until the first character of the answer
// is 1 or 2.
// With quiet set the question is not written; a refused answer is still
// told.  Answers that nobody types (a file, a pipe) may be refused for ever
// (`yes 9 | succdisp`): from them, the question is asked at most
// kMostRefusedCriterionAnswers times in a row, and the run then fails.
char ask_criterion(RunEnvironment& env, RunResult& result, RecordReader& answers, bool quiet) {
    RecordWriter& console = result.console;
    for (int refused = 0;; ++refused) {
        if (refused == kMostRefusedCriterionAnswers && !env.console_in.is_terminal())
            stop_run(answers.source_name() + ": " + std::to_string(refused) +
                     " answers in a row were not 1 or 2 for CRITERION, and they do not come from a terminal");
        if (!quiet) {
            write_record(console, {});
            write_record(console, {"Please indicate the iteration stopping criteria."});
            write_record(console, {"Key in '1' if Infinity-Norm criteria is desired."});
            write_record(console, {"Key in '2' if Euclidean-Norm criteria is desired."});
        }
        const char c = read_character_record(answers, {"CRITERION"});
        if (c == '1' || c == '2') {
            warn_of_ignored_values(env, result, answers, std::string(1, c), "CRITERION");
            return c;
        }
        write_record(console, {"That is not a valid option."});
    }
}

// The records that say which variations of the method the run uses, none
// for the method itself.
void write_variant_records(RecordWriter& report_file, const RunChoices& choices) {
    if (choices.omega) {
        const std::string omega = relaxation_factor_text(*choices.omega);
        write_record(report_file, {"Relaxation factor =", std::string_view(omega)});
    }
    if (!choices.start_file_name.empty()) {
        // A control byte of the name (a line end, say) would break the
        // report's records: it is shown as '?'.
        std::string name = choices.start_file_name;
        std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
        write_record(report_file, {"Starting vector from", std::string_view(name)});
    }
    if (choices.relative) write_record(report_file, {"Relative change criterion"});
}

// The bytes of the arrays the run holds at its peak, for a system of order
// n: B and A throughout, beside them first the screening's scratch, then
// the method's work vectors and the index of A's nonzero entries that its
// sweeps may take (the screening has released its scratch by then), and the
// starting vector when there is one.  kUncountableBytes when they cannot be
// counted.
std::uint64_t run_peak_bytes(std::int64_t n, ScreeningKind screening, bool start_vector) {
    return saturating_sum(saturating_sum(array_bytes(n, start_vector ? 2 : 1), array_bytes(n, n)),
                          std::max(screening_scratch_bytes(n, screening),
                                   saturating_sum(method_work_bytes(n), sparse_rows_bytes_bound(n))));
}

// The whole run up to "End of Program"; every earlier end comes through
// stop_run.  What it writes stays in `result`, whose owner flushes the
// records already written and puts the files in place however the run ended.
void run(const RunSettings& settings, RunEnvironment& env, RunResult& result) {
    const SolverSettings& program = settings.program;
    const RunChoices& choices = settings.choices;
    RecordWriter& console = result.console;
    const InterruptRequest interrupt = env.interrupt;
    const std::string data_name = choices.data_from_console_input ? "standard input"
                                  : choices.data_file_name.empty() ? program.data_file_name
                                                                   : choices.data_file_name;
    std::string failure;
    result.facts.data_file = choices.data_from_console_input ? "-" : data_name;
    result.facts.TOL = choices.TOL;
    result.facts.MAXIT = choices.MAXIT;
    result.facts.criterion = choices.criterion;
    result.facts.omega = choices.omega.value_or(1.0);
    result.facts.start_file = choices.start_file_name;
    result.facts.relative = choices.relative;
    if (choices.omega && program.method == Method::jacobi && *choices.omega > 1.0)
        warn(env, result,
             "--omega " + relaxation_factor_text(*choices.omega) +
                 ": weighted Jacobi converges for a relaxation factor of at most 1; above it the iteration may diverge");
    if (!choices.summary_file_name.empty() && choices.summary_file_name != "-") {
        result.summary_sink = env.files.open_append(choices.summary_file_name, failure);
        if (!result.summary_sink)
            stop_run(choices.summary_file_name + ": cannot open: " + failure, ExitStatus::failed,
                     StopChannel::diagnostics_only);
    }
    std::unique_ptr<ByteSource> data_file;
    if (!choices.data_from_console_input) {
        data_file = env.files.open_read(data_name, failure);
        if (!data_file) stop_run_because("Error reading input file.", data_name + ": cannot open: " + failure);
    }
    // A Matrix Market file is read whole before the report is opened and
    // anything is asked: B must come from --rhs, which a dense data file
    // may not be given.
    const std::function<void()> data_wait = [interrupt] { interrupt.stop_if_requested(); };
    DataFileSource data_source(data_file ? *data_file : env.console_in, data_wait);
    const bool matrix_market = data_source.holds_matrix_market();
    check_right_hand_side_choice(matrix_market, choices.rhs, data_name, std::string(program.program_name) + ": ");
    std::int64_t n = 0;
    RealArray B, A;
    if (matrix_market) {
        n = read_matrix_market_system({data_source, data_name, choices.rhs, env.files, env.memory,
                                       [&program, &choices](std::int64_t order) {
                                           return run_peak_bytes(order, program.screening, !choices.start_file_name.empty());
                                       },
                                       data_wait, !choices.data_from_console_input},
                                      A, B);
        result.facts.n = n;
    }
    if (choices.report_to_console_output) {
        result.report_sink = std::make_unique<BorrowedSink>(env.console_out);
        result.report.emplace(*result.report_sink, "standard output", StopChannel::console, interrupt);
    } else {
        const std::string name = choices.report_file_name.empty() ? program.report_file_name : choices.report_file_name;
        result.report_sink = env.files.open_write(name, failure);
        if (!result.report_sink) {
            interrupt.stop_if_requested();  // an opening that a signal cut short
            stop_run_because("Error creating output file.", name + ": cannot create: " + failure);
        }
        result.report.emplace(*result.report_sink, name, StopChannel::console, interrupt);
    }
    RecordWriter& report_file = *result.report;
    if (choices.iterates_to_console_output) {
        result.iterates_sink = std::make_unique<BorrowedSink>(env.console_out);
        result.iterates.emplace(*result.iterates_sink, "standard output");
    } else if (!choices.iterates_file_name.empty()) {
        result.iterates_sink = env.files.open_write(choices.iterates_file_name, failure);
        if (!result.iterates_sink) stop_run(choices.iterates_file_name + ": cannot create: " + failure);
        result.iterates.emplace(*result.iterates_sink, choices.iterates_file_name);
    }

    // Every read is a safe point; the console shows its prompts first.  Each
    // source has its bound on the length of a line.
    RecordReader answers(
        env.console_in, "console input", "end of input",
        [&console, interrupt] {
            interrupt.stop_if_requested();
            console.flush();
        },
        RecordReader::kLongestAnswerLine);
    RecordReader data(data_source, data_name, "end of file", data_wait);
    data.use_wide_instructions(env.sweeps.kernel_path != KernelPath::portable);
    auto prompt = [&](const char* text) {
        if (!choices.quiet) write_record(console, {text});
    };

    float tolerance = 0.0f;
    if (choices.TOL) {
        tolerance = *choices.TOL;
    } else {
        prompt("Please key in the tolerance required.");
        tolerance = ask_tolerance(env, result, answers);
    }
    result.facts.TOL = tolerance;
    write_record(report_file, {"Tolerance =", tolerance});
    std::int32_t iteration_limit = 0;
    if (choices.MAXIT) {
        iteration_limit = *choices.MAXIT;
    } else {
        prompt(program.iterations_prompt);
        iteration_limit = read_integer_record(answers, {"MAXIT"});
        warn_of_ignored_values(env, result, answers, format_value(iteration_limit), "MAXIT");
    }
    result.facts.MAXIT = iteration_limit;
    write_record(report_file, {"Maximum number of iterations =", iteration_limit});
    write_variant_records(report_file, choices);

    // Whatever the run will hold is accounted for as soon as N is known, so
    // a system that cannot be worked ends before any of its values is read.
    // The iteration limit costs no memory: the iterates go to the report as
    // they are produced.
    if (!matrix_market) {
        n = read_order(data);
        result.facts.n = n;
        const std::uint64_t peak = run_peak_bytes(n, program.screening, !choices.start_file_name.empty());
        const bool obtained = env.memory.can_hold(peak) && allocate_with_status(env.memory, B, n, 1) &&
                              allocate_with_status(env.memory, A, n, n);
        if (!obtained) stop_run_because("Cannot allocate memory.",
                             memory_shortage_reason(env.memory, peak, "B, A and the work arrays of N = " + std::to_string(n)));
        // The rows of a large A are read, and echoed, by as many threads as the
        // sweeps may use.
        std::function<void(std::int64_t)> row_read;
        if (env.progress)
            row_read = [&progress = *env.progress, &data_name, n](std::int64_t rows_read) {
                progress.reading(data_name, rows_read, n);
            };
        const std::optional<std::string> unread =
            read_system(data, n, A.data(), B.data(), row_read, {.max_threads = env.sweeps.max_threads});
        if (env.progress) env.progress->clear();
        if (unread) warn(env, result, *unread);
    }

    // The starting vector, read as B is, once N is known.
    RealArray start;
    if (!choices.start_file_name.empty()) {
        start = allocate_or_stop(env.memory, n);
        read_vector_file({env.files, env.memory, data_wait}, choices.start_file_name, "X0", n, start.data());
    }

    write_heading(report_file, "Matrix A =");
    write_matrix(report_file, A.data(), n, {.max_threads = env.sweeps.max_threads});
    write_heading(report_file, "Matrix B =");
    for (std::int64_t i = 0; i < n; ++i) write_values(report_file, B.data() + i, 1);

    // The screening's findings name the data file first, as the reading's do.
    try {
        const DominanceFinding weak_row = screen_matrix(console, A.data(), n, program.screening, interrupt);
        if (weak_row.row != 0) warn(env, result, data_name + ": " + weak_row.text() + "; the solution may be erroneous");
    } catch (RunStop& stop) {
        if (!stop.reason.empty()) stop.reason = data_name + ": " + stop.reason;
        throw;
    }
    StoppingCriterion criterion = StoppingCriterion::infinity_norm;
    if (choices.criterion) {
        criterion = *choices.criterion;
    } else {
        criterion = ask_criterion(env, result, answers, choices.quiet) == '1' ? StoppingCriterion::infinity_norm
                                                                              : StoppingCriterion::euclidean_norm;
    }
    result.facts.criterion = criterion;

    IterateFanOut observers;
    std::optional<IteratesCsvWriter> iterates_csv;
    std::optional<IterationProgress> iteration_progress;
    const SystemArrays system{A.data(), B.data(), n};
    LastIterate last_iterate(n, choices.start_file_name.empty() ? nullptr : start.data());

    // The report's iteration table first, then whatever else records the
    // iterates, each handed iterate k as iteration k ends.
    IterationTableWriter table(report_file, program.iteration_layout, criterion);
    observers.add(table);
    if (result.iterates)
        observers.add(iterates_csv.emplace(*result.iterates, n, criterion,
                                           choices.residuals_in_iterates ? std::optional(system) : std::nullopt));
    if (env.progress) observers.add(iteration_progress.emplace(*env.progress, iteration_limit, tolerance));
    observers.add(last_iterate);
    MethodServices services{env.memory, env.sweeps, observers, interrupt,
                            {.omega = choices.omega.value_or(1.0),
                             .start = choices.start_file_name.empty() ? nullptr : start.data(),
                             .relative = choices.relative}};
    const IterationOutcome& iteration = result.iteration.emplace(
        method_routine(program.method)(services, A.data(), B.data(), n, tolerance, iteration_limit, criterion));
    if (const auto repeated = repeated_iterates_warning(iteration, tolerance, choices.relative)) warn(env, result, *repeated);
    // The closing records follow the last iterate handed on; a method that
    // was interrupted ends the run here.
    close_iteration(console, program.method, iteration, iteration_limit);
    if (env.progress) env.progress->clear();
    table.finish();
    write_count(report_file, "Number of iterations performed = ", iteration.iterations);
    // A small change between iterates says only that the iteration slowed
    // down; the residual says whether x solves the system.
    const ResidualNorms& residual = result.facts.residual.emplace(residual_norms(system, last_iterate.x()));
    if (last_iterate.iteration() >= 1) result.facts.last_change = last_iterate.change();
    if (iteration.end == IterationEnd::tolerance_met)
        if (const std::optional<std::string> warning = large_residual_warning(residual, criterion))
            warn(env, result, *warning);

    start.release();
    B.release();
    A.release();
    report_file.flush();
    if (result.iterates) result.iterates->flush();
    // A run that diverged or reached its limit completes as any other, with
    // its own status and a line on standard error that says why.
    result.ending.status = completion_status(iteration);
    result.ending.reason =
        ending_reason(iteration, last_iterate.x(), last_iterate.change(), tolerance, iteration_limit, choices.relative);
}

}  // namespace

RunOutcome run_solver(const SolverSettings& settings, RunEnvironment& env, const RunChoices& choices) {
    const auto started = std::chrono::steady_clock::now();
    // With console output carrying the report or the CSV, what the run tells
    // the user goes to the diagnostics sink instead.
    const bool console_taken = choices.console_output_is_taken();
    RunResult result(RecordWriter(console_taken ? env.diagnostics : env.console_out,
                                  console_taken ? "standard error" : "console output", StopChannel::diagnostics_only));
    RunStop& ending = result.ending;
    try {
        run({settings, choices}, env, result);
    } catch (RunStop& stop) {
        ending = std::move(stop);
    } catch (const std::bad_alloc&) {
        ending = {"Cannot allocate memory.", ExitStatus::failed, StopChannel::console,
                  "memory: the working storage of the method or the screening could not be had"};
    }
    // A stop asked for from outside ends what it cuts short as a failure
    // (an opening or a write that a signal ended, the end of the answers
    // arriving with it): while the request is pending, any failure is told
    // as the interruption.
    const int interrupting = env.interrupt.signal_number();
    auto told_as_interruption = [&ending](int signal_number) {
        ending = {interruption_message(signal_number), interrupted_status(signal_number), ending.channel};
    };
    if (ending.status == ExitStatus::failed && interrupting != 0) told_as_interruption(interrupting);
    // The records already written to the report file stay there, also after
    // a failed write (whole records only); a failure to write them or to put
    // the file in place is a failure of the run.  The same holds for the
    // file of iterates.  The report is put in place first, then the CSV;
    // when a new report is put in place, the previous CSV is removed before
    // it, so that a CSV beside a report is always of the same run (a run
    // stopped before its first iterate, or killed between the two, leaves
    // its report and no CSV).
    if (env.progress) env.progress->clear();
    auto flushed = [](std::optional<RecordWriter>& writer) { return writer ? writer->try_flush() : std::string(); };
    auto put_in_place = [](std::optional<RecordWriter>& writer, FileSink* sink, std::string error) {
        if (writer && !sink->commit() && error.empty()) error = writer->name() + ": cannot write: " + sink->error();
        return error;
    };
    std::string report_error = flushed(result.report);
    std::string iterates_error = flushed(result.iterates);
    if (result.report && result.iterates && result.report_sink->bytes_held() > 0)
        result.iterates_sink->remove_previous();
    report_error = put_in_place(result.report, result.report_sink.get(), report_error);
    iterates_error = put_in_place(result.iterates, result.iterates_sink.get(), iterates_error);
    if (report_error.empty()) report_error = iterates_error;
    if (!report_error.empty()) {
        if (const int signal_number = env.interrupt.signal_number(); signal_number != 0) {
            // The last records were cut short by the stop (a write to a pipe
            // whose reader stalls): the stop is the interruption.
            if (ending.status != interrupted_status(signal_number)) told_as_interruption(signal_number);
            report_error.clear();
        }
    }
    RecordWriter& console = result.console;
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
    // The summary names what failed a run that had not failed before.
    RunEnding summary_ending{ending.status, ending.message, ending.reason};
    auto fail_after_the_stop = [&](const std::string& error) {
        if (ending.status != ExitStatus::failed) summary_ending = {ExitStatus::failed, error, {}};
        ending.status = ExitStatus::failed;
    };
    // Every end but the stopping test passed says why on standard error, in
    // one line: its reason, or the message itself unless it is there already.
    // A run that had finished and then fails to write says only that.
    const bool finished = ending.status == ExitStatus::completed || ending.status == ExitStatus::diverged ||
                          ending.status == ExitStatus::limit_reached;
    const bool message_on_diagnostics = console_taken || ending.channel != StopChannel::console;
    std::string why;
    if (!ending.reason.empty()) why = ending.reason + '\n';
    else if (!finished && !message_on_diagnostics) why = ending.message + '\n';
    if (!report_error.empty() && report_error != ending.message) {
        tell(report_error, StopChannel::console);
        if (finished) why.clear();
        if (!console_taken) why += report_error + '\n';
        fail_after_the_stop(report_error);
    }
    std::string console_error = console.try_flush();
    if (const int signal_number = env.interrupt.signal_number(); !console_error.empty() && signal_number != 0) {
        // Console output cut short by the stop (its reader stalls): the
        // interruption is what is told, on standard error.
        if (ending.status != interrupted_status(signal_number)) {
            told_as_interruption(signal_number);
            summary_ending = {ending.status, ending.message, {}};
        }
        why = ending.message + '\n';
    } else if (!console_error.empty()) {
        if (finished) why.clear();
        fail_after_the_stop(console_error);
        if (console_error != ending.message) diagnostics = console_error + '\n' + diagnostics;
    }
    diagnostics += why;
    if (!diagnostics.empty()) env.diagnostics.write(diagnostics.data(), diagnostics.size());
    RunFacts& facts = result.facts;
    facts.iteration = result.iteration;
    facts.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!choices.summary_file_name.empty() &&
        !deliver_summary(summary_line(settings, facts, summary_ending), choices.summary_file_name,
                         result.summary_sink.get(), env.diagnostics))
        ending.status = ExitStatus::failed;
    return {ending.status, ending.message, result.iteration, std::move(result.warnings), std::move(facts)};
}

}  // namespace itersolve
