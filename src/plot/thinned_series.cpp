/*
 * Keeps one value per iteration in bounded memory: values are stored plainly until
 * kEveryPointBound is reached, then replayed into buckets, and later values go straight to the
 * buckets. add_to_buckets places each point by (iteration - 1) / bucket_width_ and merges
 * neighbouring pairs first when that index would reach kBucketCap. points() rebuilds iterations
 * 1..n from the plain vector, or gathers each bucket's chosen points in iteration order.
 */
#include "plot/thinned_series.hpp"

#include <algorithm>
#include <cmath>

namespace itersolve {
namespace {

// Only finite positive values can be placed on a logarithmic axis, so only they compete for a
// bucket's smallest and largest.
bool on_log_axis(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

void ThinnedSeries::add(double value) {
    ++iterations_;
    last_value_ = value;
    if (!thinned()) {
        if (every_value_.size() < kEveryPointBound) {
            every_value_.push_back(value);
            return;
        }
        // The bound is passed: the points kept so far go into buckets one
        // iteration wide, which merge as they fill.
        bucket_width_ = 1;
        buckets_.reserve(kBucketCap);
        std::int32_t k = 0;
        // Numbering from 1 gives the stored values back their iterations, 1 to kEveryPointBound,
        // before the new value takes the next one.
        for (const double v : every_value_) add_to_buckets({++k, v});
        // Swapping with an empty vector releases the storage, which clear() would keep.
        std::vector<double>().swap(every_value_);
    }
    add_to_buckets({iterations_, value});
}

void ThinnedSeries::add_to_buckets(SeriesPoint point) {
    auto bucket_index = [&] { return static_cast<std::size_t>((point.iteration - 1) / bucket_width_); };
    // Iterations arrive one at a time, so the index first reaches the cap at exactly kBucketCap;
    // one merge halves it, e.g. iteration 1025 at width 1 goes to index 512 at width 2.
    if (bucket_index() >= kBucketCap) merge_bucket_pairs();
    // Because iterations are consecutive, a point either opens the next bucket or falls in the
    // last one.
    if (bucket_index() == buckets_.size()) {
        Bucket fresh;
        fresh.first = fresh.last = point;
        buckets_.push_back(fresh);
    }
    Bucket& bucket = buckets_.back();
    bucket.last = point;
    if (on_log_axis(point.value)) {
        if (bucket.smallest.iteration == 0 || point.value < bucket.smallest.value) bucket.smallest = point;
        if (bucket.largest.iteration == 0 || point.value > bucket.largest.value) bucket.largest = point;
    } else if (point.value == 0.0) {
        if (bucket.first_zero.iteration == 0) bucket.first_zero = point;
    } else if (bucket.first_off_axis.iteration == 0) {
        bucket.first_off_axis = point;
    }
}

// Buckets 2i and 2i+1 become bucket i of twice the width.
void ThinnedSeries::merge_bucket_pairs() {
    // A bucket's own slot covers earlier iterations than its neighbour's, so it wins when it is
    // set.
    auto earlier = [](SeriesPoint a, SeriesPoint b) { return a.iteration != 0 ? a : b; };
    std::size_t merged = 0;
    for (std::size_t i = 0; i < buckets_.size(); i += 2, ++merged) {
        Bucket bucket = buckets_[i];
        // With an odd count the last bucket has no partner and is carried over unchanged.
        if (i + 1 < buckets_.size()) {
            const Bucket& later = buckets_[i + 1];
            bucket.last = later.last;
            if (later.smallest.iteration != 0 &&
                (bucket.smallest.iteration == 0 || later.smallest.value < bucket.smallest.value))
                bucket.smallest = later.smallest;
            if (later.largest.iteration != 0 &&
                (bucket.largest.iteration == 0 || later.largest.value > bucket.largest.value))
                bucket.largest = later.largest;
            bucket.first_zero = earlier(bucket.first_zero, later.first_zero);
            bucket.first_off_axis = earlier(bucket.first_off_axis, later.first_off_axis);
        }
        buckets_[merged] = bucket;
    }
    buckets_.resize(merged);
    bucket_width_ *= 2;
}

std::vector<SeriesPoint> ThinnedSeries::points() const {
    std::vector<SeriesPoint> kept;
    if (!thinned()) {
        kept.reserve(every_value_.size());
        std::int32_t k = 0;
        for (const double v : every_value_) kept.push_back({++k, v});
        return kept;
    }
    kept.reserve(buckets_.size() * kPointsPerBucket);
    for (const Bucket& bucket : buckets_) {
        SeriesPoint chosen[] = {bucket.first,    bucket.last,       bucket.smallest,
                                bucket.largest, bucket.first_zero, bucket.first_off_axis};
        // Sorting lets one comparison with kept.back() drop a point held in two slots, such as a
        // first that is also the smallest. Empty slots, with iteration 0, sort first and are
        // skipped.
        std::sort(std::begin(chosen), std::end(chosen),
                  [](const SeriesPoint& a, const SeriesPoint& b) { return a.iteration < b.iteration; });
        for (const SeriesPoint& point : chosen)
            if (point.iteration != 0 && (kept.empty() || kept.back().iteration != point.iteration))
                kept.push_back(point);
    }
    return kept;
}

}  // namespace itersolve
