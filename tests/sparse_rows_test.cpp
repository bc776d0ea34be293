// The sweeps over the nonzero entries of each row against the plain
// transcription of the dense arithmetic, bit for bit (signed zeros and NaN
// payloads included), on every kernel path and on one and two threads: the
// cases where a skipped correction of a zero could change a bit (a running
// value that is a zero, a zero times an infinity or NaN, a zero or
// non-finite diagonal element), and matrices with zeros in every pattern.
// The hand-picked systems and cycles of methods_test.cpp and the random
// systems of kernels_test.cpp run through these sweeps as well.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "method_comparison.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "methods/plain_methods.hpp"
#include "methods/sparse_rows.hpp"

namespace itersolve {
namespace sparse_rows_test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct System {
    std::string what;
    std::int64_t n;
    std::vector<float> A, B;
    std::int32_t MAXIT = 6;
    float TOL = 0.0f;
};

// Both methods on `sys`, over the nonzero entries of each row on every path
// and 1 and 2 threads, against the plain transcriptions.
void expect_plain_bits(const System& sys) {
    struct Pair {
        const char* name;
        MethodRoutine optimised, plain;
    };
    for (const Pair& m : {Pair{"Gauss-Seidel", gauss_seidel, gauss_seidel_plain}, Pair{"Jacobi", jacobi, jacobi_plain}})
        for (StoppingCriterion criterion : {StoppingCriterion::infinity_norm, StoppingCriterion::euclidean_norm}) {
            const MethodProblem problem{sys.A, sys.B, sys.n, sys.TOL, sys.MAXIT, criterion};
            const MethodRun want = run_method(m.plain, problem, default_sweep_configuration());
            for (int threads : {1, 2})
                for (SweepConfiguration sweeps : every_kernel_path(threads)) {
                    if (sweeps.sparse_sweeps != SparseSweeps::always) continue;
                    SCOPED_TRACE(::testing::Message() << sys.what << ", " << m.name << ", " << configuration_name(sweeps)
                                                      << ", threads " << threads << ", criterion "
                                                      << static_cast<int>(criterion) + 1);
                    EXPECT_EQ(first_difference(run_method(m.optimised, problem, sweeps), want, sys.n), "");
                }
        }
}

// ---- the cases where a skipped zero could change a bit, one row each

// A running value -0 (B(i) = -0 over a positive diagonal, or a correction
// that rounds to -0) meets a zero of A whose quotient is -0: the dense row
// gives +0.  With a quotient +0, or a running value +0, it stays.
std::vector<System> signed_zero_systems() {
    const float z = 0.0f, m = -0.0f;
    std::vector<System> systems = {
        // 1 x 2: row 1 is B = -0 over d = 1, with A(1,2) = -0: x(k-1,2) = +0
        // at first, so the quotient is -0 and the dense row gives +0.
        {"-0 meets a quotient -0", 2, {1, m, z, 1}, {m, 1}},
        {"-0 meets a quotient +0", 2, {1, z, m, 1}, {m, 1}},
        {"+0 meets quotients of both signs", 2, {1, m, m, -1}, {z, -1}},
        // Negative diagonal: B = +0 gives -0 to start.
        {"negative diagonal", 3, {-2, m, z, z, -4, m, m, m, -1}, {z, z, m}},
        // The zero comes after a stored entry whose quotient is a zero:
        // x(k-1) = 0 there in iteration 1.
        {"stored entry with a zero quotient, then a zero of A", 3, {1, -3, m, z, 1, z, m, m, 1}, {m, z, 1}},
        // A correction rounds to -0 (a quotient below the smallest single
        // subtracted from 0), before and after a zero of A.
        {"a correction that rounds to -0", 3, {1, 0x1p-100f, m, z, 1, m, m, z, 0x1p+60f}, {z, 0x1p-40f, 1}},
        // Rows holding only their diagonal element, with B of both signs of
        // zero: every iterate is a zero.
        {"rows of the diagonal alone", 4, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2}, {z, m, m, z}},
        {"diagonal alone, signed zeros off it", 3, {1, m, m, m, -1, z, z, m, 3}, {m, m, z}},
    };
    return systems;
}

