/* SPDX-License-Identifier: MIT */
/* linked_sleep.cpp - the link's sleep where kelvara calls the vendor's
 * library directly: the system's microsecond sleep. */
#include "adapter.h"

#include <unistd.h>

extern "C" void adapter_usleep(DWORD us) {
    usleep(static_cast<useconds_t>(us));
}
