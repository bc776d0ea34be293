// Writing a file so that its name always holds a whole file.
//
// open_replacing_file(name) follows `name` through any symbolic links to the
// file it leads to (the links stay as they are).  When that is a regular
// file, or nothing yet, the bytes go to a new file in the same folder,
// "<file>.<16 hexadecimal digits>.partial" (the digits random, the name
// created exclusively, <file> shortened where the whole name would pass
// NAME_MAX), created as a plain create would create the file (mode 0666
// less the umask) and given the permission bits of the file it replaces.
// The run holds a lock (flock) on its new file from its creation until it
// is renamed or removed.  commit() forces it to the disk (fsync), checks
// that the new file's name still leads to it, and renames it onto the file,
// so readers and other runs see either the earlier file or the whole new
// one; after a failed write it first cuts the new file back to its last
// whole record (FileSink).  When nothing was written, commit() removes the
// new file and the name keeps what it held.  A sink destroyed uncommitted
// removes its new file too; a process killed outright (SIGKILL, power loss)
// leaves it behind under that recognisable name, and the next opening of
// the same file removes every such leftover whose lock it can take, a
// regular file of the running user, so they never pile up and no live
// run's file is touched, wherever its process lives.
//
// Anything else (a device such as /dev/null, a pipe, a terminal) cannot be
// replaced and is written directly, as it comes; commit() then has nothing
// to put in place.  An existing file that this process may not write is not
// replaced: the opening fails, as a plain open would.  Nor is one whose
// replacement the final rename would be refused: in a folder this user may
// not write, or in a sticky folder where neither the folder nor the file is
// this user's; the opening fails then too, before any work.  A replaced
// file keeps its owner and group where this user may set them (as the
// superuser), and its permission bits.  A symbolic link in a sticky folder
// that everyone may write is followed only as the kernel would
// (fs.protected_symlinks): when it belongs to this user or to the folder's
// owner.  Other hard links of a replaced file keep leading to the earlier
// file: the name gets a new file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "run/streams.hpp"

namespace itersolve {

// Null when the file cannot be opened or its new file could not be put in
// place at the end; `failure` then says why, naming the folder where the
// folder is the cause.
// Writes to a pipe or device look at `interrupt` while they wait (fd_sink).
std::unique_ptr<FileSink> open_replacing_file(const std::string& name, std::string& failure,
                                              InterruptRequest interrupt = {});

// The path `path` leads to: symbolic links followed, a relative link read
// from the link's own folder, up to a path that is not a link (or does not
// exist).  Nothing, with errno ELOOP, for links that go round.
std::optional<std::string> followed_links(std::string path);

}  // namespace itersolve
