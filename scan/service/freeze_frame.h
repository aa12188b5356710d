// SPDX-License-Identifier: MIT
// freeze_frame.h - service $02: freeze frame 0 of each ECU, the code that
// stored it (PID 0x02) and the PIDs it holds.
#pragma once

#include "current_data.h"
#include "discovery.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kscan {

enum class FreezeState {
    Stored,       // a frame is stored: its code and PIDs
    NoneStored,   // the ECU answers, and holds no frame
    NotSupported, // the ECU refuses service $02, or stays silent to it while it answers others
    NotRead,      // the ECU stopped answering, or its answers came broken
};

struct FreezeFrame {
    FreezeState state = FreezeState::NotRead;
    std::optional<uint16_t> code; // the code that stored it, where PID 0x02 names it
    std::vector<PidValue> pids;   // the PIDs of its map, in order, 0x02 left out
};

// Freeze frame 0 of every ECU, its PIDs decoded in the ECU's context;
// `on_pid` is told of each ECU's frame as each PID is added to it (its last).
std::map<Address, FreezeFrame>
read_freeze(Services &s, const Ecus &ecus, const Contexts &contexts,
            const std::function<void(Address, const FreezeFrame &)> &on_pid = {});

// Which of `silent` (ECUs that did not answer a request) still answer
// service $01: those are there, and their silence was a refusal.
std::set<Address> still_answering(Services &s, const std::set<Address> &silent);

} // namespace kscan
