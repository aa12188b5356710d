// SPDX-License-Identifier: MIT
// test_scan_vehicles.cpp - what vehicle files say beyond service $01: codes,
// freeze frame, vehicle information, drive cycles and further ECUs, and
// the errors of a file that gets them wrong.
#include "vehicle_file.h"

#include <gtest/gtest.h>

namespace {

// Builds the smallest vehicle file these tests need around the part under test. `extra` is either
// empty or whole top-level fields, each with its trailing comma and newline, because "pids"
// follows it directly. `pids` is the inside of that list and replaces the default entry rather
// than adding to it.
std::string car(const std::string &extra,
                const std::string &pids = R"({ "pid": "0x0C", "bytes": [1, 2] })") {
    return "{\n  \"name\": \"t\",\n  \"key_bytes\": [\"0x08\", \"0x08\"],\n" + extra +
           "  \"pids\": [ " + pids + " ]\n}\n";
}

// Gives the parser's message for a bad file, or an empty string for one it accepts. The text is
// parsed from memory; "t.json" is just the name the messages carry. An exception of another type
// is not caught here and fails the test that called.
std::string error_of(const std::string &text) {
    try {
        vv::parse_vehicle(text, "t.json");
    } catch (const vv::VehicleFileError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ScanVehicles, CodesFreezeFrameAndInformationAreRead) {
    vv::Vehicle v = vv::parse_vehicle(car(R"(  "stored_codes": ["P0133", "C0300", "B1ABC", "U0100"],
  "pending_codes": ["P044a"],
  "freeze_frame": { "code": "P0133", "pids": [ { "pid": "0x05", "bytes": ["0x83"] } ] },
  "vin": "KVL9141LARGE00133",
  "calibration_ids": ["CAL1", "CAL2"],
  "cvns": ["0x1A2B3C4D", 7],
)"),
                                      "t.json");
    // A code packs into 16 bits: the letter is the top two (P 0, C 1, B 2, U 3) and the four
    // digits fill the rest. So C0300 is 0x4000 + 0x0300 = 0x4300, and B1ABC is 0x8000 + 0x1ABC =
    // 0x9ABC. The first digit has only two bits left, which is why P4133 is among the bad files
    // below.
    EXPECT_EQ(v.stored_codes, (std::vector<uint16_t>{0x0133, 0x4300, 0x9ABC, 0xC100}));
    EXPECT_EQ(v.pending_codes, (std::vector<uint16_t>{0x044A})) << "hex digits in either case";
    // ASSERT rather than EXPECT here and on the size below: the lines after them dereference the
    // optional and index the list, which must not happen when they are empty.
    ASSERT_TRUE(v.freeze.has_value());
    EXPECT_EQ(v.freeze->code, 0x0133);
    ASSERT_EQ(v.freeze->pids.size(), 1u);
    EXPECT_EQ(v.freeze->pids[0].second, (std::vector<uint8_t>{0x83}));
    EXPECT_EQ(v.vin, "KVL9141LARGE00133");
    EXPECT_EQ(v.calibration_ids, (std::vector<std::string>{"CAL1", "CAL2"}));
    // A CVN may be written as a hex string or as a plain number. There are two because the file
    // lists two calibration IDs, and the counts must agree.
    EXPECT_EQ(v.cvns, (std::vector<uint32_t>{0x1A2B3C4D, 7}));
}

TEST(ScanVehicles, ADriveCycleIsLinearBetweenItsPointsAndRepeats) {
    vv::Vehicle v =
        vv::parse_vehicle(car("  \"values_follow_clock\": true,\n",
                              R"({ "pid": "0x0D", "fields": [ { "size": 1, "value": { "points":
                 [[0, 0], [10, 100], [20, 100], [30, 0]] } } ] })"),
                          "t.json");
    EXPECT_TRUE(v.values_follow_clock);
    const struct {
        double t;
        uint8_t speed;
    } cases[] = {{0, 0}, {5, 50}, {10, 100}, {15, 100}, {25, 50}, {30, 0}, {35, 50}, {61, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE("t " + std::to_string(c.t));
        EXPECT_EQ(v.pids[0].data(c.t), (std::vector<uint8_t>{c.speed}));
    }
}

