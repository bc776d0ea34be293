// Installing: `cmake --install` of this build into a temporary prefix puts
// exactly the five programs in bin/, their compressed manual pages in
// share/man/man1/ and the copyright and changelog in share/doc/itersolve/,
// DESTDIR is honoured, the installed programs run, and the Debian package
// holds exactly the same files and passes lintian without a warning.
#include <gtest/gtest.h>
#include <iostream>
#include <set>

#include "test_support.hpp"

namespace itersolve::testing {
namespace install_test {
namespace {

const std::set<std::string> kInstalled = {
    "bin/itplot",
    "bin/simdisp",
    "bin/simdisp1",
    "bin/succdisp",
    "bin/succdisp1",
    "share/doc/itersolve/changelog.gz",
    "share/doc/itersolve/copyright",
    "share/man/man1/itplot.1.gz",
    "share/man/man1/simdisp.1.gz",
    "share/man/man1/simdisp1.1.gz",
    "share/man/man1/succdisp.1.gz",
    "share/man/man1/succdisp1.1.gz",
};

// A host tool run to its end; what it printed is shown when it fails.
Finished tool(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> environment = {}) {
    Command command = host_tool(program, std::move(args));
    command.environment = std::move(environment);
    return run(command);
}

::testing::AssertionResult succeeded(const Finished& f) {
    if (f.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << f.status << "\n" << f.out << f.err;
}

std::set<std::string> under(const std::string& folder, const std::set<std::string>& files) {
    std::set<std::string> paths;
    for (const std::string& f : files) paths.insert(folder + "/" + f);
    return paths;
}

TEST(Install, PutsExactlyTheProgramsAndManualPagesUnderThePrefix) {
    const TemporaryFolder prefix("install");
    ASSERT_TRUE(succeeded(tool(ITERSOLVE_CMAKE_COMMAND, {"--install", ITERSOLVE_BIN_DIR, "--prefix", prefix.path()})));
    EXPECT_EQ(files_below(prefix.path()), kInstalled);

    // The installed programs are whole programs: they answer and they run.
    const ProgramRun version = run_program(prefix / "bin/simdisp1", {}, "", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.console, std::string("simdisp1 ") + ITERSOLVE_VERSION + "\n");

    // The 2x2 system rows (4,1),(1,3), B = (1,2): Gauss-Seidel meets 1E-3
    // under the infinity norm at iteration 5.
    const ProgramRun run =
        run_program(prefix / "bin/succdisp", {{"Input.dat", "2\n4 1\n1 3\n1\n2\n"}}, "1E-3\n20\n1\n");
    EXPECT_EQ(run.status, 0) << run.console << run.diagnostics;
    EXPECT_NE(run.console.find("Tolerance is satisfied after 5 iterations.\nEnd of Program\n"), std::string::npos);
    ASSERT_EQ(run.files.count("OutputGS2.dat"), 1u);
    EXPECT_NE(run.files.at("OutputGS2.dat").find("\n Number of iterations performed =   5\n"), std::string::npos);
}

TEST(Install, HonoursDestdir) {
    const TemporaryFolder stage("install");
    ASSERT_TRUE(succeeded(tool(ITERSOLVE_CMAKE_COMMAND, {"--install", ITERSOLVE_BIN_DIR, "--prefix", "/opt/itersolve"},
                               {{"DESTDIR", stage.path()}})));
    EXPECT_EQ(files_below(stage.path()), under("opt/itersolve", kInstalled));
}

// Builds the Debian package into `out`; its path, or empty on failure.
std::string build_package(const TemporaryFolder& out) {
    const Finished built = tool(ITERSOLVE_CPACK_COMMAND,
                                {"--config", std::string(ITERSOLVE_BIN_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B",
                                 out.path()});
    EXPECT_TRUE(succeeded(built));
    std::set<std::string> packages;
    for (const std::string& f : files_below(out.path()))
        if (f.ends_with(".deb") && f.find('/') == std::string::npos) packages.insert(f);
    EXPECT_EQ(packages.size(), 1u);
    return built.status == 0 && packages.size() == 1 ? out / *packages.begin() : "";
}

TEST(Install, DebianPackageHoldsExactlyTheInstalledFiles) {
    if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not available";
    const TemporaryFolder out("package");
    const std::string deb = build_package(out);
    ASSERT_NE(deb, "");

    // Extracted, the package is the install tree under /usr.
    const std::string tree = out / "tree";
    ASSERT_TRUE(succeeded(tool("dpkg-deb", {"-x", deb, tree})));
    EXPECT_EQ(files_below(tree), under("usr", kInstalled));

    const Finished fields = tool("dpkg-deb", {"-f", deb, "Package", "Version", "Maintainer"});
    ASSERT_TRUE(succeeded(fields));
    EXPECT_NE(fields.out.find("Package: itersolve\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find(std::string("Version: ") + ITERSOLVE_VERSION + "\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Maintainer: itersolve developers <"), std::string::npos) << fields.out;

    // The changelog's latest entry is this version.
    const Finished changelog = tool("gzip", {"-dc", tree + "/usr/share/doc/itersolve/changelog.gz"});
    ASSERT_TRUE(succeeded(changelog));
    EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n') + 1),
              std::string("itersolve (") + ITERSOLVE_VERSION + ") unstable; urgency=medium\n");
}

// Debian's package checker, pedantic, finds no error and no warning
// (informational notes are allowed and shown).
TEST(Install, DebianPackagePassesLintian) {
    if (!on_path("lintian")) GTEST_SKIP() << "lintian is not available";
    const TemporaryFolder out("package");
    const std::string deb = build_package(out);
    ASSERT_NE(deb, "");
    const Finished checked = tool("lintian", {"--pedantic", "--info", "--fail-on", "error,warning", deb});
    const std::string findings = checked.out + checked.err;
    EXPECT_EQ(checked.status, 0) << findings;
    EXPECT_EQ(findings.find("E: itersolve"), std::string::npos) << findings;
    EXPECT_EQ(findings.find("W: itersolve"), std::string::npos) << findings;
    std::cout << findings;
}

}  // namespace
}  // namespace install_test
}  // namespace itersolve::testing
