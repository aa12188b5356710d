// timing.cpp - kelvara-bench-timing: whole runs of the program against the
// virtual vehicle, once on the virtual clock and then on the real clock, and
// what the trace of each says about the timing.
//
// The virtual run is the schedule: every sleep of the program, every byte at
// 10400 baud, every reply time of the ECU and every read time-out waited out
// pass on its clock and nothing else does, so its end time is the least any
// run of that configuration can take. The real-clock runs are the same
// program on the same vehicle with every wait really blocking; the trace
// stamps each adapter call and each level the program draws on the line with
// the real time it happened at, which is what is measured here.
//
// Writes raw measurements as JSON; bench/run holds them against the goals.
#include "main.h"
#include "vehicle.h"
#include "vehicle_file.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

// The program's own delays (src/kline.cpp), which the measured waits are
// held against; the trace's sleeps are told apart by the time they ask for.
constexpr int64_t kBitUs = 200000; // one bit of the address byte at 5 baud
constexpr int64_t kP3Us = 55000;   // idle before each request
constexpr int64_t kGroupUs = 5000; // before the data and checksum groups
constexpr uint8_t kAddress = 0x33; // the address byte the program draws
constexpr double kReadTimeoutMs = 50;

struct Usage {
    double wall_ms, user_ms, sys_ms;
};

double ms_of(const timeval &tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

double mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// What the watcher saw: its sleeps, and those that woke late, as (when the
// sleep began in ms of the world's clock, how late it woke in ms).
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
    explicit Watcher(double origin) : origin_(origin), thread_([this] { loop(); }) {}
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
            timespec ts{0, 5000000};
            double t0 = mono_ms();
            while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
            }
            double late = mono_ms() - t0 - 5;
            seen_.sleeps++;
            if (late > kStallMs)
                seen_.late.emplace_back(t0 - origin_, late);
        }
    }

    const double origin_;
    std::atomic<bool> stop_{false};
    Stalls seen_; // only the thread touches it until the join
    std::thread thread_;
};

struct Run {
    int status = -1;
    std::string out; // what the program printed
    std::vector<vv::TraceEntry> trace;
    vv::Nanos end = 0; // the world's clock when the program returned
    Usage usage{};
    std::string vcd;
    Stalls watch; // real clock only
};

json stalls_json(const Stalls &s) {
    json late = json::array();
    for (const auto &[t, ms] : s.late)
        late.push_back({{"at_ms", t}, {"late_ms", ms}});
    return {{"sleeps", s.sleeps}, {"stall_ms", Watcher::kStallMs}, {"stalls", late}};
}

// One whole run, from the world's creation to the program's return, with
// what it prints kept in a temporary file rather than on the terminal.
Run run_program(const vv::Vehicle &vehicle, bool real_clock, bool want_vcd) {
    vv::Config cfg;
    cfg.vehicle = vehicle;
    cfg.virtual_clock = !real_clock;
    Run r;

    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    int saved = dup(STDOUT_FILENO);
    if (sink == nullptr || saved < 0) {
        std::fprintf(stderr, "kelvara-bench-timing: cannot redirect standard output\n");
        std::exit(2);
    }
    dup2(fileno(sink), STDOUT_FILENO);

    // The program's own thread: the watcher's CPU is not the program's.
    rusage ru0, ru1;
    std::optional<Watcher> watcher;
    double w0 = mono_ms();
    if (real_clock)
        watcher.emplace(w0); // the world's clock starts at its creation, just after
    getrusage(RUSAGE_THREAD, &ru0);
    vv::configure(cfg);
    r.status = kelvara_main();
    std::fflush(stdout);
    getrusage(RUSAGE_THREAD, &ru1);
    double w1 = mono_ms();
    if (watcher) {
        watcher->finish();
        r.watch = watcher->seen();
    }

    dup2(saved, STDOUT_FILENO);
    close(saved);
    r.usage = {w1 - w0, ms_of(ru1.ru_utime) - ms_of(ru0.ru_utime),
               ms_of(ru1.ru_stime) - ms_of(ru0.ru_stime)};
    r.end = vv::now();
    r.trace = vv::trace();
    if (want_vcd)
        r.vcd = vv::vcd();

    std::rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        r.out.append(chunk, n);
    std::fclose(sink);
    return r;
}

bool is_break_call(const vv::TraceEntry &e) {
    return e.ev == vv::Ev::Call && (e.op == vv::Op::SetBreakOn || e.op == vv::Op::SetBreakOff);
}

// The address byte as drawn. The program makes one break call per bit, even
// where the level stays, so bit k runs from the k-th call to the next; where
// the level changes the line's own edge (BreakOn/BreakOff) stands at the same
// instant and is taken instead. The stop bit ends where the program moves on:
// its first call after the last sleep, an FT_Read that finds the breaks the
// adapter heard already queued and so returns at once (if it found nothing,
// it waited, and the stop bit is left unmeasured).
struct DrawnByte {
    std::vector<vv::Nanos> edges; // the start of each bit
    std::vector<bool> low;        // the level each bit was drawn at
    std::optional<vv::Nanos> end; // the end of the stop bit
    bool edges_at_calls = true;   // every line edge stands at its call
};