TEST(ScanVehicles, FurtherEcusHaveTheirOwnAddressAndContents) {
    // The first ECU gets no address from car(), and 0x10 is refused for a further one as a
    // duplicate in the bad files below, so this one takes 0x18.
    vv::Vehicle v = vv::parse_vehicle(
        car(R"(  "ecus": [ { "ecu_address": "0x18", "p2_ms": 30, "stored_codes": ["P0715"],
               "pids": [ { "pid": "0x0D", "bytes": [0] } ] } ],
)"),
        "t.json");
    ASSERT_EQ(v.more_ecus.size(), 1u);
    // Refers into the ECU that `v` holds, so `v` has to outlive it.
    const vv::Vehicle &tcm = *v.more_ecus[0];
    EXPECT_EQ(tcm.ecu_address, 0x18);
    EXPECT_EQ(tcm.timing.p2_ms, 30);
    EXPECT_EQ(tcm.stored_codes, (std::vector<uint16_t>{0x0715}));
    EXPECT_EQ(tcm.kb1, v.kb1) << "the session's key bytes are the first ECU's";
    // the scan cars are built in for kelvara-scan, not for kelvara-sim
    EXPECT_NE(vv::vehicle_names().find("large"), std::string::npos);
    EXPECT_EQ(vv::vehicle_names().find("two-ecus"), std::string::npos);
    vv::Vehicle two;
    // The choose functions return an empty string on success and an error text otherwise. This has
    // to succeed before the ECUs in `two` are looked at.
    ASSERT_EQ(vv::choose_scan_vehicle("two-ecus", two), "");
    EXPECT_EQ(two.more_ecus.size(), 1u);
    // The same name must be refused by the plain lookup; only the returned text matters here, not
    // what is in `two` afterwards.
    EXPECT_NE(vv::choose_vehicle("two-ecus", two), "");
}

TEST(ScanVehicles, TestResultsAreReadForEveryEcu) {
    // The entries mix hex strings and plain numbers on purpose, as both forms are accepted. An O2
    // test has both limits or neither, while a monitor test has exactly one, so the two kinds
    // store their limits differently.
    vv::Vehicle v =
        vv::parse_vehicle(car(R"(  "o2_tests": [ { "tid": "0x01", "sensor": "0x10", "value": 90 },
    { "tid": 5, "sensor": 1, "value": 18, "min": 0, "max": "0x19" } ],
  "monitor_tests": [ { "tid": 2, "component": 17, "value": 672, "max": 600 },
    { "tid": "0x21", "component": 0, "value": 16, "min": 10 } ],
  "test_maps": false,
  "ecus": [ { "ecu_address": 24, "pids": [],
    "monitor_tests": [ { "tid": 3, "component": 1, "value": 1, "min": 1 } ] } ],
)"),
                          "t.json");
    ASSERT_EQ(v.o2_tests.size(), 2u);
    EXPECT_EQ(v.o2_tests[0].sensor, 0x10);
    EXPECT_FALSE(v.o2_tests[0].limits.has_value()) << "a constant has no limits";
    ASSERT_TRUE(v.o2_tests[1].limits.has_value());
    // The pair is minimum first, then maximum: 0 as given and "0x19", which is 25.
    EXPECT_EQ(*v.o2_tests[1].limits, (std::pair<uint8_t, uint8_t>{0, 25}));
    ASSERT_EQ(v.monitor_tests.size(), 2u);
    // A single limit is kept together with a flag for its side: 600 came from "max", so the flag
    // is set, and the second test's 10 came from "min", so it is clear.
    EXPECT_TRUE(v.monitor_tests[0].limit_is_max);
    EXPECT_EQ(v.monitor_tests[0].limit, 600);
    EXPECT_FALSE(v.monitor_tests[1].limit_is_max);
    // 0x21 is the first TID after 0x20, which is itself refused because multiples of 0x20 are kept
    // for the maps.
    EXPECT_EQ(v.monitor_tests[1].tid, 0x21);
    EXPECT_FALSE(v.test_maps);
    ASSERT_EQ(v.more_ecus.size(), 1u);
    EXPECT_EQ(v.more_ecus[0]->monitor_tests.size(), 1u);
    // The first ECU has two O2 tests, yet this one has none: a further ECU does not take over the
    // lists of the first.
    EXPECT_TRUE(v.more_ecus[0]->o2_tests.empty());
}

