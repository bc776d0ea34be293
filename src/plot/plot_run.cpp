#include "plot/plot_run.hpp"

#include <memory>
#include <new>

#include "plot/convergence_svg.hpp"
#include "plot/convergence_trace.hpp"

namespace itersolve {

ExitStatus draw_convergence_picture(const PlotSettings& settings, RunEnvironment& env, std::string_view program_name) {
    auto tell = [&env, program_name](const std::string& line) {
        write_text(env.diagnostics, std::string(program_name) + ": " + line + "\n");
    };
    const bool data_from_console_input = settings.data_file_name == "-";
    const std::string data_name = data_from_console_input ? "standard input" : settings.data_file_name;
    std::string picture, csv;
    std::string failure;
    try {
        std::unique_ptr<ByteSource> data_file;
        if (!data_from_console_input) {
            data_file = env.files.open_read(settings.data_file_name, failure);
            if (!data_file) stop_run(settings.data_file_name + ": cannot open for reading: " + failure);
        }
        SweepConfiguration sweeps = env.sweeps;
        if (settings.max_threads) sweeps.max_threads = *settings.max_threads;
        const ConvergenceComparison comparison =
            trace_convergence({data_file ? *data_file : env.console_in, data_name, !data_from_console_input,
                               settings.rhs, env.files},
                              settings.TOL, settings.MAXIT, settings.criterion, sweeps, env.memory, settings.variations);
        if (comparison.unread_warning) tell(*comparison.unread_warning);
        for (const std::string& note : comparison.screening_notes) tell(note);
        picture = convergence_svg(comparison);
        if (!settings.csv_file_name.empty()) csv = convergence_csv(comparison);
    } catch (const RunStop& stop) {
        tell(stop.message);
        if (!stop.reason.empty()) tell(stop.reason);
        return stop.status == ExitStatus::usage_error ? ExitStatus::usage_error : ExitStatus::failed;
    } catch (const std::bad_alloc&) {
        tell("Cannot allocate memory.");
        return ExitStatus::failed;
    }
    // Each output goes to its file, or to console output for "-".  A file
    // that cannot be written whole is not put in place: the name keeps its
    // earlier content.
    auto deliver = [&](const std::string& name, const std::string& text) {
        if (name == "-") {
            if (write_text(env.console_out, text)) return true;
            tell("standard output: cannot write: " + env.console_out.error());
            return false;
        }
        std::unique_ptr<FileSink> sink = env.files.open_write(name, failure);
        if (!sink) {
            tell(name + ": cannot open for writing: " + failure);
            return false;
        }
        if (!write_text(*sink, text) || !sink->commit()) {
            tell(name + ": cannot write: " + sink->error());
            return false;
        }
        return true;
    };
    if (!deliver(settings.picture_file_name, picture)) return ExitStatus::failed;
    if (!settings.csv_file_name.empty() && !deliver(settings.csv_file_name, csv)) return ExitStatus::failed;
    return ExitStatus::completed;
}

}  // namespace itersolve
