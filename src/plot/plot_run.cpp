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
    std::string picture;
    std::string failure;
    ConvergenceComparison comparison;
    try {
        std::unique_ptr<ByteSource> data_file;
        if (!data_from_console_input) {
            data_file = env.files.open_read(settings.data_file_name, failure);
            if (!data_file) stop_run(settings.data_file_name + ": cannot open for reading: " + failure);
        }
        SweepConfiguration sweeps = env.sweeps;
        if (settings.max_threads) sweeps.max_threads = *settings.max_threads;
        comparison = trace_convergence({data_file ? *data_file : env.console_in, data_name, !data_from_console_input,
                                        settings.rhs, env.files},
                                       settings.TOL, settings.MAXIT, settings.criterion, sweeps, env.memory,
                                       !settings.csv_file_name.empty(), settings.variations);
        if (comparison.unread_warning) tell(*comparison.unread_warning);
        for (const std::string& note : comparison.screening_notes) tell(note);
        picture = convergence_svg(comparison);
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
    // `write` writes the output's text on the sink it is given, false when
    // the sink refuses a write.
    auto deliver = [&](const std::string& name, auto write) {
        if (name == "-") {
            if (write(env.console_out)) return true;
            tell("standard output: cannot write: " + env.console_out.error());
            return false;
        }
        std::unique_ptr<FileSink> sink = env.files.open_write(name, failure);
        if (!sink) {
            tell(name + ": cannot open for writing: " + failure);
            return false;
        }
        if (!write(*sink) || !sink->commit()) {
            tell(name + ": cannot write: " + sink->error());
            return false;
        }
        return true;
    };
    if (!deliver(settings.picture_file_name, [&picture](ByteSink& sink) { return write_text(sink, picture); }))
        return ExitStatus::failed;
    picture = std::string();
    // The CSV is written from the scratch files a piece at a time, never
    // held whole.
    try {
        if (!settings.csv_file_name.empty() &&
            !deliver(settings.csv_file_name, [&comparison](ByteSink& sink) { return write_convergence_csv(comparison, sink); }))
            return ExitStatus::failed;
    } catch (const RunStop& stop) {
        tell(stop.message);
        return ExitStatus::failed;
    }
    return ExitStatus::completed;
}

}  // namespace itersolve
