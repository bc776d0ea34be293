#include "run/replaced_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

namespace itersolve {
namespace {

constexpr int kMaxLinksFollowed = 40;  // as the kernel follows at most
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::size_t kRandomDigits = 16;

// The folder part of a path, with its final slash ("" for a bare name), and
// the name part.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The leading part of the new files' names for `file`: the name itself, or
// as much of it as leaves room for ".<16 hex digits>.partial" within the
// longest name a folder may hold, cut where a UTF-8 character begins, so
// that a report named with up to NAME_MAX bytes has new files too.
std::string partial_stem(const std::string& file) {
    constexpr std::size_t kRoom = NAME_MAX - 1 - kRandomDigits - kPartialSuffix.size();
    if (file.size() <= kRoom) return file;
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(file[cut]) & 0xC0) == 0x80) --cut;
    return file.substr(0, cut);
}

// Whether `entry` is the name of a new file of a report whose names begin
// with `stem`: "<stem>.<hexadecimal digits>.partial" (earlier versions put a
// process id there, which the digits take in too).
bool is_partial_of(std::string_view entry, std::string_view stem) {
    if (entry.size() <= stem.size() + 1 + kPartialSuffix.size() || !entry.starts_with(stem) ||
        entry[stem.size()] != '.' || !entry.ends_with(kPartialSuffix))
        return false;
    const std::string_view digits =
        entry.substr(stem.size() + 1, entry.size() - stem.size() - 1 - kPartialSuffix.size());
    return digits.size() <= kRandomDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether `path` names, without following a link, the file of identity `id`.
bool names_file(const std::string& path, FileIdentity id) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && identity_of(st) == id;
}

// Removes the new files of reports named like `file` in `folder` that runs
// killed outright left behind.  A run holds a lock on its new file for as
// long as it writes it, so a new file whose lock can be taken belongs to no
// live run, wherever that run's process lives (another PID namespace, a
// container, another machine sharing the folder); only regular files of the
// running user are touched, each checked to be the file the lock was taken
// on before its name is removed.
void remove_leftovers(const std::string& folder, const std::string& file) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const std::string stem = partial_stem(file);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_partial_of(entry->d_name, stem)) continue;
        const std::string path = folder + entry->d_name;
        // Not even opened unless it is a regular file of this user (opening
        // a device can have effects of its own).
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_file(path, identity_of(st)))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Sixteen hexadecimal digits no other run is likely to draw: from the
// kernel's random source, or, where it cannot give them, from the clock,
// the process and a counter (the exclusive create catches a name drawn
// twice).
std::string random_digits() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<std::uint64_t> drawn{0};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(now.tv_sec) * 1000000007u + static_cast<std::uint64_t>(now.tv_nsec)) ^
               (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++drawn * 0x9E3779B97F4A7C15u);
    }
    char text[kRandomDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return std::string(text, kRandomDigits);
}

