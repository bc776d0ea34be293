// Arrays of single-precision reals and the allocation services.
//
// Two forms, as the run needs them:
//  - with a status (allocate_with_status): the caller decides what follows;
//  - without one (allocate_or_stop): a failure ends the run with
//    "Cannot allocate memory.".
// Every array comes zero-filled.  Large arrays are mapped from the operating
// system without reserving swap, so pages that are never touched cost no
// physical memory (the largest arrays are committed in steps of one large
// page).  Sizes are counted in 64 bits with overflow checks; a count that
// cannot be expressed cannot be obtained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itersolve {

// The allocation seam.  fail_at = k > 0 makes the k-th request (and only
// that one) fail, so tests can fail each allocation of a run in turn.
//
// The arrays held at one time may not exceed `capacity` bytes, by default the
// memory this process may have (memory_bound_of_this_process): mapped arrays
// are only committed as they are used, so arrays that could outgrow it are
// refused when they are asked for ("Cannot allocate memory.") instead of the
// process being killed by the system halfway through.
class ArrayAllocator {
public:
    // Why the latest refused request was refused.
    enum class Refusal {
        none,             // no request has been refused
        beyond_capacity,  // it would have taken the arrays held past `capacity`
        by_the_system,    // the system had no memory for it
        by_fail_at,       // it was the request fail_at names
    };

    ArrayAllocator();
    void* obtain(std::size_t bytes);
    void release(void* p, std::size_t bytes);
    // Whether `bytes` more would fit the capacity beside the arrays held
    // now: what a run asks before it starts work that needs them.
    bool can_hold(std::uint64_t bytes) const { return bytes <= capacity && in_use_ <= capacity - bytes; }
    long requests() const { return requests_; }
    std::uint64_t bytes_held() const { return in_use_; }
    Refusal latest_refusal() const { return refusal_; }
    std::uint64_t latest_refused_bytes() const { return refused_bytes_; }
    long fail_at = 0;
    std::uint64_t capacity;
    std::string capacity_bound;  // what sets the capacity, for messages; "" when a caller set it

private:
    long requests_ = 0;
    std::uint64_t in_use_ = 0;
    Refusal refusal_ = Refusal::none;
    std::uint64_t refused_bytes_ = 0;
};

class RealArray {
public:
    RealArray() = default;
    RealArray(RealArray&& o) noexcept { swap(o); }
    RealArray& operator=(RealArray&& o) noexcept {
        RealArray t(static_cast<RealArray&&>(o));
        swap(t);
        return *this;
    }
    RealArray(const RealArray&) = delete;
    RealArray& operator=(const RealArray&) = delete;
    ~RealArray() { release(); }

    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return count_; }
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }
    void release();

private:
    friend bool allocate_with_status(ArrayAllocator&, RealArray&, std::int64_t, std::int64_t);
    void swap(RealArray& o) noexcept;
    float* data_ = nullptr;
    std::size_t count_ = 0;
    ArrayAllocator* memory_ = nullptr;
};

// The most bytes of arrays this process may hold, and what bounds it: the
// machine's physical memory, the memory limit of the process's control
// group (cgroup v2 memory.max, of its own group or a group above it), or
// the address-space limit (RLIMIT_AS, ulimit -v) less the address space
// already in use, whichever is least.
struct MemoryBound {
    std::uint64_t bytes;
    std::string what;  // for example "the machine's memory"
};
MemoryBound memory_bound_of_this_process();

// The memory limit of a control group: `proc_self_cgroup` is the text of
// /proc/self/cgroup, `cgroup_root` the folder the cgroup v2 hierarchy is
// mounted on (/sys/fs/cgroup); the least memory.max of the process's group
// and the groups above it, none when every one is "max" or there is no
// cgroup v2 group.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup, const std::string& cgroup_root);

// The bytes of rows x cols reals (negative dimensions count as 0), or
// kUncountableBytes when the count overflows or exceeds 2^62 bytes: such an
// array can never be obtained.  Sums of such sizes saturate at the same value.
inline constexpr std::uint64_t kUncountableBytes = UINT64_MAX;
std::uint64_t array_bytes(std::int64_t rows, std::int64_t cols = 1);
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b);

// Obtains rows x cols reals into `out` (negative dimensions count as 0).
// Returns true on success; on failure `out` stays empty.
bool allocate_with_status(ArrayAllocator& memory, RealArray& out, std::int64_t rows, std::int64_t cols = 1);

// Obtains rows x cols reals or ends the run with "Cannot allocate memory."
// and the reason for standard error.
RealArray allocate_or_stop(ArrayAllocator& memory, std::int64_t rows, std::int64_t cols = 1);

// The line for standard error that says why memory was short: "memory: ",
// the bytes asked for (kUncountableBytes: more than can be counted), what they were
// for (for example "B, A and the work arrays of N = 2") and why the
// allocator refused its latest request, or, when it has refused none, that
// the bytes are more than it may hold at once.
std::string memory_shortage_reason(const ArrayAllocator& memory, std::uint64_t bytes, std::string_view what);

}  // namespace itersolve
