/*
 * Implements the in-memory streams and file system that the header declares. Each source or sink
 * counts its own operations and fails once that count meets the fault index and span it was built
 * with. MemoryFileSystem builds these streams over its `files` map and looks up a fault index for
 * each name. A write sink gathers bytes in a pending string and replaces the map entry only in
 * commit(), while an append sink writes straight into the map entry. A scratch file keeps its
 * bytes and reads them back from the start after start_reading().
 */
#include "memory_streams.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace itersolve {
namespace {

// Whether operation `done` (counted from 1) meets the fault at `fail_at`.
bool meets_fault(long done, long fail_at, FaultSpan span) {
    // A fail_at of 0 or less turns faults off. With fail_at 3, once fails only operation 3, while
    // from_then_on fails operations 3, 4, 5 and on.
    return fail_at > 0 && (span == FaultSpan::once ? done == fail_at : done >= fail_at);
}

}  // namespace

long MemorySource::read(char* buf, std::size_t capacity) {
    // The count goes up before the check, so the first read is number 1. A failed read still
    // counts, which is why, with once, the read after it succeeds.
    ++reads_;
    if (meets_fault(reads_, fail_at_, span_)) return -1;
    // At most chunk_ bytes are handed out; when pos_ has reached the end this gives 0, the end of
    // input. A failed read leaves pos_ where it was.
    std::size_t n = std::min({capacity, chunk_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
}

bool MemorySink::write(const char* data, std::size_t n) {
    // As in read(), a failed write still counts but appends nothing.
    ++writes_;
    if (meets_fault(writes_, fail_at_, span_)) return false;
    out_.append(data, n);
    return true;
}

namespace {

// A name with no entry gets 0, which means no fault.
long fault_for(const std::map<std::string, long>& faults, const std::string& name) {
    auto k = faults.find(name);
    return k == faults.end() ? 0 : k->second;
}

}  // namespace

std::unique_ptr<ByteSource> MemoryFileSystem::open_read(const std::string& name, std::string& failure) {
    auto it = files.find(name);
    if (it == files.end()) {
        failure = "No such file or directory";
        return nullptr;
    }
    // MemorySource takes its text by value, so the source reads a copy, and later changes to
    // `files` do not reach a source that is already open.
    return std::make_unique<MemorySource>(it->second, read_chunk, fault_for(fail_at_read, name), fault_span);
}

namespace {

class MemoryFileSink final : public FileSink {
public:
    MemoryFileSink(std::map<std::string, std::string>& files, std::string name, long fail_at_write, FaultSpan span,
                   bool uncommittable)
        : files_(files), name_(std::move(name)), written_(pending_, fail_at_write, span), uncommittable_(uncommittable) {}
    bool write(const char* data, std::size_t n) override {
        if (written_.write(data, n)) return true;
        // This is remembered so that commit() cuts the pending bytes back to whole records.
        write_failed_ = true;
        return false;
    }
    std::string error() const override { return uncommittable_ ? "Input/output error" : written_.error(); }
    std::uint64_t bytes_held() const override { return pending_.size(); }
    void keep_whole_records(std::uint64_t length) override { whole_length_ = length; }
    void remove_previous() override { files_.erase(name_); }
    bool commit() override {
        // After a failed write only the first whole_length_ bytes are kept. If keep_whole_records
        // was never called that is 0, so nothing is put in place: with 100 bytes pending and 64
        // named whole, 64 are kept.
        if (write_failed_) pending_.resize(std::min<std::size_t>(pending_.size(), whole_length_));
        // An empty result leaves the map as it was and still counts as success.
        if (pending_.empty()) return true;
        if (uncommittable_) return false;
        files_[name_] = std::move(pending_);
        return true;
    }

private:
    std::map<std::string, std::string>& files_;
    std::string name_;
    std::string pending_;
    MemorySink written_;
    bool uncommittable_;
    bool write_failed_ = false;
    std::uint64_t whole_length_ = 0;
};

}  // namespace

std::unique_ptr<FileSink> MemoryFileSystem::open_write(const std::string& name, std::string& failure) {
    if (unwritable.count(name)) {
        failure = "Permission denied";
        return nullptr;
    }
    return std::make_unique<MemoryFileSink>(files, name, fault_for(fail_at_write, name), fault_span,
                                            uncommittable.count(name) > 0);
}

std::unique_ptr<ByteSink> MemoryFileSystem::open_append(const std::string& name, std::string& failure) {
    if (unwritable.count(name)) {
        failure = "Permission denied";
        return nullptr;
    }
    // operator[] makes an empty entry when there is none, so the name exists even before the first
    // write.
    return std::make_unique<MemorySink>(files[name], fault_for(fail_at_write, name), fault_span);
}

namespace {

class MemoryScratchFile final : public ScratchFile {
public:
    MemoryScratchFile(long fail_at_write, FaultSpan span) : written_(bytes_, fail_at_write, span) {}
    bool write(const char* data, std::size_t n) override { return written_.write(data, n); }
    bool start_reading() override {
        // This rewinds to the start, so the bytes can be read again as many times as needed. Reads
        // never fail; only writes are faulted.
        read_from_ = 0;
        return true;
    }
    long read(char* buf, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, bytes_.size() - read_from_);
        std::memcpy(buf, bytes_.data() + read_from_, n);
        read_from_ += n;
        return static_cast<long>(n);
    }
    std::string error() const override { return written_.error(); }

private:
    std::string bytes_;
    MemorySink written_;
    std::size_t read_from_ = 0;
};

}  // namespace

std::unique_ptr<ScratchFile> MemoryFileSystem::open_scratch(std::string& failure) {
    if (scratch_unavailable) {
        failure = "No space left on device";
        return nullptr;
    }
    return std::make_unique<MemoryScratchFile>(scratch_fail_at_write, fault_span);
}

std::optional<FileIdentity> MemoryFileSystem::identity(const std::string& name) {
    std::string_view plain = name;
    while (plain.rfind("./", 0) == 0) plain.remove_prefix(2);
    const auto file = files.find(std::string(plain));
    if (file == files.end()) return std::nullopt;
    // The identity is the file's position in the map's order plus 1, on device 0. Adding or
    // removing a name that sorts before a file changes that file's number, so identities only
    // compare within an unchanged map.
    return FileIdentity{0, static_cast<std::uint64_t>(std::distance(files.begin(), file)) + 1};
}

}  // namespace itersolve
