// SPDX-License-Identifier: MIT
// vehicle_read.h - the readers of a vehicle file's sections, one for what
// every ECU answers and one for each line protocol's own: a new kind of ECU
// is one more EcuKind.
#pragma once

#include "vehicle.h"
#include "vehicle_value.h"

namespace vv::vfile {

// What an ECU answers over OBD-II, whatever its line: its address, PIDs,
// codes, freeze frame and information, the members of `ecu` (the document
// for the first ECU, an element of "ecus" for the others). On its own, the
// whole of an ISO 9141-2 ECU.
void read_ecu(const Value &ecu, Vehicle &v);
// A further ECU of "ecus": its own contents, and of the timing only its P2;
// the rest is `first`'s.
Vehicle read_more_ecu(const Value &ecu, const Vehicle &first);

// A line protocol, by its name in "protocol": what it asks of the key bytes
// and its own section of the document, which no other protocol takes.
struct EcuKind {
    const char *name;
    Protocol protocol;
    const char *section;                       // nullptr: none
    void (*read)(const Value &doc, Vehicle &); // nullptr: nothing of its own
};

// ISO 14230-4: the key bytes and "kwp".
void read_kwp(const Value &doc, Vehicle &v);
// KWP2000's key byte 1 and 2 of `keys` (the "key_bytes" of `v`'s section).
void check_kwp_keys(const Value &keys, const Vehicle &v);
// ISO 14230-3 on the ECU's own address: "diag" of the first ECU or of one
// of "ecus" (`further`), which may give its own key bytes.
void read_kwp_diag(const Value &diag, bool further, Vehicle &v);
// Once its address is read: one that its wake-ups can name.
void check_diag_address(const Value &ecu, const Vehicle &v);

// KW1281: a vehicle whose first ECU is one (its key bytes, "kw1281", and
// no emission services), and the "kw1281" section of the first ECU or of
// one of "ecus" (`further`), which may give its own key bytes.
void read_kw1281(const Value &doc, Vehicle &v);
void read_kw1281_section(const Value &section, bool further, Vehicle &v);
// Once its address is read: one of 7 bits, as the five-baud address has.
void check_kw1281_address(const Value &ecu, const Vehicle &v);

// Parts that more than one section reads.
struct PidField;
PidField read_field(const Value &f); // {size, value, offset, scale, signed}
uint16_t read_code(const Value &c);  // "P0133"
std::string read_text(const Value &t, size_t min, size_t max); // printable, no spaces

} // namespace vv::vfile