DrawnByte drawn_byte(const std::vector<vv::TraceEntry> &trace) {
    DrawnByte d;
    std::optional<vv::Nanos> line_edge;
    for (const vv::TraceEntry &e : trace) {
        if (e.ev == vv::Ev::BreakOn || e.ev == vv::Ev::BreakOff) {
            line_edge = e.t; // logged just before the call that made it
        } else if (is_break_call(e)) {
            d.edges_at_calls = d.edges_at_calls && (!line_edge || *line_edge == e.t);
            d.edges.push_back(line_edge.value_or(e.t));
            d.low.push_back(e.op == vv::Op::SetBreakOn);
            line_edge.reset();
        } else if (!d.edges.empty() && e.ev == vv::Ev::Call) {
            if (e.op == vv::Op::Read && e.value > 0)
                d.end = e.t;
            break;
        }
    }
    return d;
}

// Start bit low, bits 0..7 LSB first (a 0 is drawn low), stop bit high.
bool is_address_pattern(const std::vector<bool> &low) {
    if (low.size() != 10)
        return false;
    for (int k = 0; k < 10; k++) {
        bool want_low = k == 0 ? true : k == 9 ? false : ((kAddress >> (k - 1)) & 1) == 0;
        if (low[static_cast<size_t>(k)] != want_low)
            return false;
    }
    return true;
}

json five_baud(const std::vector<vv::TraceEntry> &trace) {
    DrawnByte d = drawn_byte(trace);
    json j;
    j["calls"] = d.edges.size();
    if (d.edges.size() != 10) {
        j["error"] = "expected 10 break calls for the address byte";
        return j;
    }
    j["pattern_ok"] = d.edges_at_calls && is_address_pattern(d.low);
    json bits = json::array(), starts = json::array();
    for (vv::Nanos t : d.edges)
        starts.push_back(vv::to_ms(t));
    j["bit_starts_ms"] = starts;
    for (size_t k = 0; k + 1 < d.edges.size(); k++)
        bits.push_back(vv::to_ms(d.edges[k + 1] - d.edges[k]));
    if (d.end) {
        bits.push_back(vv::to_ms(*d.end - d.edges.back()));
        j["byte_ms"] = vv::to_ms(*d.end - d.edges.front());
    }
    j["bits_ms"] = bits;
    return j;
}

// Every delay of the program, from the sleep's call to the first bit the
// program puts on the line after it (or, for the five-baud bits, which have
// their own figure, left out). For the request groups this is the wait
// before the group as it lands on the wire.
json sleeps_to_wire(const std::vector<vv::TraceEntry> &trace) {
    json gaps = json::array();
    for (size_t i = 0; i < trace.size(); i++) {
        const vv::TraceEntry &s = trace[i];
        if (s.ev != vv::Ev::Sleep || s.value == kBitUs)
            continue;
        for (size_t k = i + 1; k < trace.size(); k++) {
            const vv::TraceEntry &e = trace[k];
            if (e.ev == vv::Ev::Sleep)
                break; // a sleep with nothing sent after it (the address byte's own)
            if (e.ev == vv::Ev::TesterByte || e.ev == vv::Ev::BreakOn) {
                const char *what = s.value == kP3Us      ? "p3"
                                   : s.value == kGroupUs ? "group"
                                                         : "other";
                gaps.push_back({{"asked_us", s.value},
                                {"what", what},
                                {"measured_ms", vv::to_ms(e.t - s.t)},
                                {"at_ms", vv::to_ms(s.t)}});
                break;
            }
        }
    }
    return gaps;
}

// What the schedule's time is made of. On the virtual clock time moves only
// inside sleeps and reads, so a read lasts from the program's previous return
// to its own.
json floor_parts(const Run &r) {
    double sleeps = 0, reads_full = 0, reads_timed_out = 0;
    int n_timed_out = 0, n_reads = 0, tester_bytes = 0, ecu_bytes = 0;
    vv::Nanos back = 0; // when the program last got control back
    for (const vv::TraceEntry &e : r.trace) {
        if (e.ev == vv::Ev::Sleep) {
            sleeps += static_cast<double>(e.value) / 1e3;
            back = e.t + e.value * 1000;
        } else if (e.ev == vv::Ev::Call) {
            if (e.op == vv::Op::Read) {
                double d = vv::to_ms(e.t - back);
                n_reads++;
                if (d >= kReadTimeoutMs - 1e-6) {
                    reads_timed_out += d;
                    n_timed_out++;
                } else {
                    reads_full += d;
                }
            }
            back = e.t;
        } else if (e.ev == vv::Ev::TesterByte) {
            tester_bytes++;
        } else if (e.ev == vv::Ev::EcuByte) {
            ecu_bytes++;
        }
    }
    return {{"floor_ms", vv::to_ms(r.end)},
            {"sleeps_ms", sleeps},
            {"reads_ms", reads_full},
            {"reads_timed_out_ms", reads_timed_out},
            {"reads", n_reads},
            {"reads_timed_out", n_timed_out},
            {"tester_bytes", tester_bytes},
            {"ecu_bytes", ecu_bytes},
            {"wire_ms_per_byte", 10.0 / 10400 * 1e3}};
}

