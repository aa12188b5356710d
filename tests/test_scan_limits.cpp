// SPDX-License-Identifier: MIT
// test_scan_limits.cpp - kelvara-scan's session at the edges of ISO's
// windows, against the virtual vehicle on its virtual clock: the ECU's
// replies at its maximum times are heard and its silence ends each wait
// within one byte time of them; the ISO-strict ECU holds the session to its
// own windows; a doubtful ECU is waited for; a line held low is named so; a
// stop ends a wake-up at once.
#include "session.h"

#include "scan_command.h"
#include "sim_host.h"

#include "sim_adapter.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

using kscan::Answer;
using kscan::Protocol;
using kscan::Request;
using kscan::Session;

namespace {

constexpr double kByteMs = 10 / 10.4;

vv::Config car(const std::string &name) {
    vv::Config c;
    EXPECT_EQ(vv::choose_scan_vehicle(name, c.vehicle), "");
    c.virtual_clock = true;
    c.record_trace = true; // the tests read what went over the line
    c.vehicle.timing.strict = true;
    return c;
}

std::vector<vv::TraceEntry> of(const vv::SimAdapter &sim, vv::Ev ev) {
    std::vector<vv::TraceEntry> out;
    for (const auto &e : sim.trace())
        if (e.ev == ev)
            out.push_back(e);
    return out;
}

// The end of the last byte the tester put on the line, in ms.
double last_tester_byte_end(const vv::SimAdapter &sim) {
    const auto tx = of(sim, vv::Ev::TesterByte);
    return tx.empty() ? 0 : vv::to_ms(tx.back().t) + kByteMs;
}

const Request kRpm = {{0x01, 0x0C}, 4, {0x10}, 1};

} // namespace

// Each maximum the session waits for the ECU: a reply whose first byte
// starts 0.05 ms before it is heard, and with none the wait ends by the
// maximum, one byte time (the byte is seen only once it has arrived) and the
// read time-out's millisecond.
TEST(ScanLimits, RepliesAtEachMaximumAreHeardAndSilenceEndsTheWaitByIt) {
    enum class Wait { W1, P1, P2, P2Pending, StartCommunication };
    const struct {
        const char *what;
        const char *car;
        Protocol protocol;
        Wait wait;
        double max_ms;
    } cases[] = {
        {"W1, ISO 9141-2", "small", Protocol::Iso9141, Wait::W1, 300},
        {"W1, KWP2000", "kwp-slow", Protocol::KwpSlow, Wait::W1, 300},
        {"P1, ISO 9141-2", "small", Protocol::Iso9141, Wait::P1, 20},
        {"P1, KWP2000", "kwp-fast", Protocol::KwpFast, Wait::P1, 20},
        {"P2, ISO 9141-2", "small", Protocol::Iso9141, Wait::P2, 50},
        {"P2, KWP2000", "kwp-fast", Protocol::KwpFast, Wait::P2, 50},
        {"P2* after 7F 01 78, ISO 9141-2", "small", Protocol::Iso9141, Wait::P2Pending, 5000},
        {"P2* after 7F 01 78, KWP2000", "kwp-fast", Protocol::KwpFast, Wait::P2Pending, 5000},
        {"StartCommunication", "kwp-fast", Protocol::KwpFast, Wait::StartCommunication, 50},
    };
    for (const auto &c : cases) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (silent ? ", no reply in time" : ", reply at max - 0.05"));
            vv::Config cfg = car(c.car);
            vv::Timing &tm = cfg.vehicle.timing;
            const double at = c.max_ms - 0.05;
            switch (c.wait) {
            case Wait::W1:
                tm.w1_ms = at;
                cfg.faults.silent_ecu = silent;
                break;
            case Wait::P1:
                // no reply: the next byte comes only after the wait for it
                // has ended (its maximum, a byte time, a millisecond)
                tm.p1_ms = silent ? c.max_ms + kByteMs + 1.05 : at;
                break;
            case Wait::P2Pending:
                // no reply: the answer comes only after the wait for it
                cfg.faults.pending_ms[0x01] = silent ? c.max_ms + kByteMs + 1.05 : at;
                break;
            case Wait::P2:
            case Wait::StartCommunication:
                tm.p2_ms = at;
                if (silent && c.wait == Wait::P2)
                    cfg.faults.unanswered.insert(0x0C);
                if (silent && c.wait == Wait::StartCommunication)
                    cfg.faults.silent_ecu = true;
                break;
            }
            vv::SimAdapter sim(cfg);
            Session s(sim, {}, c.protocol);
            ASSERT_EQ(s.open(), "");
            const std::string woke = s.wake();
            if (c.wait == Wait::P1 && silent && c.protocol == Protocol::KwpFast) {
                // StartCommunication's answer is the first to be cut
                EXPECT_NE(woke.find("cut short"), std::string::npos) << woke;
                continue;
            }
            if (c.wait == Wait::W1 || c.wait == Wait::StartCommunication) {
                const double from = c.wait == Wait::W1
                                        ? vv::to_ms(of(sim, vv::Ev::BreakOn).front().t) + 2000
                                        : last_tester_byte_end(sim);
                if (!silent) {
                    EXPECT_EQ(woke, "");
                    continue;
                }
                EXPECT_NE(woke, "");
                EXPECT_FALSE(s.awake());
                EXPECT_GT(s.now() - from, c.max_ms);
                EXPECT_LE(s.now() - from, c.max_ms + kByteMs + 1) << woke;
                continue;
            }
            EXPECT_EQ(woke, "");
            if (!woke.empty())
                continue;
            const Answer a = s.request(kRpm);
            if (!silent) {
                EXPECT_TRUE(a.errors.empty()) << a.errors.front().text();
                EXPECT_EQ(a.frames.size(), 1u);
                if (!a.frames.empty()) {
                    EXPECT_EQ(a.frames[0].data.size(), 4u);
                }
                continue;
            }
            EXPECT_TRUE(a.frames.empty());
            if (c.wait == Wait::P1) {
                ASSERT_FALSE(a.errors.empty());
                EXPECT_NE(a.errors.front().text().find("cut short"), std::string::npos)
                    << a.errors.front().text();
                continue;
            }
            // from the end of the request, or of the ECU's "pending" (the
            // trace holds the late answer already: the bytes sent by now)
            double from = last_tester_byte_end(sim);
            for (const auto &e : of(sim, vv::Ev::EcuByte))
                if (c.wait == Wait::P2Pending && vv::to_ms(e.t) < s.now())
                    from = vv::to_ms(e.t) + kByteMs;
            EXPECT_GT(s.now() - from, c.max_ms);
            EXPECT_LE(s.now() - from, c.max_ms + kByteMs + 1);
        }
    }
}

