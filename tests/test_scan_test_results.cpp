// SPDX-License-Identifier: MIT
// test_scan_test_results.cpp - services $05 and $06 before CAN: what the
// virtual vehicle answers on the line, and the results kelvara-scan reads
// from it over both protocols, with and without the maps of the tests, and
// when the ECU refuses or falls silent.
#include "sim_adapter.h"
#include "test_results.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
using kscan::TestResult;
using kscan::TestsState;
using kscan::TestStatus;

vv::Config car(bool kwp = false) {
    vv::Config c;
    EXPECT_EQ(vv::choose_scan_vehicle("test-results", c.vehicle), "");
    if (kwp) {
        c.vehicle.protocol = vv::Protocol::Kwp2000;
        c.vehicle.kb1 = 0xE9;
        c.vehicle.kb2 = 0x8F;
    }
    return c;
}

struct Bench {
    explicit Bench(const vv::Config &cfg)
        : sim(cfg),
          session(sim, {},
                  cfg.vehicle.protocol == vv::Protocol::Kwp2000 ? kscan::Protocol::KwpSlow
                                                                : kscan::Protocol::Iso9141),
          services(session, problems) {}
    std::string start() {
        std::string err = session.open();
        return err.empty() ? session.wake() : err;
    }
    std::map<kscan::Address, kscan::EcuTests> read() {
        const kscan::Ecus ecus = kscan::discover(services);
        return kscan::read_test_results(services, ecus);
    }
    std::string problem_list() const {
        std::string s;
        for (kscan::Address a : problems.ecus())
            for (const std::string &p : problems.ecu(a))
                s += kscan::hex_byte(a) + ": " + p + "\n";
        for (const std::string &p : problems.line())
            s += p + "\n";
        return s;
    }
    vv::SimAdapter sim;
    kscan::Session session;
    kscan::Problems problems;
    kscan::Services services;
};

const TestResult *find(const kscan::TestSet &set, int tid, int id) {
    for (const TestResult &t : set.tests)
        if (t.tid == tid && t.id == id)
            return &t;
    return nullptr;
}

} // namespace

// The vehicle's own results are what the line carries: 45 TID O2S value
// [min max], 46 TID CID value limit a frame per component, the maps after
// the TID (with the sensor byte for $05), and 7F <service> 12 for a test it
// has not. An ECU without results has no such service: silence on ISO
// 9141-2, 7F <service> 11 over KWP2000.
TEST(TestResultsOnTheLine, TheVirtualVehicleAnswersAsTheProtocolFramesThem) {
    const struct {
        const char *what;
        Bytes req;
        std::vector<Bytes> frames; // of ECU 0x10
        int refusal;               // its code, -1 none
    } cases[] = {
        {"a test with limits", {0x05, 0x05, 0x01}, {{0x45, 0x05, 0x01, 18, 0, 25}}, -1},
        {"a constant: no limits", {0x05, 0x01, 0x01}, {{0x45, 0x01, 0x01, 0x5A}}, -1},
        {"the map of the second sensor: TIDs 0x07 and 0x08",
         {0x05, 0x00, 0x02},
         {{0x45, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00}},
         -1},
        {"a test the sensor has not", {0x05, 0x05, 0x02}, {}, 0x12},
        {"two components, limits that are maxima",
         {0x06, 0x01},
         {{0x46, 0x01, 0x81, 0x01, 0x40, 0x02, 0x00}, {0x46, 0x01, 0x82, 0x01, 0x50, 0x02, 0x00}},
         -1},
        {"a minimum: CID bit 7 clear",
         {0x06, 0x05},
         {{0x46, 0x05, 0x21, 0x00, 0x10, 0x00, 0x0A}},
         -1},
        {"the map: TIDs 0x01, 0x02, 0x05", {0x06, 0x00}, {{0x46, 0x00, 0xC8, 0, 0, 0}}, -1},
        {"no further map", {0x06, 0x20}, {}, 0x12},
        {"a test it has not", {0x06, 0x03}, {}, 0x12},
    };
    for (bool kwp : {false, true}) {
        SCOPED_TRACE(kwp ? "KWP2000" : "ISO 9141-2");
        Bench b(car(kwp));
        ASSERT_EQ(b.start(), "");
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            const kscan::Answer a = b.session.request({c.req, 0, {}, 1});
            EXPECT_EQ(a.of(0x10), c.frames);
            std::map<int, int> refused; // ECU -> code
            for (const kscan::Refusal &r : a.refusals)
                refused[r.ecu] = r.code;
            EXPECT_EQ(refused.count(0x10) != 0 ? refused[0x10] : -1, c.refusal);
            EXPECT_TRUE(a.of(0x18).empty());
            if (kwp) {
                EXPECT_EQ(refused[0x18], 0x11) << "the transmission has no results";
            } else {
                EXPECT_EQ(refused.count(0x18), 0u) << "silence on ISO 9141-2";
            }
        }
    }
}

