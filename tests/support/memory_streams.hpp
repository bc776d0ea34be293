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

// Hands out a string.  chunk bounds how much one read() gives (1 imitates a
// slow terminal).  With fail_at_read = k > 0 the k-th read() and every later
// one fail ("Input/output error").
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string text, std::size_t chunk = 1 << 16, long fail_at_read = 0)
        : text_(std::move(text)), chunk_(chunk ? chunk : 1), fail_at_(fail_at_read) {}
    long read(char* buf, std::size_t capacity) override;
    std::string error() const override { return "Input/output error"; }
    bool reads_without_waiting() const override { return true; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
    long fail_at_;
    long reads_ = 0;
};

// Appends to a string owned by the caller.  With fail_at_write = k > 0 the
// k-th write() and every later one fail ("No space left on device").
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::string& out, long fail_at_write = 0) : out_(out), fail_at_(fail_at_write) {}
    bool write(const char* data, std::size_t n) override;
    std::string error() const override { return "No space left on device"; }

private:
    std::string& out_;
    long fail_at_;
    long writes_ = 0;
};

// Files held in a map: open_read finds a file by name (a missing one: "No
// such file or directory"); open_write starts a new file that commit() puts
// under the name when it holds any byte, as the real file system does (a
// sink dropped uncommitted, or committed empty, leaves the name as it was).
// Names listed in unwritable cannot be opened for writing ("Permission
// denied"), and in uncommittable cannot be put in place ("Input/output
// error").  A name with leading "./" leads to the same file as the name
// without it.
class MemoryFileSystem final : public FileSystem {
public:
    std::map<std::string, std::string> files;
    std::map<std::string, long> fail_at_read;   // name -> k, see MemorySource
    std::map<std::string, long> fail_at_write;  // name -> k, see MemorySink
    std::map<std::string, bool> unwritable;
    std::map<std::string, bool> uncommittable;
    std::size_t read_chunk = 1 << 16;

    std::unique_ptr<ByteSource> open_read(const std::string& name, std::string& failure) override;
    std::unique_ptr<FileSink> open_write(const std::string& name, std::string& failure) override;
    std::optional<FileIdentity> identity(const std::string& name) override;
};

}  // namespace itersolve
