// Iterates that repeat.
//
// Each iterate is a function of the one before alone (and of A and B), the
// same bits on every kernel path and thread count.  So when X(k) equals an
// earlier iterate X(k-p) bit for bit, the iterates from X(k-p) on repeat
// with period p for ever: X(k+j) = X(k-p+j), and so do the changes from
// iteration k-p+1 on.  None of the p changes of that cycle passed the
// stopping test, so none ever will: the iteration runs to MAXIT.
//
// The watch keeps the last kPeriods iterates (X(0), the starting vector,
// among them until it drops out) with a 64-bit hash of each and the change
// of its iteration.  At the end of each iteration whose stopping test
// failed it hashes X(k) and compares it in full only with a kept iterate of
// the same hash, the periods 1, 2, ... kPeriods in turn, so the first
// repeat found has the cycle's least period.  That costs O(N) per iteration
// and kPeriods vectors of N values, counted among the method's work
// vectors.  A system of order 0 has no components that could repeat and is
// not watched.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "run/arrays.hpp"

namespace itersolve {

// A cycle of iterates, found at the first iteration k whose iterate equals
// an earlier one, X(k) = X(k - period), with period at most
// RepeatWatch::kPeriods (the least for which that holds).  Its iterations
// are first_iteration = k - period + 1 to k: for every j from
// first_iteration on, iteration j + period has the iterate and the change
// of iteration j.
struct RepeatedIterates {
    std::int32_t first_iteration = 0;  // 1 when the cycle holds the start vector X(0)
    std::int32_t period = 0;
    // The smallest change of the cycle's iterations, as the stopping test
    // compared it with TOL: the change can never fall below it.
    double smallest_change = 0.0;
    bool operator==(const RepeatedIterates&) const = default;
};

// A 64-bit hash of the bit patterns of n values (-0 and +0 differ).
inline std::uint64_t iterate_hash(const float* X, std::int64_t n) {
    std::uint64_t hash = 0x9e3779b97f4a7c15u;
    for (std::int64_t j = 0; j < n; ++j) {
        hash ^= std::bit_cast<std::uint32_t>(X[j]);
        hash *= 0x100000001b3u;
        hash ^= hash >> 29;
    }
    return hash;
}

class RepeatWatch {
public:
    static constexpr int kPeriods = 8;  // the longest period found

    // The kept iterates come from the allocator that ends the run when
    // memory is short; X(0), `start` or else the zero vector, is kept as
    // the first.
    RepeatWatch(ArrayAllocator& memory, std::int64_t n, const float* start = nullptr)
        : n_(n), kept_(allocate_or_stop(memory, n, kPeriods)) {
        if (start) std::copy(start, start + n, kept_.data());
        if (n_ > 0) slots_[0] = Slot{0, iterate_hash(kept_.data(), n_), 0.0};
    }

    // Iteration k has ended with X(k) and its change, and its stopping test
    // failed.  Until a repeat is found, keeps X(k) and looks for it among
    // the kept iterates.
    void iteration_ended(std::int32_t k, const float* Xk, double change) {
        if (found_ || n_ == 0) return;
        const std::uint64_t hash = iterate_hash(Xk, n_);
        for (int period = 1; period <= kPeriods && period <= k; ++period) {
            const Slot& earlier = slot_of(k - period);
            if (earlier.iteration == k - period && earlier.hash == hash && same_bits(kept(k - period), Xk)) {
                keep(k, Xk, hash, change);
                double smallest = change;
                for (std::int32_t m = k - period + 1; m < k; ++m) smallest = std::min(smallest, slot_of(m).change);
                found_ = RepeatedIterates{k - period + 1, period, smallest};
                return;
            }
        }
        keep(k, Xk, hash, change);
    }

    const std::optional<RepeatedIterates>& found() const { return found_; }

    // Once a cycle was found: X(j) and its change for any j from its first
    // iteration on.
    std::span<const float> iterate(std::int32_t j) const {
        return {kept(cycle_iteration(j)), static_cast<std::size_t>(n_)};
    }
    double change(std::int32_t j) const { return slot_of(cycle_iteration(j)).change; }

private:
    struct Slot {
        std::int32_t iteration = -1;  // the iterate kept in the slot; -1 for none
        std::uint64_t hash = 0;
        double change = 0.0;  // the change of that iteration
    };

    const Slot& slot_of(std::int32_t m) const { return slots_[static_cast<std::size_t>(m % kPeriods)]; }
    const float* kept(std::int32_t m) const { return kept_.data() + static_cast<std::int64_t>(m % kPeriods) * n_; }
    bool same_bits(const float* a, const float* b) const {
        return std::memcmp(a, b, static_cast<std::size_t>(n_) * sizeof(float)) == 0;
    }
    void keep(std::int32_t k, const float* Xk, std::uint64_t hash, double change) {
        const auto slot = static_cast<std::size_t>(k % kPeriods);
        std::copy(Xk, Xk + n_, kept_.data() + static_cast<std::int64_t>(slot) * n_);
        slots_[slot] = Slot{k, hash, change};
    }
    // The iteration of the cycle, among the last kept ones, whose iterate
    // and change iteration j repeats.
    std::int32_t cycle_iteration(std::int32_t j) const {
        return found_->first_iteration + (j - found_->first_iteration) % found_->period;
    }

    std::int64_t n_;
    RealArray kept_;  // kPeriods rows of n values: X(m) in row m mod kPeriods
    std::array<Slot, kPeriods> slots_;
    std::optional<RepeatedIterates> found_;
};

}  // namespace itersolve
