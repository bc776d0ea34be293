// AVX-512 kernels.  This file alone is compiled for AVX-512 (F, VL, DQ); it
// runs only when the processor offers it.
//
// A sweep takes its rows in bands of up to eight groups of 8 rows.  For each
// block of 8 columns, a group's 8 x 8 tile of A is transposed in registers,
// so that each column gives one vector of 8 products (one per row); the
// products are widened to double precision and divided by the rows' diagonal
// elements, then subtracted from the rows' values and rounded back to single
// precision, lane by lane exactly as one row's scalar correction would be.
// The eight groups' chains are independent, which hides the latency of each;
// in a whole band the next block's quotients are formed between the chains'
// steps of the current block (see pipelined_blocks).
//
// Every kernel is compiled for both quotient methods (see QuotientMethod),
// in 512-bit packets (packet_512.hpp) with the arithmetic of
// vector_quotients.hpp.
#include <immintrin.h>

#include <algorithm>

#include "methods/kernel_interface.hpp"
#include "methods/kernels_256.hpp"
#include "methods/packet_512.hpp"
#include "methods/pipelined_blocks.hpp"
#include "methods/transpose8.hpp"
#include "methods/vector_quotients.hpp"

namespace itersolve::kernels {
namespace {

using enum QuotientMethod;
using P = Packet512;

// The quotients of one 8 x 8 tile: q[t] = (A(i,c+t) * v(c+t)) / D(i) for the
// group's 8 rows i, one lane per row (d holds D(i), r its reciprocal).  On the
// group's own diagonal block the lane of the row meeting its diagonal column
// gets +0, which leaves its value unchanged when subtracted.
template <QuotientMethod M>
inline void tile_quotients(const float* const (&rows)[8], std::int64_t c, int width, const float* v, __m512d d,
                           __m512d r, bool diagonal, __m512d (&q)[8]) {
    assert(1 <= width && width <= 8 && c % 8 == 0);
    __m256 col[8];
    if (width == 8) {
        // Each row is its own stream through A; more streams than the
        // hardware prefetcher follows, so each row's next lines are asked
        // for explicitly, well ahead of use.
        if ((c & 15) == 0)
            for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(rows[k] + c + 128), _MM_HINT_T0);
        for (int k = 0; k < 8; ++k) col[k] = _mm256_loadu_ps(rows[k] + c);
    } else {
        const __mmask8 cols = static_cast<__mmask8>((1u << width) - 1u);
        for (int k = 0; k < 8; ++k) col[k] = _mm256_maskz_loadu_ps(cols, rows[k] + c);
    }
    transpose8(col);
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
        const __m512d p = widen(_mm256_mul_ps(col[t], _mm256_set1_ps(t < width ? v[c + t] : 0.0f)));
        q[t] = quotient<P, M>(p, d, r);
        if (diagonal) q[t] = _mm512_maskz_mov_pd(static_cast<__mmask8>(~(1u << t)), q[t]);
    }
}

// G groups of 8 rows starting at row i0.  For each block of 8 columns the
// quotients of all groups come first (independent of the values being
// corrected), then the G dependent chains advance together, one column at
// a time: x = round_to_single(x - q), every lane as the scalar correction.
template <int G, QuotientMethod M>
void band(const RowSweep& s, std::int64_t i0) {
    const std::int64_t n = s.n;
    const float* rows[G][8];
    __mmask8 valid[G];
    __m512d x[G], d[G], r[G];
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int u = 0; u < G; ++u) {
        const std::int64_t g = i0 + 8 * u;
        const std::int64_t m = std::clamp<std::int64_t>(s.row_end - g, 0, 8);
        valid[u] = static_cast<__mmask8>((1u << m) - 1u);
        // Lanes past the last row read a real row and divide by 1; their
        // results are never stored.
        for (int k = 0; k < 8; ++k) rows[u][k] = s.A + (k < m ? g + k : s.row_begin) * n;
        const __m256 dv = _mm256_mask_blend_ps(valid[u], one, _mm256_maskz_loadu_ps(valid[u], s.D + g));
        const __m256 bv = _mm256_maskz_loadu_ps(valid[u], s.B + g);
        x[u] = s.state && s.col_begin > 0 ? _mm512_maskz_loadu_pd(valid[u], s.state + (g - s.row_begin))
                                          : widen(_mm256_div_ps(bv, dv));
        d[u] = widen(dv);
        r[u] = reciprocal_of<P>(d[u]);
    }
    __m512d q[G][8];
    for (std::int64_t c = s.col_begin; c < s.col_end; c += 8) {
        const int width = static_cast<int>(std::min<std::int64_t>(8, s.col_end - c));
#pragma GCC unroll 8
        for (int u = 0; u < G; ++u) tile_quotients<M>(rows[u], c, width, s.v, d[u], r[u], c == i0 + 8 * u, q[u]);
        for (int t = 0; t < width; ++t) {
#pragma GCC unroll 8
            for (int u = 0; u < G; ++u) x[u] = corrected<P>(x[u], q[u][t]);
        }
    }
    for (int u = 0; u < G; ++u)
        if (s.state) _mm512_mask_storeu_pd(s.state + (i0 + 8 * u - s.row_begin), valid[u], x[u]);
        else _mm256_mask_storeu_ps(s.out + (i0 + 8 * u - s.row_begin), valid[u], narrow(x[u]));
}

