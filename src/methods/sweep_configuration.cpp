/*
 * Finds out once per process what the processor offers (the widest vector kernel path and the
 * faster way to form quotients) and how many processors the run may use, and builds a sweep
 * configuration from those facts. widest_kernel_path and preferred_quotient_method keep their
 * detection in function-local statics, so the processor is queried on first use only.
 * usable_kernel_path clamps a request to the widest path by comparing enumerator values, and
 * supported_kernel_paths and take_kernel_path_request both rely on that clamp.
 */
#include "methods/sweep_configuration.hpp"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "recio/quoted_text.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace itersolve {
namespace {

// Without the x86 kernels built in, only the portable path counts as present. With them, a path
// counts only when the running processor reports every feature its kernels use, not just when the
// compiler could target it.
bool processor_has(KernelPath path) {
#ifdef ITERSOLVE_X86_KERNELS
    switch (path) {
        case KernelPath::portable: return true;
        case KernelPath::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case KernelPath::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma");
    }
    // Reached only for a value outside the three enumerators.
    return false;
#else
    return path == KernelPath::portable;
#endif
}

// AMD's family 26 divides 8 double lanes about as fast as the reciprocal
// path forms their quotients; every other processor measured divides
// slower.
QuotientMethod detect_preferred_quotient_method() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the leaf is not available; the reciprocal method is then chosen,
    // as for any processor the test below does not pick out.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return QuotientMethod::reciprocal;
    const bool amd = ebx == 0x68747541u && edx == 0x69746e65u && ecx == 0x444d4163u;  // "AuthenticAMD"
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return QuotientMethod::reciprocal;
    const unsigned base_family = (eax >> 8) & 0xfu;
    // A base family of 15 adds the extended family from bits 20-27: base 15 with extended 11 gives
    // family 26. Below 15 the base field is the family itself.
    const unsigned family = base_family == 0xfu ? base_family + ((eax >> 20) & 0xffu) : base_family;
    return amd && family >= 26 ? QuotientMethod::division : QuotientMethod::reciprocal;
#else
    return QuotientMethod::division;
#endif
}

KernelPath detect_widest() {
    // Checked widest first, so the first path present is the widest.
    if (processor_has(KernelPath::avx512)) return KernelPath::avx512;
    if (processor_has(KernelPath::avx2)) return KernelPath::avx2;
    return KernelPath::portable;
}

// The processors this process may run on: those of its affinity mask where
// the system tells it (a run confined by taskset or a container's CPU set
// gains nothing from more threads than that), otherwise every processor of
// the machine.
int usable_processors() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // sched_getaffinity fills the mask of processors this thread may run on. On failure, or a mask
    // that counts no processors, the hardware count is used instead.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
#endif
    // hardware_concurrency may report 0 when it cannot tell, and the max with 1 keeps the count at
    // least 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

const char* kernel_path_name(KernelPath path) {
    switch (path) {
        case KernelPath::portable: return "portable";
        case KernelPath::avx2: return "avx2";
        case KernelPath::avx512: return "avx512";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Matches against kernel_path_name itself, so a name parses exactly when kernel_path_name gives
// it. The match is exact and case-sensitive.
std::optional<KernelPath> parse_kernel_path(std::string_view name) {
    for (KernelPath p : {KernelPath::portable, KernelPath::avx2, KernelPath::avx512})
        if (name == kernel_path_name(p)) return p;
    return std::nullopt;
}

const char* quotient_method_name(QuotientMethod method) {
    return method == QuotientMethod::division ? "division" : "reciprocal";
}

QuotientMethod preferred_quotient_method() {
    // A function-local static is initialised once, even under concurrent first calls, so the
    // processor is queried a single time.
    static const QuotientMethod preferred = detect_preferred_quotient_method();
    return preferred;
}

KernelPath widest_kernel_path() {
    static const KernelPath widest = detect_widest();
    return widest;
}

std::vector<KernelPath> supported_kernel_paths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::portable, KernelPath::avx2, KernelPath::avx512})
        if (usable_kernel_path(p) == p) paths.push_back(p);
    return paths;
}

KernelPath usable_kernel_path(KernelPath requested) {
    // Relies on the enum listing paths narrowest first. Asking for avx512 on a processor whose
    // widest is avx2 gives avx2, and asking for portable always gives portable.
    return static_cast<int>(requested) <= static_cast<int>(widest_kernel_path()) ? requested : widest_kernel_path();
}

SweepConfiguration default_sweep_configuration() {
    // sparse_sweeps is left at its member default, when_cheaper.
    return {.kernel_path = widest_kernel_path(),
            .max_threads = usable_processors(),
            .quotient_method = preferred_quotient_method()};
}

std::optional<std::string> take_kernel_path_request(SweepConfiguration& sweeps, std::string_view name) {
    // An unset or empty ITERSOLVE_ISA arrives here as an empty name and leaves the configuration
    // as it was.
    if (name.empty()) return std::nullopt;
    const std::optional<KernelPath> path = parse_kernel_path(name);
    if (!path)
        return "ITERSOLVE_ISA names no instruction-set path: " + quoted_for_message(name) +
               " (portable, avx2 or avx512)";
    // Unlike usable_kernel_path, a path wider than the processor offers is refused here, not
    // clamped.
    if (usable_kernel_path(*path) != *path)
        return "ITERSOLVE_ISA asks for " + quoted_for_message(name) + ", which this processor does not offer";
    sweeps.kernel_path = *path;
    return std::nullopt;
}

}  // namespace itersolve
