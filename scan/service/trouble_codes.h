// SPDX-License-Identifier: MIT
// trouble_codes.h - services $03 and $07 (stored and pending trouble codes,
// three a frame) and the lamp and code count of service $01 PID 0x01.
#pragma once

#include "discovery.h"

#include <map>
#include <optional>
#include <vector>

namespace kscan {

// PID 0x01 byte A: the malfunction indicator lamp and the count of stored
// (confirmed) codes the ECU says it holds.
struct LampStatus {
    bool mil = false;
    int stored = 0;
};

// A list of codes as read: complete when every frame of it came whole (and,
// for stored codes, when as many came as PID 0x01 announces).
struct CodeList {
    bool complete = true;
    std::vector<uint16_t> codes; // their two bytes: 0x0133 is P0133
};

// The lamp and count of PID 0x01's data bytes (A first); none without A.
std::optional<LampStatus> lamp_of(const std::vector<uint8_t> &pid_0x01);

// The lamp and count of the ECUs whose map names PID 0x01.
std::map<Address, LampStatus> read_lamps(Services &s, const Ecus &ecus);

// Service $03 or $07 of every ECU: none for an ECU that did not answer.
// `announced`: PID 0x01's counts, checked against the stored codes.
std::map<Address, std::optional<CodeList>>
read_codes(Services &s, uint8_t service, const Ecus &ecus,
           const std::map<Address, LampStatus> &announced = {});

// The codes of $03/$07 answers (43 and three code pairs each), in order,
// padding pairs 00 00 left out.
std::vector<uint16_t> codes_of(const std::vector<std::vector<uint8_t>> &frames);

// "1 stored code", "3 stored codes"
std::string stored_codes_text(int n);

} // namespace kscan
