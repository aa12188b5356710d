// SPDX-License-Identifier: MIT
// discovery.h - which ECUs answer, and which service $01 PIDs each supports:
// the maps 0x00, 0x20, ... read from each ECU as far as its map chains.
#pragma once

#include "services.h"

#include <optional>
#include <set>
#include <vector>

namespace kscan {

struct Ecu {
    Address address;
    // The service $01 PIDs it supports, the maps 0x00, 0x20, ... left out;
    // none when not even its first map was read.
    std::optional<std::set<int>> pids;
    bool pids_complete = false; // every map of its chain came
    bool supports(int pid) const { return pids && pids->count(pid) != 0; }
};

// The ECUs of a run: those that answered the first map in that order, then
// any that turned up later (a frame of an ECU whose map was not read).
class Ecus {
  public:
    const std::vector<Ecu> &list() const { return list_; }
    bool empty() const { return list_.empty(); }
    const Ecu *find(Address a) const;
    // An ECU heard: added at the end when it is new.
    Ecu &note(Address a);
    // Those whose map names `pid` (every ECU for a map PID 0x00, 0x20, ...).
    std::set<Address> supporting(int pid) const;
    std::set<Address> addresses() const;
    // Some ECU gave its supported PIDs: there is something to ask.
    bool any_pids() const;

  private:
    std::vector<Ecu> list_;
};

// Asks every ECU for its supported PIDs. An ECU whose later map does not
// come keeps what it sent, with the problem; one whose first map came
// broken is listed without PIDs. None has PIDs when no ECU answered well.
Ecus discover(Services &s);

// The PIDs a map answer (41 RANGE A B C D) names, and whether it chains on.
std::set<int> pids_of_map(const std::vector<uint8_t> &answer, int range, bool &chained);

} // namespace kscan
