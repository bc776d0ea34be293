/*
 * Turns itplot's arguments into PlotSettings, then either draws the picture or answers on the
 * console. parse_plot_arguments wraps take_plot_arguments. That function lists the options in an
 * OptionTable, lets parse_options fill them, then checks each value in a fixed order and throws
 * RefusedArgument at the first bad one; the catch turns it into a refuse request with its message.
 * Only a run request reaches the overwrite check, which needs the file system. After it,
 * run_plot_command draws the picture, or hands a refusal, help or version to answer_command_line.
 */
#include "cli/plot_command.hpp"

#include <cmath>
#include <optional>

#include "cli/option_parsing.hpp"
#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"

namespace itersolve {
namespace {

// Given both to draw_convergence_picture and to answer_command_line, so the picture's messages and
// the refusals carry the same name.
constexpr const char* kProgramName = "itplot";

const char kUsage[] =
    "Usage: itplot [OPTION]... DATAFILE\n"
    "Draw how Gauss-Seidel and Jacobi converge on one system, as an SVG picture.\n\n"
    "Reads   DATAFILE (or -i DATAFILE), in the format of Input.dat: N on the first\n"
    "        line, then the N rows of A (each starting on a new line), then the N\n"
    "        values of B, one per line; or a Matrix Market file holding A, with\n"
    "        B from --rhs.\n"
    "Runs    both methods from the zero vector (or --start's), exactly as the\n"
    "        solver programs do (relaxed too with --omega), and plots for every\n"
    "        iteration the chosen norm of the change between successive\n"
    "        iterates on a logarithmic axis, with TOL as a dashed line\n"
    "        and the last iteration of each method ringed; beside it, dotted, the\n"
    "        residual ||B - A x|| of every iterate in the same norm (one product\n"
    "        with A per iteration, as much as the iteration itself).\n"
    "Writes  the picture to FILE.\n\n"
    "Options:\n"
    "  -i, --input FILE     the data file, instead of DATAFILE (- : standard input)\n"
    "  -o, --output FILE    the picture to write (default convergence.svg; - : standard output)\n"
    "      --tol TOL        tolerance of the stopping test, finite (default 1E-3)\n"
    "      --maxit MAXIT    largest number of iterations, at least 1 (default 50)\n"
    "      --criterion 1|2  1: infinity norm, 2: Euclidean norm (default 1)\n"
    "      --csv FILE       also write the changes as CSV: iteration,gauss_seidel,jacobi\n"
    "      --rhs FILE|row-sums  B for a Matrix Market matrix, as for succdisp: FILE\n"
    "                       holds its N values; row-sums: the sums of A's rows\n"
    "      --omega W        also draw both methods relaxed by W, 0 < W < 2, as the\n"
    "                       solver programs relax them\n"
    "      --start FILE     every method starts from X(0) in FILE (as for succdisp)\n"
    "      --relative       the change relative to the new iterate, as for succdisp\n"
    "      --threads N      at most N threads for the sweeps (default: all processors)\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "  --option=VALUE is the same as --option VALUE; -- ends the options.\n\n"
    "Exit status: 0 when the picture was written, 1 when the data file cannot be\n"
    "read or screened or the picture cannot be written, 2 for a bad argument\n"
    "(also a Matrix Market matrix without --rhs, or --rhs with a dense data file).\n";

// Fills `settings` from the arguments; throws RefusedArgument at the first
// one that is not accepted.
CommandRequest take_plot_arguments(const std::vector<std::string>& args, PlotSettings& settings) {
    // --csv is itplot's own option, added after the shared ones; the table's order of listing does
    // not change what each option takes.
    SharedOptions shared;
    std::optional<std::string> data_file, csv;
    OptionTable table;
    table.positional("datafile", data_file);
    add_shared_options(table, shared);
    table.value("--csv", csv);
    // These are references into `shared`, bound before parsing, so they read the values
    // parse_options writes on the next line.
    const auto& [input, output, tol, maxit, criterion, threads, rhs, omega, start, relative, help, version] = shared;
    // A refusal from parse_options comes before every other check, so an unknown option wins even
    // over --help.
    if (std::string refusal = parse_options(table, args); !refusal.empty()) throw RefusedArgument{refusal};
    if (tol) {
        // Parsed straight into settings.TOL; isfinite also rejects an infinity and a NaN that
        // parse as ok. For example, "--tol 1e999" gives out_of_range, and the message ends in "
        // (out of range)".
        const ParseStatus status = parse_real(*tol, settings.TOL);
        if (status != ParseStatus::ok || !std::isfinite(settings.TOL))
            throw RefusedArgument{value_refusal("--tol", "a finite real", *tol) +
                                  (status == ParseStatus::out_of_range ? " (out of range)" : "")};
    }
    // Short-circuits, so the text is parsed only when --maxit was given; "--maxit 0" parses ok but
    // is refused for being below 1.
    if (maxit && (parse_integer(*maxit, settings.MAXIT) != ParseStatus::ok || settings.MAXIT < 1))
        throw RefusedArgument{value_refusal("--maxit", "an integer of at least 1", *maxit)};
    if (criterion) {
        const std::optional<StoppingCriterion> chosen = criterion_value(*criterion);
        if (!chosen) throw RefusedArgument{value_refusal("--criterion", "1 or 2", *criterion)};
        settings.criterion = *chosen;
    }
    if (threads) {
        // Assigned even when empty: an empty result is the refusal, and a given value replaces the
        // default.
        settings.max_threads = thread_count_value(*threads);
        if (!settings.max_threads)
            throw RefusedArgument{value_refusal("--threads", "an integer of at least 1", *threads)};
    }
    // Without --rhs, settings.rhs keeps its default, whose file name the overwrite check then
    // compares.
    if (rhs) settings.rhs = right_hand_side_option(*rhs);
    // Both helpers take the optionals as they are, absent included, and throw RefusedArgument
    // themselves for a refused value.
    settings.variations = {relaxation_factor_option(omega), start_file_option(start), relative};
    if (output) {
        // Only an explicit empty -o is refused; without -o the default picture name stays.
        if (output->empty()) throw RefusedArgument{"the picture's file name is empty"};
        settings.picture_file_name = *output;
    }
    if (csv) {
        if (csv->empty()) throw RefusedArgument{"--csv: the file name is empty"};
        settings.csv_file_name = *csv;
    }
    // Compared after the defaults are in place, so only both given as "-" collide here.
    if (settings.picture_file_name == "-" && settings.csv_file_name == "-")
        throw RefusedArgument{"-o - and --csv -: only one of them can be standard output"};
    // Called before the help and version checks, so the data file given both as operand and with
    // -i is refused even alongside --help.
    const std::optional<std::string> data = data_file_argument(data_file, input);
    if (help) return CommandRequest::show_help;
    if (version) return CommandRequest::show_version;
    // A missing data file matters only for a run, which is why this check follows the two
    // requests.
    if (!data) throw RefusedArgument{"no data file given"};
    settings.data_file_name = *data;
    // Catches an empty name that reached `data` through -i.
    if (settings.data_file_name.empty()) throw RefusedArgument{"the data file's name is empty"};
    return CommandRequest::run;
}

// Refuses a picture or CSV that would overwrite the data file or each other:
// the same name, or two names of one existing file.
std::string plot_overwrite_refusal(const PlotSettings& settings, FileSystem& files) {
    // same_file treats an empty name or "-" as no file, so a standard stream, an unset --rhs or an
    // unset --start never clashes. The checks run in a fixed order, and the first clash found is
    // the one reported.
    auto same = [&files](const std::string& a, const std::string& b) { return same_file(files, a, b); };
    if (same(settings.picture_file_name, settings.data_file_name))
        return "-o: the picture " + quoted_for_message(settings.picture_file_name) + " would overwrite the data file";
    if (same(settings.csv_file_name, settings.data_file_name))
        return "--csv: " + quoted_for_message(settings.csv_file_name) + " would overwrite the data file";
    if (same(settings.csv_file_name, settings.picture_file_name))
        return "--csv: " + quoted_for_message(settings.csv_file_name) + " would overwrite the picture";
    if (same(settings.picture_file_name, settings.rhs.file_name))
        return "-o: the picture " + quoted_for_message(settings.picture_file_name) + " would overwrite the --rhs file";
    if (same(settings.csv_file_name, settings.rhs.file_name))
        return "--csv: " + quoted_for_message(settings.csv_file_name) + " would overwrite the --rhs file";
    const std::string& start = settings.variations.start_file;
    if (same(settings.picture_file_name, start))
        return "-o: the picture " + quoted_for_message(settings.picture_file_name) + " would overwrite the --start file";
    if (same(settings.csv_file_name, start))
        return "--csv: " + quoted_for_message(settings.csv_file_name) + " would overwrite the --start file";
    return {};
}

}  // namespace

// On a refusal, `settings` keeps whatever was filled before the throw; only request and refusal
// tell the caller to ignore it.
PlotCommandLine parse_plot_arguments(const std::vector<std::string>& args) {
    PlotCommandLine line;
    try {
        line.request = take_plot_arguments(args, line.settings);
    } catch (const RefusedArgument& refused) {
        line.request = CommandRequest::refuse;
        line.refusal = refused.message;
    }
    return line;
}

// The overwrite check runs here, not in parsing, because it asks env.files whether two names lead
// to one existing file. A refusal from it falls through to answer_command_line like a parse
// refusal.
ExitStatus run_plot_command(const std::vector<std::string>& args, RunEnvironment& env) {
    PlotCommandLine line = parse_plot_arguments(args);
    if (line.request == CommandRequest::run) {
        line.refusal = plot_overwrite_refusal(line.settings, env.files);
        if (line.refusal.empty()) return draw_convergence_picture(line.settings, env, kProgramName);
        line.request = CommandRequest::refuse;
    }
    return answer_command_line(kProgramName, line.request, kUsage, line.refusal, env.console_out, env.diagnostics);
}

}  // namespace itersolve
