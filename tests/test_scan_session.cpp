// SPDX-License-Identifier: MIT
// test_scan_session.cpp - kelvara-scan's session against the virtual vehicle
// on its virtual clock: the wake-up and its failures (the strict KWP2000
// ECU's fast-init windows among them), the request timing
// (P4 between bytes, P3 before), answers collected and stopped early, the
// services the virtual vehicle grew, a second ECU, keep-alive and recovery.
#include "session.h"

#include "scan_command.h"
#include "sim_host.h"
#include "trouble_codes.h"
#include "vehicle_info.h"

#include "sim_adapter.h"
#include "vehicle_file.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using kscan::Answer;
using kscan::Request;
using kscan::Session;
using Bytes = std::vector<uint8_t>;

namespace {

// ISO-strict: the ECU answers only a tester that keeps ISO's windows.
vv::Config car(const std::string &name) {
    vv::Config c;
    EXPECT_EQ(vv::choose_scan_vehicle(name, c.vehicle), "");
    c.virtual_clock = true;
    c.record_trace = true; // the tests read what went over the line
    c.vehicle.timing.strict = true;
    return c;
}

// The virtual vehicle and a session over it, on its clock.
struct Bench {
    explicit Bench(const vv::Config &cfg, kscan::SessionTiming t = {})
        : sim(cfg), session(sim, t) {}
    std::string start() {
        std::string err = session.open();
        return err.empty() ? session.wake() : err;
    }
    std::vector<vv::TraceEntry> of(vv::Ev ev) const {
        std::vector<vv::TraceEntry> out;
        for (const auto &e : sim.trace())
            if (e.ev == ev)
                out.push_back(e);
        return out;
    }
    vv::SimAdapter sim;
    Session session;
};

const Request kMap = {{0x01, 0x00}, 6, {}, 1};

// The line is never left low: every break the tester set was released.
void expect_line_released(const Bench &b) {
    EXPECT_EQ(b.of(vv::Ev::BreakOn).size(), b.of(vv::Ev::BreakOff).size());
}

} // namespace

TEST(ScanSession, WakesEachCar) {
    const struct {
        const char *car;
        uint8_t kb1, kb2;
        std::vector<uint8_t> ecus;
    } cases[] = {{"small", 0x08, 0x08, {0x10}},
                 {"large", 0x94, 0x94, {0x10}},
                 {"two-ecus", 0x08, 0x08, {0x10, 0x18}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.car);
        Bench b(car(c.car));
        ASSERT_EQ(b.start(), "");
        EXPECT_TRUE(b.session.awake());
        EXPECT_EQ(b.session.kb1(), c.kb1);
        EXPECT_EQ(b.session.kb2(), c.kb2);
        Answer a = b.session.request(kMap);
        EXPECT_TRUE(a.errors.empty()) << a.errors.front().text();
        EXPECT_EQ(a.ecus(), c.ecus);
        b.session.close();
        expect_line_released(b);
    }
}