// The ISO-strict ECU answers only a tester that holds ~KB2 25-50 ms after
// KB2, P4 5-20 ms between request bytes (KWP2000: 0-20) and P3min 55 ms
// after the last byte of any ECU. The session's own timing passes; each
// window broken gets silence.
TEST(ScanLimits, TheStrictEcuAnswersOnlyWithinIsosWindows) {
    const struct {
        const char *what;
        const char *car;
        Protocol protocol;
        std::function<void(kscan::SessionTiming &)> change;
        bool answered;
    } cases[] = {
        {"the session's own timing", "small", Protocol::Iso9141, nullptr, true},
        {"the session's own timing, KWP2000", "kwp-slow", Protocol::KwpSlow, nullptr, true},
        {"W4 26", "small", Protocol::Iso9141, [](auto &t) { t.w4_ms = 26; }, true},
        {"W4 49", "small", Protocol::Iso9141, [](auto &t) { t.w4_ms = 49; }, true},
        {"W4 24", "small", Protocol::Iso9141, [](auto &t) { t.w4_ms = 24; }, false},
        {"W4 51", "small", Protocol::Iso9141, [](auto &t) { t.w4_ms = 51; }, false},
        {"W4 60, KWP2000", "kwp-slow", Protocol::KwpSlow, [](auto &t) { t.w4_ms = 60; }, false},
        {"P4 20", "small", Protocol::Iso9141, [](auto &t) { t.p4_ms = 20; }, true},
        {"P4 4", "small", Protocol::Iso9141, [](auto &t) { t.p4_ms = 4; }, false},
        {"P4 21", "small", Protocol::Iso9141, [](auto &t) { t.p4_ms = 21; }, false},
        {"P4 0, KWP2000", "kwp-fast", Protocol::KwpFast, [](auto &t) { t.p4_ms = 0; }, true},
        {"P3min 50", "small", Protocol::Iso9141, [](auto &t) { t.p3min_ms = 50; }, false},
        {"P3min 50, KWP2000", "kwp-fast", Protocol::KwpFast, [](auto &t) { t.p3min_ms = 50; },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kscan::SessionTiming t;
        if (c.change)
            c.change(t);
        // the session's W4 runs from KB2's arrival, its end on the virtual line
        vv::SimAdapter sim(car(c.car));
        Session s(sim, t, c.protocol);
        ASSERT_EQ(s.open(), "");
        const std::string woke = s.wake();
        Answer a;
        if (woke.empty())
            a = s.request(kRpm);
        EXPECT_EQ(woke.empty() && a.frames.size() == 1, c.answered)
            << woke << (a.errors.empty() ? "" : a.errors.front().text());
    }
}

// Two ECUs, the second's answer to PID 0x00 with a bad checksum: it is not
// known for what it answers, so the session waits for it after every
// request, and no request starts within P3min of its last byte. Both ECUs'
// codes are read whole, and no collision is reported.
TEST(ScanLimits, ADoubtfulEcuIsWaitedForAndNoRequestMeetsItsAnswer) {
    const struct {
        const char *car;
        Protocol protocol;
        uint8_t second;
    } cases[] = {{"two-ecus", Protocol::Iso9141, 0x18}, {"kwp-fast", Protocol::KwpFast, 0x1A}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.car);
        vv::Config cfg = car(c.car);
        cfg.faults.ecu = c.second;
        cfg.faults.bad_checksum = {0x00};
        vv::SimAdapter sim(cfg);
        Session s(sim, {}, c.protocol);
        ASSERT_EQ(s.open(), "");
        ASSERT_EQ(s.wake(), "");
        kscan::ScanOptions opt;
        opt.command = "dtc";
        opt.format = kscan::Format::Text;
        const kelvara_test::Printed p = kelvara_test::run_command(s, opt);
        ASSERT_TRUE(p.discovered);
        // both ECUs' codes, whole: the doubtful one's answers were waited for
        EXPECT_NE(p.text.find("P0301"), std::string::npos) << p.text;
        EXPECT_NE(p.text.find("P0715"), std::string::npos) << p.text;
        EXPECT_EQ(p.text.find("incomplete"), std::string::npos) << p.text;
        for (const std::string &e : p.problems) {
            EXPECT_EQ(e.find("collision"), std::string::npos) << e;
            EXPECT_EQ(e.find("heard after"), std::string::npos) << e;
        }
        // the first tester byte after any ECU byte: at least P3min after it
        // (after the slow init's key bytes ~KB2 follows, by W4)
        double last_ecu = -1;
        bool after_ecu = false, key_bytes = c.protocol == Protocol::Iso9141;
        size_t requests = 0;
        for (const auto &e : sim.trace()) {
            if (e.ev == vv::Ev::EcuByte) {
                last_ecu = vv::to_ms(e.t) + kByteMs;
                after_ecu = true;
            } else if (e.ev == vv::Ev::TesterByte && after_ecu) {
                after_ecu = false;
                if (std::exchange(key_bytes, false))
                    continue;
                EXPECT_GE(vv::to_ms(e.t) - last_ecu, 55 - 0.01) << "request " << requests;
                requests++;
            }
        }
        EXPECT_GE(requests, 2u) << "PID 0x00 and $03 at least";
    }
}

