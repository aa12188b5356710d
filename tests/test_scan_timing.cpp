// SPDX-License-Identifier: MIT
// test_scan_timing.cpp - KWP2000's AccessTimingParameter as kelvara-scan uses
// it against the virtual vehicle on its virtual clock: the shortest windows
// within an ECU's limits, the session held to them on the line (the ABS
// 0x28 of the multi-ECU car goes silent at a request that breaks them), the
// default windows set again at the end, and an ECU that has no such service;
// and a log of local identifiers at those windows whose cable is pulled.
#include "command_table.h"
#include "kwp_ecu.h"
#include "run.h"
#include "services.h"
#include "session.h"
#include "sim_host.h"

#include "sim_adapter.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

using kscan::TimingValues;

namespace {

// One ECU of the multi-ECU car woken by its address, in its standard
// session, with `limits` for the ABS's AccessTimingParameter.
struct Bench {
    static vv::Config car(const std::optional<TimingValues> &limits) {
        vv::Config c;
        EXPECT_EQ(vv::choose_scan_vehicle("multi", c.vehicle), "");
        c.virtual_clock = true;
        c.record_trace = true;
        for (auto &e : c.vehicle.more_ecus)
            if (e->ecu_address == 0x28 && limits) {
                auto abs = std::make_shared<vv::Vehicle>(*e);
                const TimingValues &l = *limits;
                abs->diag->limits = {l.p2min, l.p2max, l.p3min, l.p3max, l.p4min};
                e = abs;
            }
        return c;
    }
    explicit Bench(uint8_t address, const std::optional<TimingValues> &limits = std::nullopt)
        : sim(car(limits)),
          session(sim, {}, address == 0x28 ? kscan::Protocol::KwpFast : kscan::Protocol::KwpSlow),
          services(session, problems), ecu(address) {
        session.set_target(ecu);
        EXPECT_EQ(session.open(), "");
        EXPECT_EQ(session.wake(), "");
        EXPECT_TRUE(kscan::start_standard_session(services, ecu));
    }
    // The tester's bytes and the ECU's from trace entry `from` on, after
    // the last byte before it (the end of the answer the next request waits for).
    std::vector<vv::TraceEntry> line(size_t from) const {
        std::vector<vv::TraceEntry> out;
        const auto &t = sim.trace();
        auto on_line = [&](size_t i) {
            return t[i].ev == vv::Ev::TesterByte || t[i].ev == vv::Ev::EcuByte;
        };
        size_t first = from;
        while (first > 0 && !on_line(first - 1))
            first--;
        for (size_t i = first > 0 ? first - 1 : 0; i < t.size(); i++)
            if (on_line(i))
                out.push_back(t[i]);
        return out;
    }
    kscan::Answer ask(std::vector<uint8_t> msg) {
        return session.request({std::move(msg), 0, {ecu}, 1});
    }

    vv::SimAdapter sim;
    kscan::Session session;
    kscan::Problems problems;
    kscan::Services services;
    uint8_t ecu;
};

constexpr double kByteMs = 10 / 10.4;

// Every request on `line` keeps P4 `p4` between its bytes and starts P3min
// `p3min` after the last answer byte, to the tester's own accuracy: no later
// than it needs, so the windows it waits for are those given.
// The tester's byte `i` after what came before it on the line: after an
// ECU's byte it starts request number `starts` (true), else it follows its
// request's byte before.
bool starts_request(const std::vector<vv::TraceEntry> &line, size_t i, double p3min, double p4,
                    size_t starts) {
    const double gap = vv::to_ms(line[i].t - line[i - 1].t) - kByteMs;
    if (line[i - 1].ev == vv::Ev::EcuByte) {
        EXPECT_GE(gap, p3min - 0.01) << "request " << starts;
        EXPECT_LE(gap, p3min + 1.5) << "request " << starts;
        return true;
    }
    EXPECT_NEAR(gap, p4, 0.01) << "byte " << i;
    return false;
}

void expect_requests_keep(const std::vector<vv::TraceEntry> &line, double p3min, double p4,
                          size_t requests) {
    size_t starts = 0;
    for (size_t i = 1; i < line.size(); i++)
        if (line[i].ev == vv::Ev::TesterByte && starts_request(line, i, p3min, p4, starts))
            starts++;
    EXPECT_EQ(starts, requests);
}

} // namespace

