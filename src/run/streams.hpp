// Byte streams and the file-system seam under the record services.
//
// A run never touches the process's descriptors or the file system directly:
// it is handed a console input, a console output, a last-resort diagnostic
// output and a FileSystem.  The entry programs pass the real ones
// (PosixFileSystem, fd_source/fd_sink); tests and fuzzers pass in-memory
// ones of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "run/run_stop.hpp"

namespace itersolve {

// A source of bytes.  read() returns the number of bytes placed in buf
// (1..capacity), 0 at end of input, or -1 on a read error (errno-style text in
// error()).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual long read(char* buf, std::size_t capacity) = 0;
    virtual std::string error() const { return "read error"; }
    // Whether read() returns at once, never waiting for a writer or a
    // typist: true for a regular file or bytes held in memory, false for a
    // pipe or a terminal.
    virtual bool reads_without_waiting() const { return false; }
    // Whether someone types what it gives (a terminal): answers that are
    // refused are asked again only of a typist.
    virtual bool is_terminal() const { return false; }
};

// A sink of bytes.  write() takes all n bytes or fails; on failure error()
// describes why (for example "No space left on device").
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const char* data, std::size_t n) = 0;
    virtual std::string error() const { return "write error"; }
    // The bytes the sink holds in all, after a failed write those that
    // reached it from that write included, so that a writer can tell which
    // of its records arrived whole; 0 where the sink cannot tell (a pipe).
    virtual std::uint64_t bytes_held() const { return 0; }
    // After a failed write: the first `length` bytes the sink took end with
    // a whole record, and only those are worth keeping (see FileSink).  A
    // sink whose bytes are gone as they come (a pipe, a terminal) ignores it.
    virtual void keep_whole_records(std::uint64_t length) { (void)length; }
};

// Writes all of `text` on `sink`; false when the sink refuses it.
inline bool write_text(ByteSink& sink, std::string_view text) { return sink.write(text.data(), text.size()); }

// Which file a name leads to: two names with the same identity are the same
// file, however they are spelt.  For an existing file, its device and inode;
// for a file not there yet, those of the folder it would be made in and its
// name there, so that two names that would create one file compare equal.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name_in_folder{};  // empty for an existing file
    bool operator==(const FileIdentity&) const = default;
};

// A file being written under a name.  The bytes it takes reach the name
// only when commit() is called: the name then holds exactly those bytes, in
// one step, or, when none was written, keeps whatever it held before (no
// file appears where there was none).  Until then, and for good when the
// sink is destroyed uncommitted, the name keeps its earlier content.  After
// a failed write, commit() puts in place only the bytes up to the length
// keep_whole_records() named (none when it was never called), so that the
// name never holds a cut record; where they cannot be cut back, the name
// keeps its earlier content.
class FileSink : public ByteSink {
public:
    // False when the bytes cannot be put in place (error() says why); the
    // name then keeps its earlier content.
    virtual bool commit() = 0;
    // Removes the file the name holds now, before commit(), so that an
    // earlier run's file never stands beside another file of this run put
    // in place first; a name that is not replaced (a device, a pipe, a
    // standard stream) is left alone.
    virtual void remove_previous() {}
};

// A file without a name, for a run's own scratch data that would not fit in
// memory: written from its start, then read back from its start; it is gone
// when dropped.  write() and read() report failures as ByteSink and
// ByteSource do.
class ScratchFile : public ByteSink {
public:
    // Ends the writing: the reads that follow start at the first byte
    // written.  False when the file cannot be wound back (error() says why).
    virtual bool start_reading() = 0;
    // Up to `capacity` bytes into buf: their number, 0 past the last byte
    // written, or -1 on a read error (error() says why).
    virtual long read(char* buf, std::size_t capacity) = 0;
};

// Opens the run's files by name.  A null result means the file cannot be
// opened, and `failure` then says why in the system's words (for example
// "No such file or directory"); a file opened for writing starts empty.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::unique_ptr<ByteSource> open_read(const std::string& name, std::string& failure) = 0;
    virtual std::unique_ptr<FileSink> open_write(const std::string& name, std::string& failure) = 0;
    // Opens `name` for adding to its end, creating it empty when there is no
    // such file.  Each write() adds its bytes at the end as the file is
    // then, in one step, so that what two processes append at once never
    // interleaves; nothing is put in place, the bytes are there as written.
    virtual std::unique_ptr<ByteSink> open_append(const std::string& name, std::string& failure) = 0;
    // A new, empty scratch file; null when none can be made, `failure`
    // then saying why.
    virtual std::unique_ptr<ScratchFile> open_scratch(std::string& failure) = 0;
    // The identity of the file `name` leads to, or would create; none when
    // the file system cannot tell.
    virtual std::optional<FileIdentity> identity(const std::string& name) {
        (void)name;
        return std::nullopt;
    }
};

// ---- the real process: POSIX descriptors and files of the working directory

// Neither closes fd.  A read or write that a signal interrupts (EINTR) is
// retried, unless `interrupt` has been requested: a read then stops the run,
// a write fails with EINTR.  A sink that is not a regular file waits for
// room before each write and fails so when a stop is asked for and no room
// comes (a reader that stalls never holds the run).
std::unique_ptr<ByteSource> fd_source(int fd, InterruptRequest interrupt = {});
std::unique_ptr<ByteSink> fd_sink(int fd, InterruptRequest interrupt = {});

// Files of the working directory.  A file opened for writing is written
// beside its name and put in place by commit() (see open_replacing_file).
class PosixFileSystem final : public FileSystem {
public:
    explicit PosixFileSystem(InterruptRequest interrupt = {}) : interrupt_(interrupt) {}
    std::unique_ptr<ByteSource> open_read(const std::string& name, std::string& failure) override;
    std::unique_ptr<FileSink> open_write(const std::string& name, std::string& failure) override;
    std::unique_ptr<ByteSink> open_append(const std::string& name, std::string& failure) override;
    // An unnamed file in $TMPDIR (/tmp when that is not set): one made
    // without a name where the file system can, else one made under a
    // unique name that is removed at once.
    std::unique_ptr<ScratchFile> open_scratch(std::string& failure) override;
    std::optional<FileIdentity> identity(const std::string& name) override;

private:
    InterruptRequest interrupt_;  // for openings, reads and writes that wait
};

// Passes every byte on to a sink owned elsewhere: a standard stream standing
// in for a file the run would otherwise open and own.  There is nothing to
// put in place, so commit() only reports success.
class BorrowedSink final : public FileSink {
public:
    explicit BorrowedSink(ByteSink& sink) : sink_(sink) {}
    bool write(const char* data, std::size_t n) override { return sink_.write(data, n); }
    std::string error() const override { return sink_.error(); }
    std::uint64_t bytes_held() const override { return sink_.bytes_held(); }
    void keep_whole_records(std::uint64_t length) override { sink_.keep_whole_records(length); }
    bool commit() override { return true; }

private:
    ByteSink& sink_;
};

// ---- records kept in memory

// Appends every byte to a string the caller owns; never fails.  For console
// records a caller keeps to show in its own way (itplot keeps each method's
// console records and the screening's warnings for the picture).
class RecordsInMemorySink final : public ByteSink {
public:
    explicit RecordsInMemorySink(std::string& out) : out_(out) {}
    bool write(const char* data, std::size_t n) override {
        out_.append(data, n);
        return true;
    }

private:
    std::string& out_;
};

}  // namespace itersolve
