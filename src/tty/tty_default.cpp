/* SPDX-License-Identifier: MIT */
/* tty_default.cpp - kelvara's serial build: the global adapter functions
 * serve the first FTDI ports of the real device tree. */
#include "tty_adapter.h"

kelvara::Adapter &kelvara::default_adapter() {
    static TtyAdapter tty;
    return tty;
}
