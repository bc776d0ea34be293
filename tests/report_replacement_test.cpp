// The report file's name holds one run's whole report, or the one that was
// there before: a run that writes no record leaves it as it was, two runs at
// once each put a whole report in place, a symbolic link delivers to its
// target and stays a link, a device is written directly, and a new file
// takes the permissions a plain create would give or those of the file it
// replaces.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "solver/solver_run.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace report_replacement_test {
namespace {

const std::string kWorkedSystem = "2\n4 1\n1 3\n1\n2\n";
const std::string kWorkedAnswers = "1E-3\n20\n1\n";
const std::string kPrevious = "the report of an earlier run\n";
constexpr uid_t kOther = 65534;  // the second user of the tests of other users' files

std::string worked_report() {
    return read_text_file(std::string(ITERSOLVE_CASES_DIR) + "/gs_worked_example_infinity/expected.report");
}

// In memory, the same rule: nothing written keeps the earlier report (or no
// file); a report that cannot be put in place is a failed write.
TEST(ReportReplacement, CommitRuleInMemory) {
    const struct {
        const char* name;
        std::string answers;
        bool uncommittable;
        int status;
        std::string console_end;
        std::string report;
    } cases[] = {
        {"abandoned at the first question", "", false, 1,
         "console input, line 1: expected a real for TOL, found end of input\n", kPrevious},
        {"completed", kWorkedAnswers, false, 0, "End of Program\n", worked_report()},
        {"completed, but cannot be put in place", kWorkedAnswers, true, 1,
         "End of Program\nOutputGS2.dat: cannot write: Input/output error\n", kPrevious},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRun run({{"Input.dat", kWorkedSystem}, {"OutputGS2.dat", kPrevious}}, c.answers);
        if (c.uncommittable) run.fs.uncommittable["OutputGS2.dat"] = true;
        EXPECT_EQ(static_cast<int>(run_solver(settings_named("succdisp"), run.env).status), c.status);
        EXPECT_TRUE(run.console.ends_with(c.console_end)) << run.console;
        EXPECT_EQ(run.fs.files.at("OutputGS2.dat"), c.report);
    }
}

// The report and the CSV of iterates together, in memory: a CSV stands
// beside a report only when both are of one run.  A run that writes no
// record leaves both earlier files; one stopped before its first iterate
// (console input ends at the criterion question) puts its report in place
// and removes the earlier CSV; one that completes replaces both.
TEST(ReportReplacement, ReportAndCsvOfOneRun) {
    const std::string previous_csv = "iteration,change,x1,x2\n1,0.5,0.25,0.5\n";
    const struct {
        const char* name;
        std::string answers;
        int status;
        std::string report;
        std::optional<std::string> csv;  // none: no CSV under its name
    } cases[] = {
        {"abandoned at the first question", "", 1, kPrevious, previous_csv},
        {"stopped before the first iterate", "1E-3\n20\n", 1,
         "Tolerance = 0.001\nMaximum number of iterations = 20\n\n Matrix A =\n     4.000     1.000\n"
         "     1.000     3.000\n\n Matrix B =\n     1.000\n     2.000\n",
         std::nullopt},
        {"completed", kWorkedAnswers, 0, worked_report(), "iteration,change,x1,x2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRun run({{"Input.dat", kWorkedSystem}, {"OutputGS2.dat", kPrevious}, {"it.csv", previous_csv}},
                      c.answers);
        RunChoices choices;
        choices.iterates_file_name = "it.csv";
        EXPECT_EQ(static_cast<int>(run_solver(settings_named("succdisp"), run.env, choices).status), c.status);
        EXPECT_EQ(run.fs.files.at("OutputGS2.dat"), c.report);
        const auto csv = run.fs.files.find("it.csv");
        if (!c.csv) {
            EXPECT_EQ(csv, run.fs.files.end()) << "an earlier run's CSV beside this run's report";
        } else {
            ASSERT_NE(csv, run.fs.files.end());
            EXPECT_TRUE(csv->second.starts_with(*c.csv)) << csv->second;
            if (c.status == 0) {
                EXPECT_NE(csv->second, previous_csv);
            }
        }
    }
}

// Two runs of simdisp at once in one folder, a long one (order 170, TOL 0,
// `long_maxit` iterations) and a short one (3 iterations), the short one
// started a little later in each round, when the long one has written the
// first part of its report (the echo of A alone is 289 kB) and not the
// rest; each started through `launcher` when there is one.  Each ends with
// its own status, each final report is one run's whole report, byte for
// byte, and no new file is left behind.
void expect_two_runs_at_once(const std::string& long_maxit, const std::vector<std::string>& launcher,
                             std::chrono::milliseconds first_delay, int rounds) {
    const std::string data = diagonal_system(170, "0.01");
    const std::string answers[] = {"0\n" + long_maxit + "\n1\n", "0\n3\n1\n"};
    std::string alone[2];
    for (int r = 0; r < 2; ++r) alone[r] = run_program("simdisp", {{"Input.dat", data}}, answers[r]).files.at("Output2.dat");
    ASSERT_NE(alone[0], alone[1]);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TemporaryFolder folder("together"), io0("io"), io1("io");
        folder.write("Input.dat", data);
        const TemporaryFolder* io[] = {&io0, &io1};
        std::vector<Child> children;
        for (int r = 0; r < 2; ++r) {
            if (r == 1) std::this_thread::sleep_for(first_delay + std::chrono::milliseconds(15 * round));
            io[r]->write("in", answers[r]);
            Command command = built_program("simdisp");
            command.launcher = launcher;
            command.working_folder = folder.path();
            const int in = open((*io[r] / "in").c_str(), O_RDONLY | O_CLOEXEC);
            const int out = open((*io[r] / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            command.descriptors = {{0, in}, {1, out}};
            children.push_back(start(command));
            close(in);
            close(out);
        }
        for (Child& child : children) EXPECT_EQ(child.wait().status, 4);  // TOL 0: each reaches its limit
        const std::string report = folder.read("Output2.dat");
        EXPECT_TRUE(report == alone[0] || report == alone[1]) << report.substr(0, 300);
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Input.dat", "Output2.dat"}));
    }
}

TEST(ReportReplacement, TwoRunsAtOnce) { expect_two_runs_at_once("1000", {}, std::chrono::milliseconds(0), 4); }

// The same, the long run of 5000 iterations (some 10 MB of report), each
// run in a PID namespace of its own (unshare --pid --fork), where both are
// process 1: neither takes the other's new file for a leftover.
TEST(ReportReplacement, TwoRunsInPidNamespacesOfTheirOwn) {
    if (run(host_tool("unshare", {"--pid", "--fork", "true"})).status != 0)
        GTEST_SKIP() << "unshare --pid --fork is refused here";
    expect_two_runs_at_once("5000", {"unshare", "--pid", "--fork"}, std::chrono::milliseconds(20), 3);
}

// New files left beside the report: one whose lock can be taken (its run
// was killed outright) is removed; one a live run holds locked, one of
// another user and one that is not a regular file stay.  A report whose
// name takes the longest a folder allows (255 bytes) gets its new file too.
TEST(ReportReplacement, LeftoversAndLongNames) {
    TemporaryFolder folder("leftovers");
    folder.write("Input.dat", kWorkedSystem);
    const std::string abandoned = "OutputGS2.dat.00000000deadbeef.partial";
    const std::string held = "OutputGS2.dat.0123456789abcdef.partial";
    const std::string others = "OutputGS2.dat.fedcba9876543210.partial";
    const std::string folder_named_so = "OutputGS2.dat.1111111111111111.partial";
    for (const std::string& name : {abandoned, held, others}) folder.write(name, "cut short");
    ASSERT_EQ(mkdir((folder / folder_named_so).c_str(), 0700), 0);
    const int lock = open((folder / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const bool other_user = geteuid() == 0 && chown((folder / others).c_str(), 65534, 65534) == 0;
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    EXPECT_EQ(run(command, kWorkedAnswers).status, 0);
    close(lock);
    std::vector<std::string> expected = {"Input.dat", held, folder_named_so, "OutputGS2.dat"};
    if (other_user) expected.push_back(others);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names = names_in(folder.path());
    if (!other_user) std::erase(names, others);  // left or not, as the user running the test owns it
    EXPECT_EQ(names, expected);
    EXPECT_EQ(folder.read("OutputGS2.dat"), worked_report());

    for (const std::size_t length : {241u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        TemporaryFolder longer("long_name");
        longer.write("Input.dat", kWorkedSystem);
        const std::string name = std::string(length - 4, 'r') + ".dat";
        Command named = built_program("succdisp", {"-o", name});
        named.working_folder = longer.path();
        const Finished f = run(named, kWorkedAnswers);
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(longer.read(name), worked_report());
        EXPECT_EQ(names_in(longer.path()), (std::vector<std::string>{"Input.dat", name}));
    }
}

// Two names that would create one file that is not there yet (the same
// name spelt twice, a dangling link to it, its folder reached by two paths)
// are refused before anything is opened, as two names of an existing file
// are: status 2, the folder as it was.
TEST(ReportReplacement, TwoNamesForOneNewFileAreRefused) {
    const struct {
        const char* name;
        const char* report;
        const char* iterates;
    } cases[] = {
        {"spelt twice", "new.dat", "./new.dat"},
        {"a dangling link to it", "new.dat", "alias.dat"},
        {"its folder by a link", "sub/new.dat", "via/new.dat"},
        {"its folder by a way round", "new.dat", "sub/../new.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("aliases");
        folder.write("Input.dat", kWorkedSystem);
        ASSERT_EQ(mkdir((folder / "sub").c_str(), 0700), 0);
        ASSERT_EQ(symlink("sub", (folder / "via").c_str()), 0);
        ASSERT_EQ(symlink("new.dat", (folder / "alias.dat").c_str()), 0);
        Command command = built_program("succdisp", {"-o", c.report, "--iterates", c.iterates});
        command.working_folder = folder.path();
        const Finished f = run(command, kWorkedAnswers);
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.out, "");
        EXPECT_TRUE(f.err.starts_with("succdisp: --iterates: \"" + std::string(c.iterates) +
                                      "\" would overwrite the report\n"))
            << f.err;
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Input.dat", "alias.dat", "sub", "via"}));
        EXPECT_EQ(names_in(folder / "sub"), std::vector<std::string>{});
    }
}

// The report name as a link or a device, and the permissions of the file
// put in place.
TEST(ReportReplacement, LinksDevicesAndPermissions) {
    const mode_t umask_now = umask(022);
    umask(umask_now);
    const struct {
        const char* name;
        void (*prepare)(const TemporaryFolder&);
        const char* target;     // where the report must arrive ("" none)
        mode_t target_mode;     // its permission bits
        std::vector<std::string> names;  // the folder's entries after the run
    } cases[] = {
        {"no earlier report", [](const TemporaryFolder&) {}, "OutputGS2.dat", static_cast<mode_t>(0666 & ~umask_now),
         {"Input.dat", "OutputGS2.dat"}},
        {"earlier report of mode 0640",
         [](const TemporaryFolder& f) {
             f.write("OutputGS2.dat", kPrevious);
             ASSERT_EQ(chmod((f / "OutputGS2.dat").c_str(), 0640), 0);
         },
         "OutputGS2.dat", 0640, {"Input.dat", "OutputGS2.dat"}},
        {"link into a folder, to an earlier report",
         [](const TemporaryFolder& f) {
             ASSERT_EQ(mkdir((f / "reports").c_str(), 0700), 0);
             f.write("reports/kept.dat", kPrevious);
             ASSERT_EQ(chmod((f / "reports/kept.dat").c_str(), 0600), 0);
             ASSERT_EQ(symlink("reports/kept.dat", (f / "OutputGS2.dat").c_str()), 0);
         },
         "reports/kept.dat", 0600, {"Input.dat", "OutputGS2.dat", "reports"}},
        {"link to a file not yet there",
         [](const TemporaryFolder& f) { ASSERT_EQ(symlink("new.dat", (f / "OutputGS2.dat").c_str()), 0); },
         "new.dat", static_cast<mode_t>(0666 & ~umask_now), {"Input.dat", "OutputGS2.dat", "new.dat"}},
        {"link to /dev/null",
         [](const TemporaryFolder& f) { ASSERT_EQ(symlink("/dev/null", (f / "OutputGS2.dat").c_str()), 0); }, "", 0,
         {"Input.dat", "OutputGS2.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("replace");
        folder.write("Input.dat", kWorkedSystem);
        c.prepare(folder);
        Command command = built_program("succdisp");
        command.working_folder = folder.path();
        const Finished f = run(command, kWorkedAnswers);
        EXPECT_EQ(f.status, 0);
        EXPECT_TRUE(f.out.ends_with("End of Program\n"));
        EXPECT_EQ(names_in(folder.path()), c.names);
        if (*c.target) {
            EXPECT_EQ(folder.read(c.target), worked_report());
            struct stat st {};
            ASSERT_EQ(stat((folder / c.target).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.target_mode);
        }
        if (std::string(c.target) != "OutputGS2.dat") {
            struct stat st {};
            ASSERT_EQ(lstat((folder / "OutputGS2.dat").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        }
        if (std::string(c.name).starts_with("link into")) {
            EXPECT_EQ(names_in(folder / "reports"), std::vector<std::string>{"kept.dat"});
        }
    }
}

// Console input that ends at the first question, as a process: the earlier
// report stays byte for byte, and nothing is left beside it.
TEST(ReportReplacement, AbandonedAtTheFirstQuestion) {
    TemporaryFolder folder("replace");
    folder.write("Input.dat", kWorkedSystem);
    folder.write("OutputGS2.dat", kPrevious);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    const Finished f = run(command, "");
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(folder.read("OutputGS2.dat"), kPrevious);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Input.dat", "OutputGS2.dat"}));
}

// A folder of its own on a small file system (tmpfs of 64 KiB), unmounted
// when it goes; mounted() is false where the kernel refuses the mount.
class SmallFileSystem {
public:
    SmallFileSystem() : mounted_(mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=64k") == 0) {}
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const TemporaryFolder& folder() const { return folder_; }

private:
    TemporaryFolder folder_{"small"};
    bool mounted_;
};

// A report and a CSV of iterates that outgrow a full file system (the
// report: order 100, some 140 kB; the CSV: a 2x2 system, 10000 iterations,
// some 360 kB, the report on standard output): status 1 with the reason
// alone (the run stops at the failed write, with no closing record), and
// the name holds the whole records written before the failure, the earlier
// file replaced, nothing left beside it.
TEST(ReportReplacement, FullFileSystemKeepsWholeRecords) {
    const struct {
        const char* name;
        std::string data;
        std::vector<std::string> args;
        const char* file;
    } cases[] = {
        {"report", diagonal_system(100, "0"), {"--tol", "0", "--maxit", "40", "--criterion", "1"}, "OutputGS2.dat"},
        {"CSV of iterates", kWorkedSystem,
         {"--tol", "0", "--maxit", "10000", "--criterion", "1", "-o", "-", "--iterates", "it.csv"}, "it.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder data("data");
        data.write("Input.dat", c.data);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-i", data / "Input.dat"});
        auto run_in = [&](const std::string& folder) {
            Command command = built_program("succdisp", args);
            command.working_folder = folder;
            return run(command);
        };
        TemporaryFolder roomy("roomy");
        ASSERT_EQ(run_in(roomy.path()).status, 4);
        const std::string whole = roomy.read(c.file);
        ASSERT_GT(whole.size(), 70000u);

        SmallFileSystem small;
        if (!small.mounted()) GTEST_SKIP() << "the kernel refuses to mount a tmpfs here: " << std::strerror(errno);
        small.folder().write(c.file, kPrevious);
        const Finished f = run_in(small.folder().path());
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.err, std::string(c.file) + ": cannot write: No space left on device\n");
        const std::string kept = small.folder().read(c.file);
        EXPECT_GT(kept.size(), 30000u) << "the records that fitted were lost";
        EXPECT_EQ(kept, whole.substr(0, whole.rfind('\n', kept.size() - 1) + 1)) << "not whole records of the run";
        EXPECT_EQ(names_in(small.folder().path()), std::vector<std::string>{c.file});
    }
}

// Other users' files and folders, with a second user (65534, through
// setpriv) beside the superuser: a replacement the final rename would refuse
// is refused before any work, naming the folder; cleanup leaves another
// user's leftover; a replaced report keeps its owner, group and mode; a link
// in a sticky shared folder is followed only as the kernel would.
TEST(ReportReplacement, OtherUsersFilesAndFolders) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as a second user";
    if (run(host_tool("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "true"})).status != 0)
        GTEST_SKIP() << "setpriv cannot act as user 65534 here";
    const std::string leftover = "OutputGS2.dat.31000.partial";  // a root's, by a name of the old form
    const struct {
        const char* name;
        bool as_other;          // run as user 65534, else as the superuser
        mode_t folder_mode;     // the folder is the superuser's
        void (*prepare)(const TemporaryFolder&);
        int status;
        std::string err_holds;  // a part of standard error ("" none)
        void (*check)(const TemporaryFolder&);
    } cases[] = {
        {"a sticky shared folder, the report another user's", true, 01777,
         [](const TemporaryFolder& f) {
             f.write("OutputGS2.dat", kPrevious);
             ASSERT_EQ(chmod((f / "OutputGS2.dat").c_str(), 0666), 0);
         },
         1, "is sticky", [](const TemporaryFolder& f) { EXPECT_EQ(f.read("OutputGS2.dat"), kPrevious); }},
        {"a folder not to be written, the report writable", true, 0555,
         [](const TemporaryFolder& f) {
             f.write("OutputGS2.dat", kPrevious);
             ASSERT_EQ(chmod((f / "OutputGS2.dat").c_str(), 0666), 0);
         },
         1, "(the folder \"", [](const TemporaryFolder& f) { EXPECT_EQ(f.read("OutputGS2.dat"), kPrevious); }},
        {"a shared folder, the report the superuser's and not to be written by others", true, 0777,
         [](const TemporaryFolder& f) {
             f.write("OutputGS2.dat", kPrevious);
             ASSERT_EQ(chmod((f / "OutputGS2.dat").c_str(), 0644), 0);
         },
         1, "Permission denied", [](const TemporaryFolder& f) { EXPECT_EQ(f.read("OutputGS2.dat"), kPrevious); }},
        {"a shared folder holding the superuser's leftover", true, 0777,
         [](const TemporaryFolder& f) {
             f.write("OutputGS2.dat.31000.partial", "cut short");
             ASSERT_EQ(chmod((f / "OutputGS2.dat.31000.partial").c_str(), 0600), 0);
         },
         0, "",
         [](const TemporaryFolder& f) {
             EXPECT_EQ(f.read("OutputGS2.dat"), worked_report());
             EXPECT_EQ(f.read("OutputGS2.dat.31000.partial"), "cut short");
         }},
        {"the superuser replaces another user's report", false, 0755,
         [](const TemporaryFolder& f) {
             f.write("OutputGS2.dat", kPrevious);
             ASSERT_EQ(chown((f / "OutputGS2.dat").c_str(), kOther, kOther), 0);
             ASSERT_EQ(chmod((f / "OutputGS2.dat").c_str(), 0640), 0);
         },
         0, "",
         [](const TemporaryFolder& f) {
             EXPECT_EQ(f.read("OutputGS2.dat"), worked_report());
             struct stat st {};
             ASSERT_EQ(stat((f / "OutputGS2.dat").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, kOther);
             EXPECT_EQ(st.st_gid, kOther);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        {"another user's link in a sticky shared folder", false, 01777,
         [](const TemporaryFolder& f) {
             ASSERT_EQ(symlink("elsewhere.dat", (f / "OutputGS2.dat").c_str()), 0);
             ASSERT_EQ(lchown((f / "OutputGS2.dat").c_str(), kOther, kOther), 0);
         },
         1, "Permission denied", [](const TemporaryFolder& f) { EXPECT_FALSE(f.files().contains("elsewhere.dat")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("users");
        folder.write("Input.dat", kWorkedSystem);
        ASSERT_EQ(chmod((folder / "Input.dat").c_str(), 0644), 0);
        c.prepare(folder);
        ASSERT_EQ(chmod(folder.path().c_str(), c.folder_mode), 0);
        Command command = built_program("succdisp");
        if (c.as_other) command.launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        command.working_folder = folder.path();
        const Finished f = run(command, kWorkedAnswers);
        ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
        EXPECT_EQ(f.status, c.status) << f.err;
        if (c.status == 1) {
            EXPECT_EQ(f.out, "Error creating output file.\n") << "not refused before any work";
        }
        EXPECT_NE(f.err.find(c.err_holds), std::string::npos) << f.err;
        c.check(folder);
        for (const std::string& name : names_in(folder.path()))
            EXPECT_TRUE(name == leftover || !name.ends_with(".partial")) << name << " left behind";
    }
}

// An earlier report that may not be written stays as it is, as a plain
// open would have it: the run cannot create its report.
TEST(ReportReplacement, ReadOnlyReportIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
    TemporaryFolder folder("replace");
    folder.write("Input.dat", kWorkedSystem);
    folder.write("OutputGS2.dat", kPrevious);
    ASSERT_EQ(chmod((folder / "OutputGS2.dat").c_str(), 0444), 0);
    Command command = built_program("succdisp");
    command.working_folder = folder.path();
    const Finished f = run(command, kWorkedAnswers);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "Error creating output file.\n");
    EXPECT_EQ(folder.read("OutputGS2.dat"), kPrevious);
}

}  // namespace
}  // namespace report_replacement_test
}  // namespace itersolve::testing
