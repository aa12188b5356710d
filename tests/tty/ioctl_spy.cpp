// SPDX-License-Identifier: MIT
// ioctl_spy.cpp - see ioctl_spy.h. Linked into the test binary, this
// definition takes the place of the C library's for every caller in it.
#include "ioctl_spy.h"

#include <asm/ioctls.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
std::atomic<int> g_report_fd{-1};
} // namespace

void kelvara_test::report_breaks_to(int pipe_fd) {
    g_report_fd.store(pipe_fd);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    // Every request this binary makes takes at most one argument, which the
    // ABI passes in a register wide enough for a pointer.
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    long r = syscall(SYS_ioctl, fd, request, arg);
    int report = g_report_fd.load();
    if (r == 0 && report >= 0 && (request == TIOCSBRK || request == TIOCCBRK)) {
        int saved_errno = errno;
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        kelvara_test::BreakCall c{fd, request == TIOCSBRK ? 1 : 0,
                                  static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec};
        ssize_t w = write(report, &c, sizeof c);
        (void)w;
        errno = saved_errno;
    }
    return static_cast<int>(r);
}
