// SPDX-License-Identifier: MIT
// discovery.cpp - see discovery.h.
#include "discovery.h"

#include <algorithm>

namespace kscan {

namespace {

// Finds the ECUs and the PIDs each supports by walking the maps from 0x00 up to 0xE0. discover
// sends the first map request to no named ECU, notes whoever replies, then asks each further map
// just of the ECUs whose last map chained. pids_of_map splits a map into PIDs and chain bit, and
// Ecus gathers the results in the order heard.
constexpr size_t kMapDataLen = 2 + 4; // 41 RANGE A B C D
constexpr int kLastRange = 0xE0;

} // namespace

const Ecu *Ecus::find(Address a) const {
    auto it =
        std::find_if(list_.begin(), list_.end(), [a](const Ecu &e) { return e.address == a; });
    return it == list_.end() ? nullptr : &*it;
}

Ecu &Ecus::note(Address a) {
    auto it =
        std::find_if(list_.begin(), list_.end(), [a](const Ecu &e) { return e.address == a; });
    if (it != list_.end())
        return *it;
    // The vector may move its elements here, so a reference from an earlier call must not be held
    // across a new address.
    list_.push_back({a, std::nullopt, false});
    return list_.back();
}

std::set<Address> Ecus::supporting(int pid) const {
    std::set<Address> out;
    // Map PIDs are left out of `pids`, so supports would deny them; having a set at all is the
    // test for these.
    for (const Ecu &e : list_)
        if (pid % 0x20 == 0 ? e.pids.has_value() : e.supports(pid))
            out.insert(e.address);
    return out;
}

std::set<Address> Ecus::addresses() const {
    std::set<Address> out;
    for (const Ecu &e : list_)
        out.insert(e.address);
    return out;
}

bool Ecus::any_pids() const {
    return std::any_of(list_.begin(), list_.end(), [](const Ecu &e) { return e.pids.has_value(); });
}

std::set<int> pids_of_map(const std::vector<uint8_t> &answer, int range, bool &chained) {
    std::set<int> pids;
    const std::vector<uint8_t> map(answer.begin() + 2, answer.end());
    // For range 0x20 this tests 0x21 to 0x3F; the bit of 0x40 tells whether to go on and is not
    // reported as a PID.
    for (int p = range + 1; p < range + 0x20; p++)
        if (map_bit(map, range, p))
            pids.insert(p);
    chained = map_bit(map, range, range + 0x20);
    return pids;
}

Ecus discover(Services &s) {
    Ecus ecus;
    std::set<Address> chained;
    for (int range = 0; range <= kLastRange; range += 0x20) {
        if (range > 0 && chained.empty())
            break;
        // the first map is asked of whoever answers: the answers name the ECUs
        const Asked a = s.ask({{0x01, static_cast<uint8_t>(range)},
                               kMapDataLen,
                               range == 0 ? std::set<Address>{} : chained,
                               1});
        if (range == 0)
            for (Address addr : a.ecus())
                ecus.note(addr).pids_complete = true;
        std::set<Address> next;
        for (Address addr : range == 0 ? ecus.addresses() : chained) {
            Ecu &e = ecus.note(addr);
            const auto frames = a.of(addr);
            if (frames.empty()) {
                s.problems().of_ecu(
                    addr, "no answer for PID " + hex_byte(static_cast<unsigned>(range)) +
                              ": its supported PIDs from " +
                              hex_byte(static_cast<unsigned>(range + 1)) + " on are not known");
                // Absent from `next`, the ECU is asked no further map; the PIDs found so far stay.
                e.pids_complete = false;
                continue;
            }
            bool more = false;
            std::set<int> pids = pids_of_map(frames.front(), range, more);
            // Made even when the map names no PID, so an empty set differs from no map read.
            if (!e.pids)
                e.pids.emplace();
            e.pids->insert(pids.begin(), pids.end());
            if (more)
                next.insert(addr);
        }
        chained = next;
        if (s.stopped())
            break;
    }
    // an ECU whose first map came broken is there, its PIDs unknown
    for (Address addr : s.problems().ecus())
        ecus.note(addr);
    return ecus;
}

} // namespace kscan
