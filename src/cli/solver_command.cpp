#include "cli/solver_command.hpp"

#include "recio/quoted_text.hpp"

namespace itersolve {

SolverCommandLine parse_solver_arguments(const std::vector<std::string>& args) {
    SolverCommandLine line;
    for (const std::string& arg : args) {
        if (arg == "--help") {
            line.request = CommandRequest::show_help;
        } else if (arg == "--version") {
            if (line.request != CommandRequest::show_help) line.request = CommandRequest::show_version;
        } else {
            return {CommandRequest::refuse, "unrecognized argument " + quoted_for_message(arg)};
        }
    }
    return line;
}

std::string solver_usage_text(const SolverSettings& settings) {
    const std::string name = settings.program_name;
    std::string t;
    t += "Usage: " + name + " [--help | --version]\n";
    t += "Solve A*x = B by " + std::string(method_name(settings.method)) +
         " iteration from the zero vector and record every iterate.\n\n";
    t += "Reads   " + std::string(settings.data_file_name) +
         " in the working folder: N on the first line, then the N rows of A\n"
         "        (each starting on a new line), then the N values of B, one per line.\n";
    t += "Asks    on the console for the tolerance, the maximum number of iterations\n"
         "        and the stopping criterion (1: infinity norm, 2: Euclidean norm of the\n"
         "        change between successive iterates).\n";
    t += "Writes  " + std::string(settings.report_file_name) +
         " in the working folder: the tolerance, the limit, A and B,\n"
         "        the criterion, one line per iteration and the iteration count.\n";
    t += "Screens the matrix: a zero diagonal element";
    t += settings.screening == ScreeningKind::full ? " or two proportional rows end" : " ends";
    t += " the run;\n"
         "        a matrix that is not diagonally dominant draws a warning.\n\n";
    t += "An iterate with a component that is not finite (an infinity or a NaN) ends\n"
         "the iteration: \"The iteration diverged after K iterations.\", the report is\n"
         "written in full.  A TOL that is not a number and a negative N are refused.\n"
         "Answer lines holding more than one value, and data values that were never\n"
         "read (does N match the data?), draw a warning on standard error; the run\n"
         "goes on.  A file or memory failure gives its reason on standard error.\n\n";
    t += "Exit status:\n"
         "  0  the run completed: the tolerance was met or the iteration limit reached\n"
         "  1  the run failed: a file, memory, the screening, an unreadable or refused\n"
         "     value, or a failed write\n"
         "  2  a bad command-line argument\n"
         "  3  the run completed and its report is whole, but the iteration diverged\n\n";
    t += "Options:\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit\n";
    return t;
}

ExitStatus run_solver_command(const SolverSettings& settings, const std::vector<std::string>& args,
                              RunEnvironment& env) {
    const SolverCommandLine line = parse_solver_arguments(args);
    if (line.request == CommandRequest::run) return run_solver(settings, env).status;
    return answer_command_line(settings.program_name, line.request, solver_usage_text(settings), line.refusal,
                               env.console_out, env.diagnostics);
}

}  // namespace itersolve
