// The screening against its plain transcription (every column of every pair
// compared, rows summed one at a time) on random and structured matrices of
// several orders with planted findings: the console records and the way the
// run ends must be the same.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screening/screen_matrix.hpp"
#include "screening/screen_matrix_plain.hpp"
#include "run/run_stop.hpp"
#include "memory_streams.hpp"

namespace itersolve {
namespace screening_plain_test {
namespace {

using ScreeningFn = DominanceFinding (*)(RecordWriter&, ArrayAllocator&, const float*, std::int64_t, ScreeningKind);

// The optimised screening in the plain transcription's shape; it obtains no
// arrays, so it takes no allocator.
DominanceFinding screen_optimised(RecordWriter& console, ArrayAllocator&, const float* A, std::int64_t n,
                                  ScreeningKind kind) {
    return screen_matrix(console, A, n, kind);
}

std::string screen(ScreeningFn fn, const std::vector<float>& A, std::int32_t n, ScreeningKind kind) {
    std::string console;
    MemorySink sink(console);
    RecordWriter w(sink, "console output");
    ArrayAllocator memory;
    // The finding's rows come with it: the first at fault and the count of the others.
    std::string end = "<returned>";
    try {
        if (const DominanceFinding weak = fn(w, memory, A.data(), n, kind); weak.row != 0)
            end = "<returned: " + weak.text() + ">";
    } catch (const RunStop& s) {
        end = "<stopped: " + s.message + " " + s.reason + ">";
    }
    w.flush();
    return console + end;
}

enum class Plant { nothing, multiple, negative_multiple, near_threshold, nan_column, weak_row, zero_diagonal };

std::vector<float> matrix(std::int32_t n, Plant plant, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> A(static_cast<std::size_t>(n) * n);
    for (float& a : A) a = u(rng);
    auto at = [&](std::int32_t i, std::int32_t j) -> float& { return A[static_cast<std::size_t>(i) * n + j]; };
    for (std::int32_t i = 0; i < n; ++i) at(i, i) = 2.0f * static_cast<float>(n);  // dominant
    const std::int32_t p = n / 3, q = n - 1;  // the planted pair
    switch (plant) {
        case Plant::nothing: break;
        case Plant::multiple:
            for (std::int32_t j = 0; j < n; ++j) at(q, j) = 4.0f * at(p, j);
            break;
        case Plant::negative_multiple:
            for (std::int32_t j = 0; j < n; ++j) at(q, j) = -0.5f * at(p, j);
            break;
        case Plant::near_threshold:  // agree everywhere but one column, just beyond the threshold
            for (std::int32_t j = 0; j < n; ++j) at(q, j) = at(p, j);
            at(q, n / 2) = at(p, n / 2) + 2.0e-6f * static_cast<float>(n) * 2.0f;
            break;
        case Plant::nan_column:  // a NaN off the diagonal counts as agreeing
            for (std::int32_t j = 0; j < n; ++j) at(q, j) = at(p, j);
            at(q, (p + 1) % n == q ? (q + 1) % n : (p + 1) % n) = std::numeric_limits<float>::quiet_NaN();
            break;
        case Plant::weak_row: at(n / 2, n / 2) = 0.25f; break;
        case Plant::zero_diagonal: at(q, q) = -0.0f; break;
    }
    return A;
}

TEST(ScreeningAgainstPlain, SameFindingsOnRandomMatrices) {
    for (std::int32_t n : {1, 2, 3, 9, 16, 17, 40, 133}) {
        for (Plant plant : {Plant::nothing, Plant::multiple, Plant::negative_multiple, Plant::near_threshold,
                            Plant::nan_column, Plant::weak_row, Plant::zero_diagonal}) {
            const std::vector<float> A = matrix(n, plant, static_cast<unsigned>(n) * 31u + static_cast<unsigned>(plant));
            for (ScreeningKind kind : {ScreeningKind::full, ScreeningKind::reduced}) {
                SCOPED_TRACE(::testing::Message() << "N = " << n << ", plant " << static_cast<int>(plant)
                                                  << (kind == ScreeningKind::full ? ", full" : ", reduced"));
                EXPECT_EQ(screen(screen_matrix_plain, A, n, kind), screen(screen_optimised, A, n, kind));
            }
        }
    }
}

TEST(ScreeningAgainstPlain, PlantedFindingsAreSeen) {
    // Guards the table above: the planted pairs and rows must give the
    // findings they were planted for.
    const std::int32_t n = 40;
    EXPECT_EQ(screen(screen_optimised, matrix(n, Plant::nothing, 1), n, ScreeningKind::full), "<returned>");
    EXPECT_EQ(screen(screen_optimised, matrix(n, Plant::multiple, 1), n, ScreeningKind::full),
              "<stopped: No unique solution. rows 14 and 40 are proportional: A is singular>");
    EXPECT_EQ(screen(screen_optimised, matrix(n, Plant::nan_column, 1), n, ScreeningKind::full),
              "<stopped: No unique solution. rows 14 and 40 are proportional: A is singular>");
    const std::string warning = "Matrix A is not diagonally dominant.\nThus solution obtained may be erroneous.\n";
    // The copied row keeps the small element of its model where its own
    // diagonal is: it warns, but is not proportional.
    EXPECT_TRUE(screen(screen_optimised, matrix(n, Plant::near_threshold, 1), n, ScreeningKind::full)
                    .starts_with(warning + "<returned: row 40: |A(40,40)| = "));
    EXPECT_TRUE(screen(screen_optimised, matrix(n, Plant::weak_row, 1), n, ScreeningKind::reduced)
                    .starts_with(warning + "<returned: row 21: |A(21,21)| = 0.25 is less than the sum of the other magnitudes, "));
    EXPECT_EQ(screen(screen_optimised, matrix(n, Plant::zero_diagonal, 1), n, ScreeningKind::reduced),
              "<stopped: Please ensure non-zero diagonals. A(40,40) is zero>");
}

// Structured matrices, whose rows agree in most columns, so that groups of
// rows that can still agree stay large for many columns.
enum class Family {
    tridiagonal,             // 4 on the diagonal, -1 beside it
    pentadiagonal,           // 6, -2 beside it, 1 two away
    constant_off_diagonal,   // 1 off the diagonal, N + 1 on it
    toeplitz,                // 4 on the diagonal, +-2^-|i-j| off it: far columns all but agree
    identity,
    equal_but_one_column,    // clusters of 2 to 5 rows equal to their first but in one late column
    near_chains,             // scaled values 16 steps apart agree: every column one chain of neighbours
    near_mixed,              // the same with a narrower spread: some pairs agree in every column
    random_dense,
};

// What is planted on rows p and q = p + 1.
enum class Mark {
    nothing,
    multiple,        // row q is -3 times row p
    just_within,     // row q equals row p but for one column, scaled just within the threshold
    just_beyond,     // the same, scaled just at the threshold
    nan_agree,       // a NaN, in row q or in row p, at every column where they disagree
    nan_one_short,   // the same but for their last disagreeing column
    nan_sprinkled,   // NaN at 5 % of the off-diagonal elements
    nan_dense,       // NaN at 30 %: most rows have no block of columns free of them
    infinite_pair,   // +inf in row p, -inf in row q: both scale to zeros and NaN
    infinite_one,    // +inf in row p only
};

std::vector<float> structured(Family family, std::int32_t n, Mark mark) {
    std::mt19937 rng(static_cast<unsigned>(n) * 131u + static_cast<unsigned>(family) * 17u + static_cast<unsigned>(mark));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> A(static_cast<std::size_t>(n) * n, 0.0f);
    auto at = [&](std::int32_t i, std::int32_t j) -> float& { return A[static_cast<std::size_t>(i) * n + j]; };
    const float step = 0x1p-23f;  // one unit in the last place of 1
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int32_t k = j > i ? j - i : i - j;
            float& a = at(i, j);
            switch (family) {
                case Family::tridiagonal: a = k == 0 ? 4.0f : k == 1 ? -1.0f : 0.0f; break;
                case Family::pentadiagonal: a = k == 0 ? 6.0f : k == 1 ? -2.0f : k == 2 ? 1.0f : 0.0f; break;
                case Family::constant_off_diagonal: a = k == 0 ? static_cast<float>(n + 1) : 1.0f; break;
                case Family::toeplitz: a = k == 0 ? 4.0f : std::ldexp(j > i ? 1.0f : -1.0f, -k); break;
                case Family::identity: a = k == 0 ? 1.0f : 0.0f; break;
                case Family::equal_but_one_column: a = j == 0 ? 2.0f : u(rng); break;
                case Family::near_chains:
                case Family::near_mixed: {
                    const unsigned spread = family == Family::near_chains ? 40u : 20u;
                    a = j == 0 ? 2.0f : 1.0f + step * static_cast<float>(rng() % (spread + 1));
                    break;
                }
                case Family::random_dense: a = k == 0 ? 2.0f * static_cast<float>(n) : u(rng); break;
            }
        }
    }
    if (family == Family::equal_but_one_column) {
        // Clusters of 2, 3, 4, 5, 2, ... rows: each row equal to its
        // cluster's first row but in one late column of its own.
        for (std::int32_t first = 0, size = 2; first < n; first += size, size = size % 5 + 2) {
            for (std::int32_t r = first + 1; r < std::min(n, first + size); ++r) {
                for (std::int32_t j = 1; j < n; ++j) at(r, j) = at(first, j);
                const std::int32_t late = std::max(1, n - 1 - (r - first) * 3 % n);
                at(r, late) += 0.25f;
            }
        }
        for (std::int32_t i = 0; i < n; ++i)
            if (at(i, i) == 0.0f) at(i, i) = 0.5f;
    }
    if (n < 2) return A;
    const std::int32_t p = n / 3, q = p + 1;
    auto copy_p_to_q = [&] {
        if (at(p, q) == 0.0f) at(p, q) = 1.0f;  // q's diagonal must not be zero
        for (std::int32_t j = 0; j < n; ++j) at(q, j) = at(p, j);
    };
    auto scale_of = [&](std::int32_t i) {
        float largest = 0.0f, scale = 0.0f;
        for (std::int32_t j = 0; j < n; ++j)
            if (std::fabs(at(i, j)) > largest) largest = std::fabs(at(i, j)), scale = at(i, j);
        return scale;
    };
    auto nan_where_disagreeing = [&](bool all) {
        const float sp = scale_of(p), sq = scale_of(q);
        std::vector<std::int32_t> disagreeing;
        for (std::int32_t j = 0; j < n; ++j)
            if (std::fabs(at(p, j) / sp - at(q, j) / sq) >= 1.0e-6f) disagreeing.push_back(j);
        if (!all && !disagreeing.empty()) disagreeing.pop_back();
        for (std::int32_t j : disagreeing) (j == q ? at(p, j) : at(q, j)) = std::numeric_limits<float>::quiet_NaN();
    };
    auto sprinkle_nan = [&](unsigned percent) {
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = 0; j < n; ++j)
                if (i != j && rng() % 100 < percent) at(i, j) = std::numeric_limits<float>::quiet_NaN();
    };
    const float inf = std::numeric_limits<float>::infinity();
    switch (mark) {
        case Mark::nothing: break;
        case Mark::multiple:
            if (at(p, q) == 0.0f) at(p, q) = 1.0f;
            for (std::int32_t j = 0; j < n; ++j) at(q, j) = -3.0f * at(p, j);
            break;
        case Mark::just_within:
        case Mark::just_beyond: {
            // The last column other than q's diagonal: row q's value there
            // is moved until its scaled difference from row p's is the
            // largest below the threshold, or the smallest at it.
            copy_p_to_q();
            const std::int32_t l = n - 1 == q ? n - 2 : n - 1;
            const float scale = scale_of(p), base = at(p, l) / scale;
            auto differs = [&](float x) { return std::fabs(x / scale - base) >= 1.0e-6f; };
            const float away = scale > 0.0f ? inf : -inf;
            float x = at(p, l) + 1.0e-6f * scale;
            while (differs(x)) x = std::nextafter(x, -away);
            while (!differs(x)) x = std::nextafter(x, away);
            at(q, l) = mark == Mark::just_beyond ? x : std::nextafter(x, -away);
            break;
        }
        case Mark::nan_agree: nan_where_disagreeing(true); break;
        case Mark::nan_one_short: nan_where_disagreeing(false); break;
        case Mark::nan_sprinkled: sprinkle_nan(5); break;
        case Mark::nan_dense: sprinkle_nan(30); break;
        case Mark::infinite_pair:
            at(p, q) = inf;
            at(q, p) = -inf;
            break;
        case Mark::infinite_one: at(p, n - 1 == p ? 0 : n - 1) = inf; break;
    }
    return A;
}