// Diagonal elements that are zero, infinite or NaN, and values that are not
// finite: the rows holding them are computed densely.
std::vector<System> non_finite_systems() {
    const float z = 0.0f, m = -0.0f;
    return {
        {"zero diagonal", 3, {2, m, 1, z, 0, z, 1, m, 2}, {1, 1, 1}},
        {"-0 diagonal", 3, {2, m, 1, z, m, z, 1, m, 2}, {1, m, 1}},
        {"infinite diagonal", 3, {2, m, 1, z, kInf, m, 1, m, 2}, {1, m, 1}},
        {"NaN diagonal", 3, {2, m, 1, z, kNaN, z, 1, m, 2}, {1, 1, 1}},
        {"NaN in A and B", 3, {2, m, kNaN, z, 3, m, 1, m, 2}, {1, 1, -kNaN}},
        // Gauss-Seidel: X(k,1) overflows (B/d beyond the single range), and
        // each later row has a zero in column 1: the dense row multiplies
        // the infinity by it and gives NaN.
        {"a component overflows within the sweep", 4,
         {0x1p-100f, m, 1, z, z, 2, m, 1, m, z, 2, 1, m, m, m, 2}, {0x1p+100f, 1, 1, 1}},
        {"a component overflows by its corrections", 4,
         {1, 0x1p+120f, m, z, m, 1, 0x1p+120f, z, z, m, 1, 0x1p+120f, m, z, z, 1}, {1, 1, 1, 0x1p+100f}, 8},
    };
}

TEST(SparseRows, SkippedZerosChangeNoBit) {
    for (const System& sys : signed_zero_systems()) expect_plain_bits(sys);
    for (const System& sys : non_finite_systems()) expect_plain_bits(sys);
}

// Every pattern of zeros off the diagonal of a 3 x 3 matrix (the zeros of
// both signs in turn), with B of every sign of zero and nonzero values, and
// a diagonal of both signs.
TEST(SparseRows, EveryPatternOfZerosOfOrderThree) {
    const float stored[] = {0.5f, -0.25f, 3.0f, -1.5f, 0x1p-130f, -2.0f};
    const float right_sides[][3] = {{0.0f, -0.0f, 1.0f}, {-0.0f, -0.0f, -0.0f}, {1.0f, -2.0f, 0x1p-140f}};
    for (int pattern = 0; pattern < 64; ++pattern)
        for (int signs = 0; signs < 4; ++signs) {
            System sys{"pattern " + std::to_string(pattern) + ", signs " + std::to_string(signs), 3, {}, {}, 5};
            sys.A.assign(9, 0.0f);
            int slot = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    float& a = sys.A[static_cast<std::size_t>(i * 3 + j)];
                    if (i == j) a = (signs >> 1 & 1) == (i & 1) ? 2.0f : -2.0f;
                    else if (pattern >> slot & 1) a = stored[slot++];
                    else a = (slot++ + signs) % 2 ? -0.0f : 0.0f;
                }
            const float* b = right_sides[(pattern + signs) % 3];
            sys.B.assign(b, b + 3);
            expect_plain_bits(sys);
        }
}

// Random sparse systems of orders around the vector widths: a few stored
// entries per row (values among them that make products and iterates
// zeros), zeros of both signs, B with zeros of both signs; diagonally
// dominant or weak enough to overflow.
TEST(SparseRows, RandomSparseSystemsAgree) {
    for (int n : {5, 9, 17, 40, 70})
        for (bool weak : {false, true})
            for (std::uint32_t seed : {1u, 2u}) {
                std::mt19937 rng(seed * 1000 + static_cast<std::uint32_t>(n));
                std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
                std::bernoulli_distribution stored(0.15), negative(0.5), tiny(0.1), zero_b(0.3);
                System sys{"random, N = " + std::to_string(n) + (weak ? ", weak" : "") + ", seed " +
                               std::to_string(seed),
                           n, std::vector<float>(static_cast<std::size_t>(n * n)), std::vector<float>(n), 12};
                for (int i = 0; i < n; ++i) {
                    float sum = 0.0f;
                    for (int j = 0; j < n; ++j) {
                        float a = negative(rng) ? -0.0f : 0.0f;
                        if (j != i && stored(rng)) a = tiny(rng) ? 0x1p-140f * unit(rng) : unit(rng) * (weak ? 1e15f : 1.0f);
                        sys.A[static_cast<std::size_t>(i * n + j)] = a;
                        sum += std::fabs(a);
                    }
                    const float d = weak ? 0.5f + std::fabs(unit(rng)) : sum + 0.5f;
                    sys.A[static_cast<std::size_t>(i * n + i)] = negative(rng) ? -d : d;
                    sys.B[static_cast<std::size_t>(i)] = zero_b(rng) ? (negative(rng) ? -0.0f : 0.0f) : unit(rng);
                }
                expect_plain_bits(sys);
            }
}

