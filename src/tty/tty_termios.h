/* SPDX-License-Identifier: MIT */
/* tty_termios.h - setting up a serial port for the K-line: raw 8N1 without
 * flow control, any baud rate as a number, low latency. Each returns 0, or
 * -1 with errno set. */
#ifndef KELVARA_TTY_TERMIOS_H
#define KELVARA_TTY_TERMIOS_H

namespace kelvara::tty {

/* ioctl(fd, request), again when a signal cut it short: TIOCSBRK first waits
 * for queued output. */
int ioctl_retry(int fd, unsigned long request);

/* Raw 8N1 without flow control. A break heard on the line is a 0x00 in the
 * queue, neither a flush nor lost; an empty non-blocking read says EAGAIN,
 * so that a read of 0 means hung up. */
int make_raw(int fd);
/* The rate as a number (BOTHER), so 10400 is 10400. */
int set_baud(int fd, unsigned baud);
int set_8n1(int fd);
int set_no_flow_control(int fd);

/* Turns the port's low-latency mode on; *changed says whether it was off.
 * A port without serial settings (a pseudo-terminal) passes unchanged. */
int set_low_latency(int fd, bool *changed);
/* Turns it off again, for a port on which set_low_latency changed it. */
void clear_low_latency(int fd);

} // namespace kelvara::tty

#endif
