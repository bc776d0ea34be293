#include "run/replaced_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace itersolve {
namespace {

constexpr int kMaxLinksFollowed = 40;  // as the kernel follows at most
constexpr std::string_view kPartialSuffix = ".partial";

// The folder part of a path, with its final slash ("" for a bare name), and
// the name part.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The path `path` leads to: symbolic links followed, a relative link read
// from the link's own folder, up to a path that is not a link (or does not
// exist).  Nothing, with errno ELOOP, for links that go round.
std::optional<std::string> followed_links(std::string path) {
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0) return path;  // gone meanwhile: the open will tell
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        path = link.starts_with('/') ? link : folder_of(path) + link;
    }
    errno = ELOOP;
    return std::nullopt;
}

// The process id in a name "<file>.<pid>.partial", or 0 when the name is not
// one of those.
long partial_file_owner(std::string_view entry, std::string_view file) {
    if (entry.size() <= file.size() + 1 + kPartialSuffix.size() || !entry.starts_with(file) ||
        entry[file.size()] != '.' || !entry.ends_with(kPartialSuffix))
        return 0;
    const std::string_view digits =
        entry.substr(file.size() + 1, entry.size() - file.size() - 1 - kPartialSuffix.size());
    if (digits.size() > 9) return 0;
    long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Removes the new files of `file` in `folder` that runs killed outright left
// behind: those whose process no longer exists, and one bearing this
// process's own id, which an earlier process of the same id left.
void remove_leftovers(const std::string& folder, const std::string& file) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = partial_file_owner(entry->d_name, file);
        if (pid <= 0) continue;
        const bool gone = pid == self || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        if (gone) ::unlink((folder + entry->d_name).c_str());
    }
    ::closedir(dir);
}

// Bytes go to an owned descriptor; failures keep the reason.
class DescriptorFileSink : public FileSink {
public:
    explicit DescriptorFileSink(int fd) : fd_(fd), writer_(fd_sink(fd)) {}
    ~DescriptorFileSink() override { close_descriptor(); }
    DescriptorFileSink(const DescriptorFileSink&) = delete;
    DescriptorFileSink& operator=(const DescriptorFileSink&) = delete;

    bool write(const char* data, std::size_t n) override { return writer_->write(data, n); }
    std::string error() const override { return failure_ ? std::strerror(failure_) : writer_->error(); }

protected:
    bool fail() {
        failure_ = errno;
        return false;
    }
    bool close_descriptor() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        fd_ = -1;
        // Linux releases the descriptor also when close reports EINTR.
        return ::close(fd) == 0 || errno == EINTR;
    }
    int fd_;

private:
    std::unique_ptr<ByteSink> writer_;
    int failure_ = 0;
};

// A device, pipe or terminal: written as it comes.
class DirectFileSink final : public DescriptorFileSink {
public:
    using DescriptorFileSink::DescriptorFileSink;
    bool commit() override { return close_descriptor() || fail(); }
};

// A new file beside the target, renamed onto it by commit().
class ReplacingFileSink final : public DescriptorFileSink {
public:
    ReplacingFileSink(int fd, std::string partial, std::string target)
        : DescriptorFileSink(fd), partial_(std::move(partial)), target_(std::move(target)) {}
    ~ReplacingFileSink() override {
        if (!placed_) ::unlink(partial_.c_str());
    }
    ReplacingFileSink(const ReplacingFileSink&) = delete;
    ReplacingFileSink& operator=(const ReplacingFileSink&) = delete;

    bool write(const char* data, std::size_t n) override {
        if (DescriptorFileSink::write(data, n)) return true;
        write_failed_ = true;
        return false;
    }
    std::uint64_t bytes_held() const override {
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        return end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    void keep_whole_records(std::uint64_t length) override { whole_length_ = length; }

    bool commit() override {
        // After a failed write only the whole records stay; where they
        // cannot be cut back, the new file is dropped and the name keeps
        // what it held.
        if (write_failed_ && ::ftruncate(fd_, static_cast<off_t>(whole_length_)) != 0) return fail();
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fail();
        if (st.st_size == 0) return close_descriptor() || fail();  // nothing written: the target stays
        // On the disk before the name moves, so that a power loss leaves the
        // earlier file or the whole new one, never an empty one.
        if (::fsync(fd_) != 0) return fail();
        if (!close_descriptor()) return fail();
        if (::rename(partial_.c_str(), target_.c_str()) != 0) return fail();
        placed_ = true;
        return true;
    }

private:
    std::string partial_;
    std::string target_;
    bool placed_ = false;
    bool write_failed_ = false;
    std::uint64_t whole_length_ = 0;  // after a failed write, the bytes that hold whole records
};

}  // namespace

std::string partial_file_name(const std::string& file, long pid) {
    return file + "." + std::to_string(pid) + std::string(kPartialSuffix);
}

std::unique_ptr<FileSink> open_replacing_file(const std::string& name) {
    const std::optional<std::string> target = followed_links(name);
    if (!target) return nullptr;
    struct stat st {};
    const bool exists = ::stat(target->c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        return std::make_unique<DirectFileSink>(fd);
    }
    // A file this process may not write stays as it is, as with a plain open.
    if (exists && ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return nullptr;

    const std::string folder = folder_of(*target);
    remove_leftovers(folder, name_of(*target));
    const std::string partial = partial_file_name(*target, static_cast<long>(::getpid()));
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // The permissions of the file replaced (its set-id bits are not carried
    // over); where the file system cannot take them, its own stay.
    if (exists) (void)::fchmod(fd, st.st_mode & 0777);
    return std::make_unique<ReplacingFileSink>(fd, partial, *target);
}

}  // namespace itersolve
