// The thinning of a long series: every point up to the bound, and past it,
// within the cap, each bucket's first, last, smallest and largest value and
// its first zero and first value off the logarithmic axis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plot/thinned_series.hpp"

namespace itersolve::testing {
namespace thinned_series_test {
namespace {

// A value per iteration spread over twelve decades, with a zero, a NaN and
// an infinity now and then.
std::vector<double> long_series(std::int32_t count) {
    std::vector<double> values;
    std::uint64_t state = 12345;
    for (std::int32_t k = 1; k <= count; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double uniform = static_cast<double>(state >> 11) / 9007199254740992.0;
        double v = std::pow(10.0, -9.0 + 12.0 * uniform);
        if (k % 7919 == 0) v = 0.0;
        if (k % 10007 == 0) v = std::numeric_limits<double>::quiet_NaN();
        if (k % 15013 == 0) v = std::numeric_limits<double>::infinity();
        values.push_back(v);
    }
    return values;
}

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(ThinnedSeries, KeepsEveryPointUpToItsBound) {
    const std::vector<double> values = long_series(static_cast<std::int32_t>(ThinnedSeries::kEveryPointBound) + 1);
    ThinnedSeries series;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) series.add(values[i]);
    EXPECT_FALSE(series.thinned());
    const std::vector<SeriesPoint> points = series.points();
    ASSERT_EQ(points.size(), ThinnedSeries::kEveryPointBound);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].iteration, static_cast<std::int32_t>(i + 1));
        EXPECT_TRUE(same_value(points[i].value, values[i])) << i;
    }
    series.add(values.back());
    EXPECT_TRUE(series.thinned());
    EXPECT_LE(series.points().size(), ThinnedSeries::kPointsPerBucket * ThinnedSeries::kBucketCap);
}

TEST(ThinnedSeries, KeepsEachBucketsExtremesWithinTheCap) {
    for (const std::int32_t count : {static_cast<std::int32_t>(ThinnedSeries::kEveryPointBound) + 1, 100000, 1000003}) {
        SCOPED_TRACE(count);
        const std::vector<double> values = long_series(count);
        ThinnedSeries series;
        for (const double v : values) series.add(v);
        ASSERT_TRUE(series.thinned());
        EXPECT_EQ(series.iterations(), count);
        const std::vector<SeriesPoint> points = series.points();
        EXPECT_LE(points.size(), ThinnedSeries::kPointsPerBucket * ThinnedSeries::kBucketCap);
        const std::int64_t width = series.bucket_width();
        // Within the cap, and not thinned further than it needs: more than
        // half of its buckets are used.
        const std::int64_t cap = ThinnedSeries::kBucketCap;
        EXPECT_LE(count, width * cap);
        EXPECT_GE(count - 1, width * cap / 2);
        ASSERT_EQ(points.back().iteration, count);

        // Every kept point is the value of its iteration, in order, and each
        // bucket keeps what its stretch of the line needs.
        std::vector<std::vector<SeriesPoint>> kept_in_bucket((count - 1) / width + 1);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const SeriesPoint& p = points[i];
            ASSERT_TRUE(p.iteration >= 1 && p.iteration <= count);
            if (i) {
                ASSERT_LT(points[i - 1].iteration, p.iteration);
            }
            ASSERT_TRUE(same_value(p.value, values[p.iteration - 1])) << p.iteration;
            kept_in_bucket[(p.iteration - 1) / width].push_back(p);
        }
        for (std::size_t b = 0; b < kept_in_bucket.size(); ++b) {
            SCOPED_TRACE("bucket " + std::to_string(b));
            const std::int32_t first = static_cast<std::int32_t>(b * width) + 1;
            const std::int32_t last = static_cast<std::int32_t>(std::min<std::int64_t>(count, (b + 1) * width));
            double smallest = INFINITY, largest = 0;
            bool any_zero = false, any_off_axis = false;
            for (std::int32_t k = first; k <= last; ++k) {
                const double v = values[k - 1];
                if (std::isfinite(v) && v > 0) smallest = std::min(smallest, v), largest = std::max(largest, v);
                any_zero |= v == 0.0;
                any_off_axis |= !std::isfinite(v);
            }
            const std::vector<SeriesPoint>& kept = kept_in_bucket[b];
            ASSERT_FALSE(kept.empty());
            EXPECT_EQ(kept.front().iteration, first);
            EXPECT_EQ(kept.back().iteration, last);
            auto has = [&kept](auto matches) {
                for (const SeriesPoint& p : kept)
                    if (matches(p.value)) return true;
                return false;
            };
            EXPECT_TRUE(has([&](double v) { return v == smallest; }));
            EXPECT_TRUE(has([&](double v) { return v == largest; }));
            EXPECT_EQ(has([](double v) { return v == 0.0; }), any_zero);
            if (any_off_axis) {
                EXPECT_TRUE(has([](double v) { return !std::isfinite(v); }));
            }
        }
    }
}

}  // namespace
}  // namespace thinned_series_test
}  // namespace itersolve::testing
