#include "methods/sweep_configuration.hpp"

#include <algorithm>
#include <thread>

namespace itersolve {
namespace {

bool processor_has(KernelPath path) {
#ifdef ITERSOLVE_X86_KERNELS
    switch (path) {
        case KernelPath::portable: return true;
        case KernelPath::avx2: return __builtin_cpu_supports("avx2");
        case KernelPath::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512dq");
    }
    return false;
#else
    return path == KernelPath::portable;
#endif
}

KernelPath detect_widest() {
    if (processor_has(KernelPath::avx512)) return KernelPath::avx512;
    if (processor_has(KernelPath::avx2)) return KernelPath::avx2;
    return KernelPath::portable;
}

}  // namespace

const char* kernel_path_name(KernelPath path) {
    switch (path) {
        case KernelPath::portable: return "portable";
        case KernelPath::avx2: return "avx2";
        case KernelPath::avx512: return "avx512";
    }
    return "?";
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
    return static_cast<int>(requested) <= static_cast<int>(widest_kernel_path()) ? requested : widest_kernel_path();
}

SweepConfiguration default_sweep_configuration() {
    return {widest_kernel_path(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
}

}  // namespace itersolve
