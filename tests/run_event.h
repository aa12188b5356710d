// SPDX-License-Identifier: MIT
// run_event.h - the record of one whole run of the program: its output, its
// exit status and what it did through the adapter, in order. Whoever drives
// the run fills it in (the fault campaign from the virtual vehicle's trace,
// fuzz_run from its scripted adapter); invariants.h judges it.
#pragma once

#include "adapter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara_check {

enum class Step { Sleep, Write, Read, BreakOn, BreakOff, Close, OtherCall };

// One thing the program did: an adapter call with its status and, for a
// successful write or read, the bytes written or read; or a sleep.
struct Event {
    Step step;
    FT_STATUS status = FT_OK;
    std::vector<uint8_t> data = {};
    int64_t us = 0; // of a sleep
};

struct Run {
    std::string out;
    int status = -1;
    std::vector<Event> events; // in the order the program made them
};

} // namespace kelvara_check
