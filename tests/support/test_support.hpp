// Running the programs for tests: as real processes in a fresh temporary
// folder, or in memory through run_solver.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recio/record_writer.hpp"
#include "memory_streams.hpp"
#include "solver/settings.hpp"
#include "solver/solver_run.hpp"
#include "process.hpp"
#include "temporary_folder.hpp"

namespace itersolve::testing {

// The Gauss-Seidel programs' first two prompts, and the criterion question
// (an empty record and three lines) as every program asks it.
inline const std::string kPrompts =
    "Please key in the tolerance required.\n"
    "Please key in number of iterations required.\n";
inline const std::string kDialogue =
    "\nPlease indicate the iteration stopping criteria.\n"
    "Key in '1' if Infinity-Norm criteria is desired.\n"
    "Key in '2' if Euclidean-Norm criteria is desired.\n";

struct ProgramRun {
    int status = -1;             // exit status, or 128 + signal
    std::string console;         // standard output
    std::string diagnostics;     // standard error
    std::map<std::string, std::string> files;  // every regular file in the folder after the run
};

// Runs the built program `name` (or the program at `name` when it holds a
// slash) in a new temporary folder holding `files`, with `answers` piped to
// its standard input, `args` as its command-line arguments and `environment`
// set on top of this process's environment (through the emulator named by
// the environment's ITERSOLVE_TEST_EMULATOR, when set).
ProgramRun run_program(const std::string& name, const std::map<std::string, std::string>& files,
                       const std::string& answers, const std::vector<std::string>& args = {},
                       const std::map<std::string, std::string>& environment = {});

// The report a run left under `name`, "" when it left none.  A run that
// writes no record leaves no new file, so an empty file there is a fault
// (thrown as std::runtime_error).
std::string report_left(const ProgramRun& run, const std::string& name);

// The last record of `text` (with its line end), "" for "".
std::string last_record(const std::string& text);

struct MemoryRunOptions {
    long report_fail_at_write = 0;   // fail the k-th write to the report file
    long console_fail_at_write = 0;  // fail the k-th write to console output
    long data_fail_at_read = 0;      // fail the k-th read of the data file
    long answers_fail_at_read = 0;   // fail the k-th read of console input
    long memory_fail_at = 0;         // fail the k-th allocation
    std::uint64_t memory_capacity = 0;  // bytes the arrays may hold at once (0: the machine's memory)
    std::size_t answer_chunk = 1 << 16;  // bytes one read of console input hands out at most
    std::size_t data_chunk = 1 << 16;    // the same for the data file
    FaultSpan fault_span = FaultSpan::from_then_on;  // of the four stream faults above
};

// One run's environment held in memory: the working folder's files, console
// input holding `answers`, console output and diagnostics kept as strings,
// and an allocator, with the faults and read sizes `options` names.  The
// faults of a named file (report_fail_at_write, data_fail_at_read) depend
// on the program and are set on `fs` by whoever knows the names, as are the
// unwritable and uncommittable files.  Hand `env` to a run or a command.
class MemoryRun {
public:
    explicit MemoryRun(const std::map<std::string, std::string>& folder = {}, const std::string& answers = "",
                       const MemoryRunOptions& options = {});
    MemoryRun(const MemoryRun&) = delete;
    MemoryRun& operator=(const MemoryRun&) = delete;

    MemoryFileSystem fs;
    std::string console;      // console output
    std::string diagnostics;  // standard error
    ArrayAllocator memory;

private:
    MemorySource in_;
    MemorySink out_, err_;

public:
    RunEnvironment env;

    // What the run left: `status`, console output, diagnostics and every file.
    ProgramRun finished(ExitStatus status) const;
};

// The same run in memory, through the program's command line: data files,
// answers and arguments in, console, diagnostics, files and status out.
ProgramRun run_in_memory(const SolverSettings& settings, const std::map<std::string, std::string>& files,
                         const std::string& answers, const MemoryRunOptions& options = {},
                         const std::vector<std::string>& args = {});

// Runs `write` against a record writer over a memory sink and returns what
// reached the sink.
template <class F>
std::string written(F write) {
    std::string out;
    MemorySink sink(out);
    RecordWriter w(sink, "report file");
    write(w);
    w.flush();
    return out;
}

// A value whose three decimals are exact (a quarter, an integer), in the
// report's 10-column field.
inline std::string exact_field(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%10.3f", v);
    return buf;
}

// The data file of a system of order n with 4 on the diagonal, `off` (a
// number's text) everywhere else and B all 1: diagonally dominant while
// (n - 1)·off < 4, each row one line.
std::string diagonal_system(int n, const std::string& off);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// The settings of a program by name ("succdisp", ...).
const SolverSettings& settings_named(const std::string& name);

}  // namespace itersolve::testing
