// The two quotient methods of the vector kernels give the same bits: the
// quotients the reciprocal method forms against true double-precision
// division, over whole binades of divisors and of products, random pairs and
// every special value; and row sweeps on every kernel set against the
// scalar correction, on values chosen where the reciprocal needs care
// (zero products of either sign on values of either sign, powers of two,
// subnormal products, overflowing products, divisors that are zero, not
// finite or not a number).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "method_comparison.hpp"
#include "methods/kernel_interface.hpp"
#include "methods/method.hpp"

namespace itersolve {
namespace quotient_methods_test {
namespace {

using kernels::KernelSet;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The reciprocal tests run on one vector path each, once for each such
// path there is; the paths this processor or build lacks (all of them in a
// build without the vector kernels) are skipped by name.
class ReciprocalQuotients : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override { ITERSOLVE_SKIP_UNLESS_OFFERED(GetParam()); }
    const KernelSet& reciprocal_kernels() const { return kernels::kernels_for(GetParam(), QuotientMethod::reciprocal); }
};

// Checks a row's quotients (a[t] * 1) / d, as one kernel forms them, against
// the division; counts the quotients checked and keeps the first mismatch.
struct QuotientCheck {
    const KernelSet& kernels;
    std::uint64_t checked = 0;
    std::string first_mismatch;
    std::vector<float> ones;
    std::vector<double> q, want;

