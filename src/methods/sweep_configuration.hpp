// How the sweeps of a method call are carried out: which set of vector
// kernels (instruction set) they run on, how those kernels form their
// quotients, and over how many threads a Jacobi sweep may be shared.  None
// of these changes any result: every kernel path does the same operations in
// the same order per row, both quotient methods give the correctly rounded
// quotient, and the rows a thread computes are the same whichever thread
// computes them.
//
// A run receives its configuration from the code that starts it and hands it
// to the method routines; nothing here is process-wide state.  Tests and
// benchmarks build the configuration they want.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace itersolve {

enum class KernelPath { portable, avx2, avx512 };

const char* kernel_path_name(KernelPath path);
// The path named "portable", "avx2" or "avx512"; nothing for any other name.
std::optional<KernelPath> parse_kernel_path(std::string_view name);

// The widest path this processor (and operating system) supports; found on
// first use, a fact of the machine that never changes.
KernelPath widest_kernel_path();
// Every supported path, narrowest first.
std::vector<KernelPath> supported_kernel_paths();
// The path a sweep asking for `requested` runs on: that path, or the widest
// the processor offers when it asks for a wider one.
KernelPath usable_kernel_path(KernelPath requested);

// How the vector kernels form each quotient p / d (p the single-precision
// product, d the diagonal element, both widened to double precision); both
// give the correctly rounded double-precision quotient, bit for bit:
//  - division: one double-precision division per quotient;
//  - reciprocal: from r = 1/d, correctly rounded once per row,
//      q0 = p r,  e = p - q0 d (exact, one fused multiply-add),  q = q0 + e r
//    (one fused multiply-add), which for p and d of 24 significant bits
//    within the single-precision range is p / d correctly rounded; a zero p
//    takes q0, whose sign is the quotient's, and a p or d that is not finite,
//    or a zero d, the division.
// The portable kernels always divide.
enum class QuotientMethod { division, reciprocal };

const char* quotient_method_name(QuotientMethod method);
// The method that measured faster on this kind of processor: the division
// where the divider keeps pace with the rest of the kernels, the reciprocal
// where it does not.  A fact of the machine, found on first use.
QuotientMethod preferred_quotient_method();

// Whether the methods sweep over the nonzero entries of each row alone
// (methods/sparse_rows.hpp) or over every column: when that is cheaper (a
// matrix of order 64 or more with at most N*N/32 nonzero entries off its
// diagonal), always, or never.  Either gives the same bits.
enum class SparseSweeps { when_cheaper, always, never };

struct SweepConfiguration {
    KernelPath kernel_path = KernelPath::portable;
    // At most this many threads share one sweep; below 1 counts as 1.  Small
    // systems run on one thread whatever it says.
    int max_threads = 1;
    QuotientMethod quotient_method = QuotientMethod::division;
    SparseSweeps sparse_sweeps = SparseSweeps::when_cheaper;
};

// The widest kernel path the processor offers, the quotient method it
// prefers, and one thread per processor.
SweepConfiguration default_sweep_configuration();

// Puts the kernel path `name` into `sweeps`, as a run is asked to through
// the environment variable ITERSOLVE_ISA; an empty name leaves `sweeps` as
// it is.  Returns why it is refused (a name that is no path, or a path this
// processor does not offer), or nothing when it is taken.
std::optional<std::string> take_kernel_path_request(SweepConfiguration& sweeps, std::string_view name);

}  // namespace itersolve