// Each row of a band is its own stream through A, more streams than the
// hardware prefetchers follow, so each row's next lines are asked for
// explicitly: 8 lines ahead into the second-level cache, which holds many
// more requests in flight than the first level, and 2 lines ahead from
// there into the first.  For the 8 rows starting at `a` (row stride n).
inline void ask_for_next_lines(const float* a, std::int64_t n) {
    for (int k = 0; k < 8; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(a + k * n + 128), _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char*>(a + k * n + 32), _MM_HINT_T0);
    }
}

// The quotients q' (see SignedDivisor) of one whole 8 x 16 tile, the 8
// rows starting at `a` (row stride n) by 16 columns.  The products are
// formed row by row, 16 at a time, before the transposition, which then moves 16 columns in 24
// shuffles, half as many per column as 8 x 8 tiles transposed before the
// products (tile_quotients).  Stored to q column by column: q + 8t holds
// column t's 8 lanes; q is aligned to 64 bytes.  By the reciprocal, a lane
// whose p or d is not finite, or whose d is zero, is left not a number (see
// reciprocal_quotient): the caller takes such a block again by the
// division.  diagonal_half:
// 0 or 1 when that half of the columns is the group's own diagonal block,
// otherwise -1.
// The unpacks and shuffles of the transposition below start from a
// deliberately undefined vector too (see widen in packet_512.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <QuotientMethod M>
inline void wide_tile_quotients(const float* a, std::int64_t n, const float* v, const SignedDivisor<P>& divisor,
                                int diagonal_half, bool prefetch, double* q) {
    assert(reinterpret_cast<std::uintptr_t>(q) % 64 == 0);
    if (prefetch) ask_for_next_lines(a, n);
    const __m512 vv = _mm512_loadu_ps(v);
    __m512 p[8];
    for (int k = 0; k < 8; ++k) p[k] = _mm512_mul_ps(_mm512_loadu_ps(a + k * n), vv);
    // Within each 128-bit lane l (columns 4l..4l+3): pairs of rows, then
    // s[j] and s[4 + j] hold column 4l + j of rows 0-3 and 4-7.
    __m512 t[8], s[8];
    for (int m = 0; m < 4; ++m) {
        t[2 * m] = _mm512_unpacklo_ps(p[2 * m], p[2 * m + 1]);
        t[2 * m + 1] = _mm512_unpackhi_ps(p[2 * m], p[2 * m + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        s[4 * h + 0] = _mm512_shuffle_ps(t[4 * h + 0], t[4 * h + 2], 0x44);
        s[4 * h + 1] = _mm512_shuffle_ps(t[4 * h + 0], t[4 * h + 2], 0xEE);
        s[4 * h + 2] = _mm512_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0x44);
        s[4 * h + 3] = _mm512_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0xEE);
    }
    // Lanes 2h and 2h + 1 of s[j] and s[4 + j]: columns 8h + j (low half)
    // and 8h + 4 + j (high half), all 8 rows.
    const __m512i lanes_01 = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i lanes_23 = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    const auto store = [&](int column, __m256 products) {
        const __m512d pd = widen(products);
        __m512d qt = quotient_by_magnitude<P, M>(pd, divisor);
        if (column / 8 == diagonal_half)
            qt = P::select(static_cast<__mmask8>(1u << (column % 8)), no_correction<P>(divisor), qt);
        P::store_aligned(q + 8 * column, qt);
    };
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
        for (int h = 0; h < 2; ++h) {
            const __m512 two = _mm512_permutex2var_ps(s[j], h == 0 ? lanes_01 : lanes_23, s[4 + j]);
            store(8 * h + j, low_half(two));
            store(8 * h + 4 + j, _mm512_extractf32x8_ps(two, 1));
        }
}
#pragma GCC diagnostic pop

// The columns c.. past the pipelined blocks of a band of G whole groups.
template <int G, QuotientMethod M>
inline void finish_band(const RowSweep& s, std::int64_t i0, std::int64_t c, const __m512d (&d)[G],
                        const __m512d (&r)[G], __m512d (&x)[G]) {
    assert(c % 8 == 0 && i0 + 8 * G <= s.row_end);
    for (; c < s.col_end; c += 8) {
        const int width = static_cast<int>(std::min<std::int64_t>(8, s.col_end - c));
        const float* rows[8];
        for (int u = 0; u < G; ++u) {
            for (int k = 0; k < 8; ++k) rows[k] = s.A + (i0 + 8 * u + k) * s.n;
            __m512d q[8];
            tile_quotients<M>(rows, c, width, s.v, d[u], r[u], c == i0 + 8 * u, q);
            for (int t = 0; t < width; ++t) x[u] = corrected<P>(x[u], q[t]);
        }
    }
}

