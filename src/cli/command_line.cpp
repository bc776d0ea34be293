/*
 * Answers the command requests other than run: a refusal with a hint to ask for --help goes to
 * standard error, and the usage text or a "<name> <version>" line goes to standard output, with
 * one line on standard error when that write fails.
 */
#include "cli/command_line.hpp"

#ifndef ITERSOLVE_VERSION
#error "ITERSOLVE_VERSION must be defined by the build"
#endif

namespace itersolve {

ExitStatus answer_command_line(std::string_view program_name, CommandRequest request, const std::string& usage_text,
                               const std::string& refusal, ByteSink& out, ByteSink& err) {
    const std::string name(program_name);
    if (request == CommandRequest::refuse) {
        // usage_error is returned whatever this write to standard error gives.
        write_text(err, name + ": " + refusal + "\nTry '" + name + " --help'.\n");
        return ExitStatus::usage_error;
    }
    const std::string answer =
        request == CommandRequest::show_help ? usage_text : name + " " + ITERSOLVE_VERSION + "\n";
    if (write_text(out, answer)) return ExitStatus::completed;
    write_text(err, name + ": cannot write to standard output\n");
    return ExitStatus::failed;
}

}  // namespace itersolve
