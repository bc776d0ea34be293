/*
 * Helpers that make, fill, read, walk and remove folders for tests. names_in lists a folder's
 * entries in sorted order, and both list_below and remove_tree recurse through it. Both decide
 * "folder or not" with the lstat-based is_folder, so symbolic links count as plain entries and are
 * never followed. TemporaryFolder makes its folder with mkdtemp, builds paths with operator/, and
 * removes the whole tree when destroyed.
 */
#include "temporary_folder.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace itersolve::testing {
namespace {

// lstat does not follow links, so a link to a folder counts as a file here; that is what keeps the
// recursions below inside the tree.
bool is_folder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// rel is relative to root; for example root "/t", sub "a" and entry "b" give rel "a/b", tested at
// "/t/a/b".
void list_below(const std::string& root, const std::string& sub, std::set<std::string>& out) {
    for (const std::string& n : names_in(sub.empty() ? root : root + "/" + sub)) {
        const std::string rel = sub.empty() ? n : sub + "/" + n;
        if (is_folder(root + "/" + rel)) list_below(root, rel, out);
        else out.insert(rel);
    }
}

}  // namespace

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list, not an error.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // Sorting gives an order that does not depend on readdir's.
    std::sort(names.begin(), names.end());
    return names;
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    // Checked after the write, so a failed open and a failed write both throw.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_text_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> files;
    list_below(root, "", files);
    return files;
}

void remove_tree(const std::string& path) {
    // The entries go first because rmdir removes only an empty folder; failures of rmdir and
    // unlink are ignored.
    if (is_folder(path)) {
        for (const std::string& n : names_in(path)) remove_tree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TemporaryFolder::TemporaryFolder(std::string_view purpose) {
    const char* tmp = std::getenv("TMPDIR");
    // With TMPDIR unset or empty and purpose "run", the pattern is "/tmp/itersolve-run-XXXXXX".
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/itersolve-" + std::string(purpose) + "-XXXXXX";
    // mkdtemp replaces the X's in place in pattern's buffer, so path_ takes the name actually
    // made.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() { remove_tree(path_); }

void TemporaryFolder::write(std::string_view name, const std::string& text) const { write_text_file(*this / name, text); }

std::string TemporaryFolder::read(std::string_view name) const { return read_text_file(*this / name); }

std::map<std::string, std::string> TemporaryFolder::files() const {
    std::map<std::string, std::string> files;
    for (const std::string& n : names_in(path_)) {
        struct stat st {};
        // Unlike is_folder, stat follows links, so a link to a regular file is read as one;
        // folders are skipped.
        if (stat((*this / n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[n] = read(n);
    }
    return files;
}

}  // namespace itersolve::testing
