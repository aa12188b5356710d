// SPDX-License-Identifier: MIT
// current_data.h - service $01: one PID's current value from each ECU that
// supports it, as its bytes and decoded by the PID definitions.
#pragma once

#include "discovery.h"
#include "scan_pid.h"

#include <map>
#include <optional>
#include <vector>

namespace kscan {

// One PID of one ECU, as read: its data bytes (after the PID, and after the
// frame number of a freeze frame) and their readings; none when not read.
struct PidValue {
    int pid = 0;
    const PidDef *def = nullptr; // nullptr: no definition, bytes only
    std::optional<std::vector<uint8_t>> bytes;
    std::vector<Reading> readings;
};

// The answer's length from the service byte on of a PID of service $01 (or
// $02 with `extra` 1 for the frame number): 41, PID, its bytes; 0 where it
// is not known before it comes (no definition, optional bytes).
size_t pid_data_len(int pid, size_t extra = 0);

// What decoding each ECU's PIDs needs to know of it (see DecodeContext): its
// oxygen sensors' layout, from the PIDs it supports, and its own maxima, from
// its answers to PIDs 0x4F and 0x50. Those answers are kept as read, so that
// no ECU is asked them twice in a run.
class Contexts {
  public:
    // The ECU's context; the default one for an ECU not learnt.
    const DecodeContext &of(Address a) const;
    // Its answer to 0x4F or 0x50 as read (or not read) by learn_contexts.
    const PidValue *kept(Address a, int pid) const;

  private:
    friend Contexts learn_contexts(Services &s, const Ecus &ecus);
    std::map<Address, DecodeContext> of_;
    std::map<std::pair<Address, int>, PidValue> kept_;
};

// Each ECU's context: its layout, and 0x4F and 0x50 read once from the ECUs
// that support them (one that does not answer has a problem, and keeps the
// default scales).
Contexts learn_contexts(Services &s, const Ecus &ecus);

// A PID's value from `data` (an answer from its service byte on, with
// `skip` bytes before the PID's own: 2 for 41 PID, 3 for 42 PID frame),
// decoded in the ECU's context.
PidValue pid_value(int pid, const std::vector<uint8_t> &data, size_t skip,
                   const DecodeContext &ctx);

// PID `pid` of service $01 from `ecus`, decoded in their contexts where
// given; each that does not answer has a problem and a value without bytes.
// An answer that `contexts` keeps is taken from there, not asked again.
std::map<Address, PidValue> read_pid(Services &s, int pid, const std::set<Address> &ecus,
                                     const Contexts *contexts = nullptr);

} // namespace kscan
