// SPDX-License-Identifier: MIT
// kwp_init.cpp - kelvara-bench-kwp: kelvara-scan's wake-ups on the real
// clock, through to the first answer, against the virtual vehicle.
//
// Two backends: the serial-port object over a pseudo-terminal with the
// vehicle's ECU behind its master (the tests' peer, whose ioctl() spy
// stamps each break call where it returns), and the simulated adapter on
// the real clock (whose trace has the line's own edges). Each run opens a
// fresh session, wakes the ECU with the protocol asked, and sends $01
// PID 0x00. Written out: the fast-init pattern as drawn (low and whole,
// from the break calls or the line), the time from the wake-up to the last
// byte of the first answer, and the vehicle's timing; bench/run derives the
// floor and holds the figures against it.
#include "pty_ecu.h"
#include "results_file.h"
#include "session.h"
#include "sim_adapter.h"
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
using kelvara_bench::Stamp;
using kelvara_test::PeerEvent;
using nlohmann::json;

namespace {

double ms_between(int64_t from_ns, int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6;
}

struct Args {
    std::string vehicle = "kwp-fast", protocol = "kwp-fast", backend = "tty", out;
    int reps = 1;
};

kscan::Protocol protocol_of(const std::string &p) {
    if (p == "kwp-fast")
        return kscan::Protocol::KwpFast;
    if (p == "kwp-slow")
        return kscan::Protocol::KwpSlow;
    if (p == "iso9141")
        return kscan::Protocol::Iso9141;
    return kscan::Protocol::Auto;
}

// What one wake-up showed.
struct Result {
    std::string error;          // of the wake-up or the first request
    double low_ms = -1;         // fast init: the break's low, from its falling edge
    double total_ms = -1;       // fast init: to the start of StartCommunication
    double first_answer_ms = 0; // from the call of the wake-up to the first answer's last byte
    std::string init;
};

// The stamps of a session: from the call of the wake-up to the read that
// brought the last byte of the first request's answer.
double first_answer_ms(const std::vector<Stamp> &calls, int64_t wake_ns) {
    int64_t last = 0;
    for (const Stamp &s : calls)
        if (s.call == kelvara::AdapterOp::Read && s.done > 0)
            last = s.end_ns;
    return ms_between(wake_ns, last);
}

// The StartCommunication request's first byte: its write.
const Stamp *start_comm_write(const std::vector<Stamp> &calls) {
    for (const Stamp &s : calls)
        if (s.call == kelvara::AdapterOp::Write && !s.bytes.empty() && s.bytes[0] == 0xC1)
            return &s;
    return nullptr;
}

// One wake-up and one request through `adapter`; `ecu` is the address that
// will answer, so that the request returns with the answer.
Result session_run(kelvara::Adapter &adapter, const Args &a, uint8_t ecu,
                   kelvara_bench::StampingAdapter &stamps, int64_t &wake_ns) {
    Result r;
    kscan::Session s(adapter, {}, protocol_of(a.protocol));
    r.error = s.open();
    wake_ns = monotonic_ns();
    if (r.error.empty())
        r.error = s.wake();
    if (r.error.empty()) {
        r.init = s.init() == kscan::Init::Fast ? "fast" : "slow";
        kscan::Answer ans = s.request({{0x01, 0x00}, 6, {ecu}, 1});
        if (ans.frames.empty())
            r.error = ans.errors.empty() ? "no answer to $01 00" : ans.errors.front().text();
    }
    r.first_answer_ms = first_answer_ms(stamps.stamps(), wake_ns);
    s.close();
    return r;
}

Result tty_run(const vv::Config &cfg, const Args &a) {
    std::vector<PeerEvent> peer;
    peer.reserve(1 << 14);
    Result r;
    {
        kelvara_test::PtyEcu pty(cfg, 0, [&peer](const PeerEvent &e) { peer.push_back(e); });
        if (!pty.ok())
            throw std::runtime_error("no pseudo-terminal for the ECU");
        kelvara_bench::StandInTree tree(pty.slave(), cfg.serial);
        kelvara::TtyAdapter tty(kelvara::TtyAdapter::Places{tree.class_dir(), tree.dev_dir(), ""});
        kelvara_bench::StampingAdapter stamping(tty);
        int64_t wake_ns = 0;
        r = session_run(stamping, a, cfg.vehicle.ecu_address, stamping, wake_ns);
        const Stamp *w = start_comm_write(stamping.stamps());
        if (w != nullptr && r.init == "fast") {
            // the spy's stamps of the last break on and off before that write
            int64_t on = 0, off = 0;
            for (const PeerEvent &e : peer)
                if (e.kind == PeerEvent::Kind::BreakCall && e.t_ns < w->start_ns)
                    (e.on ? on : off) = e.t_ns;
            if (on != 0 && off > on) {
                r.low_ms = ms_between(on, off);
                r.total_ms = ms_between(on, w->start_ns);
            }
        }
    } // the peer stopped before `peer` is read again
    return r;
}

Result sim_run(vv::Config cfg, const Args &a) {
    cfg.record_trace = true; // the line's own account of the pattern is read off it
    vv::SimAdapter sim(cfg);
    kelvara_bench::StampingAdapter stamping(sim);
    int64_t wake_ns = 0;
    Result r = session_run(stamping, a, cfg.vehicle.ecu_address, stamping, wake_ns);
    if (r.init == "fast") {
        // the line's own account: the last break before the first tester byte
        vv::Nanos on = -1, off = -1;
        for (const vv::TraceEntry &e : sim.trace()) {
            if (e.ev == vv::Ev::BreakOn)
                on = e.t;
            else if (e.ev == vv::Ev::BreakOff)
                off = e.t;
            else if (e.ev == vv::Ev::TesterByte && e.byte == 0xC1 && on >= 0 && off > on) {
                r.low_ms = vv::to_ms(off - on);
                r.total_ms = vv::to_ms(e.t - on);
                break;
            }
        }
    }
    return r;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr,
                 "kelvara-bench-kwp: %s\n"
                 "usage: kelvara-bench-kwp --vehicle NAME|FILE --protocol kwp-fast|kwp-slow|"
                 "iso9141|auto\n"
                 "                         --backend tty|sim [--reps N] --out FILE.json\n",
                 what.c_str());
    return 2;
}

