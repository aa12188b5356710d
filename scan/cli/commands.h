// SPDX-License-Identifier: MIT
// commands.h - kelvara-scan's commands over an awake session.
#pragma once

#include "output.h"
#include "scan_options.h"
#include "session.h"

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kscan {

// The ECUs that answered the first request, in that order, and the service
// $01 PIDs each supports (the maps 0x00, 0x20, ... left out).
struct Ecus {
    std::vector<uint8_t> order;
    std::map<uint8_t, std::set<int>> pids;
    std::set<uint8_t> supporting(int pid) const;
};

// What a command works with, and what went wrong without stopping it.
struct Run {
    Session &session;
    const ScanOptions &opt;
    Sink &out;
    const volatile std::sig_atomic_t *stop = nullptr; // Ctrl-C, for log
    std::vector<std::string> problems;
    bool quiet = false; // keep problems, write none (the tests' campaign)
    // A problem of the answers, kept for the exit status and written to
    // standard error, or into the document (json, but for log).
    void problem(const std::string &what);
};

// Asks every ECU for its supported PIDs. Returns "" or why it failed.
std::string discover(Run &r, Ecus &e);

// The command of the options; returns the exit status.
int run_command(Run &r, const Ecus &e);

// log, in log.cpp.
int run_log(Run &r, const Ecus &e);

// The answer length of a service $01 PID from the service byte on: 41, PID,
// its bytes; 0 for a PID without a definition.
size_t pid_data_len(int pid, size_t extra = 0);

std::string hex_byte(unsigned v); // "0x0C"

} // namespace kscan
