// SPDX-License-Identifier: MIT
// fuzz_options - the command lines of kelvara-sim and kelvara-scan and
// their fault specs on any arguments: each is taken, with every value within
// its range, or refused with one printable line; never a crash or undefined
// behaviour.
//
// Input: the arguments, separated by NUL bytes. A '/' reads as '_', so that
// a --vehicle FILE is one of the working directory (read only, as any
// vehicle file) and never a device or a file elsewhere on the machine.
#include "faults.h"
#include "options.h"
#include "scan_options.h"
#include "vehicle_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broke(const std::vector<std::string> &args, const std::string &what) {
    std::fprintf(stderr, "fuzz_options: %s; the arguments:\n", what.c_str());
    for (const std::string &a : args)
        std::fprintf(stderr, "  '%s'\n", vv::printable(a).c_str());
    std::abort();
}

void check_error(const std::vector<std::string> &args, const std::string &err) {
    if (vv::printable(err) != err || err.size() > 100000)
        broke(args, "an error that is not one printable line: " + vv::printable(err));
}

bool pid(int p) {
    return p >= 0 && p <= 255;
}

void check_pid_faults(const std::vector<std::string> &args, const vv::Faults &f) {
    for (const auto &[p, n] : f.short_frame)
        if (!pid(p) || n < 0 || n > 7)
            broke(args, "a short answer out of range");
    for (const auto &[p, ms] : f.late_ms)
        if (!pid(p) || ms < 0 || ms > 10000)
            broke(args, "a late answer out of range");
    for (const auto &[p, junk] : f.junk_before)
        if (!pid(p) || junk.empty() || junk.size() > 11)
            broke(args, "junk out of range");
    for (int p : f.bad_checksum)
        if (!pid(p))
            broke(args, "a bad-checksum PID out of range");
    for (int p : f.unanswered)
        if (!pid(p))
            broke(args, "an unanswered PID out of range");
}

// kelvara-scan's own: its services' answers
void check_service_faults(const std::vector<std::string> &args, const vv::Faults &f) {
    for (int n : f.vin_frames_missing)
        if (n < 1 || n > 5)
            broke(args, "a missing VIN frame out of range");
    if (f.bad_code_frame < 0 || f.bad_code_frame > 99)
        broke(args, "a bad code frame out of range");
    for (const auto &[svc, ms] : f.pending_ms)
        if (svc < 2 || svc > 9 || ms < 0 || ms > 9999)
            broke(args, "a pending answer out of range");
    for (const auto &[svc, n] : f.pending_count)
        if (svc < 1 || svc > 255 || n < 1 || n > 100)
            broke(args, "a count of pending answers out of range");
    for (const auto &[svc, code] : f.negative)
        if (svc < 1 || svc > 255)
            broke(args, "a negative answer's service out of range");
}

void check_faults(const std::vector<std::string> &args, const vv::Faults &f) {
    check_pid_faults(args, f);
    check_service_faults(args, f);
    if (f.key_bytes && (f.key_bytes->empty() || f.key_bytes->size() > 8))
        broke(args, "key bytes of a count out of range");
    for (const vv::CallFault &c : f.calls)
        if (c.nth < 0 || c.nth > 1000000 || c.status == 0)
            broke(args, "a failing call out of range");
    if (f.silent_after < -1 || f.silent_after > 1000000)
        broke(args, "silent-after out of range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; i++) {
        char c = static_cast<char>(data[i]);
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += c == '/' ? '_' : c;
    }
    std::vector<const char *> argv = {"kelvara-sim"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    SimOptions opt;
    std::string err = parse_sim_options(static_cast<int>(argv.size()), argv.data(), opt);
    check_error(args, err);
    if (err.empty())
        check_faults(args, opt.config.faults);
    kscan::ScanOptions scan;
    std::string serr = kscan::parse_scan_options(args, scan);
    check_error(args, serr);
    if (serr.empty())
        check_faults(args, scan.fault_set);
    // each argument as a fault spec on its own, as each tool reads it
    for (const std::string &a : args) {
        vv::Faults f;
        std::string ferr = apply_fault(a, f);
        check_error(args, ferr);
        if (ferr.empty())
            check_faults(args, f);
        vv::Faults all;
        std::string aerr = vv::parse_fault(a, vv::FaultTool::Scan, all);
        check_error(args, aerr);
        if (aerr.empty())
            check_faults(args, all);
    }
    return 0;
}
