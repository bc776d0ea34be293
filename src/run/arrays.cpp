/*
 * Hands out zero-filled float arrays through ArrayAllocator. The allocator counts the bytes it
 * holds against a capacity set at construction: the least of physical memory, the cgroup v2
 * memory.max chain and the address space RLIMIT_AS leaves free. Requests below kMapThreshold come
 * from calloc and larger ones from anonymous MAP_NORESERVE mappings, so release must get the same
 * byte count to choose between free and munmap. allocate_with_status sizes a request with the
 * overflow-checked array_bytes and gives the block to a RealArray that returns it on release.
 * allocate_or_stop turns a failure into a stopped run, with a reason built by
 * memory_shortage_reason.
 */
#include "run/arrays.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <utility>

#include "run/run_stop.hpp"

namespace itersolve {
namespace {
// Below this size an array comes from the heap; from it on, from the
// operating system's zero-filled, lazily committed pages.
constexpr std::size_t kMapThreshold = std::size_t{1} << 16;
// From this size on, a mapping asks for large pages where the system offers
// them on request: committing a page costs a fault, and the large page
// commits 512 small pages' worth at once.  A large system's matrix is then
// committed in a few milliseconds instead of tens.  Pages never touched (most
// of the full screening's scaled copy) stay uncommitted.
constexpr std::size_t kLargePageThreshold = std::size_t{4} << 20;
}  // namespace

// If several "0::" lines appear, the last one wins. The loop then reads memory.max from the group
// up to the root and keeps the least number. For example, "/a/b" reads root + "/a/b/memory.max",
// then "/a/memory.max", then "/memory.max".
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup, const std::string& cgroup_root) {
    // The cgroup v2 line is "0::<path of the group>".
    std::string group;
    bool found = false;
    for (std::size_t at = 0; at < proc_self_cgroup.size();) {
        std::size_t end = proc_self_cgroup.find('\n', at);
        if (end == std::string_view::npos) end = proc_self_cgroup.size();
        const std::string_view line = proc_self_cgroup.substr(at, end - at);
        if (line.starts_with("0::")) {
            group = std::string(line.substr(3));
            found = true;
        }
        // Steps past the newline. On the last line end equals the size, so at ends beyond it and
        // the loop stops.
        at = end + 1;
    }
    // The walk upward needs a leading slash so that it ends at "/".
    if (!found || !group.starts_with('/')) return std::nullopt;
    std::optional<std::uint64_t> least;
    for (;;) {
        std::ifstream file(cgroup_root + (group == "/" ? "" : group) + "/memory.max");
        std::string text;
        if (file >> text && text != "max") {
            char* end = nullptr;
            const unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
            // The whole word must parse as a number. Unreadable files and words that are not
            // numbers are skipped.
            if (end && *end == '\0' && (!least || bytes < *least)) least = bytes;
        }
        if (group == "/") break;
        const std::size_t slash = group.rfind('/');
        // A slash at position 0 means the parent is the root, which is read as root +
        // "/memory.max".
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return least;
}

MemoryBound memory_bound_of_this_process() {
    // If sysconf fails, the bound stays unlimited until a cgroup or rlimit value lowers it.
    MemoryBound bound{std::numeric_limits<std::uint64_t>::max(), "the machine's memory"};
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) bound.bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    std::ifstream own_groups("/proc/self/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(own_groups)), std::istreambuf_iterator<char>());
    if (const auto limit = cgroup_memory_limit(groups, "/sys/fs/cgroup"); limit && *limit < bound.bytes)
        bound = {*limit, "the memory limit of the process's control group"};
    // The address space counts everything mapped, the program and its
    // libraries included: what is left of it is what the arrays may take.
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        std::uint64_t mapped_pages = 0;
        std::ifstream statm("/proc/self/statm");
        // The first field of statm is the total size in pages. If the read fails, mapped_pages
        // stays 0.
        statm >> mapped_pages;
        const std::uint64_t mapped = page > 0 ? mapped_pages * static_cast<std::uint64_t>(page) : 0;
        // If more is mapped than the limit, this saturates at 0 so the subtraction cannot wrap.
        const std::uint64_t left = space.rlim_cur > mapped ? space.rlim_cur - mapped : 0;
        if (left < bound.bytes) bound = {left, "the address-space limit (ulimit -v)"};
    }
    return bound;
}

ArrayAllocator::ArrayAllocator() {
    MemoryBound bound = memory_bound_of_this_process();
    capacity = bound.bytes;
    capacity_bound = std::move(bound.what);
}

