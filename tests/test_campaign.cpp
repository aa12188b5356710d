// SPDX-License-Identifier: MIT
// A seeded fault campaign: thousands of whole runs against the virtual
// vehicle on its virtual clock, each with its own random mix of line noise,
// failing adapter calls and a misbehaving ECU, each held to the invariants
// of a run (invariants.h). Seed n always gives the same faults and the same
// run.
//
// KELVARA_CAMPAIGN_RUNS=N runs seeds 0..N-1 instead (valgrind takes 300);
// KELVARA_CAMPAIGN_SEED=S runs seed S alone and prints its faults, output
// and trace.
#include "env.h"
#include "invariants.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kelvara_test;
using kelvara_check::Step;
using vv::Op;

namespace {

// A run costs about 1 ms, and some 30 times that under AddressSanitizer at
// -O0: sanitized builds run the first tenth of the seeds.
#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_CAMPAIGN_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_CAMPAIGN_SANITIZED
#endif
#endif
#ifdef KELVARA_CAMPAIGN_SANITIZED
// A tenth of the seeds is still enough for the totals at the end of the campaign test, which are
// checked from 100 runs up.
constexpr int kDefaultRuns = 300;
#else
constexpr int kDefaultRuns = 3000;
#endif

// The faults of one seed: the world they make, and what each of them is.
struct Fault {
    // The kind is the key under which the campaign counts faults, so it holds no drawn values;
    // those go into the text, which is only printed.
    std::string kind, text;
};
// The configuration is what acts on the run, the fault list only its record for the reader. Code
// that changes the one has to add to the other, or a failing seed is reported without its cause.
struct Drawn {
    vv::Config cfg;
    std::vector<Fault> faults;
    void add(const std::string &kind, const std::string &text) { faults.push_back({kind, text}); }
};

// One engine feeds every draw, so each result depends on all the draws before it. The standard
// fixes the numbers of mt19937 but not those of the distributions, so a seed is comparable only
// between builds with the same standard library.
class Dice {
  public:
    explicit Dice(uint32_t seed) : rng_(seed) {}
    bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
    // Both ends are included, and lo must not be above hi.
    int pick(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
    // The list must not be empty: pick(0, -1) would break the precondition of the distribution.
    // The result refers into the list, so a caller that passes a temporary has to copy the element
    // within the same statement.
    template <class T>
    const T &one_of(const std::vector<T> &v) {
        return v[static_cast<size_t>(pick(0, static_cast<int>(v.size()) - 1))];
    }
    // Drawn as an int and narrowed, since the standard does not define uniform_int_distribution
    // for 8-bit types.
    uint8_t byte() { return static_cast<uint8_t>(pick(0, 255)); }
    uint32_t word() { return static_cast<uint32_t>(rng_()); }

  private:
    std::mt19937 rng_;
};

// At least two digits: 12 gives "0x0c" and 256 gives "0x100". The buffer has room for five digits,
// and snprintf cuts off what is longer.
std::string pid_hex(int pid) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02x", pid);
    return s;
}

// A raw answer can be drawn with no bytes at all, which would otherwise leave a blank in the
// description.
std::string bytes_text(const std::vector<uint8_t> &b) {
    return b.empty() ? "nothing" : hex(b);
}

// Sets one to three noise rates, then perhaps a late echo on top. The noise generator gets its own
// seed from the dice, so the garbling follows from the campaign seed too.
void draw_noise(Dice &d, Drawn &out) {
    vv::Noise &n = out.cfg.faults.noise;
    n.seed = d.word();
    const double rates[] = {0.002, 0.01, 0.04};
    struct Kind {
        const char *name;
        double *rate;
    };
    // The pointers lead into the configuration in out, so writing through them sets the noise
    // itself.
    const std::vector<Kind> kinds = {{"lost", &n.lost},
                                     {"added", &n.added},
                                     {"flipped", &n.flipped},
                                     {"delayed", &n.delayed},
                                     {"rx_flipped", &n.rx_flipped}};
    for (int k = d.pick(1, 3); k > 0; k--) {
        const Kind &kind = d.one_of(kinds);
        // A kind drawn again keeps its first rate and is not listed twice: the draws lost, lost,
        // delayed give two kinds of noise, not three.
        if (*kind.rate > 0)
            continue;
        *kind.rate = rates[d.pick(0, 2)];
        out.add(std::string("noise ") + kind.name, "rate " + std::to_string(*kind.rate));
    }
    // The longest delay is drawn only if bytes are delayed, so this choice also shifts the draws
    // that come after it.
    if (n.delayed > 0)
        n.delay_max_ms = d.real(1, 40);
    if (d.chance(0.3)) {
        n.echo_late_ms = d.real(1, 80);
        out.add("late echo", std::to_string(n.echo_late_ms) + " ms");
    }
}

void draw_call_fault(Dice &d, Drawn &out) {
    // most of a run's calls are reads and writes; the rest, any of the operations
    double which = d.real(0, 1);
    // The cast needs the operations to be numbered from 0 without gaps, with Close the last. Read
    // and Write can come up here again, on top of their 40 and 30 percent.
    Op op = which < 0.4   ? Op::Read
            : which < 0.7 ? Op::Write
                          : static_cast<Op>(d.pick(0, static_cast<int>(Op::Close)));
    static const std::vector<FT_STATUS> statuses = {
        FT_INVALID_HANDLE, FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_OPENED, FT_IO_ERROR, FT_OTHER_ERROR};
    // The first call is the one to fail unless a branch below draws a later one, which suits
    // operations that a run makes only rarely.
    vv::CallFault f{op, 1, d.one_of(statuses)};
    if (f.op == Op::Read) {
        // Zero means no condition on the size: the text leaves it out, and nth may then go up to
        // 300 instead of 40, as more calls match. Eleven is listed twice to double its share to
        // two in six. The temporary list lives until the cast has copied the value.
        f.asking = static_cast<DWORD>(d.one_of(std::vector<int>{0, 1, 3, 4, 11, 11}));
        f.nth = d.pick(1, f.asking == 0 ? 300 : 40);
    } else if (f.op == Op::Write) {
        f.asking = static_cast<DWORD>(d.one_of(std::vector<int>{0, 1, 2, 3}));
        f.nth = d.pick(1, f.asking == 0 ? 200 : 60);
    } else if (f.op == Op::SetBreakOn || f.op == Op::SetBreakOff) {
        f.nth = d.pick(1, 6);
    }
    // Zero, the value left in the other four cases out of five, sets no condition on the writes
    // before the fault.
    if (d.chance(0.2))
        f.after_writes = d.pick(1, 150);
    std::string s = std::string(vv::op_name(f.op)) + " #" + std::to_string(f.nth);
    if (f.asking != 0)
        s += " asking " + std::to_string(f.asking);
    if (f.after_writes != 0)
        s += " after " + std::to_string(f.after_writes) + " writes";
    out.add("failing adapter call", s + " fails with " + std::to_string(f.status));
    out.cfg.faults.calls.push_back(f);
}

// Faults of the ECU's answers to some of the PIDs it is asked for.
void draw_answer_faults(Dice &d, Drawn &out, const std::vector<int> &pids) {
    vv::Faults &f = out.cfg.faults;
    // Gives a fault to one to three PIDs. The apply function both writes the fault into the
    // configuration and returns the text for it. A PID drawn twice is listed twice, but the later
    // value replaces the earlier: 0x0c late by 30 ms and then by 90 ms is late by 90 ms.
    auto some_pids = [&](const char *what, auto &&apply) {
        for (int k = d.pick(1, 3); k > 0; k--) {
            int pid = d.one_of(pids);
            out.add(what, "PID " + pid_hex(pid) + apply(pid));
        }
    };
    // Each kind has its own chance, so one PID can collect several faults, such as a late answer
    // with a bad checksum.
    if (d.chance(0.15))
        some_pids("late answer", [&](int pid) {
            f.late_ms[pid] = d.real(20, 120);
            return ", " + std::to_string(f.late_ms[pid]) + " ms";
        });
    if (d.chance(0.1))
        some_pids("unanswered PID", [&](int pid) {
            f.unanswered.insert(pid);
            return std::string();
        });
    if (d.chance(0.1))
        some_pids("short answer", [&](int pid) {
            f.short_frame[pid] = d.pick(0, 3);
            return ", " + std::to_string(f.short_frame[pid]) + " data bytes";
        });
    if (d.chance(0.1))
        some_pids("junk-led answer", [&](int pid) {
            std::vector<uint8_t> junk(static_cast<size_t>(d.pick(1, 4)));
            for (uint8_t &b : junk)
                b = d.byte();
            f.junk_before[pid] = junk;
            return ": " + hex(junk);
        });
    if (d.chance(0.1))
        some_pids("bad checksum", [&](int pid) {
            f.bad_checksum.insert(pid);
            return std::string();
        });
    if (d.chance(0.05))
        some_pids("raw answer", [&](int pid) {
            std::vector<uint8_t> raw(static_cast<size_t>(d.pick(0, 7)));
            for (uint8_t &b : raw)
                b = d.byte();
            // Half of the random answers pass through answer_frame() and the rest go out as drawn,
            // so that both framed and unframed junk reach the program.
            if (d.chance(0.5))
                raw = answer_frame(raw);
            f.raw_answer[pid] = raw;
            return ": " + bytes_text(raw);
        });
}

// Everything one seed does to the run.
Drawn draw(uint32_t seed) {
    // The order of the draws below is part of what a seed means. A draw that is added, removed or
    // moved changes the faults of nearly every seed, and a seed noted earlier no longer reproduces
    // its run.
    Dice d(seed);
    Drawn out;
    out.cfg = vehicle_config(d.one_of(std::vector<std::string>{"small", "large"}));
    out.cfg.seed = d.word();
    if (d.chance(0.1)) {
        // Ranges go up in steps of 0x20, and 0xE0 is the last that fits in one byte. The claim
        // points the program at a range it cannot ask for.
        out.cfg.vehicle.supports_pid_0x100 = true;
        out.add("PID 0x100 claimed", "bit 0 of D set in the answer for PID 0xE0");
    }
    vv::Faults &f = out.cfg.faults;
    std::vector<int> pids; // what the ECU is asked for: the ranges and its PIDs
    // Eight PIDs, 0x00 to 0xE0, go in whatever the vehicle has, so one_of() never gets an empty
    // list.
    for (int r = 0; r <= 0xE0; r += 0x20)
        pids.push_back(r);
    for (const vv::PidSignal &s : out.cfg.vehicle.pids)
        pids.push_back(s.pid);
    if (d.chance(0.35))
        draw_noise(d, out);
    if (d.chance(0.35))
        for (int k = d.pick(1, 2); k > 0; k--)
            draw_call_fault(d, out);
    if (d.chance(0.05)) {
        f.echo_lost = true;
        out.add("missing echo", "the adapter hears none of its bytes");
    }
    if (d.chance(0.15)) {
        // Zero is an ECU that answers no request at all; the upper end is one answer for each
        // entry of the list.
        f.silent_after = d.pick(0, static_cast<int>(pids.size()));
        out.add("ECU falls silent", "after " + std::to_string(f.silent_after) + " answers");
    }
    draw_answer_faults(d, out, pids);
    if (d.chance(0.03)) {
        f.key_bytes = std::vector<uint8_t>(static_cast<size_t>(d.pick(1, 3)), 0x08);
        out.add("wrong key bytes", hex(*f.key_bytes));
    }
    if (d.chance(0.03)) {
        f.no_inv_addr = true;
        out.add("no ~address", "the ECU does not confirm");
    }
    return out;
}

// An operation without a case of its own becomes OtherCall, and because of the default the
// compiler will not warn about a new one.
Step step_of(Op op) {
    switch (op) {
    case Op::Write:
        return Step::Write;
    case Op::Read:
        return Step::Read;
    case Op::SetBreakOn:
        return Step::BreakOn;
    case Op::SetBreakOff:
        return Step::BreakOff;
    case Op::Close:
        return Step::Close;
    default:
        return Step::OtherCall;
    }
}

// Keeps the sleeps and the adapter calls in their order and drops the other trace entries, so the
// checker judges the run by what the program did, not by what happened on the line.
kelvara_check::Run as_run(const RunResult &r) {
    kelvara_check::Run run{r.out, r.status, {}};
    for (const vv::TraceEntry &e : r.trace) {
        if (e.ev == vv::Ev::Sleep)
            run.events.push_back({Step::Sleep, FT_OK, {}, e.value});
        else if (e.ev == vv::Ev::Call)
            run.events.push_back({step_of(e.op), e.status, e.data});
    }
    return run;
}

// The problems of one run: the invariants, and what the line itself saw (the
// requests that the calls show, the break released).
std::vector<std::string> problems_of(const RunResult &r, kelvara_check::Verdict &v) {
    // The verdict goes back to the caller as well, which counts its exchanges. The two checks
    // below add their findings to the same list.
    v = kelvara_check::check(as_run(r));
    // requested_pids() sees a request once a byte follows its PID: every
    // message group sent, but the very last only when its checksum went too
    std::vector<int> sent;
    // An exchange with PID -1 has no request to compare.
    for (const kelvara_check::Exchange &x : v.exchanges)
        if (x.pid != -1)
            sent.push_back(x.pid);
    std::vector<int> line = requested_pids(r.trace);
    const auto &xs = v.exchanges;
    // With 0x00 and 0x0c sent but only 0x00 seen, 0x0c is dropped if its exchange was not sent in
    // full. Just one request is forgiven, and only the last. The list of exchanges cannot be empty
    // here, since sent holds at least one PID.
    if (line.size() + 1 == sent.size() && xs.back().pid != -1 && !xs.back().sent)
        sent.pop_back();
    if (line != sent) {
        std::string s = "the requests on the line are not those the calls sent:";
        for (int pid : line)
            s += " " + pid_hex(pid);
        s += " against";
        for (int pid : sent)
            s += " " + pid_hex(pid);
        v.problems.push_back(s);
    }
    // the line itself: held low only where the adapter refused to release it
    bool low = false, refused = false;
    // A failed break call excuses a low line only if it came while the line was low, and only
    // until the line next changes. Line goes low, SetBreakOff fails, trace ends: no problem is
    // reported. Without that failed call it is one.
    for (const vv::TraceEntry &e : r.trace) {
        if (e.ev == vv::Ev::BreakOn || e.ev == vv::Ev::BreakOff) {
            low = e.ev == vv::Ev::BreakOn;
            refused = false;
        } else if (e.ev == vv::Ev::Call && e.status != FT_OK &&
                   (e.op == Op::SetBreakOn || e.op == Op::SetBreakOff)) {
            refused = refused || low;
        }
    }
    if (low && !refused)
        v.problems.push_back("the line is left held low");
    return v.problems;
}

std::string describe(uint32_t seed, const Drawn &d) {
    std::string s = "seed " + std::to_string(seed) + ", vehicle " + d.cfg.vehicle.name + ", ";
    s += d.faults.empty() ? "no faults" : std::to_string(d.faults.size()) + " faults:";
    for (const Fault &f : d.faults)
        s += "\n    " + f.kind + ": " + f.text;
    return s;
}

} // namespace

