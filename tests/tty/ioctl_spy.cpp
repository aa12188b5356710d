// SPDX-License-Identifier: MIT
// ioctl_spy.cpp - see ioctl_spy.h. Linked into the test binary, this
// definition takes the place of the C library's for every caller in it.
#include "ioctl_spy.h"

#include <asm/ioctls.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
std::atomic<int> g_report_fd{-1};
std::atomic<bool> g_serial{false};
std::atomic<int> g_serial_flags{0};

void report(int fd, int32_t what) {
    int to = g_report_fd.load();
    if (to < 0)
        return;
    int saved_errno = errno;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    kelvara_test::BreakCall c{fd, what, static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec};
    ssize_t w = write(to, &c, sizeof c);
    (void)w;
    errno = saved_errno;
}
} // namespace

void kelvara_test::report_breaks_to(int pipe_fd) {
    g_report_fd.store(pipe_fd);
}

void kelvara_test::pretend_serial_port() {
    g_serial.store(true);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    // Every request this binary makes takes at most one argument, which the
    // ABI passes in a register wide enough for a pointer.
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (g_serial.load() && (request == TIOCGSERIAL || request == TIOCSSERIAL)) {
        auto *ss = static_cast<serial_struct *>(arg);
        if (request == TIOCGSERIAL) {
            *ss = serial_struct{};
            ss->flags = g_serial_flags.load();
        } else {
            g_serial_flags.store(ss->flags);
            report(fd, (ss->flags & static_cast<int>(ASYNC_LOW_LATENCY)) != 0
                           ? kelvara_test::kLatencyOn
                           : kelvara_test::kLatencyOff);
        }
        return 0;
    }
    long r = syscall(SYS_ioctl, fd, request, arg);
    if (r == 0 && (request == TIOCSBRK || request == TIOCCBRK))
        report(fd, request == TIOCSBRK ? 1 : 0);
    return static_cast<int>(r);
}
