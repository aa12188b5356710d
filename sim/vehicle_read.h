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

} // namespace vv::vfile
