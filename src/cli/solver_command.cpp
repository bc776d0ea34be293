/*
 * Reads a solver program's arguments and runs it or answers. take_solver_arguments fills a
 * SolverCommandLine with the run's choices, an optional thread limit and the request, throwing
 * RefusedArgument at the first bad argument. parse_solver_arguments turns that throw into a refuse
 * request. run_solver_command then checks the output files against the data and input files, using
 * the program's default names where none was given, before it applies the thread limit and calls
 * run_solver. solver_usage_text builds the help from the SolverSettings, so each program's help
 * names its own method and files.
 */
#include "cli/solver_command.hpp"

#include <cmath>

#include "cli/option_parsing.hpp"
#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"

namespace itersolve {
namespace {

// Throws RefusedArgument at the first bad argument, in the order written below. Only when every
// check passes does it set line.request.
void take_solver_arguments(const std::vector<std::string>& args, SolverCommandLine& line) {
    SharedOptions shared;
    std::optional<std::string> data_file, iterates, summary;
    bool quiet = false, residuals = false;
    OptionTable table;
    table.positional("datafile", data_file);
    add_shared_options(table, shared);
    table.value("--iterates", iterates);
    table.value("--summary", summary);
    table.flag("--residuals", residuals);
    table.flag("-q,--quiet", quiet);
    // References into `shared`: they see what parse_options writes, and `input` also sees the data
    // file merged into shared.input just below.
    const auto& [input, output, tol, maxit, criterion, threads, rhs, omega, start, relative, help, version] = shared;
    // Parse refusals come first, so an unknown option wins over --help and over every value check.
    if (std::string refusal = parse_options(table, args); !refusal.empty()) throw RefusedArgument{refusal};
    // "succdisp sys.dat" is "succdisp -i sys.dat".
    shared.input = data_file_argument(data_file, input);

    // By now `input` holds the data file from the operand or from -i. The empty-name loop below
    // therefore treats both alike, checking -i, -o, --iterates and --summary in that order.
    RunChoices& choices = line.choices;
    for (const auto& [option, name] :
         {std::pair{"-i", &input}, {"-o", &output}, {"--iterates", &iterates}, {"--summary", &summary}})
        if (*name && name->value().empty()) throw RefusedArgument{std::string(option) + ": the file name is empty"};
    // Refused as a typed answer is, in the same words: a NaN would pass
    // every stopping test at once.
    auto remark = [](ParseStatus status) { return status == ParseStatus::out_of_range ? " (out of range)" : ""; };
    // Read as a float. Unlike itplot, an infinity is accepted here; only a failed parse or a NaN
    // is refused.
    if (tol) {
        float value = 0.0f;
        const ParseStatus status = parse_real(*tol, value);
        if (status != ParseStatus::ok)
            throw RefusedArgument{value_refusal("--tol", "a real", *tol) + remark(status)};
        // A NaN parses as ok, so it gets its own check and remark.
        if (std::isnan(value)) throw RefusedArgument{value_refusal("--tol", "a real", *tol) + " (not a number)"};
        choices.TOL = value;
    }
    // Any value that fits an int32 is taken, zero and negatives included. There is no lower bound
    // here as itplot has.
    if (maxit) {
        std::int32_t value = 0;
        if (const ParseStatus status = parse_integer(*maxit, value); status != ParseStatus::ok)
            throw RefusedArgument{value_refusal("--maxit", "an integer", *maxit) + remark(status)};
        choices.MAXIT = value;
    }
    // Stays empty unless given; an empty criterion is one the dialogue will ask for.
    if (criterion) {
        choices.criterion = criterion_value(*criterion);
        if (!choices.criterion) throw RefusedArgument{value_refusal("--criterion", "1 or 2", *criterion)};
    }
    // Kept in the command line rather than in the choices; run_solver_command moves it into
    // env.sweeps.
    if (threads) {
        line.max_threads = thread_count_value(*threads);
        if (!line.max_threads) throw RefusedArgument{value_refusal("--threads", "an integer of at least 1", *threads)};
    }
    // --quiet and --residuals are flags, false unless present.
    choices.quiet = quiet;
    // Checked against the option as given, so "--iterates -" also satisfies it.
    if (residuals && !iterates)
        throw RefusedArgument{"--residuals: needs --iterates FILE (the residual is a column of the iterates' CSV)"};
    choices.residuals_in_iterates = residuals;
    // Copied as given, "-" included; "-" here is standard error, so it is left out of the
    // standard-output checks below.
    if (summary) choices.summary_file_name = *summary;
    // --omega and --start go through the helpers even when absent; the helpers throw for a refused
    // value.
    if (rhs) choices.rhs = right_hand_side_option(*rhs);
    choices.omega = relaxation_factor_option(omega);
    choices.start_file_name = start_file_option(start);
    choices.relative = relative;

    // Standard input and output carry the dialogue unless every answer is
    // an option.
    const bool every_answer_given = choices.TOL && choices.MAXIT && choices.criterion;
    // The shared tail of the three refusals below. For example, "-i - --tol 1e-3" without --maxit
    // gives "-i -: data from standard input needs --tol, --maxit and --criterion: …".
    const std::string needs_answers = " needs --tol, --maxit and --criterion";
    // Comparing an optional with "-" is false when the option was not given.
    choices.data_from_console_input = input == "-";
    choices.report_to_console_output = output == "-";
    choices.iterates_to_console_output = iterates == "-";
    // A standard stream is allowed only when all three answers come from options, because the
    // dialogue would otherwise use that stream too.
    if (choices.data_from_console_input && !every_answer_given)
        throw RefusedArgument{"-i -: data from standard input" + needs_answers + ": the dialogue reads its answers there"};
    if (choices.report_to_console_output && !every_answer_given)
        throw RefusedArgument{"-o -: a report on standard output" + needs_answers + ": the dialogue writes there"};
    if (choices.iterates_to_console_output && !every_answer_given)
        throw RefusedArgument{"--iterates -: the iterates on standard output" + needs_answers +
                              ": the dialogue writes there"};
    // Checked only after both passed the answers check, so this refusal means all three answers
    // were given.
    if (choices.report_to_console_output && choices.iterates_to_console_output)
        throw RefusedArgument{"-o - and --iterates -: only one of them can be standard output"};
    // A "-" name is not copied, so a standard stream leaves the file name empty.
    // solver_overwrite_refusal reads the flags to tell that apart from an option not given.
    if (input && !choices.data_from_console_input) choices.data_file_name = *input;
    if (output && !choices.report_to_console_output) choices.report_file_name = *output;
    if (iterates && !choices.iterates_to_console_output) choices.iterates_file_name = *iterates;

    // Set last, after every check has passed, so a refused value wins over --help; --help wins
    // over --version.
    line.request = help ? CommandRequest::show_help : version ? CommandRequest::show_version : CommandRequest::run;
}

// Refuses files that would overwrite the data file or each other: the same
// name, or two names of one existing file.  Returns the refusal or an empty
// string.
std::string solver_overwrite_refusal(const SolverSettings& settings, const RunChoices& choices, FileSystem& files) {
    // Empty for standard input. Without -i, the program's default file name is used, since that is
    // the file the run will open.
    const std::string data = choices.data_from_console_input ? std::string()
                             : choices.data_file_name.empty() ? settings.data_file_name
                                                              : choices.data_file_name;
    // Same rule for the report: empty for standard output, otherwise the given name or the
    // program's default.
    const std::string report = choices.report_to_console_output ? std::string()
                               : choices.report_file_name.empty() ? settings.report_file_name
                                                                  : choices.report_file_name;
    // Empty when --iterates was not given or was "-"; same_file counts an empty name as no file,
    // so it never clashes.
    const std::string& iterates = choices.iterates_file_name;
    const std::string& summary = choices.summary_file_name;
    // The order of the checks below decides which clash is reported when a name collides with
    // several files.
    auto same = [&files](const std::string& a, const std::string& b) { return same_file(files, a, b); };
    // Compared through same_file, so two names of one existing file clash even when they are
    // spelled differently.
    if (same(report, data)) return "-o: the report " + quoted_for_message(report) + " would overwrite the data file";
    if (same(iterates, data))
        return "--iterates: " + quoted_for_message(iterates) + " would overwrite the data file";
    if (same(iterates, report))
        return "--iterates: " + quoted_for_message(iterates) + " would overwrite the report";
    const std::string& start = choices.start_file_name;
    if (same(report, start)) return "-o: the report " + quoted_for_message(report) + " would overwrite the --start file";
    if (same(iterates, start))
        return "--iterates: " + quoted_for_message(iterates) + " would overwrite the --start file";
    const std::string& rhs = choices.rhs.file_name;
    if (same(report, rhs)) return "-o: the report " + quoted_for_message(report) + " would overwrite the --rhs file";
    if (same(iterates, rhs)) return "--iterates: " + quoted_for_message(iterates) + " would overwrite the --rhs file";
    // --summary appends rather than writing afresh, hence "would write into". It is checked
    // against all five names, the input files included; a "-" summary is no file and never
    // clashes.
    for (const auto& [other, what] : {std::pair{&data, "the data file"}, {&report, "the report"}, {&iterates, "the iterates"},
                                      {&rhs, "the --rhs file"}, {&start, "the --start file"}})
        if (same(summary, *other)) return "--summary: " + quoted_for_message(summary) + " would write into " + what;
    return {};
}

}  // namespace

// A refusal discards the partly filled choices: the returned line has only the request and
// message, with the rest value-initialized.
SolverCommandLine parse_solver_arguments(const std::vector<std::string>& args) {
    SolverCommandLine line;
    try {
        take_solver_arguments(args, line);
    } catch (const RefusedArgument& refused) {
        return {CommandRequest::refuse, refused.message, {}, {}};
    }
    return line;
}

// Built at run time from settings: the program name, the method, the default data and report names
// and the screening kind vary from one solver program to another.
std::string solver_usage_text(const SolverSettings& settings) {
    const std::string name = settings.program_name;
    std::string t;
    t += "Usage: " + name + " [OPTION]... [DATAFILE]\n";
    t += "Solve A*x = B by " + std::string(method_name(settings.method)) +
         " iteration from the zero vector and record every iterate.\n\n";
    t += "Reads   " + std::string(settings.data_file_name) +
         " in the working folder, or DATAFILE (or -i FILE): N on the first\n"
         "        line, then the N rows of A (each starting on a new line), then the N\n"
         "        values of B, one per line.  A file whose first line is a Matrix Market\n"
         "        banner (%%MatrixMarket matrix coordinate|array real|integer|pattern\n"
         "        general|symmetric|skew-symmetric) holds A alone, B coming from --rhs.\n";
    t += "Asks    on the console for the tolerance, the maximum number of iterations\n"
         "        and the stopping criterion (1: infinity norm, 2: Euclidean norm of the\n"
         "        change between successive iterates), unless given as options.\n";
    t += "Writes  " + std::string(settings.report_file_name) +
         " in the working folder (or -o FILE): the tolerance, the limit,\n"
         "        A and B, the criterion, one line per iteration and the iteration count.\n";
    // Only full screening also rejects two proportional rows, so the sentence is completed one of
    // two ways.
    t += "Screens the matrix: a zero diagonal element";
    t += settings.screening == ScreeningKind::full ? " or two proportional rows end" : " ends";
    t += " the run;\n"
         "        a matrix that is not diagonally dominant draws a warning.\n\n";
    t += "An iterate with a component that is not finite (an infinity or a NaN) ends\n"
         "the iteration: \"The iteration diverged after K iterations.\", the report is\n"
         "written in full.  A TOL that is not a number and a negative N are refused.\n"
         "Answer lines holding more than one value, data values that were never read\n"
         "(does N match the data?) and a row that is not diagonally dominant draw a\n"
         "warning on standard error; the run goes on.  Every run that does not end\n"
         "with status 0 says why in one line on standard error: the data file and the\n"
         "row or line at fault, the file and the system's reason, the last change.\n\n";
    t += "Once the iteration has ended, the residual ||B - A x|| of the last iterate is\n"
         "measured (one product with A); when the tolerance was met but the residual is\n"
         "half of ||B|| or more, standard error says so: x does not solve the system.\n\n";
    t += "A matrix of order 64 or more with at most one entry in 32 nonzero off its\n"
         "diagonal is swept over its nonzero entries alone (an index of 8 bytes an\n"
         "entry, counted in the memory check), with the same bits in every iterate as\n"
         "a sweep over every column; other matrices are swept over every column.\n\n";
    t += "Exit status:\n"
         "  0  the run completed and the stopping test was passed (the tolerance met)\n"
         "  1  the run failed: a file, memory, the screening, an unreadable or refused\n"
         "     value, or a failed write\n"
         "  2  a bad command-line argument; also a Matrix Market matrix without --rhs,\n"
         "     or --rhs with a dense data file\n"
         "  3  the run completed and its report is whole, but the iteration diverged\n"
         "  4  the run completed and its report is whole, but MAXIT iterations passed\n"
         "     without the tolerance being met (also MAXIT < 1: no iteration at all)\n"
         "  128+n  the run was interrupted by signal n: 129 SIGHUP, 130 SIGINT,\n"
         "         143 SIGTERM (also while it waits on a pipe or a FIFO)\n\n";
    t += "Options:\n"
         "  -i, --input FILE     the data file, as DATAFILE (default " + std::string(settings.data_file_name) + ")\n"
         "  -o, --output FILE    the report file (default " + std::string(settings.report_file_name) + ")\n"
         "      --tol TOL        the tolerance, a real: not asked\n"
         "      --maxit MAXIT    the maximum number of iterations, an integer: not asked\n"
         "      --criterion 1|2  the stopping criterion: not asked\n"
         "  -q, --quiet          no prompts; messages and closing lines still appear\n"
         "      --iterates FILE  also write every iterate in full precision as CSV\n"
         "      --residuals      with --iterates: end each CSV row with ||B - A x|| in the\n"
         "                       criterion's norm (costs one product with A, as much\n"
         "                       as an iteration, per iteration)\n"
         "      --summary FILE   append one JSON line on how the run ended (outcome,\n"
         "                       status, iterations, last change, residual, ...) to\n"
         "                       FILE, whatever the end; - : standard error\n"
         "      --rhs FILE|row-sums  B for a Matrix Market matrix: FILE holds its N\n"
         "                       values (Matrix Market N x 1, or plain, one a line);\n"
         "                       row-sums: B(i) = the sum of row i of A, added in\n"
         "                       double in column order and rounded once to single,\n"
         "                       so that x = 1 solves it (a file of that name:\n"
         "                       ./row-sums)\n"
         "      --omega W        relax every component: X(k,i) = XOLD(i) + W (X~ - XOLD(i)),\n"
         "                       X~ the method's own value, in double, rounded once to\n"
         "                       single; 0 < W < 2 (Jacobi: above 1 draws a warning)\n"
         "      --start FILE     start from X(0) in FILE (N values, one a line, or\n"
         "                       Matrix Market N x 1) instead of the zero vector\n"
         "      --relative       stop on the change relative to the new iterate,\n"
         "                       ||X(k) - XOLD|| / ||X(k)||, divided and compared in\n"
         "                       double; a zero iterate never meets it\n"
         "      --threads N      at most N threads for the sweeps and for reading and\n"
         "                       echoing a large A (default: all processors)\n"
         "  -h, --help           show this help and exit\n"
         "      --version        show the version and exit\n"
         "  --option=VALUE is the same as --option VALUE; -- ends the options; an\n"
         "  option given twice takes its last value; a flag takes no value.\n"
         "  FILE - is standard input (-i) or output (-o, --iterates) when --tol, --maxit\n"
         "  and --criterion are all given; the messages then go to standard error.\n\n";
    // The example uses the program's own name, so each solver's help shows a command the reader
    // can run as is.
    t += "Example: a report for every data file of a folder, nothing asked\n"
         "  for f in data/*.dat; do " + name + " -q -i \"$f\" -o \"${f%.dat}.report\" --tol 1e-4 --maxit 100 --criterion 1; done\n";
    return t;
}

// The overwrite check runs before anything is opened. The thread limit is applied only when
// --threads was given; otherwise env.sweeps keeps the configuration the process set up.
ExitStatus run_solver_command(const SolverSettings& settings, const std::vector<std::string>& args,
                              RunEnvironment& env) {
    SolverCommandLine line = parse_solver_arguments(args);
    if (line.request == CommandRequest::run) {
        line.refusal = solver_overwrite_refusal(settings, line.choices, env.files);
        if (line.refusal.empty()) {
            if (line.max_threads) env.sweeps.max_threads = *line.max_threads;
            // The run's own status becomes the command's; the usage text is built only on the
            // answer path below.
            return run_solver(settings, env, line.choices).status;
        }
        line.request = CommandRequest::refuse;
    }
    return answer_command_line(settings.program_name, line.request, solver_usage_text(settings), line.refusal,
                               env.console_out, env.diagnostics);
}

}  // namespace itersolve