const char *ev_name(vv::Ev ev) {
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

json trace_json(const std::vector<vv::TraceEntry> &trace) {
    json a = json::array();
    for (const vv::TraceEntry &e : trace) {
        json j = {{"t_ms", vv::to_ms(e.t)}, {"ev", ev_name(e.ev)}};
        if (e.ev == vv::Ev::Call) {
            j["op"] = vv::op_name(e.op);
            j["status"] = e.status;
            j["value"] = e.value;
        } else if (e.ev == vv::Ev::Sleep) {
            j["us"] = e.value;
        } else if (e.ev == vv::Ev::EcuState) {
            j["state"] = vv::ecu_state_name(static_cast<int>(e.value));
        } else if (e.ev != vv::Ev::BreakOn && e.ev != vv::Ev::BreakOff) {
            j["byte"] = e.byte;
        }
        a.push_back(j);
    }
    return a;
}

// The machine's own part: how late a bare relative sleep of the same kind
// as the program's wakes up, with nothing of the program or the vehicle
// around it. Sets the scale for every figure measured on the real clock.
json baseline(int n, int64_t us) {
    json late = json::array();
    for (int i = 0; i < n; i++) {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        double t0 = mono_ms();
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
        late.push_back(mono_ms() - t0 - static_cast<double>(us) / 1e3);
    }
    return {{"asked_us", us}, {"late_ms", late}};
}

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

int usage_error(const char *what) {
    std::fprintf(stderr,
                 "kelvara-bench-timing: %s\n"
                 "usage: kelvara-bench-timing --vehicle NAME|FILE [--reps N] --out FILE.json\n"
                 "                            [--trace-out FILE.json] [--vcd-out FILE.vcd]\n"
                 "                            [--baseline N]\n",
                 what);
    return 2;
}

struct Args {
    std::string vehicle = "small", out, trace, vcd;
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
        else if (k == "--trace-out")
            a.trace = v;
        else if (k == "--vcd-out")
            a.vcd = v;
        else
            return "unknown argument " + k;
    }
    if (a.out.empty() || a.reps < 1 || a.reps > 100 || a.baseline < 0 || a.baseline > 10000)
        return "--out is needed, --reps within 1..100, --baseline within 0..10000";
    return "";
}

// One real-clock run's measurements; the first run's trace and line too, if asked.
json real_run(const vv::Vehicle &vehicle, const Run &sched, const Args &a, bool first) {
    Run r = run_program(vehicle, true, first && !a.vcd.empty());
    if (first && !a.trace.empty() && !write_file(a.trace, trace_json(r.trace).dump()))
        throw std::runtime_error("cannot write " + a.trace);
    if (first && !a.vcd.empty() && !write_file(a.vcd, r.vcd))
        throw std::runtime_error("cannot write " + a.vcd);
    return {{"status", r.status},
            {"wall_ms", r.usage.wall_ms},
            {"user_ms", r.usage.user_ms},
            {"sys_ms", r.usage.sys_ms},
            {"world_end_ms", vv::to_ms(r.end)},
            // the same printed lines as the schedule's run: it did the same work
            {"same_output", r.out == sched.out},
            {"five_baud", five_baud(r.trace)},
            {"watcher", stalls_json(r.watch)},
            {"sleeps", sleeps_to_wire(r.trace)}};
}

int run(const Args &a) {
    const vv::Vehicle *known = vv::find_vehicle(a.vehicle);
    const vv::Vehicle vehicle = known != nullptr ? *known : vv::load_vehicle_file(a.vehicle);

    json result;
    result["vehicle"] = vehicle.name;
    Run sched = run_program(vehicle, false, false);
    json v = floor_parts(sched);
    v["status"] = sched.status;
    result["virtual"] = v;

    json runs = json::array();
    for (int n = 0; n < a.reps; n++) {
        std::fprintf(stderr, "kelvara-bench-timing: %s, real clock, run %d of %d\n",
                     vehicle.name.c_str(), n + 1, a.reps);
        runs.push_back(real_run(vehicle, sched, a, n == 0));
    }
    result["real"] = runs;
    if (a.baseline > 0)
        result["baseline"] = baseline(a.baseline, kGroupUs);
    if (!write_file(a.out, result.dump(1) + "\n"))
        throw std::runtime_error("cannot write " + a.out);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        Args a;
        std::string err = parse_args(argc, argv, a);
        if (!err.empty())
            return usage_error(err.c_str());
        return run(a);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvara-bench-timing: %s\n", e.what());
        return 2;
    }
}
