// SPDX-License-Identifier: MIT
// max_rss.cpp - kelvara-bench-rss: runs a command and prints its exit status
// and its peak resident set, as the kernel kept it for the child.
//
// A child keeps the high-water mark of the process it was forked from across
// its exec, so a command started straight from the bench's Python would show
// the interpreter's own megabytes; forked from this small program, the
// figure is the command's, give or take this program's few hundred KB.
//
//   kelvara-bench-rss COMMAND [ARG...]
//
// The command's standard streams are this program's. On standard error, last,
// one line: "status N max_rss_kb K", N the command's exit status, or 128 plus
// the signal that ended it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvara-bench-rss COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "kelvara-bench-rss: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "kelvara-bench-rss: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "kelvara-bench-rss: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "status %d max_rss_kb %ld\n", code, usage.ru_maxrss);
    return 0;
}