TEST(ScanVehicles, BadFilesNameTheLineAndTheField) {
    // Each file has one mistake, and `error` is a part of the message it must give. Where the line
    // number matters it is included: the wrong "cvns" stand on the second line of their `extra`,
    // hence t.json:5, as does the repeated O2 test.
    const struct {
        std::string text, error;
    } cases[] = {
        {car("  \"stored_codes\": [\"P0133\", \"X0133\"],\n"),
         "t.json:4: stored_codes[1]: must be a trouble code such as \"P0133\""},
        {car("  \"stored_codes\": [\"P4133\"],\n"), "stored_codes[0]: must be a trouble code"},
        {car("  \"stored_codes\": [\"P0000\"],\n"), "stored_codes[0]: must be a trouble code"},
        {car("  \"pending_codes\": \"P0133\",\n"),
         "pending_codes: must be a list of trouble codes"},
        {car("  \"vin\": \"SHORT\",\n"), "t.json:4: vin: must be exactly 17 printable ASCII"},
        {car("  \"calibration_ids\": [\"ABCDEFGHIJKLMNOPQ\"],\n"),
         "calibration_ids[0]: must be 1 to 16 printable"},
        {car("  \"calibration_ids\": [\"CAL\"],\n  \"cvns\": [1, 2],\n"),
         "t.json:5: cvns: must be a list of one number for each calibration ID"},
        {car("  \"in_use_tracking\": [1, 2, 3],\n"),
         "t.json:4: in_use_tracking: must be a list of 2 to 510 counters, two a message"},
        {car("  \"in_use_tracking\": [1, 65536],\n"), "in_use_tracking[1]: must be a whole number"},
        {car("  \"freeze_frame\": { \"pids\": [] },\n"), "freeze_frame: needs the \"code\""},
        {car("  \"freeze_frame\": { \"code\": \"P0133\", \"pids\": [ { \"pid\": 2, \"bytes\": "
             "[1, 2] } ] },\n"),
         "freeze_frame.pids[0]: a freeze-frame PID other than 0x02"},
        {car("",
             R"({ "pid": 13, "fields": [ { "size": 1, "value": { "points": [[1, 0], [2, 3]] } } ] })"),
         "pids[0].fields[0].value.points[0]: the seconds must start at 0"},
        {car("", R"({ "pid": 13, "fields": [ { "size": 1, "value": { "points": [[0, 0]] } } ] })"),
         "value.points: must be a list of at least two"},
        {car("  \"ecus\": [ { \"pids\": [] } ],\n"), "ecus[0]: needs its own \"ecu_address\""},
        {car("  \"ecus\": [ { \"ecu_address\": \"0x10\", \"pids\": [] } ],\n"),
         "ecus[0].ecu_address: two ECUs with the same address"},
        {car("  \"ecus\": [ { \"ecu_address\": 24, \"p2_ms\": 80, \"pids\": [] } ],\n"),
         "ecus[0].p2_ms: must be from 0 to 50 ms"},
        {car("  \"ecus\": [ { \"ecu_address\": 24, \"pids\": [ { \"pid\": 300, \"bytes\": [1] } ] "
             "} ],\n"),
         "ecus[0].pids[0].pid: must be a whole number from 1 to 255"},
        {car("  \"ecus\": [ { \"ecu_address\": 24, \"key_bytes\": [8, 8], \"pids\": [] } ],\n"),
         "ecus[0].key_bytes: unknown field"},
        {car("  \"o2_tests\": [ { \"tid\": 5, \"sensor\": 3, \"value\": 1 } ],\n"),
         "o2_tests[0].sensor: must be one sensor: a single bit"},
        {car("  \"o2_tests\": [ { \"tid\": 0, \"sensor\": 1, \"value\": 1 } ],\n"),
         "o2_tests[0].tid: must be a whole number from 1 to 32"},
        {car("  \"o2_tests\": [ { \"tid\": 5, \"sensor\": 1, \"value\": 1, \"min\": 0 } ],\n"),
         "o2_tests[0]: needs both \"min\" and \"max\", or neither"},
        {car("  \"o2_tests\": [ { \"tid\": 5, \"sensor\": 1 } ],\n"),
         "o2_tests[0]: needs \"value\""},
        {car("  \"o2_tests\": [ { \"tid\": 5, \"sensor\": 1, \"value\": 1 },\n"
             "    { \"tid\": 5, \"sensor\": 1, \"value\": 2 } ],\n"),
         "t.json:5: o2_tests[1]: this test of this sensor is listed twice"},
        {car("  \"monitor_tests\": [ { \"tid\": 1, \"component\": 1, \"value\": 1 } ],\n"),
         "monitor_tests[0]: needs one limit: \"min\" or \"max\""},
        {car("  \"monitor_tests\": [ { \"tid\": 1, \"component\": 1, \"value\": 1, \"min\": 0, "
             "\"max\": 2 } ],\n"),
         "monitor_tests[0]: needs one limit"},
        {car("  \"monitor_tests\": [ { \"tid\": 64, \"component\": 1, \"value\": 1, \"max\": 2 "
             "} ],\n"),
         "monitor_tests[0].tid: the TIDs 0x20, 0x40, ... are the maps of the others"},
        {car("  \"monitor_tests\": [ { \"tid\": 1, \"component\": 128, \"value\": 1, \"max\": 2 "
             "} ],\n"),
         "monitor_tests[0].component: must be a whole number from 0 to 127"},
        {car("  \"monitor_tests\": [ { \"tid\": 1, \"component\": 1, \"value\": 70000, "
             "\"max\": 2 } ],\n"),
         "monitor_tests[0].value: must be a whole number from 0 to 65535"},
        {car("  \"monitor_tests\": { \"tid\": 1 },\n"),
         "monitor_tests: must be a list of monitor test results"},
        {car("  \"test_maps\": 0,\n"), "test_maps: must be true or false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        const std::string err = error_of(c.text);
        // A file accepted by mistake gives an empty `err`, in which no expected text is found, so
        // it fails here too.
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}