TEST(KwpTiming, TheShortestWindowsWithinTheLimits) {
    const struct {
        const char *what;
        TimingValues limits;
        std::optional<TimingValues> windows;
    } cases[] = {
        {"the ABS's: every minimum 0, P2 0 to 0",
         {0x00, 0x14, 0x00, 0x28, 0x00},
         TimingValues{0x00, 0x00, 0x00, 0x14, 0x00}},
        {"the defaults only: P2max one step",
         {0x32, 0x02, 0x6E, 0x14, 0x0A},
         TimingValues{0x32, 0x01, 0x6E, 0x14, 0x0A}},
        {"P2min just above a step: P2max the next",
         {0x33, 0x02, 0x0B, 0xFF, 0x03},
         TimingValues{0x33, 0x02, 0x0B, 0x14, 0x03}},
        {"a P3max below the default's",
         {0x00, 0x01, 0x00, 0x08, 0x00},
         TimingValues{0x00, 0x00, 0x00, 0x08, 0x00}},
        {"no P2max at or above P2min", {0x33, 0x01, 0x00, 0x14, 0x00}, std::nullopt},
        {"P3min not below P3max", {0x00, 0x02, 0xFA, 0x00, 0x00}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kscan::shortest_windows(c.limits), c.windows);
    }
    // the tester's side: minimums rounded up, the keep-alive inside P3max
    const kscan::SessionTiming t = kscan::timing_of({0x33, 0x02, 0x0B, 0x08, 0x03}, {});
    EXPECT_EQ(t.p2max_ms, 50u);
    EXPECT_EQ(t.p3min_ms, 6u);
    EXPECT_EQ(t.p4_ms, 2u);
    EXPECT_EQ(t.p3max_ms, 2000u);
    EXPECT_EQ(t.keep_alive_ms, 1600u);
}

