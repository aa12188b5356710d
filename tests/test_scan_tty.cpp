// SPDX-License-Identifier: MIT
// test_scan_tty.cpp - kelvara-scan's session over the serial-port backend
// and a pseudo-terminal with the virtual vehicle behind it: a cable hung up
// in the middle of a log.
#include "cable.h"
#include "pty_ecu.h"
#include "scan_command.h"
#include "session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

// The cable hung up during a log: every wake-up fails at once (the break
// call fails), and still W5 passes between them; after a bounded number of
// them the log ends with one message, and exit 1.
TEST(ScanTty, ALogOnACableHungUpEndsWithOneMessage) {
    vv::Config cfg;
    cfg.vehicle = *vv::find_vehicle("small");
    cfg.virtual_clock = false;
    // a loaded machine may stall either side for some ms (see test_tty.cpp)
    cfg.vehicle.timing.p4_max_ms = 100;
    cfg.vehicle.timing.w4_accept_max_ms = 200;
    kelvara_test::PtyEcu ecu(cfg, 6); // the discovery's requests, then the log's
    ASSERT_TRUE(ecu.ok());
    kelvara::Cable cable;
    ASSERT_EQ(kelvara::open_cable("tty:" + ecu.slave(), cfg, cable), "");
    kscan::Session s(*cable.adapter, {}, kscan::Protocol::Iso9141);
    ASSERT_EQ(s.open(), "");
    ASSERT_EQ(s.wake(), "");
    kscan::ScanOptions opt;
    opt.command = "log";
    opt.format = kscan::Format::Text;
    opt.pids = {0x0C, 0x0D};
    opt.count = 1000; // ends by itself should the cable never hang up
    const auto t0 = std::chrono::steady_clock::now();
    const kelvara_test::Printed p = kelvara_test::run_command(s, opt);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(p.discovered);
    EXPECT_EQ(p.status, 1);
    EXPECT_TRUE(s.adapter_failed());
    // one message of the loss; beside it only the failed request's own error
    size_t lost_line = 0;
    for (const std::string &e : p.problems) {
        lost_line += e.find("the line is lost") != std::string::npos &&
                             e.find("failed in the adapter") != std::string::npos
                         ? 1
                         : 0;
        EXPECT_TRUE(e.find("the line is lost") != std::string::npos ||
                    e.find("adapter status") != std::string::npos)
            << e;
    }
    EXPECT_EQ(lost_line, 1u);
    // a bounded number of lines; the failed wake-ups' W5 (300 ms) apart
    size_t lines = 0;
    std::vector<long> wakes;
    std::istringstream in(p.text);
    for (std::string line; std::getline(in, line); lines++)
        if (line.find("session lost") != std::string::npos) {
            const long t = std::stol(line);
            if (wakes.empty() || wakes.back() != t)
                wakes.push_back(t);
        }
    EXPECT_LE(lines, 20u) << p.text;
    EXPECT_GE(wakes.size(), 3u) << p.text;
    for (size_t i = 1; i < wakes.size(); i++)
        EXPECT_GE(wakes[i] - wakes[i - 1], 299) << p.text;
    EXPECT_LT(ms, 20000.0);
}
