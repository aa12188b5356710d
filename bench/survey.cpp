// SPDX-License-Identifier: MIT
// survey.cpp - kelvara-bench-survey: kelvara-scan's `ecus` on the real clock
// against the virtual vehicle's simulated adapter, as the command runs it
// (its session, its services, its wake-ups in turn). Written out: the
// survey's time on the adapter's clock, the ECUs it found, and the line's
// own account of the run (each break edge, each byte the tester and the
// ECUs started to send, with its time); bench/run derives the floor from
// that account and the protocol's constants.
#include "command_table.h"
#include "results_file.h"
#include "run.h"
#include "session.h"
#include "sim_adapter.h"
#include "vehicle.h"
#include "vehicle_file.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

struct Args {
    std::string vehicle = "multi", out;
    std::vector<uint8_t> addresses;
};

int usage_error(const std::string &what) {
    std::fprintf(stderr,
                 "kelvara-bench-survey: %s\n"
                 "usage: kelvara-bench-survey --vehicle NAME|FILE --addresses 0x10,0x18,... "
                 "--out FILE.json\n",
                 what.c_str());
    return 2;
}

std::string parse_args(int argc, char **argv, Args &a) {
    for (int i = 1; i < argc; i += 2) {
        const std::string k = argv[i];
        if (i + 1 >= argc)
            return "missing value after " + k;
        const std::string v = argv[i + 1];
        if (k == "--vehicle") {
            a.vehicle = v;
        } else if (k == "--out") {
            a.out = v;
        } else if (k == "--addresses") {
            std::stringstream in(v);
            for (std::string item; std::getline(in, item, ',');) {
                char *end = nullptr;
                const long n = std::strtol(item.c_str(), &end, 16);
                if (item.empty() || *end != '\0' || n < 1 || n > 0x7F)
                    return "bad address " + item;
                a.addresses.push_back(static_cast<uint8_t>(n));
            }
        } else {
            return "unknown argument " + k;
        }
    }
    if (a.out.empty() || a.addresses.empty())
        return "--out and --addresses are needed";
    return "";
}

int run(const Args &a) {
    vv::Config cfg;
    if (std::string err = vv::choose_scan_vehicle(a.vehicle, cfg.vehicle); !err.empty())
        return usage_error(err);
    cfg.virtual_clock = false;
    cfg.record_trace = true; // the line's own account, read afterwards
    vv::SimAdapter sim(cfg);
    kscan::Session session(sim, {}, kscan::Protocol::Auto);
    if (std::string err = session.open(); !err.empty())
        throw std::runtime_error(err);
    kscan::ScanOptions opt;
    opt.command = "ecus";
    opt.addresses = a.addresses;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        throw std::runtime_error("cannot open /dev/null");
    kscan::Sink out(null);
    kscan::Progress quiet(-1, false);
    kscan::Run r(session, opt, out, quiet, nullptr, true);
    std::fprintf(stderr, "kelvara-bench-survey: ecus over %zu addresses of %s, real clock\n",
                 a.addresses.size(), a.vehicle.c_str());
    const int64_t t0 = sim.now_ns();
    const int status = kscan::run_ecus(r);
    const int64_t t1 = sim.now_ns();
    session.close();
    ::close(null);
    json found = json::array();
    for (const kscan::Ecu &e : r.ecus.list())
        found.push_back(e.address);
    json events = json::array();
    for (const vv::TraceEntry &e : sim.trace()) {
        const char *kind = e.ev == vv::Ev::BreakOn      ? "on"
                           : e.ev == vv::Ev::BreakOff   ? "off"
                           : e.ev == vv::Ev::TesterByte ? "tx"
                           : e.ev == vv::Ev::EcuByte    ? "rx"
                                                        : nullptr;
        if (kind != nullptr && e.t >= t0 && e.t <= t1)
            events.push_back(
                {{"t_ms", static_cast<double>(e.t - t0) / 1e6}, {"ev", kind}, {"byte", e.byte}});
    }
    const vv::Timing &t = cfg.vehicle.timing;
    json result = {{"vehicle", a.vehicle}, {"addresses", a.addresses},
                   {"status", status},     {"survey_ms", static_cast<double>(t1 - t0) / 1e6},
                   {"found", found},       {"timing", {{"p3_min_ms", t.p3_min_ms}}},
                   {"events", events}};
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
        std::fprintf(stderr, "kelvara-bench-survey: %s\n", e.what());
        return 2;
    }
}
