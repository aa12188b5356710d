// SPDX-License-Identifier: MIT
// vehicle_info.h - service $09: the VIN, the calibration IDs, their
// verification numbers (CVNs) and the in-use performance tracking, each
// assembled from numbered messages and checked against the count of
// messages the ECU announces for it.
#pragma once

#include "discovery.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kscan {

// What a tester writes for each character of a message that did not come.
constexpr char kUnread = '?';

// An item as read: complete when every message of its count came (without a
// count: every message up to the last that came); else the part read, with
// kUnread where a message is missing.
template <class T>
struct InfoItem {
    T value;
    bool complete = true;
};

// One counter of the in-use performance tracking.
struct InUseCounter {
    std::string key;               // "IGNCNTR"
    std::string name;              // "ignition cycles"
    std::optional<uint16_t> value; // none: its message did not come
};

struct VehicleInfo {
    // The InfoTypes its map names, empty when it refuses service $09 (or is
    // silent to it while it answers others); none when not known.
    std::optional<std::set<int>> supported;
    // Each item: none when not supported or nothing of it was read (a
    // problem says which).
    std::optional<InfoItem<std::string>> vin;
    std::optional<InfoItem<std::vector<std::string>>> calibration_ids;
    std::optional<InfoItem<std::vector<std::string>>> cvns;
    std::optional<InfoItem<std::vector<InUseCounter>>> in_use;
    bool supports(int type) const { return supported && supported->count(type) != 0; }
};

std::map<Address, VehicleInfo> read_vehicle_info(Services &s, const Ecus &ecus);

// The data of $09 messages numbered 1..n (49 INFOTYPE n and four bytes
// each), in order, none for each byte of a message that did not come.
// `count` is how many there must be (0: as many as came). Returns "" or
// what is wrong with a message itself (its length, its number, a repeat);
// `missing` lists the numbers that did not come.
std::string collect_numbered(const std::vector<std::vector<uint8_t>> &frames, size_t count,
                             std::vector<std::optional<uint8_t>> &out,
                             std::vector<size_t> &missing);

// As collect_numbered, but whole or not at all: a missing message is an
// error, and `out` stays empty.
std::string join_numbered(const std::vector<std::vector<uint8_t>> &frames, size_t count,
                          std::vector<uint8_t> &out);

// The VIN of InfoType 0x02: five messages, 20 bytes of which the first 3 are
// padding, then 17 characters. Returns "" or what is wrong.
std::string assemble_vin(const std::vector<std::vector<uint8_t>> &frames, std::string &vin);

// The counters of InfoType 0x08 (spark ignition), by their place; those
// past the last named are "COUNTER21" and so on.
std::string in_use_key(size_t i);
std::string in_use_name(size_t i);

} // namespace kscan
