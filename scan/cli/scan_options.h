// SPDX-License-Identifier: MIT
// scan_options.h - kelvara-scan's command line. Every value is checked here,
// before anything is sent to the car.
#pragma once

#include "units.h"
#include "vehicle.h"

#include <optional>
#include <string>
#include <vector>

namespace kscan {

enum class Format { Text, Csv, Json };

struct ScanOptions {
    std::string cable; // "" for the first FTDI serial port
    bool fast = false; // the virtual vehicle on its virtual clock
    Format format = Format::Text;
    unsigned p4_ms = 5;            // the tester's time between the bytes of a request
    std::string protocol = "auto"; // auto, iso9141, kwp-slow, kwp-fast, kw1281
    unsigned baud = 0;             // KW1281: the ECU's rate; 0: each rate tried
    // --timing fast: the shortest windows the ECU of --ecu takes (KWP2000)
    bool fast_timing = false;
    std::vector<std::string> faults; // the virtual vehicle's, for tests and demos
    vv::Faults fault_set;            // the same, read
    std::string command;             // a name of the command table
    // The ECU to wake by its address; 0 for the OBD functional address.
    unsigned ecu = 0;
    // ecus: the addresses to wake in turn, and the wake-ups to try on each
    std::vector<uint8_t> addresses; // empty: the default list
    std::string init = "both";      // slow, fast or both
    // log
    std::vector<int> pids;
    // groups, and log --group: KW1281 measured-value groups, 1 to 255
    std::vector<int> groups;
    bool log_groups = false;
    bool lid_log = false; // log --lid: local identifiers of --ecu, in `lids`
    // read: the local identifiers, and the file of what their bytes mean
    std::vector<int> lids;
    std::string defs; // "" for none: raw bytes only
    // raw: the request's bytes, its service first
    std::vector<uint8_t> raw;
    unsigned interval_ms = 0;
    long count = -1;        // sweeps; -1: no limit
    double duration_s = -1; // -1: no limit
    // plot
    std::string file; // the log to draw
    // clear
    bool yes = false;
    // clear-codes: the group of codes, as ClearDiagnosticInformation names
    // it; none for all of them
    std::optional<uint16_t> group;
    // readiness: a key of readiness_rules(), "" for the default
    std::string rule;
    std::string output; // "" (or "-") for standard output
    bool quiet = false; // no progress on standard error
    // A file of trouble code meanings beside the built-in ones; "" for the
    // user's default file, where there is one.
    std::string codes;
    // What text and csv show numbers in; json is always metric.
    Units units = Units::Metric;
    bool help = false, version = false;
};

// Reads the arguments after the program name. Returns "" or what is wrong,
// in a line.
std::string parse_scan_options(const std::vector<std::string> &args, ScanOptions &out);

std::string scan_usage();

// The addresses `ecus` wakes without --addresses, and those "all" names.
const std::vector<uint8_t> &default_survey_addresses();
std::vector<uint8_t> all_addresses();

} // namespace kscan
