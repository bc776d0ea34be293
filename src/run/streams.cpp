#include "run/streams.hpp"

#include <cerrno>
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
    explicit FdSink(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
    ~FdSink() override {
        if (owned_) ::close(fd_);
    }
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    bool write(const char* data, std::size_t n) override {
        while (n > 0) {
            ssize_t w = ::write(fd_, data, n);
            if (w < 0) {
                // Retried even when the run is asked to stop: a stop here
                // would leave a record cut.
                if (errno == EINTR) continue;
                err_ = errno;
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    std::string error() const override { return std::strerror(err_); }

private:
    int fd_;
    bool owned_;
    int err_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> fd_source(int fd, InterruptRequest interrupt) {
    return std::make_unique<FdSource>(fd, false, interrupt);
}
std::unique_ptr<ByteSink> fd_sink(int fd) { return std::make_unique<FdSink>(fd); }

std::unique_ptr<ByteSource> PosixFileSystem::open_read(const std::string& name, std::string& failure) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FdSource>(fd, true, interrupt_);
}

std::unique_ptr<FileSink> PosixFileSystem::open_write(const std::string& name, std::string& failure) {
    return open_replacing_file(name, failure);
}

// O_APPEND: the kernel places each write(2) at the file's end as it is
// then, so whole writes from several processes never interleave.
std::unique_ptr<ByteSink> PosixFileSystem::open_append(const std::string& name, std::string& failure) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FdSink>(fd, true);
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
