// SPDX-License-Identifier: MIT
// current_data.h - service $01: one PID's current value from each ECU that
// supports it, as its bytes and decoded by the PID definitions.
#pragma once

#include "discovery.h"
#include "scan_pid.h"

#include <map>
#include <optional>
#include <vector>

namespace kscan {

// One PID of one ECU, as read: its data bytes (after the PID, and after the
// frame number of a freeze frame) and their readings; none when not read.
struct PidValue {
    int pid = 0;
    const PidDef *def = nullptr; // nullptr: no definition, bytes only
    std::optional<std::vector<uint8_t>> bytes;
    std::vector<Reading> readings;
};

// The answer's length from the service byte on of a PID of service $01 (or
// $02 with `extra` 1 for the frame number): 41, PID, its bytes; 0 where it
// is not known before it comes (no definition, optional bytes).
size_t pid_data_len(int pid, size_t extra = 0);

// A PID's value from `data` (an answer from its service byte on, with
// `skip` bytes before the PID's own: 2 for 41 PID, 3 for 42 PID frame).
PidValue pid_value(int pid, const std::vector<uint8_t> &data, size_t skip);

// PID `pid` of service $01 from `ecus`; each that does not answer has a
// problem and a value without bytes.
std::map<Address, PidValue> read_pid(Services &s, int pid, const std::set<Address> &ecus);

} // namespace kscan
