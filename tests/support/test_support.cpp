/*
 * Runs the programs for tests in one of two ways, returning the same ProgramRun either way.
 * run_program starts a real child process in a fresh temporary folder. run_in_memory calls
 * run_solver_command against a MemoryRun, which holds the files, streams and allocator in memory.
 * The remaining helpers check a report, take a text's last record, build a diagonal data file,
 * split text into lines and find settings by program name.
 */
#include "test_support.hpp"

#include <sstream>
#include <stdexcept>

#include "process.hpp"
#include "cli/solver_command.hpp"
#include "temporary_folder.hpp"

namespace itersolve::testing {

ProgramRun run_program(const std::string& name, const std::map<std::string, std::string>& files,
                       const std::string& answers, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment) {
    // The folder is removed when this function returns, so everything the caller needs is copied
    // into r first.
    TemporaryFolder folder("run");
    for (const auto& [f, text] : files) folder.write(f, text);
    Command command = built_program(name, args);
    command.working_folder = folder.path();
    command.environment = environment;
    const Finished finished = run(command, answers);
    ProgramRun r;
    r.status = finished.status;
    r.console = finished.out;
    r.diagnostics = finished.err;
    // Read while the folder still exists, before its destructor removes the tree.
    r.files = folder.files();
    return r;
}

std::string report_left(const ProgramRun& run, const std::string& name) {
    const auto file = run.files.find(name);
    if (file == run.files.end()) return "";
    // An absent report gives ""; a report that is present but empty throws.
    if (file->second.empty()) throw std::runtime_error(name + " was left empty");
    return file->second;
}

std::string last_record(const std::string& text) {
    if (text.empty()) return text;
    // The search starts at size() - 2 to skip the record's own line end; for "a\nb\n" it finds the
    // '\n' at index 1 and returns "b\n".
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

// Members are initialised in declaration order, so fs, console and diagnostics exist before the
// streams bind to them, and the streams exist before env.
MemoryRun::MemoryRun(const std::map<std::string, std::string>& folder, const std::string& answers,
                     const MemoryRunOptions& options)
    : in_(answers, options.answer_chunk, options.answers_fail_at_read, options.fault_span),
      out_(console, options.console_fail_at_write, options.fault_span), err_(diagnostics),
      env{in_, out_, err_, fs, memory} {
    fs.files = folder;
    fs.read_chunk = options.data_chunk;
    fs.fault_span = options.fault_span;
    memory.fail_at = options.memory_fail_at;
    // A nonzero capacity replaces the default and clears capacity_bound; 0 keeps the default.
    if (options.memory_capacity) {
        memory.capacity = options.memory_capacity;
        memory.capacity_bound.clear();
    }
}

ProgramRun MemoryRun::finished(ExitStatus status) const {
    return {.status = static_cast<int>(status), .console = console, .diagnostics = diagnostics, .files = fs.files};
}

ProgramRun run_in_memory(const SolverSettings& settings, const std::map<std::string, std::string>& files,
                         const std::string& answers, const MemoryRunOptions& options,
                         const std::vector<std::string>& args) {
    MemoryRun run(files, answers, options);
    // The file faults are keyed by the settings' file names, which MemoryRun itself does not know.
    if (options.report_fail_at_write) run.fs.fail_at_write[settings.report_file_name] = options.report_fail_at_write;
    if (options.data_fail_at_read) run.fs.fail_at_read[settings.data_file_name] = options.data_fail_at_read;
    return run.finished(run_solver_command(settings, args, run.env));
}

std::string diagonal_system(int n, const std::string& off) {
    std::string data = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        // For n = 2 and off "1" this gives "2\n4 1 \n1 4 \n1\n1\n"; every entry is followed by a
        // blank.
        for (int j = 0; j < n; ++j) data += (j == i ? std::string("4") : off) + " ";
        data += '\n';
    }
    for (int i = 0; i < n; ++i) data += "1\n";
    return data;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a line end is still kept, and a trailing "\n" adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const SolverSettings& settings_named(const std::string& name) {
    if (name == "succdisp") return succdisp_settings;
    if (name == "simdisp") return simdisp_settings;
    if (name == "succdisp1") return succdisp1_settings;
    if (name == "simdisp1") return simdisp1_settings;
    // An unknown name throws std::invalid_argument.
    throw std::invalid_argument("no program " + name);
}

}  // namespace itersolve::testing