    void row(const std::vector<float>& p, float d) {
        const std::size_t count = p.size();
        ones.resize(count, 1.0f);
        q.resize(count);
        want.resize(count);
        kernels.quotients({.a = p.data(), .v = ones.data(), .d = d, .count = static_cast<std::int64_t>(count),
                           .q = q.data()});
        const float* const products = p.data();
        double* const divided = want.data();
        for (std::size_t t = 0; t < count; ++t) divided[t] = static_cast<double>(products[t]) / static_cast<double>(d);
        checked += count;
        if (!first_mismatch.empty() || std::memcmp(q.data(), divided, count * sizeof(double)) == 0) return;
        for (std::size_t t = 0; t < count; ++t)
            if (bits(q[t]) != bits(want[t])) {
                std::ostringstream s;
                s << std::hexfloat << p[t] << " / " << d << " gave " << q[t] << ", expected " << want[t];
                first_mismatch = s.str();
                return;
            }
    }
};

// Every float of the binade [2^e, 2^(e+1)), or every subnormal for e = -127,
// with the given sign.
std::vector<float> binade(int e, float sign) {
    std::vector<float> values;
    const std::uint32_t exponent_bits = e == -127 ? 0u : static_cast<std::uint32_t>(e + 127) << 23;
    for (std::uint32_t m = e == -127 ? 1u : 0u; m < (1u << 23); ++m)
        values.push_back(std::copysign(std::bit_cast<float>(exponent_bits | m), sign));
    return values;
}

// Products chosen at the edges: odd significands, both ends of binades,
// thirds and sevenths (quotients that never end), the extremes of the range.
const std::vector<float> kChosenProducts = {
    1.0f,         0x1.000002p0f, 0x1.fffffep0f, 3.0f,        -5.0f,           7.0f,           0x1.555556p0f,
    0x1.24924ap1f, -0x1.99999ap-4f, 0x1p-149f,  0x1.8p-148f, 0x1.fffffcp-127f, 0x1p-126f,     0x1.fffffep127f,
    -0x1.fffffep127f, 0x1.6a09e6p0f};

TEST_P(ReciprocalQuotients, GivesTheDivisionForEveryDivisorOfWholeBinades) {
    // Every divisor of [1, 2) and every positive subnormal one, each against
    // the chosen products.
    QuotientCheck check{reciprocal_kernels(), 0, "", {}, {}, {}};
    for (int e : {0, -127})
        for (float d : binade(e, 1.0f)) check.row(kChosenProducts, d);
    EXPECT_EQ(check.first_mismatch, "");
    EXPECT_EQ(check.checked, 16u * ((1u << 23) + (1u << 23) - 1u));
}

TEST_P(ReciprocalQuotients, GivesTheDivisionForEveryProductOfWholeBinades) {
    // Every product of [1, 2) and every negative subnormal one against
    // divisors with odd significands, powers of two and the ends of the
    // range.
    const float divisors[] = {3.0f, -7.0f, 10.0f, 0x1.000002p0f, 0x1.fffffep0f, 0x1.555556p0f, 0.1f,
                              4.0f, 0x1p-149f, 0x1.fffffep127f, -0x1.8p-130f};
    std::vector<std::vector<float>> products;
    products.push_back(binade(0, 1.0f));
    products.push_back(binade(-127, -1.0f));
    QuotientCheck check{reciprocal_kernels(), 0, "", {}, {}, {}};
    for (float d : divisors)
        for (const std::vector<float>& p : products) check.row(p, d);
    EXPECT_EQ(check.first_mismatch, "");
}

TEST_P(ReciprocalQuotients, GivesTheDivisionForRandomPairs) {
    // 2^24 finite non-zero pairs, 64 products per divisor, every bit pattern
    // equally likely.
    QuotientCheck check{reciprocal_kernels(), 0, "", {}, {}, {}};
    std::mt19937 rng(2024);
    const auto finite = [&rng] {
        for (;;) {
            const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
            if (std::isfinite(v) && v != 0.0f) return v;
        }
    };
    std::vector<float> p(64);
    for (int row = 0; row < (1 << 18); ++row) {
        for (float& v : p) v = finite();
        check.row(p, finite());
    }
    EXPECT_EQ(check.first_mismatch, "");
    EXPECT_EQ(check.checked, std::uint64_t{1} << 24);
}

TEST_P(ReciprocalQuotients, GivesTheDivisionForZerosAndValuesThatAreNotFinite) {
    // Each special product in every lane position, against special and
    // ordinary divisors; NaN payloads and signs must come through as the
    // division leaves them.
    const float specials[] = {0.0f, -0.0f, kInf, -kInf, kNaN, -std::bit_cast<float>(0x7fc12345u),
                              std::bit_cast<float>(0x7f800001u), 1.0f, -0x1p-149f};
    const float divisors[] = {0.0f, -0.0f, kInf, -kInf, kNaN, 2.0f, -2.0f, 3.0f, -0x1p-149f, 0x1.fffffep127f};
    QuotientCheck check{reciprocal_kernels(), 0, "", {}, {}, {}};
    for (float d : divisors)
        for (float special : specials)
            for (std::size_t lane = 0; lane < 19; ++lane) {
                std::vector<float> p(19, 1.5f);
                p[lane] = special;
                check.row(p, d);
            }
    EXPECT_EQ(check.first_mismatch, "");
}

INSTANTIATE_TEST_SUITE_P(Each, ReciprocalQuotients, ::testing::ValuesIn(kVectorKernelPaths),
                         kernel_path_parameter_name);

// ---- row sweeps on values where the reciprocal needs care

struct SweepFixture {
    std::int64_t n;
    std::vector<float> A, D, B, v;
};

// n rows; each element of A, D, B and v drawn from a table of edge values
// (signed zeros, powers of two, subnormals, values whose products overflow
// or underflow, infinities, NaN), mostly ordinary ones so that the chains
// carry numbers a while; a few rows have a special diagonal element.
SweepFixture edge_fixture(std::int64_t n, unsigned seed) {
    const float edges[] = {0.0f, -0.0f, 1.0f, -2.0f, 0.5f, 0x1p-149f, -0x1p-140f, 0x1p100f, -0x1p90f,
                           3.0f, -7.0f, 0x1.fffffep127f, kInf, -kInf, kNaN};
    const float divisors[] = {2.0f, -4.0f, 0.25f, 3.0f, -0x1p-149f, 0x1p120f, 0.0f, -0.0f, kInf, kNaN};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ordinary(-1.0f, 1.0f);
    // v never holds an infinity or NaN (A does), so that rows of zeros in
    // A subtract only zeros.
    const auto pick = [&](bool rare_edges, bool finite_only = false) {
        const unsigned roll = static_cast<unsigned>(rng() % 100);
        if (roll < (rare_edges ? 3u : 40u)) return edges[rng() % (std::size(edges) - (finite_only ? 3 : 0))];
        return ordinary(rng);
    };
    SweepFixture f{n, {}, {}, {}, {}};
    for (std::int64_t k = 0; k < n * n; ++k) f.A.push_back(pick(k % 3 != 0));
    for (std::int64_t i = 0; i < n; ++i) {
        f.D.push_back(rng() % 8 == 0 ? divisors[rng() % std::size(divisors)] : divisors[rng() % 4]);
        f.B.push_back(rng() % 4 == 0 ? (rng() % 2 ? -0.0f : 0.0f) : pick(false));
        f.v.push_back(pick(false, true));
    }
    // Rows where only zeros are subtracted from a zero, with each sign of B
    // and of D: x - q must keep the quotient's sign (-0 - -0 is +0, -0 - +0
    // is -0), and the row's own column must leave x as it is.  In half of
    // them every quotient is +0, so that x keeps its sign to the row's end
    // and a wrong zero anywhere shows; in the others the signs alternate.
    for (std::int64_t i = 0; i < n; i += 9) {
        const std::int64_t kind = i / 9;
        const float d = kind & 2 ? -2.0f : 2.0f;
        f.B[static_cast<std::size_t>(i)] = kind & 1 ? 0.0f : -0.0f;
        f.D[static_cast<std::size_t>(i)] = d;
        for (std::int64_t j = 0; j < n; ++j) {
            const bool negative = kind & 4 ? j % 2 != 0 : std::signbit(d) != std::signbit(f.v[static_cast<std::size_t>(j)]);
            f.A[static_cast<std::size_t>(i * n + j)] = negative ? -0.0f : 0.0f;
        }
    }
    return f;
}

// Row i as the scalar corrections give it: B(i)/D(i), then every column but
// its own in order.
float scalar_row(const SweepFixture& f, std::int64_t i) {
    const float d = f.D[static_cast<std::size_t>(i)];
    float x = f.B[static_cast<std::size_t>(i)] / d;
    for (std::int64_t j = 0; j < f.n; ++j)
        if (j != i) x = corrected(x, f.v[static_cast<std::size_t>(j)], f.A[static_cast<std::size_t>(i * f.n + j)], d);
    return x;
}

// On one kernel path, each path there is; those not offered are skipped by
// name.
class RowSweepsOnPath : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override { ITERSOLVE_SKIP_UNLESS_OFFERED(GetParam()); }
};

TEST_P(RowSweepsOnPath, OnEdgeValuesAgreeWithTheScalarCorrections) {
    // 64 and more rows take the pipelined whole bands; 72 and 13 the others.
    for (const SweepConfiguration& sweeps : configurations_of(GetParam(), 1))
        for (std::int64_t n : {13, 64, 72, 136})
            for (unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(::testing::Message() << configuration_name(sweeps) << ", N = " << n << ", seed " << seed);
                const SweepFixture f = edge_fixture(n, seed);
                std::vector<float> out(static_cast<std::size_t>(n));
                kernels::kernels_for(sweeps).row_sweep({.A = f.A.data(), .n = n, .D = f.D.data(), .B = f.B.data(),
                                                        .v = f.v.data(), .row_begin = 0, .row_end = n, .col_begin = 0,
                                                        .col_end = n, .out = out.data()});
                for (std::int64_t i = 0; i < n; ++i) {
                    const float want = scalar_row(f, i);
                    ASSERT_EQ(bits(out[static_cast<std::size_t>(i)]), bits(want))
                        << "row " << i << ": " << out[static_cast<std::size_t>(i)] << ", expected " << want;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Each, RowSweepsOnPath, ::testing::ValuesIn(kEveryKernelPath), kernel_path_parameter_name);

TEST(QuotientMethods, TheEdgeFixtureEndsRowsOnBothZerosAndOnNaN) {
    // Guards the fixture above: rows must end on +0 after starting from -0,
    // and on NaN, or the comparison would miss the signs and the fallback.
    const SweepFixture f = edge_fixture(136, 1);
    bool positive_zero = false, nan = false;
    for (std::int64_t i = 0; i < f.n; ++i) {
        const float x = scalar_row(f, i);
        positive_zero = positive_zero || bits(x) == 0u;
        nan = nan || std::isnan(x);
    }
    EXPECT_TRUE(positive_zero);
    EXPECT_TRUE(nan);
}

}  // namespace
}  // namespace quotient_methods_test
}  // namespace itersolve
