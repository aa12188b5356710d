// SPDX-License-Identifier: MIT
// trouble_codes.cpp - see trouble_codes.h.
#include "trouble_codes.h"

#include "current_data.h"

namespace kscan {

std::optional<LampStatus> lamp_of(const std::vector<uint8_t> &pid_0x01) {
    // Without byte A there is neither a lamp nor a count to give, which is not the same as a lamp
    // that is off with 0 codes.
    if (pid_0x01.empty())
        return std::nullopt;
    // Bit 7 is the lamp and the low seven bits the count, 0 to 127: 0x83 is the lamp on with 3
    // stored codes.
    return LampStatus{(pid_0x01[0] & 0x80) != 0, pid_0x01[0] & 0x7F};
}

std::map<Address, LampStatus> read_lamps(Services &s, const Ecus &ecus) {
    std::map<Address, LampStatus> out;
    // An ECU whose bytes did not come is left out of the map, so read_codes finds no count for it
    // and skips the comparison.
    for (const auto &[addr, v] : read_pid(s, 0x01, ecus.supporting(0x01)))
        if (auto lamp = v.bytes ? lamp_of(*v.bytes) : std::nullopt)
            out[addr] = *lamp;
    return out;
}

std::map<Address, std::optional<CodeList>>
read_codes(Services &s, uint8_t service, const Ecus &ecus,
           const std::map<Address, LampStatus> &announced) {
    std::map<Address, std::optional<CodeList>> out;
    const std::set<Address> all = ecus.addresses();
    // each ECU sends as many frames as it has codes for: how many is not known
    const Asked a = s.ask({{service}, 7, all, 0});
    for (Address addr : all) {
        const auto frames = a.of(addr);
        if (frames.empty()) {
            // Once the run is stopped, silence says nothing about the ECU and is not logged as its
            // problem.
            if (!s.stopped())
                s.problems().of_ecu(addr, "no answer to service " + hex_byte(service));
            out[addr] = std::nullopt;
            continue;
        }
        // An ECU that sent only padding pairs gets an empty list here, unlike the silent one
        // above, which gets none.
        CodeList list{a.clean(addr), codes_of(frames)};
        auto said = announced.find(addr);
        if (service == 0x03 && said != announced.end() &&
            static_cast<size_t>(said->second.stored) != list.codes.size()) {
            s.problems().of_ecu(addr, "announces " + stored_codes_text(said->second.stored) +
                                          " and sent " + std::to_string(list.codes.size()));
            // Completeness can only be lost here. With 4 announced, 3 sent make the list
            // incomplete; 5 sent are reported, but the list stays as complete as its frames were.
            list.complete =
                list.complete && list.codes.size() >= static_cast<size_t>(said->second.stored);
        }
        out[addr] = list;
    }
    return out;
}

std::vector<uint16_t> codes_of(const std::vector<std::vector<uint8_t>> &frames) {
    std::vector<uint16_t> codes;
    // Pairs start after the service byte, and a lone last byte is ignored.
    for (const auto &f : frames)
        for (size_t i = 1; i + 1 < f.size(); i += 2) {
            auto c = static_cast<uint16_t>(f[i] << 8 | f[i + 1]);
            if (c != 0)
                codes.push_back(c);
        }
    return codes;
}

std::string stored_codes_text(int n) {
    return std::to_string(n) + (n == 1 ? " stored code" : " stored codes");
}

} // namespace kscan