// The ABS takes the shortest windows of its limits; every request after
// that keeps them (it would go silent at one that broke them) and waits no
// longer than they ask; TPI 1 sets its defaults again, which it reports
// (TPI 2), and the session waits the default P3min and P4 once more.
TEST(KwpTiming, TheWindowsSetAreKeptUntilTheDefaultsComeBack) {
    const struct {
        const char *what;
        std::optional<TimingValues> limits;
        double p3min, p4;
    } cases[] = {
        {"the multi car's ABS: no minimums at all", std::nullopt, 0, 0},
        {"limits of 10 ms P3min and 2 ms P4", TimingValues{0x00, 0x14, 0x14, 0x28, 0x04}, 10, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(0x28, c.limits);
        const kscan::FastTiming ft = kscan::set_fast_timing(b.services, 0x28);
        ASSERT_TRUE(ft.set);
        EXPECT_TRUE(b.problems.empty());
        EXPECT_EQ(b.session.timing().p3min_ms, c.p3min);
        EXPECT_EQ(b.session.timing().p4_ms, c.p4);
        const size_t from = b.sim.trace().size();
        for (int i = 0; i < 5; i++) {
            const std::vector<kscan::LocalRecord> r = kscan::read_local_ids(b.services, 0x28, {4});
            ASSERT_TRUE(r[0].bytes.has_value()) << "read " << i;
        }
        expect_requests_keep(b.line(from), c.p3min, c.p4, 5);

        const size_t restore = b.sim.trace().size();
        EXPECT_EQ(kscan::restore_default_timing(b.session, 0x28), "");
        const size_t restored = b.line(restore).size();
        const kscan::Answer now = b.ask({0x83, 0x02});
        ASSERT_EQ(now.frames.size(), 1u);
        EXPECT_EQ(now.frames[0].data,
                  (std::vector<uint8_t>{0xC3, 0x02, 0x32, 0x02, 0x6E, 0x14, 0x0A}));
        // the restore under the windows set, the read of them under the defaults
        const std::vector<vv::TraceEntry> line = b.line(restore);
        ASSERT_GT(restored, 7u);
        EXPECT_EQ(line[4].byte, 0x83); // after the answer before: 82 28 F1 83 01 CS
        EXPECT_EQ(line[5].byte, 0x01);
        expect_requests_keep({line.begin(), line.begin() + static_cast<long>(restored)}, c.p3min,
                             c.p4, 1);
        expect_requests_keep({line.begin() + static_cast<long>(restored) - 1, line.end()}, 55, 5,
                             1);
        EXPECT_TRUE(b.problems.empty());
    }
}

// A new wake-up is a new session: the ECU is back at its defaults, and so is
// the session.
TEST(KwpTiming, ANewWakeUpStartsAtTheDefaults) {
    Bench b(0x28);
    ASSERT_TRUE(kscan::set_fast_timing(b.services, 0x28).set);
    EXPECT_EQ(b.session.timing().p3min_ms, 0u);
    b.session.close_session();
    ASSERT_EQ(b.session.wake(), "");
    EXPECT_EQ(b.session.timing().p3min_ms, 55u);
    EXPECT_EQ(b.session.timing().p4_ms, 5u);
    EXPECT_FALSE(b.ask({0x21, 0x04}).frames.empty());
}

// The engine has no AccessTimingParameter: the default timing is kept, and
// said once, with the ECU's code.
TEST(KwpTiming, AnEcuWithoutTheServiceKeepsTheDefaults) {
    Bench b(0x10);
    const kscan::FastTiming ft = kscan::set_fast_timing(b.services, 0x10);
    EXPECT_FALSE(ft.set);
    EXPECT_EQ(ft.refusal, std::optional<uint8_t>(0x11));
    EXPECT_EQ(b.session.timing().p3min_ms, 55u);
    ASSERT_EQ(b.problems.ecu(0x10).size(), 1u);
    EXPECT_EQ(b.problems.ecu(0x10)[0],
              "AccessTimingParameter refused (service not supported, 0x11): the default timing "
              "is kept");
    const size_t from = b.sim.trace().size();
    EXPECT_FALSE(b.ask({0x21, 0x02}).frames.empty());
    expect_requests_keep(b.line(from), 55, 5, 1);
}

namespace {

// A cable pulled after `writes` writes: every call fails from then on.
class Pulled final : public kscan_test::Around {
  public:
    Pulled(vv::SimAdapter &sim, int writes) : Around(sim), left_(writes) {}
    FT_STATUS write(FT_HANDLE h, PVOID b, DWORD n, DWORD *w) override {
        return --left_ < 0 ? static_cast<FT_STATUS>(FT_IO_ERROR) : sim_.write(h, b, n, w);
    }
    FT_STATUS read(FT_HANDLE h, PVOID b, DWORD n, DWORD *got) override {
        return left_ < 0 ? static_cast<FT_STATUS>(FT_IO_ERROR) : sim_.read(h, b, n, got);
    }
    FT_STATUS set_break_on(FT_HANDLE h) override {
        return left_ < 0 ? static_cast<FT_STATUS>(FT_IO_ERROR) : sim_.set_break_on(h);
    }

  private:
    int left_;
};

} // namespace

// log --lid at the ABS's shortest windows until the cable is pulled: the
// samples that came, then the lost session as gaps of its failed wake-ups,
// the loss said once, and the log ends by itself with exit status 1.
TEST(KwpLidLog, ACablePulledEndsTheLogWithTheLoss) {
    vv::SimAdapter sim(Bench::car(std::nullopt));
    // pulled a few requests into the log: the writes of the fast init, the
    // session and AccessTimingParameter go a byte each (P4 5 ms), the log's a
    // request each (P4 0)
    Pulled cable(sim, 32);
    kscan::Session session(cable, {}, kscan::Protocol::KwpFast);
    kscan::ScanOptions opt;
    opt.command = "log";
    opt.lid_log = true;
    opt.lids = {0x04};
    opt.ecu = 0x28;
    opt.fast_timing = true;
    opt.count = 100;
    FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    kscan::Sink out(fileno(tmp));
    kscan::Progress quiet(-1, false);
    kscan::Run run(session, opt, out, quiet, nullptr, true);
    ASSERT_EQ(session.open(), "");
    ASSERT_TRUE(kscan::start(run)) << run.failure;
    EXPECT_TRUE(run.fast_timing);
    EXPECT_EQ(kscan::run_log(run), 1);
    EXPECT_FALSE(run.fast_timing) << "no windows are left to set back on a lost session";
    EXPECT_TRUE(kscan::end_timing(run));
    std::rewind(tmp);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;)
        text.append(buf, n);
    std::fclose(tmp);
    std::istringstream lines(text);
    std::vector<std::string> samples, gaps;
    for (std::string l; std::getline(lines, l);)
        (l.find("--") == std::string::npos ? samples : gaps).push_back(l);
    EXPECT_EQ(samples.size(), 4u) << text;
    EXPECT_EQ(gaps.size(), 6u) << text; // the failed request, then each failed wake-up
    EXPECT_NE(gaps[1].find("-- session lost: "), std::string::npos) << text;
    size_t lost = 0;
    for (const std::string &e : run.problems.line())
        lost += e.find("the line is lost: 5 wake-ups in a row failed in the adapter") == 0;
    EXPECT_EQ(lost, 1u);
}
