// SPDX-License-Identifier: MIT
// clear_codes.h - service $04: clear the trouble codes, the freeze frame and
// the monitor status of every ECU, then the lamp and count read again.
#pragma once

#include "trouble_codes.h"

#include <map>
#include <optional>

namespace kscan {

struct ClearOutcome {
    bool confirmed = false;          // the ECU answered 44
    std::optional<uint8_t> refusal;  // or refused, with this code
    std::optional<LampStatus> after; // PID 0x01 read again, where the ECU has it
};

std::map<Address, ClearOutcome> clear_codes(Services &s, const Ecus &ecus);

} // namespace kscan
