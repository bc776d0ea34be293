// The kernel of the sweeps over stored entries (methods/sparse_rows.hpp):
// the quotients of a run of stored entries, which do not depend on the value
// being corrected.  One per instruction-set path; the vector ones gather the
// vector's components by the entries' columns.
#pragma once

#include <cstdint>

#include "methods/sweep_configuration.hpp"

namespace itersolve::kernels {

// q[t] = double(v[columns[t]] * values[t]) / double(d[t]) for t = 0..count-1,
// the product rounded to single precision first, the quotient correctly
// rounded: the quotient of each correction of a Jacobi sweep over stored
// entries, d[t] the diagonal element of the entry's row.
struct EntryQuotients {
    const float* values;
    const std::int32_t* columns;
    const float* v;
    const float* d;
    std::int64_t count;
    double* q;
};

using EntryQuotientsFn = void (*)(const EntryQuotients&);

// The kernel of `path`, or of the widest path the processor offers when
// `path` is wider.  Every path divides.
EntryQuotientsFn entry_quotients_for(KernelPath path);

// The vector kernels, compiled for their instruction sets (x86-64 only).
void entry_quotients_avx2(const EntryQuotients& e);
void entry_quotients_avx512(const EntryQuotients& e);

namespace {

// The portable form, also the vector kernels' tail.  Internal linkage, so
// that each kernel file keeps its own copy compiled for its own
// instruction set (see kernel_interface.hpp).
inline void entry_quotients_scalar(const EntryQuotients& e, std::int64_t from) {
    for (std::int64_t t = from; t < e.count; ++t)
        e.q[t] = static_cast<double>(e.v[e.columns[t]] * e.values[t]) / static_cast<double>(e.d[t]);
}

}  // namespace

}  // namespace itersolve::kernels
