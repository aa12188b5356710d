// SPDX-License-Identifier: MIT
// test_sim_memory.cpp - the virtual vehicle's memory over long runs: what it
// holds stays the same however long a log runs unless the run records, and
// letting go of the line's history changes no byte and no moment of a run.
#include "scan_command.h"
#include "session.h"
#include "sim_adapter.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

vv::Config car(const std::string &name) {
    vv::Config c;
    EXPECT_EQ(vv::choose_scan_vehicle(name, c.vehicle), "");
    c.virtual_clock = true;
    return c;
}

struct Logged {
    std::string text, trace;
    vv::SimAdapter::Held held;
};

// kelvara-scan's log of 0C 0D 05 over `sweeps` sweeps.
Logged log(const vv::Config &cfg, long sweeps) {
    vv::SimAdapter sim(cfg);
    kscan::Session session(sim, {}, kscan::Protocol::Auto);
    std::string err = session.open();
    if (err.empty())
        err = session.wake();
    kscan::ScanOptions opt;
    opt.command = "log";
    opt.pids = {0x0C, 0x0D, 0x05};
    opt.count = sweeps;
    kelvara_test::Printed p;
    if (err.empty())
        p = kelvara_test::run_command(session, opt);
    session.close();
    return {err + (p.discovered ? "" : "no ECU gave its PIDs\n") + p.text,
            vv::trace_text(sim.trace()), sim.held()};
}

TEST(SimMemory, ALongLogHoldsNoMoreThanAShortOne) {
    // 50 sweeps already take some twenty seconds, far more of the line than
    // the vehicle looks back on; the long log is twenty times as long
    const Logged short_log = log(car("drive"), 50), long_log = log(car("drive"), 1000);
    ASSERT_NE(long_log.text.find("Engine speed"), std::string::npos) << long_log.text;
    EXPECT_EQ(long_log.held.trace, 0u);
    EXPECT_EQ(long_log.held.rx_queue, 0u);
    EXPECT_GT(short_log.held.line, 0u);
    EXPECT_LE(long_log.held.line, 2 * short_log.held.line)
        << short_log.held.line << " intervals after the short log";
    // a run that records holds what it went through: a fifth of the long
    // log, recorded, is many times what the long one held
    vv::Config recorded = car("drive");
    recorded.record_trace = recorded.record_line = true;
    const Logged all = log(recorded, 200);
    EXPECT_EQ(all.text, long_log.text.substr(0, all.text.size()));
    EXPECT_GT(all.held.line, 10 * long_log.held.line);
    EXPECT_GT(all.held.trace, 200u * 3u * 10u);
}

// Logs long enough for the line to be let go of many times over, through
// noise, late echoes, lost sessions and their new wake-ups, on every kind of
// car: the trace of each is the same with the line's history kept or not.
TEST(SimMemory, ForgettingTheLineChangesNoByteNorMoment) {
    struct Case {
        const char *car;
        vv::Noise noise;
        int silent_after;
    };
    vv::Noise noisy;
    noisy.lost = noisy.added = noisy.delayed = noisy.rx_flipped = 0.004;
    noisy.flipped = 0.008;
    noisy.seed = 7;
    vv::Noise late_echo;
    late_echo.echo_late_ms = 3;
    const Case cases[] = {
        {"small", noisy, -1},
        {"large", late_echo, 20},
        {"two-ecus", noisy, 30},
        {"kwp-slow", noisy, 25},
        {"kwp-length", {}, 15},
        {"kwp-fast", noisy, -1},
        {"kwp-strict", late_echo, 20},
        {"drive", noisy, 40},
        // its ECUs on their own addresses listen for an address all along
        {"multi", noisy, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.car);
        vv::Config cfg = car(c.car);
        cfg.faults.noise = c.noise;
        cfg.faults.silent_after = c.silent_after;
        cfg.record_trace = true;
        const Logged forgetting = log(cfg, 60);
        cfg.record_line = true;
        const Logged keeping = log(cfg, 60);
        EXPECT_EQ(forgetting.text, keeping.text);
        EXPECT_EQ(forgetting.trace, keeping.trace);
        EXPECT_LT(forgetting.held.line, keeping.held.line / 2) << "the line was let go of";
    }
}

// A tester that never reads loses what comes after the adapter's buffer is
// full, and keeps the oldest bytes in their order.
TEST(SimMemory, UnreadBytesStopAtTheAdaptersBuffer) {
    vv::SimAdapter sim(car("small"));
    FT_HANDLE h{};
    ASSERT_EQ(sim.open(0, &h), FT_OK);
    ASSERT_EQ(sim.set_baud_rate(h, 10400), FT_OK);
    std::vector<uint8_t> sent(vv::SimAdapter::kRxBuffer + 1000);
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
    sim.inject(sent);
    sim.sleep_us(200u * 1000 * 1000); // more than the bytes take at 10400 baud
    EXPECT_EQ(sim.held().rx_queue, vv::SimAdapter::kRxBuffer);
    std::vector<uint8_t> got(300);
    DWORD n = 0;
    ASSERT_EQ(sim.read(h, got.data(), static_cast<DWORD>(got.size()), &n), FT_OK);
    ASSERT_EQ(n, got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
    // the line went by meanwhile
    EXPECT_LT(sim.held().line, 10000u);
}

} // namespace
