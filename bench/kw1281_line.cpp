// SPDX-License-Identifier: MIT
// kw1281_line.cpp - kelvara-bench-kw1281: kelvara-scan's KW1281 session on
// the real clock over the serial-port backend, a pseudo-terminal with the
// virtual vehicle's KW1281 ECU behind its master (the tests' peer).
//
// One run: the wake-up of one ECU with its identification, a number of
// group readings as `log --group` makes them, the line kept busy with
// keep-alive ACKs for a while, and the end of the session. Written out:
// the line's own account of every byte (who started it, when), the times
// each part of the run began and ended, and the delays both sides were
// set to (the tester's and the ECU's); bench/run derives the figures.
//
// The peer's line runs at 10400 baud and a pty carries no rate, so only an
// ECU at 10400 is measured here at its own rate.
#include "kw1281_ecu.h"
#include "kw1281_session.h"
#include "pty_ecu.h"
#include "results_file.h"
#include "services.h"
#include "session.h"
#include "stamping.h"
#include "standin_tree.h"
#include "tty_adapter.h"
#include "vehicle.h"
#include "vehicle_file.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using kelvara_bench::monotonic_ns;
using kelvara_test::PeerEvent;
using nlohmann::json;

namespace {

constexpr int kPeerBaud = 10400; // the pty peer's line

struct Args {
    std::string vehicle = "kw1281", out;
    int ecu = 0x17, group = 1, groups = 20;
    double idle_ms = 3000;
    bool describe = false; // the delays alone, no run
};

const vv::Vehicle *find_ecu(const vv::Vehicle &car, int address) {
    if (car.kw1281 && car.ecu_address == address)
        return &car;
    for (const auto &e : car.more_ecus)
        if (e->kw1281 && e->ecu_address == address)
            return e.get();
    return nullptr;
}

json ecu_json(const vv::Vehicle &e) {
    const vv::Kw1281 &k = *e.kw1281;
    const vv::Kw1281Timing &t = k.timing;
    return {{"address", e.ecu_address},
            {"baud", k.baud},
            {"strict", k.strict},
            {"complement_delay_ms", t.complement_delay_ms},
            {"byte_pause_ms", t.byte_pause_ms},
            {"block_pause_ms", t.block_pause_ms},
            {"idle_timeout_ms", t.idle_timeout_ms}};
}

json tester_json(const kscan::Kw1281Timing &t) {
    return {{"complement_delay_ms", t.complement_delay_ms},
            {"byte_pause_ms", t.byte_pause_ms},
            {"block_pause_ms", t.block_pause_ms}};
}

double ms_since(int64_t t0, int64_t t) {
    return static_cast<double>(t - t0) / 1e6;
}

json run(const vv::Config &cfg, const Args &a) {
    std::vector<PeerEvent> peer;
    peer.reserve(1 << 16);
    json phases = json::object(), result;
    std::string error;
    int values = 0, others = 0;
    const int64_t t0 = monotonic_ns();
    {
        kelvara_test::PtyEcu pty(cfg, 0, [&peer](const PeerEvent &e) {
            if (e.kind == PeerEvent::Kind::Line &&
                (e.line.ev == vv::Ev::TesterByte || e.line.ev == vv::Ev::EcuByte))
                peer.push_back(e);
        });
        if (!pty.ok())
            throw std::runtime_error("no pseudo-terminal for the ECU");
        kelvara_bench::StandInTree tree(pty.slave(), cfg.serial);
        kelvara::TtyAdapter tty(kelvara::TtyAdapter::Places{tree.class_dir(), tree.dev_dir(), ""});
        kscan::Session s(tty);
        error = s.open();
        kscan::Kw1281 kw(s.adapter(), s.handle());
        kw.set_baud(kPeerBaud); // as --baud 10400: the pty would take any rate
        auto mark = [&](const char *what, int64_t from) {
            phases[what] = {ms_since(t0, from), ms_since(t0, monotonic_ns())};
        };
        int64_t from = monotonic_ns();
        if (error.empty()) {
            error = kw.wake(static_cast<uint8_t>(a.ecu));
            mark("wake", from);
        }
        kscan::Problems problems;
        kscan::Kw1281Ecu ecu(kw, problems, static_cast<uint8_t>(a.ecu));
        from = monotonic_ns();
        for (int n = 0; error.empty() && n < a.groups; n++) {
            const kscan::Kw1281GroupAnswer g = kscan::read_kw1281_group(ecu, a.group);
            if (g.state == kscan::GroupState::NotRead)
                error = "group " + std::to_string(a.group) + " not read";
            (g.state == kscan::GroupState::Values ? values : others)++;
        }
        mark("groups", from);
        from = monotonic_ns();
        if (error.empty() && a.idle_ms > 0) {
            error = kw.idle(a.idle_ms);
            mark("idle", from);
        }
        from = monotonic_ns();
        kw.end();
        mark("end", from);
        for (const std::string &n : kw.take_notes())
            result["notes"].push_back(n);
        s.close();
    } // the peer stopped before `peer` is read
    json line = json::array();
    for (const PeerEvent &e : peer)
        line.push_back({std::round(ms_since(t0, e.t_ns) * 1e4) / 1e4,
                        e.line.ev == vv::Ev::TesterByte ? "T" : "E", e.line.byte});
    result["error"] = error;
    result["groups_with_values"] = values;
    result["groups_otherwise"] = others;
    result["phases"] = std::move(phases);
    result["line"] = std::move(line);
    return result;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr,
                 "kelvara-bench-kw1281: %s\n"
                 "usage: kelvara-bench-kw1281 [--vehicle NAME|FILE] [--ecu ADDR] [--group N]\n"
                 "                            [--groups N] [--idle-ms MS] [--describe 1] "
                 "--out FILE.json\n",
                 what.c_str());
    return 2;
}

