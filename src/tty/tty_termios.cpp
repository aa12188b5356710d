/* SPDX-License-Identifier: MIT */
/* tty_termios.cpp - see tty_termios.h. */
#include "tty_termios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h> /* termios2; <termios.h> would clash with it */
#include <errno.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace kelvara::tty {

namespace {

/* the flag as the int that serial_struct keeps its flags in */
const int low_latency = static_cast<int>(ASYNC_LOW_LATENCY);

int get_termios(int fd, struct termios2 *t) {
    return ioctl(fd, TCGETS2, t);
}

int set_termios(int fd, const struct termios2 *t) {
    return ioctl(fd, TCSETS2, t);
}

} // namespace

int ioctl_retry(int fd, unsigned long request) {
    int r;
    while ((r = ioctl(fd, request)) != 0 && errno == EINTR) {
    }
    return r;
}

/* BRKINT and IGNBRK stay off; VMIN 1 makes an empty non-blocking read say
 * EAGAIN. */
int make_raw(int fd) {
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return -1;
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | INPCK);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return set_termios(fd, &t);
}

int set_baud(int fd, unsigned baud) {
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return -1;
    t.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return set_termios(fd, &t);
}

int set_8n1(int fd) {
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return -1;
    t.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= CS8;
    return set_termios(fd, &t);
}

int set_no_flow_control(int fd) {
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return -1;
    t.c_cflag &= ~(tcflag_t)CRTSCTS;
    t.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    return set_termios(fd, &t);
}

/* ASYNC_LOW_LATENCY makes ftdi_sio run the chip's latency timer at 1 ms; at
 * the default 16 ms every echo and answer would come in late lumps. Ports
 * without serial settings (a pseudo-terminal) say ENOTTY or EINVAL. */
int set_low_latency(int fd, bool *changed) {
    struct serial_struct ss;
    *changed = false;
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0)
        return errno == ENOTTY || errno == EINVAL ? 0 : -1;
    if ((ss.flags & low_latency) != 0)
        return 0;
    ss.flags |= low_latency;
    if (ioctl(fd, TIOCSSERIAL, &ss) != 0)
        return errno == ENOTTY || errno == EINVAL ? 0 : -1;
    *changed = true;
    return 0;
}

void clear_low_latency(int fd) {
    struct serial_struct ss;
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0)
        return;
    ss.flags &= ~low_latency;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
}

} // namespace kelvara::tty