// A new file beside `target` under a name no other process holds, locked
// for as long as it stays open: created exclusively under a random name,
// then locked, then checked to be still under that name (a cleanup of
// another run may have taken the lock first and removed it; another name is
// then drawn).  On a file system that keeps no locks the file goes
// unlocked, and no cleanup can take it for a leftover.  -1 with errno set
// when none can be made.
int create_partial(const std::string& target, std::string& partial, FileIdentity& identity) {
    const std::string stem = folder_of(target) + partial_stem(name_of(target));
    for (int attempt = 0; attempt < 16; ++attempt) {
        partial = stem + "." + random_digits() + std::string(kPartialSuffix);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        struct stat st {};
        const bool held_by_no_other = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (held_by_no_other && ::fstat(fd, &st) == 0 && st.st_nlink > 0 && names_file(partial, identity_of(st))) {
            identity = identity_of(st);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Bytes go to an owned descriptor; failures keep the reason.
class DescriptorFileSink : public FileSink {
public:
    explicit DescriptorFileSink(int fd, InterruptRequest interrupt = {}) : fd_(fd), writer_(fd_sink(fd, interrupt)) {}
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
    ReplacingFileSink(int fd, std::string partial, FileIdentity identity, std::string target)
        : DescriptorFileSink(fd), partial_(std::move(partial)), identity_(identity), target_(std::move(target)) {}
    ~ReplacingFileSink() override {
        // Its own new file only, while its lock still holds it.
        if (!placed_ && names_file(partial_, identity_)) ::unlink(partial_.c_str());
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
    void remove_previous() override {
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target_.c_str());
    }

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
        // The name still leads to this run's own file (nothing else removed
        // or replaced it), and the lock holds until the name has moved.
        if (!names_file(partial_, identity_)) {
            errno = ENOENT;
            return fail();
        }
        if (::rename(partial_.c_str(), target_.c_str()) != 0) return fail();
        placed_ = true;
        // The bytes are on the disk and in place: what closing may still
        // report changes nothing.
        (void)close_descriptor();
        return true;
    }

private:
    std::string partial_;
    FileIdentity identity_;
    std::string target_;
    bool placed_ = false;
    bool write_failed_ = false;
    std::uint64_t whole_length_ = 0;  // after a failed write, the bytes that hold whole records
};

}  // namespace

std::optional<std::string> followed_links(std::string path) {
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        // The kernel's rule for links in sticky folders that everyone may
        // write (fs.protected_symlinks): such a link is followed only when
        // it belongs to the one following it or to the folder's owner.
        struct stat folder {};
        const std::string in = folder_of(path);
        if (::stat(in.empty() ? "." : in.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid) {
            errno = EACCES;
            return std::nullopt;
        }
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

namespace {

// The folder as the user knows it: its full path where it can be found.
std::string folder_shown(const std::string& folder) {
    char* full = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    const std::string shown = full ? full : folder.empty() ? "." : folder;
    std::free(full);
    return "\"" + shown + "\"";
}

// Why the new file could not be put in place of `target` (`exists`, with
// `st` its status) in `folder` at the end, told before any work; empty when
// nothing stands in the way.  A folder this user may not write takes no new
// file, whatever the report's own permissions; in a sticky folder only the
// folder's owner, the file's owner or the superuser may replace a file.
std::string refusal_to_replace(const std::string& folder, bool exists, const struct stat& st) {
    const char* path = folder.empty() ? "." : folder.c_str();
    if (::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno != EACCES && errno != EPERM && errno != EROFS) return std::strerror(errno);
        return std::string(std::strerror(errno)) + " (the folder " + folder_shown(folder) +
               " does not let this user create the new report in it)";
    }
    struct stat in {};
    const uid_t user = ::geteuid();
    if (exists && user != 0 && ::stat(path, &in) == 0 && (in.st_mode & S_ISVTX) && st.st_uid != user &&
        in.st_uid != user)
        return std::string(std::strerror(EPERM)) + " (the folder " + folder_shown(folder) +
               " is sticky: only its owner or the file's may replace a file in it)";
    return {};
}

}  // namespace

std::unique_ptr<FileSink> open_replacing_file(const std::string& name, std::string& failure,
                                              InterruptRequest interrupt) {
    auto failed = [&failure] {
        failure = std::strerror(errno);
        return nullptr;
    };
    const std::optional<std::string> target = followed_links(name);
    if (!target) return failed();
    struct stat st {};
    const bool exists = ::stat(target->c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return failed();
        return std::make_unique<DirectFileSink>(fd, interrupt);
    }
    // A file this process may not write stays as it is, as with a plain open.
    if (exists && ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return failed();
    const std::string folder = folder_of(*target);
    failure = refusal_to_replace(folder, exists, st);
    if (!failure.empty()) return nullptr;

    remove_leftovers(folder, name_of(*target));
    std::string partial;
    FileIdentity identity;
    const int fd = create_partial(*target, partial, identity);
    if (fd < 0) return failed();
    if (exists) {
        // The owner and group of the file replaced where this user may give
        // them (the superuser may), and its permissions (its set-id bits are
        // not carried over); where the file system cannot take them, the
        // new file's own stay.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // not this user's to give: the new file is this user's
        }
        (void)::fchmod(fd, st.st_mode & 0777);
    }
    return std::make_unique<ReplacingFileSink>(fd, partial, identity, *target);
}

}  // namespace itersolve
