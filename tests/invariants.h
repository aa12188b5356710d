// SPDX-License-Identifier: MIT
// invariants.h - what every whole run of the program must show, whatever the
// line, the ECU and the adapter did to it: checked on its output, its exit
// status and the adapter calls and sleeps it made, in order. Shared by the
// fault campaign (tests/) and the whole-run fuzzer (fuzz/), so both hold the
// program to the same rules. The rules themselves are in invariants.cpp.
#pragma once

#include "run_event.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara_check {

// One service $01 request and its response, as the adapter calls show it.
struct Exchange {
    int pid = -1;               // the PID byte sent; -1: the message group never went out
    bool sent = false;          // the request went out whole: its checksum was written
    bool read = false;          // and the response read too
    std::vector<uint8_t> frame; // what that read returned

    // Whether the receiver must accept the frame: 2 bytes or more, and the
    // last is the low 8 bits of the sum of the others.
    bool accepted() const;
    // Data byte A..D (0..3) if the frame carried it: the response bytes are
    // frame[3..n-2], and A is the third of them.
    std::optional<uint8_t> carried(int i) const;
};

struct Verdict {
    std::vector<std::string> problems; // empty: the run kept every rule
    std::vector<Exchange> exchanges;
    size_t discovery = 0; // how many of the exchanges were the discovery's
};

// Whether `texts`, the lines edit_print printed for `pid` without their
// prefixes, are what the decode table allows: the no-match line alone for a
// PID without rows; else lines of the PID's rows in table order, every value
// row among them. Returns "" or what is wrong.
std::string table_problem(int pid, const std::vector<std::string> &texts);

// Holds `run` to every rule:
//   - it ends with exit status 0 or 1; on 1 the last line is an ERROR line,
//     on 0 the close, and the adapter is closed once, at the end;
//   - every line is one the program can print at that point, decoded lines
//     against the rows of the decode table (table_problem);
//   - at most 8 discovery requests, for 0x00, 0x20, ... in order, and the map
//     holds what their accepted answers carried;
//   - each dump request once, for a PID of the map, in order, and one decoded
//     PID per accepted dump response with the bytes the wire carried;
//   - every sleep is one of the program's delays, each request waits out its
//     55 and 5 ms, and the break is never left on (unless the adapter refused
//     the call that would release it).
// Also returns the exchanges read out of the calls.
Verdict check(const Run &run);

} // namespace kelvara_check
