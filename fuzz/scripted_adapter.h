// SPDX-License-Identifier: MIT
// scripted_adapter.h - the adapter operations and the link's sleep for fuzz_run,
// served from a byte stream (script.h) instead of a line and a library.
#pragma once

#include "run_event.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scripted {

// Every adapter call and sleep from now on is served from `data` and logged.
void begin(const uint8_t *data, size_t size);
// Ends the run: what the program did, in order.
std::vector<kelvara_check::Event> end();

} // namespace scripted
