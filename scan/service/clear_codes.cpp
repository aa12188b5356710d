// SPDX-License-Identifier: MIT
// clear_codes.cpp - see clear_codes.h.
#include "clear_codes.h"

namespace kscan {

// Sends one clear request to the known ECUs, sorts answers and refusals by address, then reads the
// lamps again so that an outcome can show what the clearing left.
std::map<Address, ClearOutcome> clear_codes(Services &s, const Ecus &ecus) {
    std::map<Address, ClearOutcome> out;
    const std::set<Address> all = ecus.addresses();
    const Asked a = s.ask({{0x04}, 1, all, 1});
    for (Address addr : all) {
        ClearOutcome &o = out[addr];
        o.confirmed = !a.of(addr).empty();
        for (const Refusal &r : a.refusals)
            if (r.ecu == addr)
                o.refusal = r.code;
        // After a stop, silence proves nothing, so no problem is noted.
        if (!o.confirmed && !o.refusal && !s.stopped())
            s.problems().of_ecu(addr, "did not confirm the clearing");
    }
    for (const auto &[addr, lamp] : read_lamps(s, ecus))
        out[addr].after = lamp;
    return out;
}

} // namespace kscan
