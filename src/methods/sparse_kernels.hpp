// The kernels of the Jacobi sweeps over stored entries
// (methods/sparse_rows.hpp), one per instruction-set path.
#pragma once

#include <cstdint>

#include "methods/sweep_configuration.hpp"

namespace itersolve::kernels {

// One stored entry of a row: its column and the value A(i, column).
struct StoredEntry {
    std::int32_t column;
    float value;
};

// Rows r = 0..rows-1 of a Jacobi sweep over their stored entries:
//   x = B[r] / d[r]                                    single precision
//   x = x - double(v[e.column] * e.value) / double(d[r])
//                                  e = stored[begins[r]] .. stored[begins[r+1] - 1]
// the product rounded to single precision, the quotient and the difference
// in double precision, the difference rounded to single precision before
// the next; out[r] = x.  The rows are independent, so the vector kernels
// take one row per lane, gathering its entries and the components they
// multiply; a lane whose row has ended keeps its value.  A row whose
// diagonal element is zero or not finite may get any value: the caller
// computes it densely.
struct StoredRows {
    const StoredEntry* stored;
    const std::int64_t* begins;
    const float* d;
    const float* B;
    const float* v;
    std::int64_t rows;
    float* out;
};

using StoredRowsFn = void (*)(const StoredRows&);

// The kernel of `path`, or of the widest path the processor offers when
// `path` is wider.  Every path divides.
StoredRowsFn stored_rows_kernel_for(KernelPath path);

// The vector kernels, compiled for their instruction sets (x86-64 only).
void stored_rows_avx2(const StoredRows& s);
void stored_rows_avx512(const StoredRows& s);

namespace {

// The portable form, also the vector kernels' tail: rows [from, s.rows)
// one after another.  Internal linkage, so that each kernel file keeps its
// own copy compiled for its own instruction set (see kernel_interface.hpp).
inline void stored_rows_scalar(const StoredRows& s, std::int64_t from) {
    for (std::int64_t r = from; r < s.rows; ++r) {
        const double d = s.d[r];
        double x = static_cast<float>(s.B[r] / s.d[r]);
        for (std::int64_t e = s.begins[r]; e < s.begins[r + 1]; ++e)
            x = static_cast<float>(x - static_cast<double>(s.v[s.stored[e].column] * s.stored[e].value) / d);
        s.out[r] = static_cast<float>(x);
    }
}

}  // namespace

}  // namespace itersolve::kernels
