#include "memory_streams.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace itersolve {

long MemorySource::read(char* buf, std::size_t capacity) {
    ++reads_;
    if (fail_at_ > 0 && reads_ >= fail_at_) return -1;
    std::size_t n = std::min({capacity, chunk_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
}

bool MemorySink::write(const char* data, std::size_t n) {
    ++writes_;
    if (fail_at_ > 0 && writes_ >= fail_at_) return false;
    out_.append(data, n);
    return true;
}

namespace {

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
    return std::make_unique<MemorySource>(it->second, read_chunk, fault_for(fail_at_read, name));
}

std::unique_ptr<ByteSink> MemoryFileSystem::open_write(const std::string& name, std::string& failure) {
    if (unwritable.count(name)) {
        failure = "Permission denied";
        return nullptr;
    }
    std::string& f = files[name];
    f.clear();
    return std::make_unique<MemorySink>(f, fault_for(fail_at_write, name));
}

std::optional<FileIdentity> MemoryFileSystem::identity(const std::string& name) {
    std::string_view plain = name;
    while (plain.rfind("./", 0) == 0) plain.remove_prefix(2);
    const auto file = files.find(std::string(plain));
    if (file == files.end()) return std::nullopt;
    return FileIdentity{0, static_cast<std::uint64_t>(std::distance(files.begin(), file)) + 1};
}

}  // namespace itersolve
