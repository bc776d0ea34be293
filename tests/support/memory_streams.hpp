// Byte streams and a file system held in memory, for tests and fuzz targets,
// each able to fail at a chosen read or write so that a test can fail every
// read or write of a run in turn.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "run/streams.hpp"

namespace itersolve {

// How long an injected fault lasts: from the k-th operation on, as a device
// that has gone away or a full disk does, or at the k-th only, as a passing
// fault does, after which the stream works again.  A reader or writer that
// retried a failed operation, or went on past it, shows only with the
// second: the first fails the retry as well.
enum class FaultSpan { from_then_on, once };

// Hands out a string.  chunk bounds how much one read() gives (1 imitates a
// slow terminal).  With fail_at_read = k > 0 the k-th read() fails
// ("Input/output error"), and every later one too unless span is once.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string text, std::size_t chunk = 1 << 16, long fail_at_read = 0,
                          FaultSpan span = FaultSpan::from_then_on)
        : text_(std::move(text)), chunk_(chunk ? chunk : 1), fail_at_(fail_at_read), span_(span) {}
    long read(char* buf, std::size_t capacity) override;
    std::string error() const override { return "Input/output error"; }
    bool reads_without_waiting() const override { return true; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
    long fail_at_;
    FaultSpan span_;
    long reads_ = 0;
};

// Appends to a string owned by the caller.  With fail_at_write = k > 0 the
// k-th write() fails ("No space left on device"), and every later one too
// unless span is once.
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::string& out, long fail_at_write = 0, FaultSpan span = FaultSpan::from_then_on)
        : out_(out), fail_at_(fail_at_write), span_(span) {}
    bool write(const char* data, std::size_t n) override;
    std::string error() const override { return "No space left on device"; }

private:
    std::string& out_;
    long fail_at_;
    FaultSpan span_;
    long writes_ = 0;
};

// Files held in a map: open_read finds a file by name (a missing one: "No
// such file or directory"); open_write starts a new file that commit() puts
// under the name when it holds any byte, as the real file system does (a
// sink dropped uncommitted, or committed empty, leaves the name as it was;
// after a failed write, only the whole records the writer named are put in
// place).
// Names listed in unwritable cannot be opened for writing ("Permission
// denied"), and in uncommittable cannot be put in place ("Input/output
// error").  A name with leading "./" leads to the same file as the name
// without it.
class MemoryFileSystem final : public FileSystem {
public:
    std::map<std::string, std::string> files;
    std::map<std::string, long> fail_at_read;   // name -> k, see MemorySource
    std::map<std::string, long> fail_at_write;  // name -> k, see MemorySink
    FaultSpan fault_span = FaultSpan::from_then_on;  // of every fault above
    std::map<std::string, bool> unwritable;
    std::map<std::string, bool> uncommittable;
    std::size_t read_chunk = 1 << 16;
    // Scratch files are held in memory.  With scratch_unavailable none can
    // be made ("No space left on device"); with scratch_fail_at_write = k > 0
    // the k-th write() of each fails likewise (see MemorySink).
    bool scratch_unavailable = false;
    long scratch_fail_at_write = 0;

    std::unique_ptr<ByteSource> open_read(const std::string& name, std::string& failure) override;
    std::unique_ptr<FileSink> open_write(const std::string& name, std::string& failure) override;
    // Every write adds to the file in the map at once.
    std::unique_ptr<ByteSink> open_append(const std::string& name, std::string& failure) override;
    std::unique_ptr<ScratchFile> open_scratch(std::string& failure) override;
    std::optional<FileIdentity> identity(const std::string& name) override;
};

}  // namespace itersolve
