#include "run/streams.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace itersolve {
namespace {

class FdSource final : public ByteSource {
public:
    FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdSource() override {
        if (owned_) ::close(fd_);
    }
    long read(char* buf, std::size_t capacity) override {
        for (;;) {
            ssize_t n = ::read(fd_, buf, capacity);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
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
    int fd_;
    bool owned_;
    int err_ = 0;
};

class FdSink final : public ByteSink {
public:
    FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdSink() override {
        if (owned_) ::close(fd_);
    }
    bool write(const char* data, std::size_t n) override {
        while (n > 0) {
            ssize_t w = ::write(fd_, data, n);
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
    std::string error() const override { return std::strerror(err_); }

private:
    int fd_;
    bool owned_;
    int err_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> fd_source(int fd) { return std::make_unique<FdSource>(fd, false); }
std::unique_ptr<ByteSink> fd_sink(int fd) { return std::make_unique<FdSink>(fd, false); }

std::unique_ptr<ByteSource> PosixFileSystem::open_read(const std::string& name, std::string& failure) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FdSource>(fd, true);
}

std::unique_ptr<ByteSink> PosixFileSystem::open_write(const std::string& name, std::string& failure) {
    // Created if missing, emptied if present: a report never mixes two runs.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FdSink>(fd, true);
}

std::optional<FileIdentity> PosixFileSystem::identity(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace itersolve
