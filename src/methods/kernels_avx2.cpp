// AVX2 kernels.  This file alone is compiled for AVX2 and FMA; it runs only
// when the processor offers both.  The same scheme as the AVX-512 kernels (bands of
// groups of 8 rows, 8 x 8 tiles of A transposed in registers), with each
// group's 8 double-precision values held in two 256-bit packets
// (packet_256.hpp), and the arithmetic of vector_quotients.hpp.
#include <immintrin.h>

#include <algorithm>

#include "methods/kernel_interface.hpp"
#include "methods/kernels_256.hpp"
#include "methods/packet_256.hpp"
#include "methods/pipelined_blocks.hpp"
#include "methods/transpose8.hpp"
#include "methods/vector_quotients.hpp"

namespace itersolve::kernels {
namespace {

using enum QuotientMethod;
using P = Packet256;
using Lanes8 = Rows8<P>;

// The 4 singles at p (aligned to 16 bytes), widened.  The conversion takes
// its operand from memory: from a register it also takes the port that the
// tiles' shuffles wait for, from memory the load does that part.  (Written
// out, since the compiler would otherwise take the value from the register
// it was stored from.)
inline __m256d widened_from_memory(const float* p) {
    __m256d v;
    asm("vcvtps2pd %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const float(*)[4]>(p)));
    return v;
}

// One correction of 8 rows by one column; keep_lo/keep_hi select the lanes
// that stay unchanged (a row meeting its own diagonal column).
// d holds the rows' diagonal elements, r their reciprocals.
template <QuotientMethod M>
inline void correct(Lanes8& x, const Lanes8& d, const Lanes8& r, __m256 col, float vj, __m256d keep_lo,
                    __m256d keep_hi) {
    const __m256 p = _mm256_mul_ps(col, _mm256_set1_ps(vj));
    const __m256d qlo = quotient<P, M>(P::widen_low(p), d.part[0], r.part[0]);
    const __m256d qhi = quotient<P, M>(P::widen_high(p), d.part[1], r.part[1]);
    x.part[0] = P::select(keep_lo, x.part[0], corrected<P>(x.part[0], qlo));
    x.part[1] = P::select(keep_hi, x.part[1], corrected<P>(x.part[1], qhi));
}

template <QuotientMethod M>
inline void correct(Lanes8& x, const Lanes8& d, const Lanes8& r, __m256 col, float vj) {
    const __m256 p = _mm256_mul_ps(col, _mm256_set1_ps(vj));
    const __m256d qlo = quotient<P, M>(P::widen_low(p), d.part[0], r.part[0]);
    const __m256d qhi = quotient<P, M>(P::widen_high(p), d.part[1], r.part[1]);
    x.part[0] = corrected<P>(x.part[0], qlo);
    x.part[1] = corrected<P>(x.part[1], qhi);
}

// Lane masks: all bits set in lane t of 8.
inline __m256d lane_mask_lo(int t) {
    alignas(32) static const std::int64_t bits[8][4] = {
        {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(bits[t])));
}
inline __m256d lane_mask_hi(int t) { return t >= 4 ? lane_mask_lo(t - 4) : _mm256_setzero_pd(); }

inline __m256i first_lanes(int m) {
    alignas(32) static const std::int32_t bits[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 8 - m));
}

// The quotients of one whole 8 x 8 tile, rows[k] + c (k = 0..7) by 8
// columns, as correct() forms them, stored column by column: q + 8t holds
// column t's 8 lanes (q aligned to 32 bytes).  diagonal: the tile is the
// group's own diagonal block, whose lane t of column t gets +0.  By the
// reciprocal, a lane whose p or d is not finite, or whose d is zero, is left
// not a number (see reciprocal_quotient): the caller takes such a block
// again by the division.
template <QuotientMethod M>
inline void whole_tile_quotients(const float* const (&rows)[8], std::int64_t c, const float* v,
                                 const SignedDivisor<P> (&divisor)[2], bool diagonal, double* q) {
    __m256 col[8];
    // Each row is its own stream through A, more streams than the hardware
    // prefetchers follow, so each row's next lines are asked for explicitly:
    // 8 lines ahead into the second-level cache, which holds many more
    // requests in flight than the first level, and 2 lines ahead from there
    // into the first.
    if ((c & 15) == 0)
        for (int k = 0; k < 8; ++k) {
            _mm_prefetch(reinterpret_cast<const char*>(rows[k] + c + 128), _MM_HINT_T1);
            _mm_prefetch(reinterpret_cast<const char*>(rows[k] + c + 32), _MM_HINT_T0);
        }
    // The products are formed row by row, then transposed within each
    // 128-bit lane only: products[j] holds, for columns j (low lane) and
    // 4 + j (high lane), rows 0-3, and products[4 + j] rows 4-7.  Each
    // half is widened straight from memory (see widened_from_memory), so
    // the lanes never cross in registers.
    const __m256 vv = _mm256_loadu_ps(v + c);
    for (int k = 0; k < 8; ++k) col[k] = _mm256_mul_ps(_mm256_loadu_ps(rows[k] + c), vv);
    alignas(32) float products[8][8];
    for (int h = 0; h < 2; ++h) {
        const __m256 t0 = _mm256_unpacklo_ps(col[4 * h], col[4 * h + 1]);
        const __m256 t1 = _mm256_unpackhi_ps(col[4 * h], col[4 * h + 1]);
        const __m256 t2 = _mm256_unpacklo_ps(col[4 * h + 2], col[4 * h + 3]);
        const __m256 t3 = _mm256_unpackhi_ps(col[4 * h + 2], col[4 * h + 3]);
        _mm256_store_ps(products[4 * h], _mm256_shuffle_ps(t0, t2, 0x44));
        _mm256_store_ps(products[4 * h + 1], _mm256_shuffle_ps(t0, t2, 0xEE));
        _mm256_store_ps(products[4 * h + 2], _mm256_shuffle_ps(t1, t3, 0x44));
        _mm256_store_ps(products[4 * h + 3], _mm256_shuffle_ps(t1, t3, 0xEE));
    }
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
        const __m256d plo = widened_from_memory(&products[t % 4][4 * (t / 4)]);
        const __m256d phi = widened_from_memory(&products[4 + t % 4][4 * (t / 4)]);
        __m256d qlo = quotient_by_magnitude<P, M>(plo, divisor[0]);
        __m256d qhi = quotient_by_magnitude<P, M>(phi, divisor[1]);
        if (diagonal) {
            qlo = P::select(lane_mask_lo(t), no_correction<P>(divisor[0]), qlo);
            qhi = P::select(lane_mask_hi(t), no_correction<P>(divisor[1]), qhi);
        }
        P::store_aligned(q + 8 * t, qlo);
        P::store_aligned(q + 8 * t + 4, qhi);
    }
}

// The whole blocks of 8 columns [c0, c1) of G groups of 8 rows (rows[u][k]
// row k of group u, i0 the first row), advancing the groups' values x (d
// their diagonal elements, r the reciprocals): pipelined_blocks over this
// file's tiles (with 8 groups, one step of every chain per group's
// quotients, enough to hide the step's latency).
template <int G, QuotientMethod M>
    requires(G == 4 || G == 8)
void pipelined_band(const float* const (&rows)[G][8], const float* v, std::int64_t i0, std::int64_t c0,
                    std::int64_t c1, const Lanes8 (&d)[G], const Lanes8 (&r)[G], Lanes8 (&x)[G]) {
    assert(c0 % 8 == 0 && c1 % 8 == 0 && c0 < c1);
    SignedDivisor<P> divisor[G][2];
    for (int u = 0; u < G; ++u) {
        divisor[u][0] = divisor_for<P, M>(d[u].part[0]);
        divisor[u][1] = divisor_for<P, M>(d[u].part[1]);
    }
    const auto block_quotients = [&](std::int64_t c, int u, double* out) {
        whole_tile_quotients<M>(rows[u], c, v, divisor[u], c == i0 + 8 * u, out);
    };
    const auto by_division = [&](std::int64_t c, int u, Lanes8 y) {
        __m256 col[8];
        for (int k = 0; k < 8; ++k) col[k] = _mm256_loadu_ps(rows[u][k] + c);
        transpose8(col);
        const bool diagonal = c == i0 + 8 * u;
        const __m256d none = P::zero();
        for (int t = 0; t < 8; ++t)
            correct<division>(y, d[u], r[u], col[t], v[c + t], diagonal ? lane_mask_lo(t) : none,
                              diagonal ? lane_mask_hi(t) : none);
        return y;
    };
    pipelined_blocks<P, G, 8, M>(c0, c1, divisor, x, block_quotients, by_division);
}

template <int G, QuotientMethod M>
void band(const RowSweep& s, std::int64_t i0) {
    const std::int64_t n = s.n;
    const float* rows[G][8];
    int valid[G];
    Lanes8 x[G], d[G], rd[G];
    for (int u = 0; u < G; ++u) {
        const std::int64_t g = i0 + 8 * u;
        const int m = static_cast<int>(std::clamp<std::int64_t>(s.row_end - g, 0, 8));
        valid[u] = m;
        // Lanes past the last row read a real row and divide by 1; their
        // results are never stored.
        for (int r = 0; r < 8; ++r) rows[u][r] = s.A + (r < m ? g + r : s.row_begin) * n;
        const __m256i k = first_lanes(m);
        const __m256 dv = _mm256_blendv_ps(_mm256_set1_ps(1.0f), _mm256_maskload_ps(s.D + g, k), _mm256_castsi256_ps(k));
        const __m256 xv = _mm256_div_ps(_mm256_maskload_ps(s.B + g, k), dv);
        x[u] = {P::widen_low(xv), P::widen_high(xv)};
        if (s.state && s.col_begin > 0) {
            const double* st = s.state + (g - s.row_begin);
            x[u] = {P::load_first(st, m), P::load_first(st + 4, m - 4)};
        }
        d[u] = {P::widen_low(dv), P::widen_high(dv)};
        rd[u] = {reciprocal_of<P>(d[u].part[0]), reciprocal_of<P>(d[u].part[1])};
    }
    const std::int64_t full = s.col_end & ~std::int64_t{7};
    std::int64_t c = s.col_begin;
    if constexpr (G == 4 || G == 8)
        if (c < full) {
            pipelined_band<G, M>(rows, s.v, i0, c, full, d, rd, x);
            c = full;
        }
    for (; c < full; c += 8) {
        const float* vc = s.v + c;
        for (int u = 0; u < G; ++u) {
            __m256 col[8];
            for (int r = 0; r < 8; ++r) col[r] = _mm256_loadu_ps(rows[u][r] + c);
            transpose8(col);
            if (c != i0 + 8 * u) {
#pragma GCC unroll 8
                for (int t = 0; t < 8; ++t) correct<M>(x[u], d[u], rd[u], col[t], vc[t]);
            } else {
#pragma GCC unroll 8
                for (int t = 0; t < 8; ++t)
                    correct<M>(x[u], d[u], rd[u], col[t], vc[t], lane_mask_lo(t), lane_mask_hi(t));
            }
        }
    }
    const int w = static_cast<int>(s.col_end - std::max(full, s.col_begin));
    if (w > 0) {
        const __m256i cols = first_lanes(w);
        const float* vc = s.v + full;
        for (int u = 0; u < G; ++u) {
            __m256 col[8];
            for (int r = 0; r < 8; ++r) col[r] = _mm256_maskload_ps(rows[u][r] + full, cols);
            transpose8(col);
            const bool diagonal = full == i0 + 8 * u;
            const __m256d none = P::zero();
            for (int t = 0; t < w; ++t)
                correct<M>(x[u], d[u], rd[u], col[t], vc[t], diagonal ? lane_mask_lo(t) : none,
                           diagonal ? lane_mask_hi(t) : none);
        }
    }
    for (int u = 0; u < G; ++u) {
        if (s.state) {
            double* st = s.state + (i0 + 8 * u - s.row_begin);
            P::store_first(st, valid[u], x[u].part[0]);
            P::store_first(st + 4, valid[u] - 4, x[u].part[1]);
            continue;
        }
        const __m256 xv = _mm256_set_m128(_mm256_cvtpd_ps(x[u].part[1]), _mm256_cvtpd_ps(x[u].part[0]));
        _mm256_maskstore_ps(s.out + (i0 + 8 * u - s.row_begin), first_lanes(valid[u]), xv);
    }
}

template <QuotientMethod M>
void row_sweep(const RowSweep& s) {
    assert(row_sweep_well_formed(s));
    std::int64_t i0 = s.row_begin;
    for (; i0 + 64 <= s.row_end; i0 += 64) band<8, M>(s, i0);
    for (; i0 + 32 <= s.row_end; i0 += 32) band<4, M>(s, i0);
    const std::int64_t left = s.row_end - i0;
    if (left > 24) band<4, M>(s, i0);
    else if (left > 16) band<3, M>(s, i0);
    else if (left > 8) band<2, M>(s, i0);
    else if (left > 0) band<1, M>(s, i0);
}

}  // namespace

const KernelSet& avx2_kernels(QuotientMethod method) {
    return vector_kernel_set<P, row_sweep<division>, row_sweep<reciprocal>>(method);
}

}  // namespace itersolve::kernels
