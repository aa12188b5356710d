/* SPDX-License-Identifier: MIT */
/* tty_restore.h - putting the port's state back when the process ends.
 *
 * While a port is open, its break is released and its low-latency mode put
 * back at exit and on every signal that ends the process (see
 * tty_restore.cpp for which): the K-line is never left held low. SIGTSTP
 * does the same, then stops the process; SIGCONT turns low latency on again.
 * One port at a time is looked after.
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

/* Whether the process was stopped since the last call of this, which every
 * adapter call makes. A stop releases the break: a five-baud address it cut
 * is broken, so the break call that would go on with it fails instead, and
 * the wake-up fails as a failed break call does, at the sync wait. */
bool restore_stopped();

/* Puts the port back as it was (break off, latency) and lets it go. */
void restore_release(int fd);

} // namespace kelvara::tty

#endif
