// A folder of its own for a test: made fresh under $TMPDIR (or /tmp) and
// removed with everything below it when the object goes.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace itersolve::testing {

class TemporaryFolder {
public:
    // purpose goes into the folder's name, to tell leftovers apart.
    explicit TemporaryFolder(std::string_view purpose = "test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, const std::string& text) const;
    std::string read(std::string_view name) const;
    // The regular files directly inside, by name.
    std::map<std::string, std::string> files() const;

private:
    std::string path_;
};

// The names of the entries of a folder, sorted, "." and ".." left out; none
// when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);
void write_text_file(const std::string& path, const std::string& text);
std::string read_text_file(const std::string& path);
// Every file below root (folders entered, links not followed), as paths
// relative to it.
std::set<std::string> files_below(const std::string& root);
// Removes path and, for a folder, everything below it; links are removed,
// never followed.
void remove_tree(const std::string& path);

}  // namespace itersolve::testing
