// SPDX-License-Identifier: MIT
// kw1281_decode.h - the data of KW1281 answer blocks as typed results: a
// group reading's values (0xE7), a fault block's entries (0xFC) and the
// identification (0xF6 blocks and the coding block). Each takes a block's
// data bytes, after its title and before its end byte; bad data gives an
// error naming the place, and whatever came before it stays.
#pragma once

#include "kw1281_tables.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kscan {

// The values of a group reading or basic setting: TYPE a b each. 0x3F takes
// the rest of the block as text; 0x5F and 0x76 a count byte and that many
// bytes, 0xA0 five bytes, both shown raw (their lengths are kept because
// every value after them moves with them).
struct Kw1281Group {
    std::vector<Kw1281Value> values;
    std::string error; // empty when the data parsed to its end
};
Kw1281Group parse_kw1281_group(std::span<const uint8_t> data);

struct Kw1281Fault {
    uint16_t code = 0;
    uint8_t elaboration = 0;
    std::string number;              // "01318"
    std::optional<std::string> obd;  // "P0299" for a code of the OBD range that has the form
    int type = 0;                    // bits 0-6 of the elaboration
    bool intermittent = false;       // bit 7
    std::string elaboration_code;    // "37-10"
    const char *type_text = nullptr; // nullptr for a type no table names
};
Kw1281Fault kw1281_fault(uint16_t code, uint8_t elaboration);

// One fault block: n entries of code (2 bytes, high first) and elaboration.
// The entry FF FF 88 is no fault but says that none are stored.
struct Kw1281Faults {
    std::vector<Kw1281Fault> faults;
    bool none_stored = false; // the block carried FF FF 88
    std::string error;        // bytes left over after the last whole entry
};
Kw1281Faults parse_kw1281_faults(std::span<const uint8_t> data);

// The identification from the data of its 0xF6 blocks, in order. The ASCII
// blocks are joined; how the ECU splits them varies, so the split below is
// by position and the whole text is kept. Bytes that are not printable ASCII
// read '.'. The block whose first byte is 0x00 is the coding block:
// 00 C1 C2 W1 W2, or 00 alone for no coding.
struct Kw1281Ident {
    std::string text;        // the ASCII blocks joined, bit 7 of the first character off
    std::string part_number; // characters 0-11, blanks trimmed
    // the rest, trimmed: the component and, run on with it, its software
    // version, as ECUs split them among their blocks in no fixed way
    std::string component;
    std::vector<std::string> blocks;  // each ASCII block's text, unjoined
    bool more = false;                // bit 7 of the first character: more identification exists
    std::optional<uint16_t> coding;   // ((C1 << 8) | C2) >> 1
    std::optional<uint32_t> workshop; // ((C2 & 1) << 16) | (W1 << 8) | W2
    std::string coding_text, workshop_text; // 5 digits: "01015", "02325"; "" with none
    std::string error;                      // a coding block of another length
};
Kw1281Ident parse_kw1281_ident(std::span<const std::vector<uint8_t>> blocks);

} // namespace kscan
