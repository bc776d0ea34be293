// What the commands' argument handling shares: what a command line asks
// for, and the answers to --help, --version and a refused argument.
//
// A command reads nothing from the process itself: it is handed its
// arguments (without the program name) and the run's streams, so the same
// code serves the real programs and tests in memory.
#pragma once

#include <string>
#include <string_view>

#include "run/run_stop.hpp"
#include "run/streams.hpp"

namespace itersolve {

enum class CommandRequest {
    run,           // do the program's work
    show_help,     // --help: the usage text on standard output
    show_version,  // --version: the name and version on standard output
    refuse,        // an argument that is not accepted
};

// Answers every request but run: the usage text (show_help) or
// "<program> <version>" (show_version) on standard output, status completed,
// or, when standard output cannot take it, one line on standard error and
// status failed; a refusal as "<program>: <refusal>" and a hint to ask for
// --help on standard error, status usage_error.
ExitStatus answer_command_line(std::string_view program_name, CommandRequest request, const std::string& usage_text,
                               const std::string& refusal, ByteSink& out, ByteSink& err);

}  // namespace itersolve
