// SPDX-License-Identifier: MIT
// timing.cpp - kelvara-bench-timing: whole runs of kelvara's serial build on
// the real clock, against the virtual vehicle's ECU behind a pseudo-terminal,
// with everything stamped where it really happens.
//
// The program is the shipped one: its flow, link and global face over the
// serial-port backend object, pointed at a stand-in device tree whose
// ttyUSB0 is the pty's slave. Between the face and that object sits a thin
// stamping object (stamping.h): every adapter call with its start, return,
// arguments, status and bytes, every sleep with its start and end. On the
// other side of the pty the peer (tests/pty_ecu.h) stamps each byte it reads
// from or writes to the master, and each break call that this binary's
// ioctl() (tests/tty/ioctl_spy.h) reports.
//
// Nothing here knows the schedule: this writes the stamps and the vehicle as
// JSON, and bench/run derives the schedule from the protocol's constants and
// holds the stamps against it.
#include "capture.h"
#include "face.h"
#include "main.h"
#include "pty_ecu.h"
#include "results_file.h"
#include "stamping.h"
#include "standin_tree.h"
#include "tty_adapter.h"
#include "vehicle.h"
#include "vehicle_file.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

using kelvara_bench::monotonic_ns;
using kelvara_bench::Stamp;
using kelvara_test::PeerEvent;
using nlohmann::json;

