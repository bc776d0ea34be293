// ITERSOLVE_ISA, the environment variable that tells a run which
// instruction-set path its sweeps take: every path the processor offers
// gives the run it gives unset, bit for bit; a name that is no path, or a
// path the processor does not offer, is a usage error (status 2) on one line
// of standard error before the run touches its folder.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "methods/sweep_configuration.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace instruction_set_test {
namespace {

// A dominant 70 x 70 system (a whole band of 64 rows and a part band), as
// data-file text, with the answers that run it 6 iterations.  Its values
// alternate between the short plain form, which the reader may take
// several at a time with wider instructions, and exponent forms.
// k / 100 as "0.07", "-1.25".
std::string short_form(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%d.%02d", k < 0 ? "-" : "", std::abs(k) / 100, std::abs(k) % 100);
    return text;
}

const std::string& system_text() {
    static const std::string text = [] {
        const int n = 70;
        std::mt19937 rng(70);
        std::uniform_int_distribution<int> u(-99, 99);
        std::string t = std::to_string(n) + "\n";
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j)
                t += (i == j ? "7000" : j % 2 ? std::to_string(u(rng)) + "e-2" : short_form(u(rng))) +
                     (j + 1 < n ? " " : "\n");
        }
        for (int i = 0; i < n; ++i) t += std::to_string(u(rng)) + "\n";
        return t;
    }();
    return text;
}
const char kAnswers[] = "0\n6\n2\n";

TEST(InstructionSetChoice, EveryOfferedPathGivesTheRunItGivesUnset) {
    for (const char* program : {"succdisp", "simdisp"}) {
        const std::map<std::string, std::string> folder = {{"Input.dat", system_text()}};
        const ProgramRun unset = run_program(program, folder, kAnswers);
        ASSERT_EQ(unset.status, 4) << unset.console << unset.diagnostics;  // TOL 0: the limit is reached
        std::vector<std::string> names = {""};
        for (KernelPath path : supported_kernel_paths()) names.push_back(kernel_path_name(path));
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(program) + ", ITERSOLVE_ISA=" + name);
            const ProgramRun chosen = run_program(program, folder, kAnswers, {}, {{"ITERSOLVE_ISA", name}});
            EXPECT_EQ(chosen.status, unset.status);
            EXPECT_EQ(chosen.console, unset.console);
            EXPECT_EQ(chosen.diagnostics, unset.diagnostics);
            EXPECT_EQ(chosen.files, unset.files);
        }
    }
}

TEST(InstructionSetChoice, ANameThatIsNoPathOrAPathNotOfferedIsAUsageError) {
    struct Case {
        const char* program;
        std::string value;
        std::string message;
    };
    const std::string no_path = ": ITERSOLVE_ISA names no instruction-set path: ";
    std::vector<Case> cases = {
        {"simdisp", "avx9", "simdisp" + no_path + "\"avx9\" (portable, avx2 or avx512)"},
        {"succdisp1", "AVX2", "succdisp1" + no_path + "\"AVX2\" (portable, avx2 or avx512)"},
        {"itplot", "avx512 ", "itplot" + no_path + "\"avx512 \" (portable, avx2 or avx512)"},
    };
    for (KernelPath path : {KernelPath::avx2, KernelPath::avx512})
        if (usable_kernel_path(path) != path)
            cases.push_back({"succdisp", kernel_path_name(path),
                             std::string("succdisp: ITERSOLVE_ISA asks for \"") + kernel_path_name(path) +
                                 "\", which this processor does not offer"});
    const std::map<std::string, std::string> folder = {{"Input.dat", system_text()}, {"Input1.dat", system_text()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", ITERSOLVE_ISA=" + c.value);
        const ProgramRun refused = run_program(c.program, folder, kAnswers, {}, {{"ITERSOLVE_ISA", c.value}});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.console, "");
        EXPECT_EQ(refused.diagnostics, c.message + "\n");
        EXPECT_EQ(refused.files, folder);
    }
}

TEST(InstructionSetChoice, TheNamedPathGoesIntoTheConfiguration) {
    for (KernelPath path : supported_kernel_paths()) {
        SweepConfiguration sweeps{.kernel_path = KernelPath::portable, .max_threads = 3};
        EXPECT_EQ(take_kernel_path_request(sweeps, kernel_path_name(path)), std::nullopt);
        EXPECT_EQ(sweeps.kernel_path, path);
        EXPECT_EQ(sweeps.max_threads, 3);
    }
    SweepConfiguration sweeps{.kernel_path = widest_kernel_path()};
    EXPECT_EQ(take_kernel_path_request(sweeps, ""), std::nullopt);
    EXPECT_EQ(sweeps.kernel_path, widest_kernel_path());
}

#if defined(__linux__)
TEST(SweepDefaults, ThreadsAreBoundedByTheProcessorsTheRunMayUse) {
    // A run confined to one processor (taskset, a container's CPU set) starts
    // no helper threads that could only take turns with it.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int confined = default_sweep_configuration().max_threads;
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(confined, 1);
    EXPECT_EQ(default_sweep_configuration().max_threads, CPU_COUNT(&saved));
}
#endif

}  // namespace
}  // namespace instruction_set_test
}  // namespace itersolve::testing
