/*
 * Starts child processes for the tests and collects what they did. The fields of a Command are
 * built into argv and envp, and start() launches it with posix_spawnp, or with fork and execve
 * when a resource limit or an ignored signal is needed. A Child owns the pid: wait() polls until
 * the child ends or a deadline passes, and the destructor kills and reaps a child that was never
 * waited for. run() connects the standard streams to files in a temporary folder and reads them
 * back afterwards. EndlessInput feeds a never-ending stream from a writer thread, and on_path
 * looks for an executable on PATH.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "temporary_folder.hpp"

extern char** environ;

namespace itersolve::testing {
namespace {

// Splits on whitespace with no quoting, so a single word cannot contain a blank.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

// The child's argument list: the launcher's words, the emulator's words for
// a built program, the program, its arguments.
std::vector<std::string> argument_words(const Command& c) {
    // With launcher L, emulator E and peak file P, the result is L, E, the peak launcher, P, E,
    // program, arguments. The emulator appears twice because the peak launcher starts the program
    // itself.
    std::vector<std::string> argv = c.launcher, emulation;
    if (c.built) {
        const char* emulator = std::getenv("ITERSOLVE_TEST_EMULATOR");
        if (emulator) emulation = words(emulator);
    }
    if (!c.peak_memory_file.empty()) {
        if (!c.built) throw std::runtime_error("the peak memory is measured for the project's programs only");
        // The launcher is built like the programs, so it runs under the same
        // emulator, and starts the program under it too.
        argv.insert(argv.end(), emulation.begin(), emulation.end());
        argv.push_back(ITERSOLVE_PEAK_MEMORY_LAUNCHER);
        argv.push_back(c.peak_memory_file);
    }
    argv.insert(argv.end(), emulation.begin(), emulation.end());
    argv.push_back(c.program);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    return argv;
}

// This process's environment with the command's settings on top.
std::vector<std::string> environment_of(const Command& c) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited entry is dropped when the command sets a variable of that name, so only the
        // command's value reaches the child. An entry with no '=' is compared whole.
        if (!c.environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : c.environment) env.push_back(name + "=" + value);
    return env;
}

// These pointers are valid only while `strings` lives on unchanged; start() keeps both word
// vectors alive through the spawn.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A descriptor of this process, closed when the object goes.
class OpenFile {
public:
    // O_CLOEXEC keeps this descriptor out of the child except where it is dup2'd onto a target,
    // because dup2 clears the flag on the copy. Mode 0600 applies only when O_CREAT makes the
    // file.
    OpenFile(const std::string& path, int flags) : fd_(open(path.c_str(), flags | O_CLOEXEC, 0600)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    ~OpenFile() { close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Command built_program(const std::string& name, std::vector<std::string> args) {
    Command c;
    // A name containing a slash is taken as it is; any other name is looked up in the build's
    // program folder.
    c.program = name.find('/') != std::string::npos ? name : std::string(ITERSOLVE_BIN_DIR) + "/" + name;
    c.args = std::move(args);
    c.built = true;
    return c;
}

Command host_tool(const std::string& program, std::vector<std::string> args) {
    Command c;
    c.program = program;
    c.args = std::move(args);
    return c;
}

namespace {

// The signals a child starts with at their default actions.
sigset_t signals_set_to_default() {
    sigset_t set;
    sigemptyset(&set);
    // Ignored dispositions survive exec, so these are reset in the child to keep a signal this
    // process ignores, such as SIGPIPE, from staying ignored in the child.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&set, signal_number);
    return set;
}

// fork and exec, for what posix_spawn cannot set up: a resource limit, a
// signal ignored.  The
// child calls only async-signal-safe functions before exec.
pid_t fork_and_exec(const Command& command, char* const argv[], char* const envp[]) {
    // Both sets are built before fork, so the child only applies them.
    const sigset_t defaults = signals_set_to_default();
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& [target, source] : command.descriptors) {
        if (source == kClosed) close(target);
        else dup2(source, target);
    }
    // Every failure before exec ends the child with 127, the same status as a failed exec.
    if (!command.working_folder.empty() && chdir(command.working_folder.c_str()) != 0) _exit(127);
    if (command.file_size_limit) {
        // The soft and hard limits are set equal, so the child cannot raise the limit again.
        const rlimit limit{*command.file_size_limit, *command.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (command.address_space_limit) {
        const rlimit limit{*command.address_space_limit, *command.address_space_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    struct sigaction default_action {}, ignoring {};
    default_action.sa_handler = SIG_DFL;
    ignoring.sa_handler = SIG_IGN;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (sigismember(&defaults, signal_number) == 1) sigaction(signal_number, &default_action, nullptr);
    for (const int signal_number : command.ignored_signals) sigaction(signal_number, &ignoring, nullptr);
    // Clearing the mask lets the child receive signals that are blocked in this process.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve does not search PATH, which is why start() insists on a path containing a slash for
    // this route.
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

Child start(const Command& command) {
    std::vector<std::string> argv_words = argument_words(command);
    std::vector<std::string> env_words = environment_of(command);
    std::vector<char*> argv = pointers_to(argv_words), envp = pointers_to(env_words);

    // posix_spawn offers no way to set a resource limit or to ignore a signal, so these commands
    // go through fork_and_exec.
    if (command.file_size_limit || command.address_space_limit || !command.ignored_signals.empty()) {
        if (argv_words[0].find('/') == std::string::npos)
            throw std::runtime_error("a limited command needs a path: " + argv_words[0]);
        const pid_t pid = fork_and_exec(command, argv.data(), envp.data());
        if (pid < 0) throw std::runtime_error("cannot start " + argv_words[0] + ": " + std::strerror(errno));
        return Child(pid);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [target, source] : command.descriptors) {
        if (source == kClosed) posix_spawn_file_actions_addclose(&actions, target);
        else posix_spawn_file_actions_adddup2(&actions, source, target);
    }
    if (!command.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.working_folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t defaults = signals_set_to_default();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawnp searches PATH for a name without a slash, and it returns an error number rather
    // than setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv_words[0] + ": " + std::strerror(rc));
    return Child(pid);
}

Child::~Child() {
    // wait() sets pid_ to -1, so only a child that was never waited for is killed and reaped here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Exit Child::wait(std::chrono::milliseconds timeout) {
    Exit exit;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int ws = 0;
    // The pause doubles from 100 µs, through 200, 400 and so on up to 12800, and then stays at 20
    // ms.
    for (auto pause = std::chrono::microseconds(100);; pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
        const pid_t done = waitpid(pid_, &ws, WNOHANG);
        if (done == pid_) break;
        // A result of 0 means the child is still running; an interrupted call is simply tried
        // again.
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // The blocking wait reaps the killed child, so no zombie is left. ws then records
            // SIGKILL, giving status 128 + 9 = 137 with timed_out set.
            waitpid(pid_, &ws, 0);
            exit.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(pause);
    }
    pid_ = -1;
    exit.signalled = WIFSIGNALED(ws);
    // A signal is reported as 128 plus its number, so SIGTERM gives 143.
    exit.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return exit;
}

Finished run(const Command& command, const std::string& input, std::chrono::milliseconds timeout) {
    // Input and output go through files, so no pipe can fill up and stall
    // either side.
    TemporaryFolder io("io");
    io.write("in", input);
    Finished f;
    {
        const OpenFile in(io / "in", O_RDONLY);
        const OpenFile out(io / "out", O_WRONLY | O_CREAT | O_TRUNC);
        const OpenFile err(io / "err", O_WRONLY | O_CREAT | O_TRUNC);
        Command c = command;
        // try_emplace keeps any descriptor the command already maps onto 0, 1 or 2.
        c.descriptors.try_emplace(0, in.fd());
        c.descriptors.try_emplace(1, out.fd());
        c.descriptors.try_emplace(2, err.fd());
        // The child has ended and the three descriptors close at the end of this block, before the
        // output files are read back.
        static_cast<Exit&>(f) = start(c).wait(timeout);
    }
    f.out = io.read("out");
    f.err = io.read("err");
    return f;
}

EndlessInput::EndlessInput(std::string prefix, std::string repeated, const std::string& fifo_path) {
    // An empty pattern would make the loop that builds the block below never end.
    if (repeated.empty()) throw std::invalid_argument("EndlessInput: nothing to repeat");
    if (fifo_path.empty()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        // A non-blocking write end never holds the writer thread, so it keeps checking stop_
        // between polls.
        fcntl(write_fd_, F_SETFL, O_NONBLOCK);
    } else {
        // Opened for reading and writing, a FIFO opens at once and always
        // has a reader.
        if (mkfifo(fifo_path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + fifo_path + ": " + std::strerror(errno));
        // Opened for both reading and writing, the FIFO needs no reader to open. Here read_fd_ is
        // not set, and the destructor closes only the write end.
        write_fd_ = open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (write_fd_ < 0) throw std::runtime_error("cannot open " + fifo_path + ": " + std::strerror(errno));
    }
    std::string pattern_block;
    while (pattern_block.size() < (std::size_t{1} << 16)) pattern_block += repeated;
    writer_ = std::thread([this, prefix = std::move(prefix), pattern_block = std::move(pattern_block)] {
        std::string_view pending = prefix;
        while (!stop_.load()) {
            // The prefix goes out once, and after it the block repeats. pending views strings
            // captured by the lambda, which live as long as the thread.
            if (pending.empty()) pending = pattern_block;
            pollfd p{write_fd_, POLLOUT, 0};
            // The 10 ms timeout bounds how long a stop request waits to be noticed.
            if (poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = write(write_fd_, pending.data(), pending.size());
            // A partial write moves the view forward; a write that fails is tried again on the
            // next turn.
            if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
        }
    });
}

EndlessInput::~EndlessInput() {
    // The flag must be set before join, or the writer thread would never end.
    stop_.store(true);
    writer_.join();
    if (read_fd_ >= 0) close(read_fd_);
    close(write_fd_);
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current folder.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        // Only a regular file that this process may execute counts.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace itersolve::testing