TEST(Campaign, EverySeededRunKeepsTheInvariants) {
    // Seed 0 is a valid setting, so -1 has to stand for no single seed. env_setting() leaves the
    // value alone when there is nothing to read.
    long one = -1, runs = kDefaultRuns;
    ASSERT_EQ(env_setting("KELVARA_CAMPAIGN_SEED", 0, UINT32_MAX, one), "");
    ASSERT_EQ(env_setting("KELVARA_CAMPAIGN_RUNS", 1, 100000000, runs), "");
    if (one >= 0) {
        auto seed = static_cast<uint32_t>(one);
        Drawn d = draw(seed);
        RunResult r = run_program(d.cfg);
        kelvara_check::Verdict v;
        std::vector<std::string> problems = problems_of(r, v);
        std::printf("%s\nexit status %d\n--- output\n%s--- trace\n%s", describe(seed, d).c_str(),
                    r.status, r.out.c_str(), vv::trace_text().c_str());
        // Reported after the printout, so the trace is there whether or not the run passes. The
        // return skips the totals, as a single run cannot end with both exit statuses.
        for (const std::string &p : problems)
            ADD_FAILURE() << p;
        return;
    }

    int done = 0, exits[2] = {0, 0}, faults = 0, failing_seeds = 0;
    long rejected = 0, exchanges = 0;
    std::map<std::string, int> by_kind;
    for (int s = 0; s < runs; s++) {
        uint32_t seed = static_cast<uint32_t>(s);
        Drawn d = draw(seed);
        RunResult r = run_program(d.cfg);
        kelvara_check::Verdict v;
        std::vector<std::string> problems = problems_of(r, v);
        done++;
        faults += static_cast<int>(d.faults.size());
        for (const Fault &f : d.faults)
            by_kind[f.kind]++;
        // Another exit status is counted among the runs done but in neither column, so the two
        // need not add up to the total.
        if (r.status == 0 || r.status == 1)
            exits[r.status]++;
        for (const kelvara_check::Exchange &x : v.exchanges) {
            exchanges++;
            // Adds 1 for a response that was read but not accepted; an exchange without a response
            // does not count as a rejection.
            rejected += x.read && !x.accepted();
        }
        if (problems.empty())
            continue;
        std::string all;
        for (const std::string &p : problems)
            all += "\n  " + p;
        ADD_FAILURE() << describe(seed, d) << "\nbroke:" << all
                      << "\nreproduce: KELVARA_CAMPAIGN_SEED=" << seed
                      << " kelvara_tests --gtest_filter=Campaign.*";
        // The failures above do not end the test, so up to five bad seeds are described in one go
        // before the campaign stops.
        if (++failing_seeds == 5)
            break;
    }
    std::printf("campaign: %d runs (exit 0: %d, exit 1: %d), %d faults injected, %ld exchanges, "
                "%ld responses rejected\n",
                done, exits[0], exits[1], faults, exchanges, rejected);
    for (const auto &[kind, n] : by_kind)
        std::printf("  %6d  %s\n", n, kind.c_str());
    // a campaign that never fails a run, or never garbles a response, proves nothing
    if (runs >= 100) {
        EXPECT_GT(exits[0], 0);
        EXPECT_GT(exits[1], 0);
        EXPECT_GT(rejected, 0);
    }
}

