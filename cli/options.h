// SPDX-License-Identifier: MIT
// options.h - kelvara-sim's own command line: which vehicle, which faults,
// which clock, and what to write beside the run. The program itself reads
// no arguments; these shape the world it runs in.
#pragma once

#include "vehicle.h"

#include <string>
#include <vector>

struct SimOptions {
    vv::Config config;
    std::string vehicle_file; // the vehicle's file, "" for a built-in vehicle
    std::string trace_file;   // the byte trace, written after the run
    std::string vcd_file;     // the line as a Value Change Dump, written after the run
    bool help = false;
    bool version = false;
};

// Fills `out` from argv[1..argc-1]. Returns "" or what is wrong, in a line.
std::string parse_sim_options(int argc, const char *const *argv, SimOptions &out);

// One --fault SPEC of kelvara-sim applied to `faults`. Returns "" or what is
// wrong.
std::string apply_fault(const std::string &spec, vv::Faults &faults);

std::string sim_usage();