// ---- when the index is taken, and its memory

// A five-point grid of side m (N = m*m): 4 on the diagonal, -1 to each
// neighbour.
std::vector<float> grid(int m) {
    const std::size_t n = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
    std::vector<float> A(n * n, 0.0f);
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * m + c);
            A[i * n + i] = 4.0f;
            if (c > 0) A[i * n + i - 1] = -1.0f;
            if (c + 1 < m) A[i * n + i + 1] = -1.0f;
            if (r > 0) A[i * n + i - static_cast<std::size_t>(m)] = -1.0f;
            if (r + 1 < m) A[i * n + i + static_cast<std::size_t>(m)] = -1.0f;
        }
    return A;
}

// A run's matrices that are mostly zeros are swept over their nonzero
// entries, on every path, shared among two threads where a sweep is large
// enough; the index takes no more than the memory check counts for it.
TEST(SparseRows, LargeSparseMatricesTakeTheIndexWithinTheCountedMemory) {
    const int side = 66;  // N = 4356: 17,160 stored entries, a sweep shared by two threads
    const std::int64_t n = side * side;
    System sys{"grid of 66 x 66", n, grid(side), std::vector<float>(static_cast<std::size_t>(n)), 4};
    for (std::int64_t i = 0; i < n; ++i) sys.B[static_cast<std::size_t>(i)] = i % 7 == 3 ? -0.0f : 1.0f;
    const std::int64_t entries = 4 * n - 4 * side;
    {
        ArrayAllocator memory;
        const auto rows = SparseRows::of(memory, sys.A.data(), n, SparseSweeps::when_cheaper);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->entries(), entries);
        EXPECT_EQ(sparse_sweep_threads(*rows, 2), 2);
        EXPECT_EQ(sparse_sweep_threads(*rows, 1), 1);
        EXPECT_EQ(memory.bytes_held(), sparse_rows_bytes(n, entries));
        EXPECT_LE(memory.bytes_held(), static_cast<std::uint64_t>(8 * entries + 16 * n + 8));
        EXPECT_LE(memory.bytes_held(), sparse_rows_bytes_bound(n));
        EXPECT_FALSE(SparseRows::of(memory, sys.A.data(), n, SparseSweeps::never).has_value());
    }
    // Dense matrices, and those below order 64, keep the dense sweeps.
    ArrayAllocator memory;
    const std::vector<float> ones(64 * 64, 1.0f);
    EXPECT_FALSE(SparseRows::of(memory, ones.data(), 64, SparseSweeps::when_cheaper).has_value());
    const std::vector<float> small = grid(7);
    EXPECT_FALSE(SparseRows::of(memory, small.data(), 49, SparseSweeps::when_cheaper).has_value());
    EXPECT_EQ(sparse_rows_bytes_bound(63), 0u);
    EXPECT_EQ(memory.bytes_held(), 0u);

    const MethodProblem problem{sys.A, sys.B, n, 0.0f, sys.MAXIT, StoppingCriterion::euclidean_norm};
    for (auto [routine, plain] : {std::pair<MethodRoutine, MethodRoutine>{gauss_seidel, gauss_seidel_plain},
                                  std::pair<MethodRoutine, MethodRoutine>{jacobi, jacobi_plain}}) {
        const MethodRun want = run_method(plain, problem, default_sweep_configuration());
        for (int threads : {1, 2})
            for (SweepConfiguration sweeps : every_kernel_path(threads)) {
                if (sweeps.sparse_sweeps != SparseSweeps::never) continue;
                sweeps.sparse_sweeps = SparseSweeps::when_cheaper;
                SCOPED_TRACE(::testing::Message() << configuration_name(sweeps) << ", threads " << threads);
                EXPECT_EQ(first_difference(run_method(routine, problem, sweeps), want, n), "");
            }
    }
}

}  // namespace
}  // namespace sparse_rows_test
}  // namespace itersolve