void* ArrayAllocator::obtain(std::size_t bytes) {
    ++requests_;
    auto refuse = [&](Refusal why) -> void* {
        refusal_ = why;
        refused_bytes_ = bytes;
        return nullptr;
    };
    // requests_ is counted before any check, so fail_at names the k-th call whether or not earlier
    // calls were refused.
    if (fail_at > 0 && requests_ == fail_at) return refuse(Refusal::by_fail_at);
    // bytes is compared with capacity first, so capacity - bytes cannot wrap. This form also
    // avoids the overflow that in_use_ + bytes could hit.
    if (bytes > capacity || in_use_ > capacity - bytes) return refuse(Refusal::beyond_capacity);
    void* p = nullptr;
    if (bytes < kMapThreshold) {
        // A zero-size request asks for one byte, so an empty array still gets a non-null pointer
        // and is not taken for a system refusal. It adds 0 to in_use_.
        p = std::calloc(1, bytes ? bytes : 1);
    } else {
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) p = nullptr;
#ifdef MADV_HUGEPAGE
        else if (bytes >= kLargePageThreshold) ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only
#endif
    }
    if (!p) return refuse(Refusal::by_the_system);
    in_use_ += bytes;
    return p;
}

// The size chooses free or munmap and must equal the size obtained. A null pointer changes
// nothing.
void ArrayAllocator::release(void* p, std::size_t bytes) {
    if (!p) return;
    in_use_ -= bytes;
    if (bytes < kMapThreshold) std::free(p);
    else ::munmap(p, bytes);
}

void RealArray::release() {
    // count_ was set to bytes / sizeof(float) from a byte count that is a multiple of
    // sizeof(float), so this rebuilds the exact size obtained.
    if (memory_) memory_->release(data_, count_ * sizeof(float));
    data_ = nullptr;
    count_ = 0;
    memory_ = nullptr;
}

// The move constructor swaps with a default array, which leaves the moved-from array empty. Move
// assignment swaps with a temporary whose destructor releases the old block.
void RealArray::swap(RealArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(count_, o.count_);
    std::swap(memory_, o.memory_);
}

// For example, 1000 x 1000 gives 4,000,000 bytes. A product or byte count that overflows, or one
// above 2^62, gives kUncountableBytes.
std::uint64_t array_bytes(std::int64_t rows, std::int64_t cols) {
    if (rows < 0) rows = 0;
    if (cols < 0) cols = 0;
    std::uint64_t count = 0, bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols), &count) ||
        __builtin_mul_overflow(count, std::uint64_t{sizeof(float)}, &bytes) || bytes > (std::uint64_t{1} << 62))
        return kUncountableBytes;
    return bytes;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kUncountableBytes : sum;
}

bool allocate_with_status(ArrayAllocator& memory, RealArray& out, std::int64_t rows, std::int64_t cols) {
    // Releasing first means a failure leaves out empty, not holding its earlier block.
    out.release();
    const std::uint64_t bytes = array_bytes(rows, cols);
    if (bytes == kUncountableBytes) return false;
    void* p = memory.obtain(static_cast<std::size_t>(bytes));
    if (!p) return false;
    out.data_ = static_cast<float*>(p);
    // Recording memory_ ties the array to this allocator, which it returns its block to in
    // release.
    out.count_ = static_cast<std::size_t>(bytes / sizeof(float));
    out.memory_ = &memory;
    return true;
}

RealArray allocate_or_stop(ArrayAllocator& memory, std::int64_t rows, std::int64_t cols) {
    RealArray a;
    if (!allocate_with_status(memory, a, rows, cols)) {
        // The size is computed again only to word the message; an uncountable size gets no value
        // count.
        const std::uint64_t bytes = array_bytes(rows, cols);
        stop_run_because("Cannot allocate memory.",
                         memory_shortage_reason(memory, bytes,
                                                bytes != kUncountableBytes
                                                    ? "a work array of " + std::to_string(bytes / sizeof(float)) + " values"
                                                    : "a work array"));
    }
    return a;
}

// For example, 4,000,000 bytes refused beyond capacity gives "memory: 4000000 bytes for <what>;
// the arrays may hold at most <capacity> bytes at once, as the machine's memory allows (<held>
// held already)".
std::string memory_shortage_reason(const ArrayAllocator& memory, std::uint64_t bytes, std::string_view what) {
    if (bytes == kUncountableBytes) return "memory: more bytes than can be counted for " + std::string(what);
    const std::string reason = "memory: " + std::to_string(bytes) + " bytes for " + std::string(what);
    // An empty capacity_bound leaves out the "as … allows" clause.
    const std::string bound = memory.capacity_bound.empty() ? "" : ", as " + memory.capacity_bound + " allows";
    switch (memory.latest_refusal()) {
        case ArrayAllocator::Refusal::beyond_capacity:
            return reason + "; the arrays may hold at most " + std::to_string(memory.capacity) + " bytes at once" +
                   bound + " (" + std::to_string(memory.bytes_held()) + " held already)";
        case ArrayAllocator::Refusal::by_the_system:
            return reason + "; the system refused a request for " + std::to_string(memory.latest_refused_bytes()) +
                   " bytes";
        case ArrayAllocator::Refusal::by_fail_at:
            return reason + "; allocation " + std::to_string(memory.fail_at) + " was set to fail";
        case ArrayAllocator::Refusal::none:
            // Weighed before any request: more than the arrays may hold.
            if (!memory.can_hold(bytes))
                return reason + "; the arrays may hold at most " + std::to_string(memory.capacity) + " bytes at once" +
                       bound;
            break;
    }
    return reason;
}

}  // namespace itersolve
