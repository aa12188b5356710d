// SPDX-License-Identifier: MIT
// test_results.h - services $05 and $06 in their form before CAN: the oxygen
// sensors' monitoring test results and the on-board monitors' test results
// of every ECU, each test with its value, its limits and whether it passed.
//
// $05: 05 TID O2S -> 45 TID O2S value [min max], the sensor a bit laid out as
// PID 0x13 (or 0x1D, where the ECU supports that one); the tests of a sensor
// are those its TID 0x00 (05 00 O2S) names, and where an ECU refuses that map
// as a request it cannot take (0x12), the standard ones, 0x01 to 0x0A, are
// each asked. Asked sensor by sensor, a map that is the ECU's whole reads
// the same.
// $06: 06 TID -> 46 TID CID value(2) limit(2), a frame for each component
// the test checks; CID's bit 7 set means the limit is a maximum, clear a
// minimum; TID 0x00, 0x20, ... are the maps, chained as the PIDs' are.
//
// A map answer may carry the byte after the TID (the sensor of the request,
// or a CID) or not: both are read, the map being its last four bytes.
#pragma once

#include "discovery.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kscan {

enum class TestsState {
    Read,         // the ECU gave its tests: each is read, refused or missing (see the problems)
    NotSupported, // it refuses the service, is silent to it while it answers others, or
                  // (for $05) names no oxygen sensor
    NotRead,      // it stopped answering, or its answers came broken
};

enum class TestStatus {
    Read,
    NotSupported, // the ECU refused this test (7F <service> 12)
    NotRead,      // no answer, or a broken one (see the problems)
};

// One test of one ECU: for $05 of one sensor, for $06 of one component.
struct TestResult {
    int tid = 0;
    // $05: the sensor's bit, and its name ("B1S1"); $06: the component ID
    // (CID bits 0-6), the name "".
    int id = 0;
    std::string sensor;
    TestStatus status = TestStatus::NotRead;
    // Raw counts: $05 one byte each, $06 two.
    int value = 0;
    std::optional<int> min, max;
    // Within its limits; none without limits or when not read.
    std::optional<bool> passed;
};

struct TestSet {
    TestsState state = TestsState::NotRead;
    std::vector<TestResult> tests; // $05 by sensor, then TID; $06 by TID, then component
};

struct EcuTests {
    TestSet o2, monitor;
};

// What the standard says of a $05 test, TIDs 0x01 to 0x0A; nullptr for the
// manufacturer's, which are raw counts.
struct O2TestDef {
    int tid;
    const char *name;
    const char *unit; // "V" or "s"
    double per_unit;  // counts a unit: 200 (0.005 V a count), 250 (0.004 s)
    int decimals;
};
const O2TestDef *o2_test_def(int tid);
// A $05 count in its unit, where the standard gives one.
std::optional<double> o2_scaled(int tid, int count);

// "B1S1": the sensor of bit `bit` (0x01 to 0x80) in the layout of PID 0x13
// (two banks of four) or, with `four_banks`, of PID 0x1D.
std::string sensor_name(int bit, bool four_banks);

// Services $05 and $06 of every ECU.
std::map<Address, EcuTests> read_test_results(Services &s, const Ecus &ecus);

} // namespace kscan