// The whole blocks of W = 16 columns [0, whole_end) of a band of G whole
// groups of rows from row i0, advancing the groups' values xs (d their
// diagonal elements, r the reciprocals): pipelined_blocks over this file's
// 8 x 16 tiles.  whole_end is a multiple of W.  (Kept apart from
// whole_band, over plain arguments, the loop keeps its pointers in
// registers.)
template <int G, QuotientMethod M>
    requires(G == 4 || G == 8)
void pipelined_band(const float* A, std::int64_t n, const float* v, std::int64_t i0, std::int64_t whole_end,
                    const __m512d* d, const __m512d* r, __m512d* xs) {
    constexpr int W = 16;
    assert(whole_end % W == 0 && i0 % 8 == 0);
    SignedDivisor<P> divisor[G][1];
    Rows8<P> x[G];
    for (int u = 0; u < G; ++u) {
        divisor[u][0] = divisor_for<P, M>(d[u]);
        x[u].part[0] = xs[u];
    }
    const float* const a = A + i0 * n;
    const auto block_quotients = [&](std::int64_t c, int u, double* out) {
        const std::int64_t diagonal = i0 + 8 * u - c;
        wide_tile_quotients<M>(a + 8 * u * n + c, n, v + c, divisor[u][0],
                               diagonal == 0 ? 0 : diagonal == 8 ? 1 : -1, true, out);
    };
    const auto by_division = [&](std::int64_t c, int u, Rows8<P> y) {
        const float* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = a + (8 * u + k) * n;
        for (std::int64_t c8 = c; c8 < c + W; c8 += 8) {
            __m512d qd[8];
            tile_quotients<division>(rows, c8, 8, v, d[u], r[u], c8 == i0 + 8 * u, qd);
            for (int t = 0; t < 8; ++t) y.part[0] = corrected<P>(y.part[0], qd[t]);
        }
        return y;
    };
    pipelined_blocks<P, G, W, M>(0, whole_end, divisor, x, block_quotients, by_division);
    for (int u = 0; u < G; ++u) xs[u] = x[u].part[0];
}

// band<G> for its common case: 8 G real rows, the columns from the first,
// in whole blocks of 8 but for a last, partial block.
template <int G, QuotientMethod M>
void whole_band(const RowSweep& s, std::int64_t i0) {
    assert(i0 + 8 * G <= s.row_end && s.col_begin == 0 && (i0 - s.row_begin) % 8 == 0);
    __m512d x[G], d[G], r[G];
    for (int u = 0; u < G; ++u) {
        const __m256 dv = _mm256_loadu_ps(s.D + i0 + 8 * u);
        x[u] = widen(_mm256_div_ps(_mm256_loadu_ps(s.B + i0 + 8 * u), dv));
        d[u] = widen(dv);
        r[u] = reciprocal_of<P>(d[u]);
    }
    // Blocks of 16 columns take each row's line whole, which also keeps
    // lines from being evicted between two uses when the row stride is a
    // multiple of 1 KiB and the band's rows share a few cache sets.
    const std::int64_t whole_end = s.col_end / 16 * 16;
    pipelined_band<G, M>(s.A, s.n, s.v, i0, whole_end, d, r, x);
    finish_band<G, M>(s, i0, whole_end, d, r, x);
    for (int u = 0; u < G; ++u)
        if (s.state) _mm512_storeu_pd(s.state + (i0 + 8 * u - s.row_begin), x[u]);
        else _mm256_storeu_ps(s.out + (i0 + 8 * u - s.row_begin), narrow(x[u]));
}

template <QuotientMethod M>
void row_sweep(const RowSweep& s) {
    assert(row_sweep_well_formed(s));
    std::int64_t i0 = s.row_begin;
    if (s.col_begin == 0) {
        for (; i0 + 64 <= s.row_end; i0 += 64) whole_band<8, M>(s, i0);
        if (i0 + 32 <= s.row_end) {
            whole_band<4, M>(s, i0);
            i0 += 32;
        }
    }
    for (; i0 + 64 <= s.row_end; i0 += 64) band<8, M>(s, i0);
    const std::int64_t left = s.row_end - i0;
    if (left > 32) band<8, M>(s, i0);
    else if (left > 16) band<4, M>(s, i0);
    else if (left > 8) band<2, M>(s, i0);
    else if (left > 0) band<1, M>(s, i0);
}

}  // namespace

const KernelSet& avx512_kernels(QuotientMethod method) {
    return vector_kernel_set<P, row_sweep<division>, row_sweep<reciprocal>>(method);
}

}  // namespace itersolve::kernels
