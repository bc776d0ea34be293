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

// The chains of a run of rows r = 0..rows-1, from their quotients:
//   x = B[r] / d[r]                  single precision, widened
//   x = x - q[t]                     t = begins[r] - first .. begins[r+1] - first - 1
// each difference rounded to single precision before the next; out[r] = x.
// Independent rows, so the vector kernels take one row per lane; a lane
// whose row has no more quotients subtracts +0, which leaves every value as
// it is.
struct RowChains {
    const double* q;
    const std::int64_t* begins;
    std::int64_t first;
    const float* B;
    const float* d;
    std::int64_t rows;
    float* out;
};

using RowChainsFn = void (*)(const RowChains&);

struct SparseKernelSet {
    EntryQuotientsFn entry_quotients;
    RowChainsFn row_chains;
};

// The kernel of `path`, or of the widest path the processor offers when
// `path` is wider.  Every path divides.
const SparseKernelSet& sparse_kernels_for(KernelPath path);

// The vector kernels, compiled for their instruction sets (x86-64 only).
void entry_quotients_avx2(const EntryQuotients& e);
void entry_quotients_avx512(const EntryQuotients& e);
void row_chains_avx2(const RowChains& c);
void row_chains_avx512(const RowChains& c);

namespace {

// The portable form, also the vector kernels' tail.  Internal linkage, so
// that each kernel file keeps its own copy compiled for its own
// instruction set (see kernel_interface.hpp).
inline void entry_quotients_scalar(const EntryQuotients& e, std::int64_t from) {
    for (std::int64_t t = from; t < e.count; ++t)
        e.q[t] = static_cast<double>(e.v[e.columns[t]] * e.values[t]) / static_cast<double>(e.d[t]);
}

// The chains of rows [from, c.rows), one after another.
inline void row_chains_scalar(const RowChains& c, std::int64_t from) {
    for (std::int64_t r = from; r < c.rows; ++r) {
        double x = static_cast<float>(c.B[r] / c.d[r]);
        for (std::int64_t t = c.begins[r] - c.first; t < c.begins[r + 1] - c.first; ++t)
            x = static_cast<float>(x - c.q[t]);
        c.out[r] = static_cast<float>(x);
    }
}

}  // namespace

}  // namespace itersolve::kernels