constexpr Family kFamilies[] = {Family::tridiagonal,  Family::pentadiagonal,        Family::constant_off_diagonal,
                                Family::toeplitz,     Family::identity,             Family::equal_but_one_column,
                                Family::near_chains,  Family::near_mixed,           Family::random_dense};
constexpr Mark kMarks[] = {Mark::nothing,       Mark::multiple,      Mark::just_within,   Mark::just_beyond,
                           Mark::nan_agree,     Mark::nan_one_short, Mark::nan_sprinkled, Mark::nan_dense,
                           Mark::infinite_pair, Mark::infinite_one};

// Orders below, at and beyond one block of 32 columns, and large enough for
// groups of several rows to be ordered column by column.
TEST(ScreeningAgainstPlain, SameFindingsOnStructuredMatrices) {
    for (std::int32_t n : {2, 3, 5, 16, 32, 33, 70}) {
        for (Family family : kFamilies) {
            for (Mark mark : kMarks) {
                SCOPED_TRACE(::testing::Message() << "N = " << n << ", family " << static_cast<int>(family)
                                                  << ", mark " << static_cast<int>(mark));
                const std::vector<float> A = structured(family, n, mark);
                EXPECT_EQ(screen(screen_matrix_plain, A, n, ScreeningKind::full),
                          screen(screen_optimised, A, n, ScreeningKind::full));
            }
        }
    }
}

