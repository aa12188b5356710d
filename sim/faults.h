// SPDX-License-Identifier: MIT
// faults.h - the language of the virtual vehicle's faults, --fault SPEC of
// kelvara-sim and kelvara-scan: one table of every fault, its arguments and
// their ranges and a line of doc, from which specs are read, errors are
// worded and the tools' help and man pages are checked.
#pragma once

#include "vehicle.h"

#include <string>
#include <vector>

namespace vv {

// One argument of a fault: a number, a list of numbers or an adapter call.
struct FaultArg {
    const char *name;     // as the form writes it: "PID", "MS"
    long lo = 0, hi = 0;  // each number's range
    size_t max_items = 1; // 1: one number; more: a list of 1 to max_items
    bool optional = false;
    bool op = false; // the name of an adapter call, such as FT_Read
};

// The numbers a --fault argument gave, one vector per argument (empty for an optional
// argument left out; the call's index for an adapter call).
using FaultValues = std::vector<std::vector<long>>;

struct FaultDef {
    const char *name;
    const char *form; // how the fault is written, "short=PID:N"
    std::vector<FaultArg> args;
    const char *doc;     // one line
    const char *example; // a form that is taken, "short=0x05:1" (a flag: its name)
    bool scan_only;      // a fault of kelvara-scan's services, not of kelvara-sim
    void (*apply)(const FaultValues &values, Faults &f);
};

const std::vector<FaultDef> &fault_table();

// Which tool reads the --fault argument: kelvara-scan takes every fault,
// kelvara-sim those of its own run.
enum class FaultTool { Sim, Scan };

// One --fault SPEC applied to `faults`. Returns "" or what is wrong, in one
// printable line that starts with "--fault 'SPEC': ".
std::string parse_fault(const std::string &spec, FaultTool tool, Faults &faults);

// "SERVICE 2 to 9 and MS 0 to 9999": the ranges of a fault's arguments.
std::string fault_ranges(const FaultDef &def);

} // namespace vv
