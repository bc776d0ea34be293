// The manual pages format without a single warning or control character,
// and the solvers' page lists every text the programs show on the console,
// so it cannot drift from the dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include "test_support.hpp"

namespace itersolve::testing {
namespace manual_pages_test {
namespace {

const std::string kManDir = std::string(ITERSOLVE_SOURCE_DIR) + "/docs/man";

// The page as groff renders it on one very long line per paragraph (so no
// phrase is broken or hyphenated), as plain text without emphasis, blanks
// collapsed.  Warnings go to `warnings`; every control character the
// rendering holds but the line ends (a byte that reached the page in place
// of an escape, say) to `controls`, as "\xHH" after the text before it.
int render(const std::string& page, std::string& text, std::string& warnings, std::string* controls = nullptr) {
    Command groff = host_tool("groff", {"-s", "-t", "-ww", "-man", "-Tutf8", "-rLL=2000n", "-P-c", "-P-b", "-P-u",
                                        "man1/" + page});
    groff.working_folder = kManDir;
    const Finished rendered = run(groff);
    warnings = rendered.err;
    text.clear();
    for (const char raw : rendered.out) {
        const char ch = raw == '\n' ? ' ' : raw;
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(ch));
            const std::size_t shown = std::min<std::size_t>(text.size(), 30);
            if (controls) *controls += "..." + text.substr(text.size() - shown) + code + "\n";
        }
        if (ch == ' ' && !text.empty() && text.back() == ' ') continue;
        text += ch;
    }
    return rendered.status;
}

bool have_groff() { return on_path("groff"); }

TEST(ManualPages, FormatWithoutWarningsOrControlCharacters) {
    if (!have_groff()) GTEST_SKIP() << "groff is not available";
    for (const char* page : {"succdisp.1", "succdisp1.1", "simdisp.1", "simdisp1.1", "itplot.1"}) {
        SCOPED_TRACE(page);
        std::string text, warnings, controls;
        EXPECT_EQ(render(page, text, warnings, &controls), 0);
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(controls, "") << "control characters in the rendered page";
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES"})
            EXPECT_NE(text.find(std::string(" ") + section + " "), std::string::npos) << section;
    }
}

// The pages' title lines name the version the programs report.
TEST(ManualPages, TitleLinesCarryTheBuildVersion) {
    for (const char* page : {"succdisp.1", "itplot.1"}) {
        std::istringstream lines(read_text_file(kManDir + "/man1/" + page));
        std::string line;
        while (std::getline(lines, line) && line.rfind(".TH ", 0) != 0) {
        }
        EXPECT_NE(line.find(std::string(" \"itersolve ") + ITERSOLVE_VERSION + "\" "), std::string::npos)
            << page << ": " << line;
    }
}

TEST(ManualPages, SolverPageListsTheDialogueMessagesFilesAndStatuses) {
    if (!have_groff()) GTEST_SKIP() << "groff is not available";
    // Each of the four names leads to the same page.
    std::string text, warnings;
    ASSERT_EQ(render("simdisp1.1", text, warnings), 0);
    const char* const texts[] = {
        // the dialogue
        "Please key in the tolerance required.", "Please key in number of iterations required.",
        "Please key in the number of iterations required.", "Please indicate the iteration stopping criteria.",
        "Key in '1' if Infinity-Norm criteria is desired.", "Key in '2' if Euclidean-Norm criteria is desired.",
        "That is not a valid option.", "Tolerance is satisfied after",
        "Maximum number of iterations is reached before tolerance is satisfied.",
        "Maximum number of iterations is achieved.", "End of Program",
        // the screening
        "Please ensure non-zero diagonals.", "No unique solution.", "Matrix A is not diagonally dominant.",
        "Thus solution obtained may be erroneous.",
        // the failures
        "Error reading input file.", "Error creating output file.", "Cannot allocate memory.",
        // the report
        "Tolerance = 0.001", " Matrix A =", " Matrix B =", " Using the Infinity-Norm criteria,", " Itn",
        " Number of iterations performed = 5",
        // the files
        "Input.dat", "Input1.dat", "OutputGS2.dat", "OutputGS92.dat", "Output2.dat", "Output91.dat",
        // the sections
        " DIALOGUE ", " DATA FILE ", " SCREENING ", " REPORT FILE ", " EXIT STATUS "};
    for (const char* t : texts) EXPECT_NE(text.find(t), std::string::npos) << t;
}

}  // namespace
}  // namespace manual_pages_test
}  // namespace itersolve::testing