TEST(ScanSession, WakeUpFailuresSayWhat) {
    const struct {
        const char *what;
        std::function<void(vv::Faults &)> fault;
        std::string error;
    } cases[] = {
        {"ignition off", [](vv::Faults &f) { f.silent_ecu = true; }, "no answer to the wake-up"},
        {"wrong sync", [](vv::Faults &f) { f.sync = 0x54; }, "sent 0x54 for its sync byte"},
        {"KWP2000 key bytes",
         [](vv::Faults &f) {
             f.key_bytes = Bytes{0xE9, 0x8F};
         },
         "key bytes E9 8F: not ISO 9141-2"},
        {"one key byte", [](vv::Faults &f) { f.key_bytes = Bytes{0x08}; },
         "1 of its two key bytes"},
        {"no confirmation", [](vv::Faults &f) { f.no_inv_addr = true; }, "did not confirm"},
        {"wrong confirmation", [](vv::Faults &f) { f.inv_addr = 0x33; }, "with 0x33, not 0xCC"},
        {"no echo", [](vv::Faults &f) { f.echo_lost = true; }, "no echo"},
        {"no adapter", [](vv::Faults &f) { f.no_device = true; }, "could not be opened"},
        {"a break call fails",
         [](vv::Faults &f) {
             f.calls.push_back({vv::Op::SetBreakOff, 2, FT_IO_ERROR});
         },
         "could not draw the address (adapter status 4)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vv::Config cfg = car("small");
        c.fault(cfg.faults);
        Bench b(cfg);
        const std::string err = b.start();
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_FALSE(b.session.awake());
        EXPECT_FALSE(b.session.request(kMap).errors.empty()) << "no request without a session";
        b.session.close();
        expect_line_released(b);
    }
}

// The tester's bytes of each request: P4 between them, P3min before the
// first, for every P4 from 0 to 20 ms; the ECU takes each request.
TEST(ScanSession, RequestsKeepP4BetweenBytesAndP3Before) {
    for (unsigned p4 : {0u, 5u, 12u, 20u}) {
        SCOPED_TRACE("p4 " + std::to_string(p4));
        kscan::SessionTiming t;
        t.p4_ms = p4;
        vv::Config cfg = car("small");
        cfg.vehicle.timing.strict = p4 >= 5; // below 5 ms only a lenient ECU takes it
        Bench b(cfg, t);
        ASSERT_EQ(b.start(), "");
        for (int i = 0; i < 3; i++)
            ASSERT_FALSE(b.session.request({{0x01, 0x0C}, 4, {0x10}, 1}).frames.empty());
        const auto tx = b.of(vv::Ev::TesterByte);
        const auto ecu = b.of(vv::Ev::EcuByte);
        const double byte_ms = 10 / 10.4;
        size_t checked = 0;
        for (size_t i = 1; i < tx.size(); i++) {
            const double gap = vv::to_ms(tx[i].t - tx[i - 1].t) - byte_ms;
            if (gap > 40)
                continue; // between requests: see below
            EXPECT_NEAR(gap, p4, 0.01) << "byte " << i;
            checked++;
        }
        EXPECT_EQ(checked, 3u * 5u) << "5 gaps in each of the 3 requests";
        // each request starts at least P3min after the last answer byte before it
        size_t requests = 0;
        for (const auto &first : tx) {
            if (first.byte != 0x68)
                continue; // not the first byte of a request
            vv::Nanos last_answer = -1;
            for (const auto &e : ecu)
                if (e.t < first.t)
                    last_answer = e.t;
            ASSERT_GE(last_answer, 0);
            EXPECT_GE(vv::to_ms(first.t - last_answer) - byte_ms, 55 - 0.01);
            requests++;
        }
        EXPECT_EQ(requests, 3u);
    }
}

// Knowing who answers and how long the answer is ends the wait at the last
// byte; not knowing waits P2max of silence, and no longer.
TEST(ScanSession, StopsAsSoonAsEveryExpectedEcuHasAnswered) {
    Bench b(car("small"));
    ASSERT_EQ(b.start(), "");
    double t0 = b.session.now();
    ASSERT_EQ(b.session.request({{0x01, 0x0C}, 4, {0x10}, 1}).frames.size(), 1u);
    const double known = b.session.now() - t0;
    t0 = b.session.now();
    ASSERT_EQ(b.session.request({{0x01, 0x0C}, 0, {}, 1}).frames.size(), 1u);
    const double unknown = b.session.now() - t0;
    // the second waits out P2max (50 ms) after the answer: its P3min is shorter
    EXPECT_NEAR(unknown - known, 50.0 - 0.0, 6.0) << known << " " << unknown;
    // 55 P3min + 6 bytes and 5 P4 + 26 P2 + 8 bytes and 7 P1
    EXPECT_NEAR(known, 55 + 6 * 0.9615 + 5 * 5 + 26 + 8 * 0.9615 + 7, 1.5);
}

TEST(ScanSession, TheNewServicesOfTheVirtualVehicle) {
    Bench b(car("large"));
    ASSERT_EQ(b.start(), "");
    Answer stored = b.session.request({{0x03}, 7, {0x10}, 0});
    ASSERT_EQ(stored.of(0x10).size(), 1u);
    EXPECT_EQ(kscan::codes_of(stored.of(0x10)), (std::vector<uint16_t>{0x0133, 0x0171, 0x0420}));
    EXPECT_EQ(kscan::codes_of(b.session.request({{0x07}, 7, {0x10}, 0}).of(0x10)),
              (std::vector<uint16_t>{0x0442}));
    Answer code = b.session.request({{0x02, 0x02, 0x00}, 5, {0x10}, 1});
    ASSERT_EQ(code.of(0x10).size(), 1u);
    EXPECT_EQ(code.of(0x10)[0], (Bytes{0x42, 0x02, 0x00, 0x01, 0x33}));
    std::string vin;
    EXPECT_EQ(kscan::assemble_vin(b.session.request({{0x09, 0x02}, 7, {0x10}, 5}).of(0x10), vin),
              "");
    EXPECT_EQ(vin, "KVL9141LARGE00133");
    // service $04 clears codes, freeze frame and lamp
    EXPECT_EQ(b.session.request({{0x04}, 1, {0x10}, 1}).of(0x10), (std::vector<Bytes>{{0x44}}));
    EXPECT_TRUE(kscan::codes_of(b.session.request({{0x03}, 7, {0x10}, 0}).of(0x10)).empty());
    EXPECT_EQ(b.session.request({{0x02, 0x02, 0x00}, 5, {0x10}, 1}).of(0x10)[0],
              (Bytes{0x42, 0x02, 0x00, 0x00, 0x00}));
    Answer lamp = b.session.request({{0x01, 0x01}, 6, {0x10}, 1});
    ASSERT_EQ(lamp.of(0x10).size(), 1u);
    EXPECT_EQ(lamp.of(0x10)[0][2], 0x00) << "lamp off, no codes";
    // the small car has no codes: one frame of padding
    Bench s(car("small"));
    ASSERT_EQ(s.start(), "");
    Answer none = s.session.request({{0x03}, 7, {0x10}, 0});
    EXPECT_EQ(none.of(0x10), (std::vector<Bytes>{{0x43, 0, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(s.session.request({{0x09, 0x02}, 7, {}, 5}).frames.empty()) << "nor a VIN";
}

TEST(ScanSession, BothEcusAnswerAFunctionalRequestEachAfterTheOther) {
    Bench b(car("two-ecus"));
    ASSERT_EQ(b.start(), "");
    Answer a = b.session.request({{0x03}, 7, {0x10, 0x18}, 0});
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(kscan::codes_of(a.of(0x10)), (std::vector<uint16_t>{0x0301}));
    EXPECT_EQ(kscan::codes_of(a.of(0x18)), (std::vector<uint16_t>{0x0715, 0xC100}));
    // a PID only the gearbox has: only it answers
    Answer only = b.session.request({{0x01, 0x1C}, 3, {0x18}, 1});
    EXPECT_EQ(only.ecus(), (std::vector<uint8_t>{0x18}));
    // PID 0x0D of both: done once both have answered
    Answer both = b.session.request({{0x01, 0x0D}, 3, {0x10, 0x18}, 1});
    EXPECT_EQ(both.ecus(), (std::vector<uint8_t>{0x10, 0x18}));
    EXPECT_TRUE(both.errors.empty());
}

TEST(ScanSession, FaultsOfTheNewServicesAreReported) {
    vv::Config cfg = car("large");
    cfg.faults.vin_frames_missing = {3};
    cfg.faults.bad_code_frame = 1;
    Bench b(cfg);
    ASSERT_EQ(b.start(), "");
    std::string vin;
    const std::string err =
        kscan::assemble_vin(b.session.request({{0x09, 0x02}, 7, {0x10}, 5}).of(0x10), vin);
    EXPECT_NE(err.find("message 3 of 5 is missing"), std::string::npos) << err;
    EXPECT_EQ(vin, "");
    Answer codes = b.session.request({{0x03}, 7, {0x10}, 0});
    EXPECT_TRUE(codes.frames.empty()) << "a frame with a bad checksum is not used";
    ASSERT_EQ(codes.errors.size(), 1u);
    EXPECT_NE(codes.errors[0].text().find("bad checksum"), std::string::npos);
}

// Idle for 12 s: a keep-alive request at least every P3max, so the ECU never
// falls asleep; a session left idle that long ends, and a new wake-up
// (after W5) brings it back.
TEST(ScanSession, KeepAliveAndANewWakeUp) {
    Bench b(car("small"));
    ASSERT_EQ(b.start(), "");
    const size_t before = b.of(vv::Ev::TesterByte).size();
    EXPECT_EQ(b.session.idle(12000), "");
    std::vector<vv::Nanos> starts; // of the requests
    for (const auto &e : b.of(vv::Ev::TesterByte))
        if (e.byte == 0x68)
            starts.push_back(e.t);
    EXPECT_EQ(b.of(vv::Ev::TesterByte).size() - before, 2u * 6u) << "at 4 s and at 8 s";
    for (size_t i = 1; i < starts.size(); i++)
        EXPECT_LT(vv::to_ms(starts[i] - starts[i - 1]), 4100);
    for (const auto &e : b.of(vv::Ev::EcuState))
        EXPECT_NE(e.value, static_cast<int64_t>(vv::EcuState::Asleep)) << "the ECU fell asleep";
    EXPECT_FALSE(b.session.request({{0x01, 0x0C}, 4, {0x10}, 1}).frames.empty());
    // a stop (Ctrl-C) ends the idling
    const volatile std::sig_atomic_t stop = 1;
    const double before_stop = b.session.now();
    EXPECT_EQ(b.session.idle(60000, &stop), "");
    EXPECT_LT(b.session.now() - before_stop, 1.0);

    // without keep-alive: the ECU ends the session after P3max
    b.sim.sleep_us(6'000'000);
    Answer lost = b.session.request({{0x01, 0x0C}, 4, {0x10}, 1});
    EXPECT_TRUE(lost.frames.empty());
    EXPECT_FALSE(b.session.awake());
    const double t = b.session.now();
    ASSERT_EQ(b.session.wake(), "");
    EXPECT_GE(b.session.now() - t, 300 + 2000) << "W5, then the address at 5 baud";
    EXPECT_FALSE(b.session.request({{0x01, 0x0C}, 4, {0x10}, 1}).frames.empty());
}

TEST(ScanSession, AFailingAdapterEndsTheSessionAndSaysSo) {
    vv::Config cfg = car("small");
    // the read of the last echo of the first request: ~KB2 and 6 bytes written
    cfg.faults.calls.push_back({vv::Op::Read, 1, FT_IO_ERROR, 0, 7});
    Bench b(cfg);
    ASSERT_EQ(b.start(), "");
    Answer a = b.session.request({{0x01, 0x0C}, 4, {0x10}, 1});
    EXPECT_TRUE(a.frames.empty());
    ASSERT_FALSE(a.errors.empty());
    EXPECT_NE(a.errors.back().text().find("reading from the adapter failed (adapter status 4)"),
              std::string::npos);
    EXPECT_FALSE(b.session.awake());
}

// "Answer pending" (7F <service> 78): the answer that follows later than
// P2max is waited for, up to P2* of 5 s.
TEST(ScanSession, AnAnswerPendingIsWaitedFor) {
    vv::Config cfg = car("large");
    cfg.faults.pending_ms[0x04] = 1500;
    Bench b(cfg);
    ASSERT_EQ(b.start(), "");
    const double t0 = b.session.now();
    Answer a = b.session.request({{0x04}, 1, {0x10}, 1});
    EXPECT_TRUE(a.errors.empty()) << a.errors.front().text();
    EXPECT_EQ(a.of(0x10), (std::vector<Bytes>{{0x44}}));
    EXPECT_GE(b.session.now() - t0, 1500);
    EXPECT_LT(b.session.now() - t0, 1700) << "not P2* more: done once the answer is in";
    // an ECU that says so and then never answers: reported, after P2*
    vv::Config never = car("large");
    never.faults.pending_ms[0x04] = 1500;
    kscan::SessionTiming t;
    t.p2_pending_ms = 1000;
    Bench n(never, t);
    ASSERT_EQ(n.start(), "");
    Answer none = n.session.request({{0x04}, 1, {0x10}, 1});
    EXPECT_TRUE(none.frames.empty());
    ASSERT_EQ(none.errors.size(), 1u);
    EXPECT_NE(none.errors[0].text().find("said its answer was pending, and sent none"),
              std::string::npos);
}

// Bytes from the wire never reach the output as text unless they are
// characters: a calibration ID with a control byte is reported, not printed.
TEST(ScanSession, ACalibrationIdThatIsNoTextIsReportedNotPrinted) {
    vv::Config cfg = car("large");
    cfg.vehicle.calibration_ids = {std::string("KVL\x01\xFF"
                                               "ENG",
                                               8)};
    Bench b(cfg);
    ASSERT_EQ(b.start(), "");
    kscan::ScanOptions opt;
    opt.format = kscan::Format::Json;
    opt.command = "info";
    const kelvara_test::Printed p = kelvara_test::run_command(b.session, opt);
    ASSERT_TRUE(p.discovered);
    EXPECT_EQ(p.status, 1);
    nlohmann::json doc = nlohmann::json::parse(p.text);
    EXPECT_TRUE(doc["ecus"][0]["calibration_ids"].is_null()) << "not read, so not shown";
    ASSERT_EQ(doc["ecus"][0]["problems"].size(), 1u);
    EXPECT_EQ(doc["ecus"][0]["problems"][0], "calibration ID: byte 0x01 is no character");
    EXPECT_EQ(doc["ecus"][0]["vin"], "KVL9141LARGE00133") << "the rest is still read";
}

// Each item of $09 is checked against the count its odd InfoType gives: a
// message that did not come leaves the part read, marked incomplete, with
// the problem on that ECU; a last message lost is caught too.
TEST(ScanSession, VehicleInformationShortOfItsCountIsMarkedIncomplete) {
    const struct Case {
        int info_type, message;
        const char *field;
        nlohmann::json value;
        const char *problem;
    } cases[] = {
        {0, 0, "vin", "KVL9141J1979E2004", ""},
        {0x02, 1, "vin", "?VL9141J1979E2004", "VIN: message 1 of 5 is missing"},
        {0x04,
         2,
         "calibration_ids",
         {"KVLE????A1", "KVLEVAP04B2"},
         "calibration ID: message 2 of 8 is missing"},
        {0x06, 2, "cvns", {"1A2B3C4D", "????????"}, "CVN: message 2 of 2 is missing"},
        {0x08, 10, "in_use_tracking", nullptr,
         "in-use performance tracking: message 10 of 10 is missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        vv::Config cfg = car("j1979");
        if (c.info_type != 0)
            cfg.faults.info_frames_missing[c.info_type] = {c.message};
        Bench b(cfg);
        ASSERT_EQ(b.start(), "");
        kscan::ScanOptions opt;
        opt.format = kscan::Format::Json;
        opt.command = "info";
        const kelvara_test::Printed p = kelvara_test::run_command(b.session, opt);
        ASSERT_TRUE(p.discovered);
        const nlohmann::json doc = nlohmann::json::parse(p.text);
        const nlohmann::json &e = doc["ecus"][0];
        const bool whole = c.info_type == 0;
        EXPECT_EQ(p.status, whole ? 0 : 1);
        EXPECT_EQ(e[std::string(c.field) + "_complete"], whole);
        for (const char *other : {"vin", "calibration_ids", "cvns", "in_use_tracking"}) {
            if (std::string(other) != c.field) {
                EXPECT_EQ(e[std::string(other) + "_complete"], true) << other;
            }
        }
        if (whole) {
            EXPECT_TRUE(e["problems"].empty()) << e["problems"];
        } else {
            ASSERT_EQ(e["problems"].size(), 1u);
            EXPECT_EQ(e["problems"][0], c.problem);
        }
        if (std::string(c.field) == "in_use_tracking") {
            // 20 counters, two a message: the last message's two unread
            const nlohmann::json &t = e["in_use_tracking"];
            ASSERT_EQ(t.size(), 20u);
            EXPECT_EQ(t[1], (nlohmann::json{
                                {"key", "IGNCNTR"}, {"name", "ignition cycles"}, {"value", 1023}}));
            EXPECT_EQ(t[17]["value"], 405);
            EXPECT_TRUE(t[18]["value"].is_null());
            EXPECT_TRUE(t[19]["value"].is_null());
        } else if (whole) {
            EXPECT_EQ(e[c.field], c.value);
            EXPECT_EQ(e["partial"], nlohmann::json::object());
        } else {
            // never a part where a reader takes the whole
            EXPECT_TRUE(e[c.field].is_null());
            EXPECT_EQ(e["partial"], (nlohmann::json{{c.field, c.value}}));
        }
    }
    // counters past those the services name keep a key of their own
    vv::Config more = car("j1979");
    more.vehicle.in_use_tracking.resize(22, 7);
    Bench b(more);
    ASSERT_EQ(b.start(), "");
    kscan::ScanOptions opt;
    opt.format = kscan::Format::Json;
    opt.command = "info";
    const nlohmann::json doc =
        nlohmann::json::parse(kelvara_test::run_command(b.session, opt).text);
    const nlohmann::json &t = doc["ecus"][0]["in_use_tracking"];
    ASSERT_EQ(t.size(), 22u);
    EXPECT_EQ(t[21], (nlohmann::json{{"key", "COUNTER22"}, {"name", "counter 22"}, {"value", 7}}));
}

using kscan_test::LateSleeps;

// The strict KWP2000 ECU takes only a pattern within TiniL 25 ± 1 ms and
// TWuP 50 ± 1 ms: the session's own fast init passes it, even when every
// sleep wakes 0.6 ms late (each edge is timed from the falling one, so the
// lateness does not add up: relative sleeps would end TWuP 1.2 ms late), and
// a pattern drawn outside the windows gets no answer.
TEST(ScanSession, TheStrictEcuTakesTheSessionsOwnFastInitAndNoOther) {
    const struct {
        unsigned tinil_ms, twup_ms;
        DWORD late_us;
        bool woken;
    } cases[] = {
        {25, 50, 0, true},  {25, 50, 600, true}, {27, 50, 0, false},
        {23, 50, 0, false}, {25, 52, 0, false},  {25, 48, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("TiniL " + std::to_string(c.tinil_ms) + " ms, TWuP " +
                     std::to_string(c.twup_ms) + " ms, sleeps " + std::to_string(c.late_us) +
                     " us late");
        vv::SimAdapter sim(car("kwp-strict"));
        LateSleeps host(sim, c.late_us);
        kscan::SessionTiming t;
        t.tinil_ms = c.tinil_ms;
        t.twup_ms = c.twup_ms;
        Session s(host, t, kscan::Protocol::KwpFast);
        std::string err = s.open();
        if (err.empty())
            err = s.wake();
        if (c.woken) {
            ASSERT_EQ(err, "");
            EXPECT_EQ(s.kb1(), 0x6D);
            Answer a = s.request(kMap);
            EXPECT_EQ(a.frames.size(), 1u) << (a.errors.empty() ? "" : a.errors.front().text());
        } else {
            EXPECT_NE(err.find("no answer to StartCommunication"), std::string::npos) << err;
            EXPECT_FALSE(s.awake());
        }
        s.close();
    }
}

// Each ECU's PIDs decode by its own oxygen sensor layout and maxima: an
// engine ECU of four banks (PID 0x1D) that gives its maxima, beside one of
// two banks (PID 0x13) on the same line. The maxima are asked once of each
// ECU, though the dump shows them too.
TEST(ScanSession, EachEcuReadsItsSensorsByItsOwnLayoutAndMaxima) {
    Bench b(car("wide-range"));
    ASSERT_EQ(b.start(), "");
    kscan::ScanOptions opt;
    opt.format = kscan::Format::Json;
    opt.command = "dump";
    const kelvara_test::Printed p = kelvara_test::run_command(b.session, opt);
    ASSERT_EQ(p.status, 0) << (p.problems.empty() ? "" : p.problems.front());
    const nlohmann::json doc = nlohmann::json::parse(p.text);
    auto reading = [&](int ecu, int pid, const std::string &key) {
        for (const auto &e : doc["ecus"])
            if (e["address"] == ecu)
                for (const auto &v : e["pids"])
                    if (v["pid"] == pid)
                        for (const auto &r : v["readings"])
                            if (r["key"] == key)
                                return r;
        return nlohmann::json();
    };
    const struct {
        int ecu, pid;
        const char *key;
        double value;
        bool scaled;
    } cases[] = {
        // 0x16 and 0x18 are both bank 2 sensor 1, each in its ECU's layout
        {0x10, 0x16, "o2_b2s1_voltage", 0.46, false},
        {0x18, 0x18, "o2_b2s1_voltage", 0.46, false},
        // 0x26: bank 2 sensor 1 of four banks, bank 1 sensor 3 of two
        {0x10, 0x26, "o2_b2s1_equivalence_ratio", 0x3E00 * 4.0 / 65536, true},
        {0x10, 0x26, "o2_b2s1_wide_voltage", 0x4000 * 10.0 / 65536, true},
        {0x18, 0x26, "o2_b1s3_equivalence_ratio", 1.0, false},
        {0x18, 0x26, "o2_b1s3_wide_voltage", 4.0, false},
        // 0x10's maxima: ratio 4, 10 V, 32 mA, 300 kPa, 1000 g/s
        {0x10, 0x34, "o2_b1s1_current", 0x1000 * 32.0 / 32768, true},
        {0x10, 0x0B, "intake_manifold_pressure", 0x55 * 300.0 / 255, true},
        {0x10, 0x10, "mass_air_flow", 0x8000 * 1000.0 / 65535, true},
        {0x10, 0x44, "commanded_equivalence_ratio", 1.0, true},
        {0x18, 0x44, "commanded_equivalence_ratio", 1.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kscan::hex_byte(static_cast<unsigned>(c.ecu)) + " " + c.key);
        const nlohmann::json r = reading(c.ecu, c.pid, c.key);
        ASSERT_TRUE(r.is_object());
        EXPECT_NEAR(r["value"].get<double>(), c.value, 1e-9);
        EXPECT_EQ(r["scaled"], c.scaled);
    }
    EXPECT_EQ(reading(0x10, 0x0B, "intake_manifold_pressure")["raw"], 0x55) << "the raw count kept";
    EXPECT_EQ(reading(0x10, 0x4F, "max_o2_current")["value"], 32);

    // the requests 68 6A F1 01 4F and 01 50 on the line
    std::vector<uint8_t> sent;
    for (const auto &e : b.of(vv::Ev::TesterByte))
        sent.push_back(e.byte);
    auto times = [&](uint8_t pid) {
        const std::vector<uint8_t> req = {0x68, 0x6A, 0xF1, 0x01, pid};
        size_t n = 0;
        for (auto it = sent.begin();
             (it = std::search(it, sent.end(), req.begin(), req.end())) != sent.end(); ++it)
            n++;
        return n;
    };
    EXPECT_EQ(times(0x4F), 1u);
    EXPECT_EQ(times(0x50), 1u);
    EXPECT_EQ(times(0x0B), 1u) << "the count is of requests";
}
