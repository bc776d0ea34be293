// peak_memory FILE COMMAND [ARGUMENT...]
//
// Runs COMMAND and writes to FILE the peak resident memory of it, in KiB
// (ru_maxrss of the finished child), then ends as COMMAND ended: its exit
// status, or the same signal.  Standard streams and the environment pass
// through.
//
// Linux counts in a started program's peak the memory of the process it was
// started from, up to the moment it replaced itself with the program.  A
// test process is large (the sanitizer builds' test program holds some
// 65 MB); started from this small process instead, the program's peak is
// its own.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "peak_memory: cannot start %s: %s\n", argv[2], std::strerror(errno));
        return 126;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "peak_memory: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t ended;
    while ((ended = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (ended != pid) {
        std::fprintf(stderr, "peak_memory: cannot wait for %s: %s\n", argv[2], std::strerror(errno));
        return 126;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "peak_memory: cannot write %s\n", argv[1]);
        return 126;
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
