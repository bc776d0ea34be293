// One value per iteration (a method's change norms, or its residuals), kept
// in memory bounded whatever the number of iterations.
//
// Up to kEveryPointBound iterations every value is kept.  Past that the
// series is thinned as it grows: the iterations are cut into buckets of
// equal width (a power of two, the first bucket starting at iteration 1),
// and each bucket keeps only the points a drawing of the series needs: its
// first and last, its smallest and largest value on a logarithmic axis
// (finite and positive), and its first value of exactly zero and its first
// that is not a positive finite number (NaN, infinite or negative), which
// the picture marks at its edges.  Whenever the buckets would number more
// than kBucketCap, neighbouring pairs merge and the width doubles, so at
// most kPointsPerBucket * kBucketCap points are ever kept, a few per pixel
// column of the picture, and the series' extremes and its last value are
// always among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace itersolve {

struct SeriesPoint {
    std::int32_t iteration = 0;  // counted from 1
    double value = 0.0;
};

class ThinnedSeries {
public:
    // Every point is kept up to this many iterations: a picture of a run
    // that long is as it would be without any thinning.
    static constexpr std::size_t kEveryPointBound = 16384;
    // The most buckets, and points in one bucket, a thinned series keeps.
    static constexpr std::size_t kBucketCap = 1024;
    static constexpr std::size_t kPointsPerBucket = 6;

    // The value of the next iteration: 1 for the first one added.
    void add(double value);

    std::int32_t iterations() const { return iterations_; }
    bool empty() const { return iterations_ == 0; }
    bool thinned() const { return bucket_width_ > 0; }
    // The width of the buckets, in iterations; 0 while every point is kept.
    std::int64_t bucket_width() const { return bucket_width_; }
    double last_value() const { return last_value_; }
    // The points kept, in order of iteration, each once.
    std::vector<SeriesPoint> points() const;

private:
    // The points a bucket keeps; iteration 0 marks one it has none of.
    struct Bucket {
        SeriesPoint first, last, smallest, largest, first_zero, first_off_axis;
    };
    void add_to_buckets(SeriesPoint point);
    void merge_bucket_pairs();

    std::vector<double> every_value_;  // while every point is kept
    std::vector<Bucket> buckets_;      // once thinned
    std::int64_t bucket_width_ = 0;
    std::int32_t iterations_ = 0;
    double last_value_ = 0.0;
};

}  // namespace itersolve