std::string parse_args(int argc, char **argv, Args &a) {
    for (int i = 1; i < argc; i += 2) {
        std::string k = argv[i];
        if (i + 1 >= argc)
            return "missing value after " + k;
        std::string v = argv[i + 1];
        if (k == "--vehicle")
            a.vehicle = v;
        else if (k == "--protocol")
            a.protocol = v;
        else if (k == "--backend")
            a.backend = v;
        else if (k == "--reps")
            a.reps = std::atoi(v.c_str());
        else if (k == "--out")
            a.out = v;
        else
            return "unknown argument " + k;
    }
    if (a.protocol != "kwp-fast" && a.protocol != "kwp-slow" && a.protocol != "iso9141" &&
        a.protocol != "auto")
        return "unknown protocol " + a.protocol;
    if (a.backend != "tty" && a.backend != "sim")
        return "unknown backend " + a.backend;
    if (a.out.empty() || a.reps < 1 || a.reps > 100)
        return "--out is needed, --reps within 1..100";
    return "";
}

int run(const Args &a) {
    vv::Config cfg;
    if (std::string err = vv::choose_scan_vehicle(a.vehicle, cfg.vehicle); !err.empty())
        return usage_error(err);
    cfg.virtual_clock = false;
    const vv::Timing &t = cfg.vehicle.timing;
    json result = {{"vehicle", a.vehicle},
                   {"protocol", a.protocol},
                   {"backend", a.backend},
                   {"timing",
                    {{"w1_ms", t.w1_ms},
                     {"w2_ms", t.w2_ms},
                     {"w3_ms", t.w3_ms},
                     {"w4_ms", t.w4_ms},
                     {"p1_ms", t.p1_ms},
                     {"p2_ms", t.p2_ms},
                     {"p3_min_ms", t.p3_min_ms}}}};
    json runs = json::array();
    for (int n = 0; n < a.reps; n++) {
        std::fprintf(stderr, "kelvara-bench-kwp: %s, %s over %s, run %d of %d\n", a.vehicle.c_str(),
                     a.protocol.c_str(), a.backend.c_str(), n + 1, a.reps);
        Result r = a.backend == "tty" ? tty_run(cfg, a) : sim_run(cfg, a);
        runs.push_back({{"error", r.error},
                        {"init", r.init},
                        {"low_ms", r.low_ms},
                        {"total_ms", r.total_ms},
                        {"first_answer_ms", r.first_answer_ms}});
    }
    result["runs"] = std::move(runs);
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
        std::fprintf(stderr, "kelvara-bench-kwp: %s\n", e.what());
        return 2;
    }
}