namespace {

using kscan_test::Around;
using kscan_test::LateSleeps;

// A K-line shorted to ground: the adapter hears nothing but 0x00, one each
// byte time, whatever is sent; from the start, or from the first break on
// (a line that the wake-up pulls low and that never comes back).
class HeldLow final : public Around {
  public:
    HeldLow(vv::SimAdapter &sim, bool from_start) : Around(sim), low_(from_start) {}
    FT_STATUS set_break_on(FT_HANDLE h) override {
        low_ = true;
        return sim_.set_break_on(h);
    }
    FT_STATUS read(FT_HANDLE h, PVOID b, DWORD n, DWORD *got) override {
        if (!low_)
            return sim_.read(h, b, n, got);
        *got = 0;
        if (n == 0)
            return FT_OK;
        sim_.sleep_us(static_cast<DWORD>(std::lround(kByteMs * 1000)));
        static_cast<uint8_t *>(b)[0] = 0x00;
        *got = 1;
        return FT_OK;
    }

  private:
    bool low_;
};

// The stop flag set at `at` (ms on the vehicle's clock), as a signal
// handler sets it: a sleep or a read that would go past it ends there.
class StopAt final : public Around {
  public:
    StopAt(vv::SimAdapter &sim, double at) : Around(sim), at_(at) {}
    volatile std::sig_atomic_t flag = 0;
    double set_at = -1;
    void sleep_us(DWORD us) override {
        const double left = at_ - ms();
        if (flag == 0 && left * 1000 < us) {
            sim_.sleep_us(static_cast<DWORD>(std::max(0.0, std::ceil(left * 1000))));
            raise();
            return;
        }
        sim_.sleep_us(us);
    }
    FT_STATUS read(FT_HANDLE h, PVOID b, DWORD n, DWORD *got) override {
        const double left = at_ - ms();
        if (flag != 0 || left >= read_ms_)
            return sim_.read(h, b, n, got);
        const ULONG whole = read_ms_;
        (void)sim_.set_timeouts(h, static_cast<ULONG>(std::max(0.0, std::ceil(left))), 100);
        const FT_STATUS st = sim_.read(h, b, n, got);
        (void)sim_.set_timeouts(h, whole, 100);
        read_ms_ = whole;
        if (ms() >= at_)
            raise();
        return st;
    }

