// SPDX-License-Identifier: MIT
// vehicle_info.h - service $09: the VIN, the calibration IDs and their
// verification numbers (CVNs), each assembled from numbered messages.
#pragma once

#include "discovery.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kscan {

struct VehicleInfo {
    // The InfoTypes its map names, empty when it refuses service $09 (or is
    // silent to it while it answers others); none when not known.
    std::optional<std::set<int>> supported;
    // Each item: none when not supported or not read (a problem says which).
    std::optional<std::string> vin;
    std::optional<std::vector<std::string>> calibration_ids;
    std::optional<std::vector<std::string>> cvns;
};

std::map<Address, VehicleInfo> read_vehicle_info(Services &s, const Ecus &ecus);

// The data of $09 messages numbered 1..n (49 INFOTYPE n and four bytes
// each), joined in order. `count` is how many there must be (0: as many as
// came, numbered from 1 without a hole). Returns "" or what is wrong: a
// missing, repeated or out-of-range message.
std::string join_numbered(const std::vector<std::vector<uint8_t>> &frames, size_t count,
                          std::vector<uint8_t> &out);

// The VIN of InfoType 0x02: five messages, 20 bytes of which the first 3 are
// padding, then 17 characters. Returns "" or what is wrong.
std::string assemble_vin(const std::vector<std::vector<uint8_t>> &frames, std::string &vin);

} // namespace kscan
