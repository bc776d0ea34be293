#include "run/streams.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include "run/replaced_file.hpp"

namespace itersolve {
namespace {

class FdSource final : public ByteSource {
public:
    FdSource(int fd, bool owned, InterruptRequest interrupt) : fd_(fd), owned_(owned), interrupt_(interrupt) {}
    ~FdSource() override {
        if (owned_) ::close(fd_);
    }
    long read(char* buf, std::size_t capacity) override {
        if (interrupt_.can_be_requested()) wait_for_input();
        for (;;) {
            ssize_t n = ::read(fd_, buf, capacity);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) {
                interrupt_.stop_if_requested();
                continue;
            }
            err_ = errno;
            return -1;
        }
    }
    std::string error() const override { return std::strerror(err_); }
    bool reads_without_waiting() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    }
    bool is_terminal() const override { return ::isatty(fd_) == 1; }

private:
    // Waits until a read would not block, looking at the interrupt request
    // at least every 100 ms: a signal that arrives after the last look but
    // before the wait begins does not interrupt the wait, and must not leave
    // the run waiting for input that may never come.
    void wait_for_input() const {
        for (;;) {
            interrupt_.stop_if_requested();
            pollfd ready{fd_, POLLIN, 0};
            const int n = ::poll(&ready, 1, 100);
            if (n > 0 || (n < 0 && errno != EINTR)) return;  // input, its end, or an error the read reports
        }
    }

    int fd_;
    bool owned_;
    InterruptRequest interrupt_;
    int err_ = 0;
};

class FdSink final : public ByteSink {
public:
    FdSink(int fd, bool owned, InterruptRequest interrupt) : fd_(fd), owned_(owned), interrupt_(interrupt) {
        struct stat st {};
        may_wait_ = interrupt_.can_be_requested() && !(::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode));
    }
    ~FdSink() override {
        if (owned_) ::close(fd_);
    }
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    // On a pipe, a terminal or a device, whose reader may stall, each write
    // waits for room first, looking at the interrupt request meanwhile, and
    // takes at most PIPE_BUF bytes, which a pipe with room takes at once:
    // a stop asked for while the reader stalls ends the write rather than
    // leaving the run waiting for a reader that may never come back (the
    // record being written is then cut, which on a pipe cannot be helped).
    bool write(const char* data, std::size_t n) override {
        while (n > 0) {
            std::size_t chunk = n;
            if (may_wait_) {
                if (!wait_for_room()) return fail(EINTR);
                chunk = std::min<std::size_t>(n, PIPE_BUF);
            }
            ssize_t w = ::write(fd_, data, chunk);
            if (w < 0) {
                // A signal that asks for no stop only delays the write.
                if (errno == EINTR && interrupt_.signal_number() == 0) continue;
                return fail(errno);
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    std::string error() const override { return std::strerror(err_); }

private:
    bool fail(int error) {
        err_ = error;
        return false;
    }
    // Whether there is room to write: false when a stop is asked for and
    // none came within 100 ms (a reader that is alive gets the run's last
    // words, one that stalls does not hold the run).
    bool wait_for_room() const {
        for (;;) {
            pollfd ready{fd_, POLLOUT, 0};
            const int n = ::poll(&ready, 1, 100);
            if (n > 0 || (n < 0 && errno != EINTR)) return true;  // room, or an error the write reports
            if (interrupt_.signal_number() != 0) return false;
        }
    }

    int fd_;
    bool owned_;
    InterruptRequest interrupt_;
    bool may_wait_ = false;
    int err_ = 0;
};

// A scratch file on a descriptor of its own, which it closes.  A regular
// file never waits: a call a signal interrupts is simply made again.
class FdScratchFile final : public ScratchFile {
public:
    explicit FdScratchFile(int fd) : fd_(fd) {}
    ~FdScratchFile() override { ::close(fd_); }
    FdScratchFile(const FdScratchFile&) = delete;
    FdScratchFile& operator=(const FdScratchFile&) = delete;
    bool write(const char* data, std::size_t n) override {
        while (n > 0) {
            const ssize_t w = ::write(fd_, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                err_ = errno;
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    bool start_reading() override {
        if (::lseek(fd_, 0, SEEK_SET) == 0) return true;
        err_ = errno;
        return false;
    }
    long read(char* buf, std::size_t capacity) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buf, capacity);
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) {
                err_ = errno;
                return -1;
            }
        }
    }
    std::string error() const override { return std::strerror(err_); }

private:
    int fd_;
    int err_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> fd_source(int fd, InterruptRequest interrupt) {
    return std::make_unique<FdSource>(fd, false, interrupt);
}
std::unique_ptr<ByteSink> fd_sink(int fd, InterruptRequest interrupt) {
    return std::make_unique<FdSink>(fd, false, interrupt);
}

// An opening is a wait too (a FIFO waits for its other end): one asked to
// stop before it begins does not begin, and one a signal cuts short fails
// (EINTR) without retrying.
std::unique_ptr<ByteSource> PosixFileSystem::open_read(const std::string& name, std::string& failure) {
    if (interrupt_.signal_number() != 0) {
        failure = std::strerror(EINTR);
        return nullptr;
    }
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FdSource>(fd, true, interrupt_);
}

std::unique_ptr<FileSink> PosixFileSystem::open_write(const std::string& name, std::string& failure) {
    if (interrupt_.signal_number() != 0) {
        failure = std::strerror(EINTR);
        return nullptr;
    }
    return open_replacing_file(name, failure, interrupt_);
}

// O_APPEND: the kernel places each write(2) at the file's end as it is
// then, so whole writes from several processes never interleave.
std::unique_ptr<ByteSink> PosixFileSystem::open_append(const std::string& name, std::string& failure) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FdSink>(fd, true, interrupt_);
}

std::unique_ptr<ScratchFile> PosixFileSystem::open_scratch(std::string& failure) {
    const char* const variable = std::getenv("TMPDIR");
    const std::string folder = variable && *variable ? variable : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a unique name, removed as
        // soon as the file is open.
        std::string name = folder + "/itersolve-scratch-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            failure = folder + ": " + std::strerror(errno);
            return nullptr;
        }
        ::unlink(name.c_str());
    }
    return std::make_unique<FdScratchFile>(fd);
}

// A file not there yet: the folder it would be made in, after following
// the links that lead to it as opening it for writing would.
std::optional<FileIdentity> PosixFileSystem::identity(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0)
        return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    const std::optional<std::string> target = followed_links(name);
    if (!target) return std::nullopt;
    const std::size_t slash = target->rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target->substr(0, slash + 1);
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        target->substr(slash + 1)};
}

}  // namespace itersolve
