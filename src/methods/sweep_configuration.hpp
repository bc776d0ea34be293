// How the sweeps of a method call are carried out: which set of vector
// kernels (instruction set) they run on, and over how many threads a Jacobi
// sweep may be shared.  Neither changes any result: every kernel path does
// the same operations in the same order per row, and the rows a thread
// computes are the same whichever thread computes them.
//
// A run receives its configuration from the code that starts it and hands it
// to the method routines; nothing here is process-wide state.  Tests and
// benchmarks build the configuration they want.
#pragma once

#include <vector>

namespace itersolve {

enum class KernelPath { portable, avx2, avx512 };

const char* kernel_path_name(KernelPath path);

// The widest path this processor (and operating system) supports; found on
// first use, a fact of the machine that never changes.
KernelPath widest_kernel_path();
// Every supported path, narrowest first.
std::vector<KernelPath> supported_kernel_paths();
// The path a sweep asking for `requested` runs on: that path, or the widest
// the processor offers when it asks for a wider one.
KernelPath usable_kernel_path(KernelPath requested);

struct SweepConfiguration {
    KernelPath kernel_path = KernelPath::portable;
    // At most this many threads share one sweep; below 1 counts as 1.  Small
    // systems run on one thread whatever it says.
    int max_threads = 1;
};

// The widest kernel path the processor offers, and one thread per processor.
SweepConfiguration default_sweep_configuration();

}  // namespace itersolve