TEST(ScreeningAgainstPlain, StructuredPlantsGiveTheirFindings) {
    // Guards the table above, as for the random matrices.
    const std::int32_t n = 40;
    auto proportional = [n](Family family, Mark mark) {
        return screen(screen_optimised, structured(family, n, mark), n, ScreeningKind::full)
                   .starts_with("<stopped: No unique solution. rows ");
    };
    for (Family family : kFamilies) {
        SCOPED_TRACE(::testing::Message() << "family " << static_cast<int>(family));
        EXPECT_EQ(proportional(family, Mark::nothing), family == Family::near_mixed);
        EXPECT_TRUE(proportional(family, Mark::multiple));
        EXPECT_TRUE(proportional(family, Mark::infinite_pair));
    }
    for (Family family : {Family::tridiagonal, Family::constant_off_diagonal, Family::toeplitz,
                          Family::equal_but_one_column}) {
        SCOPED_TRACE(::testing::Message() << "family " << static_cast<int>(family));
        EXPECT_TRUE(proportional(family, Mark::just_within));
        EXPECT_FALSE(proportional(family, Mark::just_beyond));
        if (family == Family::equal_but_one_column) continue;  // row q's NaN also cover its cluster's columns
        EXPECT_TRUE(proportional(family, Mark::nan_agree));
        EXPECT_FALSE(proportional(family, Mark::nan_one_short));
    }
    // A row whose infinite element scales it to zeros and a NaN agrees with
    // the identity's row of that column.
    EXPECT_TRUE(proportional(Family::identity, Mark::infinite_one));
}

}  // namespace
}  // namespace screening_plain_test
}  // namespace itersolve