  private:
    double ms() { return static_cast<double>(sim_.now_ns()) / 1e6; }
    void raise() {
        flag = 1;
        set_at = ms();
    }
    double at_;
};

} // namespace

// A line held low from the start is named so, by every wake-up: not taken
// for silence (no sync byte) nor for a collision.
TEST(ScanLimits, ALineHeldLowFromTheStartIsNamedSo) {
    for (bool from_start : {true, false})
        for (Protocol p : {Protocol::Auto, Protocol::Iso9141, Protocol::KwpFast}) {
            SCOPED_TRACE(std::string(from_start ? "from the start" : "from the first break") +
                         ", protocol " + std::to_string(static_cast<int>(p)));
            vv::SimAdapter sim(car(p == Protocol::KwpFast ? "kwp-fast" : "small"));
            HeldLow low(sim, from_start);
            Session s(low, {}, p);
            ASSERT_EQ(s.open(), "");
            const std::string err = s.wake();
            EXPECT_NE(err.find("held low"), std::string::npos) << err;
            EXPECT_EQ(err.find("no ECU sent"), std::string::npos) << err;
            EXPECT_EQ(err.find("collision"), std::string::npos) << err;
            EXPECT_EQ(s.failure(), kscan::Failure::Line);
            EXPECT_FALSE(s.awake());
        }
}

// A stop during a wake-up, at any step of it, ends it within one bit time
// at 5 baud (200 ms): the line released, and nothing more sent.
TEST(ScanLimits, AStopEndsAWakeUpAtOnceAndNothingMoreIsSent) {
    const struct {
        const char *what;
        const char *car;
        Protocol protocol;
        double at_ms; // after the port was opened
    } cases[] = {
        {"W5 before the address", "small", Protocol::Iso9141, 150},
        {"the address, a low bit", "small", Protocol::Iso9141, 550},
        {"the address, a high bit", "small", Protocol::Iso9141, 1350},
        {"waiting for the sync", "small", Protocol::Iso9141, 2350},
        {"between the key bytes", "small", Protocol::Iso9141, 2413},
        {"W4, before ~KB2", "small", Protocol::Iso9141, 2430},
        {"waiting for 0xCC", "small", Protocol::Iso9141, 2460},
        {"W5 before the fast init", "kwp-fast", Protocol::KwpFast, 150},
        {"the wake-up pattern", "kwp-fast", Protocol::KwpFast, 310},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vv::SimAdapter sim(car(c.car));
        StopAt host(sim, static_cast<double>(sim.now_ns()) / 1e6 + c.at_ms);
        Session s(host, {}, c.protocol);
        s.set_stop(&host.flag);
        ASSERT_EQ(s.open(), "");
        const std::string err = s.wake();
        EXPECT_GE(host.set_at, 0) << "the stop came after the wake-up: " << err;
        if (host.set_at < 0)
            continue;
        EXPECT_NE(err.find("stopped"), std::string::npos) << err;
        EXPECT_EQ(s.failure(), kscan::Failure::Stopped);
        EXPECT_FALSE(s.awake());
        EXPECT_LE(s.now() - host.set_at, 200);
        for (const auto &e : of(sim, vv::Ev::TesterByte))
            EXPECT_LT(vv::to_ms(e.t), host.set_at) << "a byte sent after the stop";
        EXPECT_EQ(of(sim, vv::Ev::BreakOn).size(), of(sim, vv::Ev::BreakOff).size());
        s.close();
    }
}

