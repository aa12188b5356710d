/* SPDX-License-Identifier: MIT */
/* tty_restore.cpp - see tty_restore.h. */
#include "tty_restore.h"

#include "tty_termios.h"

#include <asm/ioctls.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

namespace kelvara::tty {

namespace {

/* The port looked after, -1 while none is. */
int claimed_fd = -1;
bool claimed_latency_changed = false;

/* The port's descriptor while its break may be on: what the exit and signal
 * paths release. */
volatile sig_atomic_t break_fd = -1;

/* Signals whose default ends the process, and what they did before. */
const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
const size_t n_fatal = sizeof fatal_signals / sizeof fatal_signals[0];
struct sigaction saved_actions[n_fatal];
bool exit_hook_set = false;

/* Async-signal-safe: one ioctl on a saved descriptor. */
void release_break() {
    int fd = break_fd;
    if (fd >= 0)
        (void)ioctl(fd, TIOCCBRK);
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    release_break();
    /* then die of the signal as the process would have, exit status and all */
    for (size_t i = 0; i < n_fatal; i++)
        if (fatal_signals[i] == sig)
            sigaction(sig, &saved_actions[i], nullptr);
    raise(sig);
    errno = saved_errno;
}

void release_at_exit() {
    if (claimed_fd < 0)
        return;
    release_break();
    if (claimed_latency_changed)
        clear_low_latency(claimed_fd);
}

/* Catches the fatal signals while the port is open; those already ignored
 * (a run under nohup) stay ignored. */
void catch_fatal_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < n_fatal; i++)
        sigaddset(&sa.sa_mask, fatal_signals[i]);
    for (size_t i = 0; i < n_fatal; i++) {
        if (sigaction(fatal_signals[i], nullptr, &saved_actions[i]) != 0 ||
            saved_actions[i].sa_handler == SIG_IGN)
            continue;
        sigaction(fatal_signals[i], &sa, nullptr);
    }
    if (!exit_hook_set)
        exit_hook_set = atexit(release_at_exit) == 0;
}

/* Gives back the signals that are still ours. */
void release_fatal_signals() {
    for (size_t i = 0; i < n_fatal; i++) {
        struct sigaction cur;
        if (sigaction(fatal_signals[i], nullptr, &cur) == 0 && cur.sa_handler == on_fatal_signal)
            sigaction(fatal_signals[i], &saved_actions[i], nullptr);
    }
}

} // namespace

bool restore_claim(int fd, bool latency_changed) {
    if (claimed_fd >= 0)
        return false;
    claimed_fd = fd;
    claimed_latency_changed = latency_changed;
    catch_fatal_signals();
    return true;
}

void break_may_be_on(int fd) {
    break_fd = fd;
}

void break_is_off() {
    break_fd = -1;
}

void restore_release(int fd) {
    if (fd != claimed_fd)
        return;
    release_break();
    break_fd = -1;
    if (claimed_latency_changed)
        clear_low_latency(fd);
    claimed_latency_changed = false;
    claimed_fd = -1;
    release_fatal_signals();
}

} // namespace kelvara::tty
