// Kernel dispatch and the portable kernels (plain C++, any processor).
#include <algorithm>

#include "methods/kernel_interface.hpp"

namespace itersolve::kernels {
namespace {

void row_sweep_portable(const RowSweep& s);
void quotients_portable(const RowQuotients& r);
double chain_ahead_portable(const RowChain& c);

}  // namespace

const KernelSet& portable_kernels() {
    static constexpr KernelSet kPortable{row_sweep_portable, quotients_portable, chain_ahead_portable};
    return kPortable;
}

const KernelSet& kernels_for(KernelPath path, [[maybe_unused]] QuotientMethod method) {
    switch (usable_kernel_path(path)) {
#ifdef ITERSOLVE_X86_KERNELS
        case KernelPath::avx512: return avx512_kernels(method);
        case KernelPath::avx2: return avx2_kernels(method);
#endif
        default: return portable_kernels();
    }
}

namespace {

// Four rows at a time: four independent chains keep the processor busy
// while each waits on its own subtract-and-round.
void row_sweep_portable(const RowSweep& s) {
    assert(row_sweep_well_formed(s));
    constexpr int kRows = 4;
    const std::int64_t n = s.n;
    const bool resume = s.state && s.col_begin > 0;
    for (std::int64_t i0 = s.row_begin; i0 < s.row_end; i0 += kRows) {
        const std::int64_t m = std::min<std::int64_t>(kRows, s.row_end - i0);
        const float* row[kRows];
        double x[kRows], d[kRows];
        for (int r = 0; r < kRows; ++r) {
            const bool real = r < m;
            const std::int64_t i = real ? i0 + r : s.row_begin;
            row[r] = s.A + i * n;
            d[r] = real ? static_cast<double>(s.D[i]) : 1.0;
            x[r] = !real ? 0.0 : resume ? s.state[i - s.row_begin] : static_cast<double>(s.B[i] / s.D[i]);
        }
        auto columns = [&](std::int64_t c0, std::int64_t c1) {
            for (std::int64_t j = c0; j < c1; ++j) {
                const float vj = s.v[j];
                for (int r = 0; r < kRows; ++r) {
                    const float p = vj * row[r][j];
                    x[r] = static_cast<double>(static_cast<float>(x[r] - static_cast<double>(p) / d[r]));
                }
            }
        };
        // The columns that hold these rows' diagonal elements skip, in each
        // row, its own diagonal column.
        const std::int64_t diag_begin = std::clamp(i0, s.col_begin, s.col_end);
        const std::int64_t diag_end = std::clamp(i0 + kRows, s.col_begin, s.col_end);
        columns(s.col_begin, diag_begin);
        for (std::int64_t j = diag_begin; j < diag_end; ++j) {
            const float vj = s.v[j];
            for (int r = 0; r < kRows; ++r) {
                if (i0 + r == j) continue;
                const float p = vj * row[r][j];
                x[r] = static_cast<double>(static_cast<float>(x[r] - static_cast<double>(p) / d[r]));
            }
        }
        columns(diag_end, s.col_end);
        for (int r = 0; r < m; ++r) {
            if (s.state) s.state[i0 + r - s.row_begin] = x[r];
            else s.out[i0 + r - s.row_begin] = static_cast<float>(x[r]);
        }
    }
}

void quotients_portable(const RowQuotients& r) {
    const double dd = r.d;
    for (std::int64_t t = 0; t < r.count; ++t) r.q[t] = static_cast<double>(r.a[t] * r.v[t]) / dd;
}

// Thirty-two links of the chain, then thirty-two of the next row's
// quotients and a piece of the side sweep: the processor works on those
// while each link waits on the last.
double chain_ahead_portable(const RowChain& c) { return chain_ahead_with<quotients_portable, row_sweep_portable>(c); }

}  // namespace

}  // namespace itersolve::kernels