TEST(TestResults, EachTestOfTheVehicleIsReadAgainstItsLimits) {
    for (bool kwp : {false, true}) {
        SCOPED_TRACE(kwp ? "KWP2000" : "ISO 9141-2");
        const vv::Config cfg = car(kwp);
        Bench b(cfg);
        ASSERT_EQ(b.start(), "");
        auto results = b.read();
        EXPECT_TRUE(b.problems.empty()) << b.problem_list();
        const kscan::EcuTests &e = results[0x10];
        ASSERT_EQ(e.o2.state, TestsState::Read);
        EXPECT_EQ(e.o2.tests.size(), cfg.vehicle.o2_tests.size());
        for (const vv::O2Test &t : cfg.vehicle.o2_tests) {
            SCOPED_TRACE("$05 TID " + std::to_string(t.tid) + " sensor " +
                         std::to_string(t.sensor));
            const TestResult *r = find(e.o2, t.tid, t.sensor);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->status, TestStatus::Read);
            EXPECT_EQ(r->value, t.value);
            EXPECT_EQ(r->sensor, t.sensor == 0x01 ? "B1S1" : "B1S2");
            if (t.limits) {
                EXPECT_EQ(r->min, t.limits->first);
                EXPECT_EQ(r->max, t.limits->second);
                EXPECT_EQ(r->passed, true) << "every $05 test of the car is within its limits";
            } else {
                EXPECT_FALSE(r->min || r->max || r->passed) << "a constant passes nor fails";
            }
        }
        ASSERT_EQ(e.monitor.state, TestsState::Read);
        EXPECT_EQ(e.monitor.tests.size(), cfg.vehicle.monitor_tests.size());
        for (const vv::MonitorTest &t : cfg.vehicle.monitor_tests) {
            SCOPED_TRACE("$06 TID " + std::to_string(t.tid) + " component " +
                         std::to_string(t.component));
            const TestResult *r = find(e.monitor, t.tid, t.component);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->value, t.value);
            EXPECT_EQ(t.limit_is_max ? r->max : r->min, t.limit);
            EXPECT_FALSE(t.limit_is_max ? r->min : r->max);
            // the catalyst's, 672 over its maximum of 600, is the one that fails
            EXPECT_EQ(r->passed, !(t.tid == 0x02 && t.component == 0x11));
        }
        for (const kscan::TestSet *s : {&results[0x18].o2, &results[0x18].monitor}) {
            EXPECT_EQ(s->state, TestsState::NotSupported);
            EXPECT_TRUE(s->tests.empty());
        }
    }
}

// An ECU that refuses the map as a request it cannot take is asked the
// standard tests one by one; those it refuses are not supported, none
// passed. $06 has no standard tests to ask: without its map, none.
TEST(TestResults, WithoutAMapTheStandardOxygenSensorTestsAreEachAsked) {
    vv::Config cfg = car();
    cfg.vehicle.test_maps = false;
    Bench b(cfg);
    ASSERT_EQ(b.start(), "");
    auto results = b.read();
    EXPECT_TRUE(b.problems.empty()) << b.problem_list();
    const kscan::TestSet &o2 = results[0x10].o2;
    ASSERT_EQ(o2.state, TestsState::Read);
    EXPECT_EQ(o2.tests.size(), 2u * 10u) << "TIDs 0x01 to 0x0A of both sensors";
    for (int sensor : {0x01, 0x02})
        for (int tid = 1; tid <= 10; tid++) {
            SCOPED_TRACE("TID " + std::to_string(tid) + " sensor " + std::to_string(sensor));
            const TestResult *r = find(o2, tid, sensor);
            ASSERT_NE(r, nullptr);
            bool has = false;
            for (const vv::O2Test &t : cfg.vehicle.o2_tests)
                has = has || (t.tid == tid && t.sensor == sensor);
            EXPECT_EQ(r->status, has ? TestStatus::Read : TestStatus::NotSupported);
            if (!has) {
                EXPECT_FALSE(r->passed.has_value());
            }
        }
    EXPECT_EQ(results[0x10].monitor.state, TestsState::NotSupported);
}

// A refusal that is not "not supported", or an ECU that falls silent, leaves
// the tests not read with a problem that says why; nothing not read passes.
TEST(TestResults, ARefusalOrASilenceIsAProblemAndNeverAPass) {
    const struct {
        const char *what;
        std::map<int, uint8_t> negative;
        int silent_after;
        TestsState o2, monitor;
        const char *problem; // "" none
    } cases[] = {
        {"$05 refused: conditions not correct",
         {{0x05, 0x22}},
         -1,
         TestsState::NotRead,
         TestsState::Read,
         "refused service 0x05: code 0x22"},
        {"$06 refused as not supported",
         {{0x06, 0x11}},
         -1,
         TestsState::Read,
         TestsState::NotSupported,
         ""},
        // discovery, PID 0x13 and two maps are its first four answers
        {"silent after five answers",
         {},
         5,
         TestsState::Read,
         TestsState::NotRead,
         "oxygen sensor tests: TID 0x02 of B1S1: no answer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vv::Config cfg = car();
        cfg.faults.negative = c.negative;
        cfg.faults.silent_after = c.silent_after;
        Bench b(cfg);
        ASSERT_EQ(b.start(), "");
        auto results = b.read();
        const kscan::EcuTests &e = results[0x10];
        EXPECT_EQ(e.o2.state, c.o2);
        EXPECT_EQ(e.monitor.state, c.monitor);
        const std::string problems = b.problem_list();
        if (*c.problem == '\0') {
            EXPECT_EQ(problems, "");
        } else {
            EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
        }
        for (const kscan::TestSet *s : {&e.o2, &e.monitor})
            for (const TestResult &t : s->tests)
                if (t.status != TestStatus::Read) {
                    EXPECT_FALSE(t.passed.has_value()) << "TID " << t.tid;
                    EXPECT_NE(problems, "") << "a test not read says why";
                }
    }
}

TEST(TestResults, SensorsAreNamedByTheLayoutOfTheirPid) {
    const struct {
        int bit;
        bool four_banks;
        const char *name;
    } cases[] = {{0x01, false, "B1S1"}, {0x08, false, "B1S4"}, {0x10, false, "B2S1"},
                 {0x80, false, "B2S4"}, {0x04, true, "B2S1"},  {0x80, true, "B4S2"}};
    for (const auto &c : cases)
        EXPECT_EQ(kscan::sensor_name(c.bit, c.four_banks), c.name) << c.bit;
}
