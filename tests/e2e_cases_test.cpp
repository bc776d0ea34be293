// End-to-end cases kept as small fixtures: each folder of tests/cases holds
//   program            the program to run (succdisp, simdisp, ...)
//   stdin              the answers piped to it
//   Input.dat ...      the files placed in its working folder
//   expected.console   its standard output, byte for byte
//   expected.status    its exit status
//   expected.report    the report file, byte for byte; when absent, the run
//                      must leave no report file
//   args               optional: the command-line arguments, one per line;
//                      the report file is then the one -o/--output names
//   expected.stderr    optional: its standard error, byte for byte; when
//                      absent, empty.  ${MACHINE_MEMORY_BYTES} stands for the
//                      bytes the run's arrays may hold on this machine (its
//                      physical memory)
// The folders of examples/ are run the same way; there the answers are in
// answers.txt and the expected report under the report file's own name, so
// that running an example in its folder rewrites the same bytes.
// Every case runs as a real process and again in memory through the run's
// seams; both must give the same bytes.
#include <sys/stat.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "run/arrays.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace e2e_cases_test {
namespace {

// The case folders in `dir`, as full paths.
std::vector<std::string> case_folders(const std::string& dir) {
    std::vector<std::string> folders;
    for (const std::string& name : names_in(dir)) {
        struct stat st {};
        const std::string path = dir + "/" + name;
        // A case names its program; examples/ also holds scripts, run elsewhere.
        if (name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            stat((path + "/program").c_str(), &st) == 0)
            folders.push_back(path);
    }
    return folders;
}

struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string diagnostics;
    std::string answers;
    std::map<std::string, std::string> inputs;
    std::string console;
    int status = 0;
    std::optional<std::string> report;
};

// The report file a run with these arguments writes.
std::string report_file_of(const Case& c) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if ((c.args[i] == "-o" || c.args[i] == "--output") && i + 1 < c.args.size()) return c.args[i + 1];
        if (c.args[i].rfind("--output=", 0) == 0) return c.args[i].substr(9);
    }
    return settings_named(c.program).report_file_name;
}

// The expected standard error with the machine's memory put in.
std::string with_machine_memory(std::string text) {
    const std::string marker = "${MACHINE_MEMORY_BYTES}";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.replace(at, marker.size(), std::to_string(ArrayAllocator().capacity));
    return text;
}

Case load_case(const std::string& dir) {
    Case c;
    for (const std::string& f : names_in(dir)) {
        std::string text = read_text_file(dir + "/" + f);
        if (f == "program") c.program = text.substr(0, text.find('\n'));
        else if (f == "stdin" || f == "answers.txt") c.answers = text;
        else if (f == "expected.console") c.console = text;
        else if (f == "expected.status") c.status = std::stoi(text);
        else if (f == "expected.report") c.report = text;
        else if (f == "expected.stderr") c.diagnostics = with_machine_memory(text);
        else if (f == "args") {
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                c.args.push_back(text.substr(at, end - at));
        }
        else c.inputs[f] = text;
    }
    auto report = c.inputs.find(report_file_of(c));
    if (!c.report && report != c.inputs.end()) {
        c.report = report->second;
        c.inputs.erase(report);
    }
    return c;
}

class EndToEnd : public ::testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, ReportConsoleAndStatusMatchByteForByte) {
    const Case c = load_case(GetParam());
    const std::string report_name = report_file_of(c);
    for (bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "in memory" : "as a process");
        ProgramRun run = in_memory ? run_in_memory(settings_named(c.program), c.inputs, c.answers, {}, c.args)
                                   : run_program(c.program, c.inputs, c.answers, c.args);
        EXPECT_EQ(run.console, c.console);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.diagnostics, c.diagnostics);
        auto report = run.files.find(report_name);
        if (c.report) {
            ASSERT_NE(report, run.files.end()) << "no report file " << report_name;
            EXPECT_EQ(report->second, *c.report);
        } else {
            EXPECT_EQ(report, run.files.end()) << "unexpected report file " << report_name;
        }
        // Nothing else is written, and the data files stay as they were.
        for (const auto& [name, text] : run.files)
            if (name != report_name) {
                EXPECT_EQ(c.inputs.count(name) ? c.inputs.at(name) : "(new)", text) << name;
            }
    }
}

std::string case_test_name(const ::testing::TestParamInfo<std::string>& i) {
    std::string n = i.param.substr(i.param.rfind('/') + 1);
    std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(case_folders(ITERSOLVE_CASES_DIR)), case_test_name);
INSTANTIATE_TEST_SUITE_P(Examples, EndToEnd,
                         ::testing::ValuesIn(case_folders(std::string(ITERSOLVE_SOURCE_DIR) + "/examples")),
                         case_test_name);

}  // namespace
}  // namespace e2e_cases_test
}  // namespace itersolve::testing