bool number(const std::string &v, long lo, long hi, long &out) {
    char *end = nullptr;
    out = std::strtol(v.c_str(), &end, 0);
    return !v.empty() && *end == '\0' && out >= lo && out <= hi;
}

std::string parse_args(int argc, char **argv, Args &a) {
    for (int i = 1; i < argc; i += 2) {
        const std::string k = argv[i];
        if (i + 1 >= argc)
            return "missing value after " + k;
        const std::string v = argv[i + 1];
        long n = 0;
        if (k == "--vehicle") {
            a.vehicle = v;
        } else if (k == "--out") {
            a.out = v;
        } else if (k == "--ecu") {
            if (!number(v, 1, 0x7F, n))
                return "--ecu: an address 0x01 to 0x7F";
            a.ecu = static_cast<int>(n);
        } else if (k == "--group") {
            if (!number(v, 1, 255, n))
                return "--group: 1 to 255";
            a.group = static_cast<int>(n);
        } else if (k == "--groups") {
            if (!number(v, 0, 100000, n))
                return "--groups: 0 to 100000";
            a.groups = static_cast<int>(n);
        } else if (k == "--idle-ms") {
            if (!number(v, 0, 600000, n))
                return "--idle-ms: 0 to 600000";
            a.idle_ms = static_cast<double>(n);
        } else if (k == "--describe") {
            a.describe = v == "1";
        } else {
            return "unknown argument " + k;
        }
    }
    if (a.out.empty())
        return "--out is needed";
    return "";
}

int run(const Args &a) {
    vv::Config cfg;
    if (std::string err = vv::choose_scan_vehicle(a.vehicle, cfg.vehicle); !err.empty())
        return usage_error(err);
    cfg.virtual_clock = false;
    const vv::Vehicle *e = find_ecu(cfg.vehicle, a.ecu);
    if (e == nullptr)
        return usage_error(a.vehicle + " has no KW1281 ECU at that address");
    json result = {{"vehicle", a.vehicle},
                   {"ecu", ecu_json(*e)},
                   {"tester", tester_json(kscan::Kw1281Timing{})},
                   {"group", a.group}};
    if (!a.describe) {
        if (e->kw1281->baud != kPeerBaud)
            return usage_error("the pty's line runs at 10400 baud only: this ECU talks at " +
                               std::to_string(e->kw1281->baud));
        std::fprintf(stderr, "kelvara-bench-kw1281: ECU 0x%02X of %s, %d readings of group %d\n",
                     a.ecu, a.vehicle.c_str(), a.groups, a.group);
        result.update(run(cfg, a));
    }
    bench::write_results(a.out, result);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        Args a;
        if (std::string err = parse_args(argc, argv, a); !err.empty())
            return usage_error(err);
        return run(a);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvara-bench-kw1281: %s\n", e.what());
        return 2;
    }
}
