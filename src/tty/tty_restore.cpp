/* SPDX-License-Identifier: MIT */
/* tty_restore.cpp - see tty_restore.h. */
#include "tty_restore.h"

#include "tty_termios.h"

#include <asm/ioctls.h>
#include <errno.h>
#include <linux/serial.h>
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

/* The port whose low-latency mode was turned on, and its serial settings
 * without and with it, read before any handler may use them: a handler
 * makes one plain ioctl with them, no read-modify-write of its own. */
volatile sig_atomic_t latency_fd = -1;
struct serial_struct latency_off;
struct serial_struct latency_on;

/* Set by a stop, cleared by the next adapter call (see restore_stopped). */
volatile sig_atomic_t stopped = 0;

/* The signals caught while a port is open: every one whose default ends the
 * process and that can be caught and returned from: the terminal's, the
 * user's, the timers', the resource limits', abort(), SIGIO, SIGPWR,
 * SIGSTKFLT and the real-time signals. Not the faults of an instruction
 * (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS): their handler returns
 * to the instruction that raised them. SIGKILL and SIGSTOP cannot be caught. */
const int ending_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGABRT,   SIGPIPE, SIGALRM,
                              SIGTERM,   SIGUSR1, SIGUSR2, SIGSTKFLT, SIGIO,   SIGPWR,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
const size_t n_ending = sizeof ending_signals / sizeof ending_signals[0];

/* What each caught signal did before, by number. */
struct sigaction saved_actions[NSIG];
bool caught[NSIG];
bool exit_hook_set = false;

/* Async-signal-safe: plain ioctls on saved descriptors and settings. */
void put_port_back() {
    int fd = break_fd;
    if (fd >= 0)
        (void)ioctl(fd, TIOCCBRK);
    int lfd = latency_fd;
    if (lfd >= 0)
        (void)ioctl(lfd, TIOCSSERIAL, &latency_off);
}

void on_ending_signal(int sig) {
    int saved_errno = errno;
    put_port_back();
    /* then die of the signal as the process would have, exit status and all */
    sigaction(sig, &saved_actions[sig], nullptr);
    raise(sig);
    errno = saved_errno;
}

/* Ctrl-Z: the line released and the port put back, then stopped; on SIGCONT
 * low latency again, and the next break call fails (tty_restore.h). */
void on_stop(int sig) {
    int saved_errno = errno;
    put_port_back();
    stopped = 1;
    struct sigaction ours;
    sigaction(sig, &saved_actions[sig], &ours);
    raise(sig);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr); /* stops here, until SIGCONT */
    sigaction(sig, &ours, nullptr);
    int lfd = latency_fd;
    if (lfd >= 0)
        (void)ioctl(lfd, TIOCSSERIAL, &latency_on);
    errno = saved_errno;
}

void release_at_exit() {
    if (claimed_fd < 0)
        return;
    int fd = break_fd;
    if (fd >= 0)
        (void)ioctl(fd, TIOCCBRK);
    if (claimed_latency_changed)
        clear_low_latency(claimed_fd);
}

/* Catches `sig` with `handler` unless it is ignored (a run under nohup
 * stays so). */
void catch_signal(int sig, void (*handler)(int), const sigset_t &mask) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_mask = mask;
    if (sigaction(sig, nullptr, &saved_actions[sig]) != 0 ||
        saved_actions[sig].sa_handler == SIG_IGN)
        return;
    caught[sig] = sigaction(sig, &sa, nullptr) == 0;
}

void catch_signals() {
    sigset_t mask; /* one handler at a time */
    sigemptyset(&mask);
    for (size_t i = 0; i < n_ending; i++)
        sigaddset(&mask, ending_signals[i]);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&mask, sig);
    sigaddset(&mask, SIGTSTP);
    for (size_t i = 0; i < n_ending; i++)
        catch_signal(ending_signals[i], on_ending_signal, mask);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        catch_signal(sig, on_ending_signal, mask);
    catch_signal(SIGTSTP, on_stop, mask);
    if (!exit_hook_set)
        exit_hook_set = atexit(release_at_exit) == 0;
}

/* Gives back the signals that are still ours. */
void release_signals() {
    for (int sig = 1; sig < NSIG; sig++) {
        if (!caught[sig])
            continue;
        caught[sig] = false;
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) == 0 &&
            (cur.sa_handler == on_ending_signal || cur.sa_handler == on_stop))
            sigaction(sig, &saved_actions[sig], nullptr);
    }
}

} // namespace

bool restore_claim(int fd, bool latency_changed) {
    if (claimed_fd >= 0)
        return false;
    claimed_fd = fd;
    claimed_latency_changed = latency_changed;
    stopped = 0;
    if (latency_changed && ioctl(fd, TIOCGSERIAL, &latency_on) == 0) {
        latency_off = latency_on;
        latency_off.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
        latency_fd = fd;
    }
    catch_signals();
    return true;
}

void break_may_be_on(int fd) {
    break_fd = fd;
}

void break_is_off() {
    break_fd = -1;
}

bool restore_stopped() {
    bool was = stopped != 0;
    stopped = 0;
    return was;
}

void restore_release(int fd) {
    if (fd != claimed_fd)
        return;
    int bfd = break_fd;
    if (bfd >= 0)
        (void)ioctl(bfd, TIOCCBRK);
    break_fd = -1;
    latency_fd = -1;
    if (claimed_latency_changed)
        clear_low_latency(fd);
    claimed_latency_changed = false;
    claimed_fd = -1;
    release_signals();
}

} // namespace kelvara::tty