namespace {

constexpr int64_t kWatchSleepNs = 5000000; // the watcher's sleep, as the program's 5 ms gaps

double ms_of(const timeval &tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

double ms_between(int64_t from_ns, int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6;
}

void sleep_ns(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// What the watcher saw: its sleeps, and those that woke late, as (when the
// sleep began in ms from the run's start, how late it woke in ms).
struct Stalls {
    int sleeps = 0;
    std::vector<std::pair<double, double>> late;
};

// A second thread beside the program that does nothing but sleep 5 ms at a
// time and note each wake-up later than kStallMs. How often it is held up is
// how often this machine holds up any sleeper: the scale for the program's
// own late wake-ups.
class Watcher {
  public:
    static constexpr double kStallMs = 0.3;
    explicit Watcher(int64_t origin_ns) : origin_ns_(origin_ns), thread_([this] { loop(); }) {}
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;
    ~Watcher() { finish(); }

    // Ends the thread, within one sleep; what it saw is then seen().
    void finish() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    const Stalls &seen() const { return seen_; }

  private:
    void loop() {
        while (!stop_) {
            int64_t t0 = monotonic_ns();
            sleep_ns(kWatchSleepNs);
            double late = ms_between(t0, monotonic_ns()) - static_cast<double>(kWatchSleepNs) / 1e6;
            seen_.sleeps++;
            if (late > kStallMs)
                seen_.late.emplace_back(ms_between(origin_ns_, t0), late);
        }
    }

    const int64_t origin_ns_;
    std::atomic<bool> stop_{false};
    Stalls seen_; // only the thread touches it until the join
    std::thread thread_;
};

struct Run {
    int status = -1;
    std::string out;    // what the program printed
    int64_t t0 = 0;     // CLOCK_MONOTONIC just before the program started
    double wall_ms = 0; // from that start to its return
    double user_ms = 0; // CPU of the thread that ran it
    double sys_ms = 0;  //
    std::vector<Stamp> calls;
    std::vector<PeerEvent> peer;
    Stalls watch;
};

// One whole run of the program against a fresh ECU behind a fresh pty.
Run run_once(const vv::Vehicle &vehicle) {
    vv::Config cfg;
    cfg.vehicle = vehicle;
    cfg.virtual_clock = false;
    Run r;
    r.peer.reserve(1 << 14);
    {
        // The peer's thread alone appends to r.peer until the ECU is gone.
        kelvara_test::PtyEcu ecu(cfg, 0, [&r](const PeerEvent &e) { r.peer.push_back(e); });
        if (!ecu.ok())
            throw std::runtime_error("no pseudo-terminal for the ECU");
        kelvara_bench::StandInTree tree(ecu.slave(), cfg.serial);
        kelvara::TtyAdapter tty(kelvara::TtyAdapter::Places{tree.class_dir(), tree.dev_dir(), ""});
        kelvara_bench::StampingAdapter stamping(tty);
        kelvara::use_adapter(&stamping);
        {
            kelvara_test::StdoutCapture capture;
            r.t0 = monotonic_ns();
            Watcher watcher(r.t0);
            rusage ru0{}, ru1{};
            getrusage(RUSAGE_THREAD, &ru0);
            int64_t start = monotonic_ns();
            r.status = kelvara_main();
            int64_t end = monotonic_ns();
            getrusage(RUSAGE_THREAD, &ru1);
            watcher.finish();
            r.out = capture.take();
            r.watch = watcher.seen();
            r.wall_ms = ms_between(start, end);
            r.user_ms = ms_of(ru1.ru_utime) - ms_of(ru0.ru_utime);
            r.sys_ms = ms_of(ru1.ru_stime) - ms_of(ru0.ru_stime);
        }
        kelvara::use_adapter(nullptr);
        r.calls = stamping.stamps();
    } // the port closed (if the program left it open), the tree removed, the peer stopped
    return r;
}

json calls_json(const std::vector<Stamp> &calls, int64_t t0) {
    json a = json::array();
    for (const Stamp &s : calls) {
        json j = {{"call", kelvara::adapter_op_name(s.call)},
                  {"start_ms", ms_between(t0, s.start_ns)},
                  {"end_ms", ms_between(t0, s.end_ns)},
                  {"args", {s.args[0], s.args[1], s.args[2]}}};
        if (s.call != kelvara_bench::Call::Sleep)
            j["status"] = s.status;
        if (s.call == kelvara_bench::Call::Read || s.call == kelvara_bench::Call::Write) {
            j["done"] = s.done;
            j["bytes"] = s.bytes;
        }
        a.push_back(std::move(j));
    }
    return a;
}

const char *line_name(vv::Ev ev) {
    switch (ev) {
    case vv::Ev::Call:
        return "call";
    case vv::Ev::Sleep:
        return "sleep";
    case vv::Ev::BreakOn:
        return "break_on";
    case vv::Ev::BreakOff:
        return "break_off";
    case vv::Ev::TesterByte:
        return "tester_byte";
    case vv::Ev::EcuByte:
        return "ecu_byte";
    case vv::Ev::AdapterRx:
        return "adapter_rx";
    case vv::Ev::EcuRx:
        return "ecu_rx";
    case vv::Ev::EcuState:
        return "ecu_state";
    }
    return "?";
}

json peer_json(const std::vector<PeerEvent> &peer, int64_t t0) {
    json a = json::array();
    for (const PeerEvent &e : peer) {
        json j = {{"t_ms", ms_between(t0, e.t_ns)}};
        switch (e.kind) {
        case PeerEvent::Kind::BreakCall:
            j["ev"] = "break_call";
            j["on"] = e.on;
            break;
        case PeerEvent::Kind::FromTester:
            j["ev"] = "from_tester";
            j["byte"] = e.byte;
            break;
        case PeerEvent::Kind::ToTester:
            j["ev"] = "to_tester";
            j["byte"] = e.byte;
            break;
        case PeerEvent::Kind::Line:
            j["ev"] = line_name(e.line.ev);
            if (e.line.ev == vv::Ev::EcuState)
                j["state"] = vv::ecu_state_name(static_cast<int>(e.line.value));
            else if (e.line.ev != vv::Ev::BreakOn && e.line.ev != vv::Ev::BreakOff)
                j["byte"] = e.line.byte;
            if (e.line.framing_error)
                j["framing_error"] = true;
            break;
        }
        a.push_back(std::move(j));
    }
    return a;
}

json stalls_json(const Stalls &s) {
    json late = json::array();
    for (const auto &[t, ms] : s.late)
        late.push_back({{"at_ms", t}, {"late_ms", ms}});
    return {{"sleeps", s.sleeps}, {"stall_ms", Watcher::kStallMs}, {"stalls", late}};
}

json run_json(const Run &r) {
    return {{"status", r.status},
            {"output", r.out},
            {"wall_ms", r.wall_ms},
            {"user_ms", r.user_ms},
            {"sys_ms", r.sys_ms},
            {"calls", calls_json(r.calls, r.t0)},
            {"peer", peer_json(r.peer, r.t0)},
            {"watcher", stalls_json(r.watch)}};
}

// The vehicle as the ECU has it: what the schedule is derived from.
json vehicle_json(const vv::Vehicle &v) {
    const vv::Timing &t = v.timing;
    json pids = json::array();
    for (const vv::PidSignal &s : v.pids)
        pids.push_back({{"pid", s.pid}, {"data_bytes", s.data(0).size()}});
    return {{"name", v.name},
            {"key_bytes", {v.kb1, v.kb2}},
            {"ecu_address", v.ecu_address},
            {"last_range", v.last_range},
            {"supports_pid_0x100", v.supports_pid_0x100},
            {"pids", pids},
            {"timing",
             {{"w1_ms", t.w1_ms},
              {"w2_ms", t.w2_ms},
              {"w3_ms", t.w3_ms},
              {"w4_ms", t.w4_ms},
              {"w4_accept_min_ms", t.w4_accept_min_ms},
              {"w4_accept_max_ms", t.w4_accept_max_ms},
              {"p1_ms", t.p1_ms},
              {"p2_ms", t.p2_ms},
              {"p3_min_ms", t.p3_min_ms},
              {"p3_max_ms", t.p3_max_ms},
              {"p4_max_ms", t.p4_max_ms}}}};
}

// The machine's own part: how late a bare relative sleep of the same kind
// as the program's wakes up, with nothing of the program or the vehicle
// around it. Sets the scale for every figure measured on the real clock.
json baseline(int n) {
    json late = json::array();
    for (int i = 0; i < n; i++) {
        int64_t t0 = monotonic_ns();
        sleep_ns(kWatchSleepNs);
        late.push_back(ms_between(t0, monotonic_ns()) - static_cast<double>(kWatchSleepNs) / 1e6);
    }
    return {{"asked_us", kWatchSleepNs / 1000}, {"late_ms", late}};
}

int usage_error(const std::string &what) {
    std::fprintf(stderr,
                 "kelvara-bench-timing: %s\n"
                 "usage: kelvara-bench-timing --vehicle NAME|FILE [--reps N] [--baseline N]\n"
                 "                            --out FILE.json\n",
                 what.c_str());
    return 2;
}

struct Args {
    std::string vehicle = "small", out;
    int reps = 1, baseline = 0;
};

// Returns "" or what is wrong with the command line.
std::string parse_args(int argc, char **argv, Args &a) {
    for (int i = 1; i < argc; i += 2) {
        std::string k = argv[i];
        if (i + 1 >= argc)
            return "missing value after " + k;
        std::string v = argv[i + 1];
        if (k == "--vehicle")
            a.vehicle = v;
        else if (k == "--reps")
            a.reps = std::atoi(v.c_str());
        else if (k == "--baseline")
            a.baseline = std::atoi(v.c_str());
        else if (k == "--out")
            a.out = v;
        else
            return "unknown argument " + k;
    }
    if (a.out.empty() || a.reps < 1 || a.reps > 100 || a.baseline < 0 || a.baseline > 10000)
        return "--out is needed, --reps within 1..100, --baseline within 0..10000";
    return "";
}

int run(const Args &a) {
    vv::Vehicle vehicle;
    std::string err = vv::choose_vehicle(a.vehicle, vehicle);
    if (!err.empty())
        return usage_error(err);

    json result = {{"vehicle", vehicle_json(vehicle)}};
    json runs = json::array();
    for (int n = 0; n < a.reps; n++) {
        std::fprintf(stderr,
                     "kelvara-bench-timing: %s, serial build against the pty, run %d of %d\n",
                     vehicle.name.c_str(), n + 1, a.reps);
        runs.push_back(run_json(run_once(vehicle)));
    }
    result["runs"] = std::move(runs);
    if (a.baseline > 0)
        result["baseline"] = baseline(a.baseline);
    bench::write_results(a.out, result);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        Args a;
        std::string err = parse_args(argc, argv, a);
        if (!err.empty())
            return usage_error(err);
        return run(a);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvara-bench-timing: %s\n", e.what());
        return 2;
    }
}
