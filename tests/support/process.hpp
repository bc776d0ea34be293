// Running programs as child processes: the project's own programs, the
// installed ones, and host tools (cmake, cpack, dpkg-deb, groff).
//
// Every child is started by start(), which is where the project's programs
// get their emulator: when the environment variable ITERSOLVE_TEST_EMULATOR
// is set and not empty, its words (separated by blanks; no quoting) are put
// before the path of every command marked `built`, so that a cross-compiled
// build's tests run its programs under user-mode emulation, for example
//   ITERSOLVE_TEST_EMULATOR='qemu-aarch64 -L /usr/aarch64-linux-gnu'
// Host tools are never run through it.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace itersolve::testing {

struct Command {
    std::string program;  // a path, or a name looked up in PATH
    std::vector<std::string> args;
    bool built = false;               // one of this project's programs (see above)
    std::string working_folder;       // empty: this process's
    std::map<std::string, std::string> environment;  // set on top of this process's
    // Child descriptor -> this process's descriptor put there, or kClosed.
    // For run(), an entry for 0, 1 or 2 replaces the input or the capture.
    std::map<int, int> descriptors;
    // The child's file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets), in
    // bytes; none: this process's.
    std::optional<unsigned long long> file_size_limit;
    // The child's address-space limit (RLIMIT_AS, as `ulimit -v` sets), in
    // bytes; none: this process's.
    std::optional<unsigned long long> address_space_limit;
    // Signals the child starts with ignored, as under nohup (the others of
    // start()'s list at their default actions).
    std::vector<int> ignored_signals;
    // When not empty (a `built` command only), the command is started
    // through the test support's launcher peak_memory (peak_memory.cpp),
    // which writes to this file the command's own peak resident memory, in
    // KiB, when it ends.
    std::string peak_memory_file;
    // When not empty, a host tool and its arguments that start the command
    // (unshare, setpriv): its words go first, before any emulator's.  It is
    // looked up in PATH, except with a limit or ignored signals, which need
    // a path.
    std::vector<std::string> launcher;
};
inline constexpr int kClosed = -1;

// The project's program `name` as built (ITERSOLVE_BIN_DIR), or the program
// at `name` when it holds a slash; built in either case.
Command built_program(const std::string& name, std::vector<std::string> args = {});

// A program of this machine (cmake, groff, ...), never emulated.
Command host_tool(const std::string& program, std::vector<std::string> args = {});

struct Exit {
    int status = -1;         // exit status, or 128 + signal
    bool signalled = false;  // ended by a signal (also when killed at the timeout)
    bool timed_out = false;
};

// A started child.  Destroying one that is still running kills it.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&&) = delete;
    ~Child();
    pid_t pid() const { return pid_; }
    // Waits for the end; past the timeout the child is killed.
    Exit wait(std::chrono::milliseconds timeout = std::chrono::minutes(2));

private:
    pid_t pid_;
};

// Starts the command; throws std::runtime_error when it cannot be started.
// The child starts with SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ at
// their default actions (but those of command.ignored_signals ignored) and
// no signal blocked, whatever this process does with them.
Child start(const Command& command);

struct Finished : Exit {
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the command to its end with `input` as its standard input and its
// standard output and error captured.
Finished run(const Command& command, const std::string& input = "",
             std::chrono::milliseconds timeout = std::chrono::minutes(2));

// Input that never ends: `prefix`, then `repeated` over and over, written
// from a thread of its own into a new pipe, or into a FIFO made at
// `fifo_path`, until the object goes.  This process keeps a reading end open
// meanwhile, so the writing never meets a closed pipe, and a child that stops
// reading simply leaves the rest unwritten.
class EndlessInput {
public:
    EndlessInput(std::string prefix, std::string repeated, const std::string& fifo_path = "");
    ~EndlessInput();
    EndlessInput(const EndlessInput&) = delete;
    EndlessInput& operator=(const EndlessInput&) = delete;
    // The reading end of the pipe, to be handed to a child as a descriptor.
    int read_end() const { return read_fd_; }

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// Whether a host tool of that name is found in PATH.
bool on_path(const std::string& name);

}  // namespace itersolve::testing
