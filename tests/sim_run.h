// SPDX-License-Identifier: MIT
// sim_run.h - running the program, or pieces of the link, against the
// virtual vehicle, and reading what went over the line.
#pragma once

#include "capture.h"
#include "hex.h"
#include "main.h"
#include "vehicle.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvara_test {

inline vv::Config vehicle_config(const std::string &name = "small") {
    vv::Config cfg;
    cfg.vehicle = *vv::find_vehicle(name);
    cfg.virtual_clock = true;
    cfg.record_trace = true; // the tests read what went over the line
    return cfg;
}

struct RunResult {
    std::string out;
    int status;
    std::vector<vv::TraceEntry> trace;
};

// One whole run of the program against the configured world.
inline RunResult run_program(const vv::Config &cfg) {
    vv::configure(cfg);
    int status = 0;
    std::string out = captured([&] { status = kelvara_main(); });
    return {out, status, vv::trace()};
}

// The banner that opens every run.
inline const std::string kBanner =
    "\n*** ISO 9141-2 online dump tool ***\n   Use FT232R + K-LineInterface\n\n";

inline std::vector<vv::TraceEntry> calls_of(const std::vector<vv::TraceEntry> &trace, vv::Op op) {
    std::vector<vv::TraceEntry> out;
    for (const auto &e : trace)
        if (e.ev == vv::Ev::Call && e.op == op)
            out.push_back(e);
    return out;
}

inline std::vector<vv::TraceEntry> events_of(const std::vector<vv::TraceEntry> &trace, vv::Ev ev) {
    std::vector<vv::TraceEntry> out;
    for (const auto &e : trace)
        if (e.ev == ev)
            out.push_back(e);
    return out;
}

// The PIDs of the service $01 requests the tester sent, in order, read off
// the bytes it put on the line (68 6A F1 01 pid checksum).
inline std::vector<int> requested_pids(const std::vector<vv::TraceEntry> &trace) {
    std::vector<uint8_t> tx;
    for (const auto &e : events_of(trace, vv::Ev::TesterByte))
        tx.push_back(e.byte);
    std::vector<int> pids;
    for (size_t i = 0; i + 5 < tx.size(); i++)
        if (tx[i] == 0x68 && tx[i + 1] == 0x6A && tx[i + 2] == 0xF1 && tx[i + 3] == 0x01)
            pids.push_back(tx[i + 4]);
    return pids;
}

// An ECU answer frame 48 6B 10 <bytes> with its checksum appended.
inline std::vector<uint8_t> answer_frame(std::vector<uint8_t> bytes, bool good_checksum = true) {
    bytes.insert(bytes.begin(), {0x48, 0x6B, 0x10});
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    bytes.push_back(static_cast<uint8_t>(good_checksum ? s : s + 1));
    return bytes;
}

} // namespace kelvara_test