// The address 0x33 at 5 baud: each edge on the first edge + k bits, however
// late the host's sleeps wake (relative sleeps would add their lateness up
// over the five edges), and the ECU still takes it.
TEST(ScanLimits, TheFiveBaudAddressKeepsItsEdgesOnTheFirstOnes) {
    for (DWORD late_us : {0u, 600u, 3000u}) {
        SCOPED_TRACE(std::to_string(late_us) + " us late");
        vv::SimAdapter sim(car("small"));
        LateSleeps host(sim, late_us);
        Session s(host, {}, Protocol::Iso9141);
        ASSERT_EQ(s.open(), "");
        EXPECT_EQ(s.wake(), "");
        std::vector<double> edges;
        for (const auto &e : sim.trace())
            if (e.ev == vv::Ev::BreakOn || e.ev == vv::Ev::BreakOff)
                edges.push_back(vv::to_ms(e.t));
        // 0x33, LSB first after the start bit: 0 11 00 11 00, then the stop bit
        const std::vector<double> bits = {0, 1, 3, 5, 7, 9};
        ASSERT_EQ(edges.size(), bits.size());
        for (size_t i = 1; i < edges.size(); i++) {
            EXPECT_GE(edges[i] - edges[0], bits[i] * 200) << "edge " << i;
            EXPECT_LE(edges[i] - edges[0], bits[i] * 200 + late_us / 1000.0 + 0.01) << "edge " << i;
        }
    }
}

namespace {

// The stop flag set at the `nth` break call, as a signal that arrives just
// as the line is pulled low.
class StopAtBreak final : public Around {
  public:
    StopAtBreak(vv::SimAdapter &sim, int nth) : Around(sim), nth_(nth) {}
    volatile std::sig_atomic_t flag = 0;
    FT_STATUS set_break_on(FT_HANDLE h) override {
        if (++breaks_ == nth_)
            flag = 1;
        return sim_.set_break_on(h);
    }

  private:
    int nth_, breaks_ = 0;
};

} // namespace

// A log whose ECU fell silent wakes it again; a stop during that wake-up
// ends the log as it stands: no sample says the session was lost to it.
TEST(ScanLimits, AStopDuringALogsNewWakeUpIsNoLostSession) {
    vv::Config cfg = car("small");
    cfg.faults.silent_after = 4;
    vv::SimAdapter sim(cfg);
    StopAtBreak host(sim, 4); // 0x33 draws three lows: the second wake-up's first
    Session s(host, {}, Protocol::Iso9141);
    s.set_stop(&host.flag);
    ASSERT_EQ(s.open(), "");
    ASSERT_EQ(s.wake(), "");
    kscan::ScanOptions opt;
    opt.command = "log";
    opt.format = kscan::Format::Text;
    opt.pids = {0x0C};
    FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    kscan::Sink out(fileno(tmp));
    kscan::Progress quiet(-1, false);
    kscan::Run run(s, opt, out, quiet, &host.flag, true);
    run.ecus = kscan::discover(run.services);
    ASSERT_TRUE(run.ecus.any_pids());
    (void)kscan::find_command("log")->run(run);
    std::rewind(tmp);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;)
        text.append(buf, n);
    std::fclose(tmp);
    EXPECT_EQ(host.flag, 1) << "no second wake-up: " << text;
    EXPECT_EQ(s.failure(), kscan::Failure::Stopped);
    EXPECT_NE(text.find("no answer"), std::string::npos) << "the ECU fell silent: " << text;
    EXPECT_EQ(text.find("session lost"), std::string::npos) << text;
    EXPECT_TRUE(run.problems.line().empty());
}