TEST(Campaign, SettingsFromTheEnvironmentAreReadStrictly) {
    // KELVARA_CAMPAIGN_RUNS=abc once ran no seed at all, and passed
    const char *name = "KELVARA_TEST_SETTING";
    // An empty setting counts as none and leaves the 42 in place.
    const std::pair<const char *, long> good[] = {{"", 42}, {"300", 300}, {"0x10", 16}};
    // Wrong syntax and values out of range get the same error. "010" is refused rather than read
    // as octal 8 or decimal 10, and "0" and "99999999999" are numbers outside 1 to 100000.
    const char *bad[] = {"abc", "12x", " 5", "5 ", "0", "-3", "+3", "010", "0x", "99999999999"};
    for (const auto &[text, want] : good) {
        setenv(name, text, 1);
        long v = 42;
        EXPECT_EQ(env_setting(name, 1, 100000, v), "") << text;
        EXPECT_EQ(v, want) << text;
    }
    for (const char *text : bad) {
        setenv(name, text, 1);
        long v = 42;
        EXPECT_EQ(env_setting(name, 1, 100000, v),
                  std::string(name) + "='" + text + "': expected a whole number from 1 to 100000");
        // A refused setting must leave the caller's default untouched.
        EXPECT_EQ(v, 42) << text;
    }
    // The environment belongs to the whole process, so the last bad value would otherwise stay for
    // the tests that follow.
    unsetenv(name);
}
