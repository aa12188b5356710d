/* adapter_tty_seam.h - what the tests may change in the serial-port backend.
 *
 * Compiled in only where KELVARA_TTY_SEAM is defined, which the tests' copy
 * of the backend is and kelvara's is not: the program reads no arguments and
 * no environment, and nothing outside the tests can move it off the real
 * device tree.
 */
#ifndef KELVARA_ADAPTER_TTY_SEAM_H
#define KELVARA_ADAPTER_TTY_SEAM_H

#include "adapter.h"

/* Lists the ports of `class_tty` (a stand-in for /sys/class/tty) and opens
 * their nodes in `dev` (for /dev), e.g. `dev`/ttyUSB0 a link to a
 * pseudo-terminal. Both are copied; null restores the real one. */
void tty_seam_set_paths(const char *class_tty, const char *dev);

/* The handle of the open port, or null: for a test to close what a run that
 * failed left open, as the end of its process would. */
FT_HANDLE tty_seam_handle(void);

#endif
