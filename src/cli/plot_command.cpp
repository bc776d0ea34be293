#include "cli/plot_command.hpp"

#include <cmath>
#include <new>
#include <optional>

#include "plot/convergence_svg.hpp"
#include "plot/convergence_trace.hpp"
#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"

namespace itersolve {
namespace {

constexpr const char* kProgramName = "itplot";

const char kUsage[] =
    "Usage: itplot DATAFILE [--tol TOL] [--maxit MAXIT] [--criterion 1|2] [-o FILE]\n"
    "Draw how Gauss-Seidel and Jacobi converge on one system, as an SVG picture.\n\n"
    "Reads   DATAFILE, in the format of Input.dat: N on the first line, then the\n"
    "        N rows of A (each starting on a new line), then the N values of B,\n"
    "        one per line.\n"
    "Runs    both methods from the zero vector, exactly as the solver programs do,\n"
    "        and plots for every iteration the chosen norm of the change between\n"
    "        successive iterates on a logarithmic axis, with TOL as a dashed line\n"
    "        and the last iteration of each method ringed.\n"
    "Writes  the picture to FILE.\n\n"
    "Options:\n"
    "  --tol TOL          tolerance of the stopping test (default 1E-3)\n"
    "  --maxit MAXIT      largest number of iterations, at least 1 (default 50)\n"
    "  --criterion 1|2    1: infinity norm, 2: Euclidean norm (default 1)\n"
    "  -o, --output FILE  the picture to write (default convergence.svg)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n\n"
    "Exit status: 0 when the picture was written, 1 when the data file cannot be\n"
    "read or screened or the picture cannot be written, 2 for a bad argument.\n";

// An argument that is not accepted, with its one-line message.
struct RefusedArgument {
    std::string message;
};

// Fills `settings` from the arguments; throws RefusedArgument at the first
// one that is not accepted.
CommandRequest take_arguments(const std::vector<std::string>& args, PlotSettings& settings) {
    bool help = false, version = false;
    std::optional<std::string> data_file_name;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> joined_value;  // the value of --option=value
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            joined_value = option.substr(option.find('=') + 1);
            option = option.substr(0, option.find('='));
        }
        auto take_value = [&]() -> std::string {
            if (joined_value) return *joined_value;
            if (i + 1 >= args.size()) throw RefusedArgument{"option '" + option + "' needs a value"};
            return args[++i];
        };
        if (option == "--help" && !joined_value) {
            help = true;
        } else if (option == "--version" && !joined_value) {
            version = true;
        } else if (option == "--tol") {
            const std::string v = take_value();
            if (parse_real(v, settings.TOL) != ParseStatus::ok || !std::isfinite(settings.TOL))
                throw RefusedArgument{"--tol: expected a finite real, found " + quoted_for_message(v)};
        } else if (option == "--maxit") {
            const std::string v = take_value();
            if (parse_integer(v, settings.MAXIT) != ParseStatus::ok || settings.MAXIT < 1)
                throw RefusedArgument{"--maxit: expected an integer of at least 1, found " + quoted_for_message(v)};
        } else if (option == "--criterion") {
            const std::string v = take_value();
            if (v != "1" && v != "2")
                throw RefusedArgument{"--criterion: expected 1 or 2, found " + quoted_for_message(v)};
            settings.criterion = v == "1" ? StoppingCriterion::infinity_norm : StoppingCriterion::euclidean_norm;
        } else if (option == "-o" || option == "--output") {
            settings.picture_file_name = take_value();
            if (settings.picture_file_name.empty()) throw RefusedArgument{"the picture's file name is empty"};
        } else if (option.size() > 1 && option[0] == '-') {
            throw RefusedArgument{"unrecognized option " + quoted_for_message(option)};
        } else if (data_file_name) {
            throw RefusedArgument{"unexpected argument " + quoted_for_message(option) + " after the data file"};
        } else {
            data_file_name = option;
        }
    }
    if (help) return CommandRequest::show_help;
    if (version) return CommandRequest::show_version;
    if (!data_file_name) throw RefusedArgument{"no data file given"};
    settings.data_file_name = *data_file_name;
    return CommandRequest::run;
}

// Traces both methods and writes the picture; every failure is one line on
// the diagnostics.
ExitStatus draw_picture(const PlotSettings& settings, RunEnvironment& env) {
    auto report = [&env](const std::string& line) {
        write_text(env.diagnostics, std::string(kProgramName) + ": " + line + "\n");
    };
    std::string picture;
    try {
        std::unique_ptr<ByteSource> data = env.files.open_read(settings.data_file_name);
        if (!data) stop_run(settings.data_file_name + ": cannot open for reading");
        const ConvergenceComparison comparison = trace_convergence(*data, settings.data_file_name, settings.TOL,
                                                                   settings.MAXIT, settings.criterion, env.sweeps,
                                                                   env.memory);
        for (const std::string& note : comparison.screening_notes) report(note);
        picture = convergence_svg(comparison);
    } catch (const RunStop& stop) {
        report(stop.message);
        return ExitStatus::failed;
    } catch (const std::bad_alloc&) {
        report("Cannot allocate memory.");
        return ExitStatus::failed;
    }
    std::unique_ptr<FileSink> sink = env.files.open_write(settings.picture_file_name);
    if (!sink) {
        report(settings.picture_file_name + ": cannot open for writing");
        return ExitStatus::failed;
    }
    // A picture that cannot be written whole is not put in place: the name
    // keeps the earlier picture.
    if (!write_text(*sink, picture) || !sink->commit()) {
        report(settings.picture_file_name + ": cannot write: " + sink->error());
        return ExitStatus::failed;
    }
    return ExitStatus::completed;
}

}  // namespace

PlotCommandLine parse_plot_arguments(const std::vector<std::string>& args) {
    PlotCommandLine line;
    try {
        line.request = take_arguments(args, line.settings);
    } catch (const RefusedArgument& refused) {
        line.request = CommandRequest::refuse;
        line.refusal = refused.message;
    }
    return line;
}

ExitStatus run_plot_command(const std::vector<std::string>& args, RunEnvironment& env) {
    const PlotCommandLine line = parse_plot_arguments(args);
    if (line.request == CommandRequest::run) return draw_picture(line.settings, env);
    return answer_command_line(kProgramName, line.request, kUsage, line.refusal, env.console_out, env.diagnostics);
}

}  // namespace itersolve
