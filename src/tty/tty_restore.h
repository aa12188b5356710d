/* SPDX-License-Identifier: MIT */
/* tty_restore.h - putting the port's state back when the process ends.
 *
 * While a port is open, its break is released and its low-latency mode put
 * back at exit, and its break released on the signals that end the process:
 * the K-line is never left held low. One port at a time is looked after.
 */
#ifndef KELVARA_TTY_RESTORE_H
#define KELVARA_TTY_RESTORE_H

namespace kelvara::tty {

/* Looks after `fd` from now on, `latency_changed` when its low-latency mode
 * is to be turned off again. Returns false when another port is looked
 * after already. */
bool restore_claim(int fd, bool latency_changed);

/* Around a break: call break_may_be_on() before the break goes on, and
 * break_is_off() only once it is off, so that no signal falls between. */
void break_may_be_on(int fd);
void break_is_off();

/* Puts the port back as it was (break off, latency) and lets it go. */
void restore_release(int fd);

} // namespace kelvara::tty

#endif
