// SPDX-License-Identifier: MIT
// Vehicle files: the built-in ones load, values encode as OBD-II encodes
// them, and a bad file says which file, which line and which field.
#include "sim_run.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace kelvara_test;

namespace {

std::string minimal(const std::string &pids, const std::string &extra = "") {
    return "{\n  \"name\": \"t\",\n  \"key_bytes\": [\"0x08\", \"0x08\"],\n" + extra +
           "  \"pids\": [\n" + pids + "\n  ]\n}\n";
}

std::vector<uint8_t> answer(const vv::Vehicle &v, int pid, double t = 0) {
    for (const auto &s : v.pids)
        if (s.pid == pid)
            return s.data(t);
    return {};
}

} // namespace

TEST(VehicleFile, BuiltinVehiclesComeFromTheirFiles) {
    const vv::Vehicle *small = vv::find_vehicle("small");
    const vv::Vehicle *large = vv::find_vehicle("large");
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(&vv::default_vehicle(), small);
    EXPECT_EQ(hex({small->kb1, small->kb2}), "08 08");
    EXPECT_EQ(hex({large->kb1, large->kb2}), "94 94");
    EXPECT_EQ(large->last_range, 0xE0);
    // a file read from disk is the same vehicle as the built-in one
    vv::Config cfg = vehicle_config();
    cfg.vehicle = vv::load_vehicle_file(std::string(KELVARA_SOURCE_DIR) + "/vehicles/small.json");
    EXPECT_EQ(run_program(cfg).out, run_program(vehicle_config("small")).out);
}

TEST(VehicleFile, FieldsEncodeAsObdDoes) {
    vv::Vehicle v = vv::parse_vehicle(
        minimal(R"(    { "pid": "0x05", "fields": [ { "size": 1, "offset": 40, "value": 83 } ] },
    { "pid": 12, "fields": [ { "size": 2, "scale": 4, "value": { "base": 800, "slope": 10 } } ] },
    { "pid": "0x32", "fields": [ { "size": 2, "scale": 4, "signed": true, "value": -80 } ] },
    { "pid": "0x04", "fields": [ { "size": 1, "scale": 2.55, "value": 180 } ] },
    { "pid": "0x0D", "fields": [ { "size": 1, "value": -5 } ] },
    { "pid": "0xA6", "fields": [ { "size": 4, "value": 1843210 } ] },
    { "pid": "0x01", "bytes": ["0x81", 7, "0x65", 0] })"),
        "t.json");
    EXPECT_EQ(hex(answer(v, 0x05)), "7B");
    EXPECT_EQ(hex(answer(v, 0x0C, 2.0)), "0C D0"); // (800 + 20) * 4
    EXPECT_EQ(hex(answer(v, 0x32)), "FE C0");      // two's complement of -320
    EXPECT_EQ(hex(answer(v, 0x04)), "FF");         // clamped to the byte
    EXPECT_EQ(hex(answer(v, 0x0D)), "00");
    EXPECT_EQ(hex(answer(v, 0xA6)), "00 1C 20 0A");
    EXPECT_EQ(hex(answer(v, 0x01)), "81 07 65 00");
}

TEST(VehicleFile, BadFileNamesFileLineAndField) {
    const std::pair<std::string, std::string> cases[] = {
        {"{ \"name\": \"t\",\n  \"pids\": [ }", "bad.json:2: not JSON: "},
        {"[1, 2]", "bad.json:1: (top): must be an object"},
        {minimal("    { \"pid\": \"0x0C\", \"bytes\": [1] }", "  \"colour\": \"red\",\n"),
         "bad.json:4: colour: unknown field"},
        {"{\n  \"key_bytes\": [8, 8],\n  \"pids\": []\n}", "bad.json:1: name: needs a name"},
        {"{\n  \"name\": \"t\",\n  \"key_bytes\": [8],\n  \"pids\": []\n}",
         "bad.json:3: key_bytes: needs the two key bytes"},
        {"{\n  \"name\": \"t\",\n  \"key_bytes\": [8, 300],\n  \"pids\": []\n}",
         "bad.json:3: key_bytes[1]: must be a whole number from 0 to 255"},
        {minimal("    { \"pid\": \"0x0C\", \"bytes\": [1] },\n    { \"pid\": \"0xZZ\", \"bytes\": "
                 "[1] }"),
         "bad.json:6: pids[1].pid: \"0xZZ\" is not a number"},
        {minimal("    { \"pid\": \"0x20\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: the supported-PID ranges"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] },\n    { \"pid\": 5, \"bytes\": [2] }"),
         "bad.json:6: pids[1].pid: this PID is listed twice"},
        {minimal("    { \"pid\": 5 }"),
         "bad.json:5: pids[0]: needs either \"bytes\" or \"fields\""},
        {minimal("    { \"pid\": 5,\n      \"fields\": [\n        { \"size\": 3, \"value\": 1 },\n"
                 "        { \"size\": 9, \"value\": 1 } ] }"),
         "bad.json:8: pids[0].fields[1].size: must be a whole number from 1 to 4"},
        {minimal(
             "    { \"pid\": 5, \"fields\": [ { \"size\": 1,\n        \"value\": { \"bsae\": 1 } "
             "} ] }"),
         "bad.json:6: pids[0].fields[0].value.bsae: unknown field"},
        {minimal("    { \"pid\": 5, \"fields\": [ { \"size\": 4, \"value\": 1 }, { \"size\": 2, "
                 "\"value\": 1 } ] }"),
         "bad.json:5: pids[0].fields: more than 5 data bytes"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] }", "  \"timing\": { \"w1_ms\": -3 },\n"),
         "bad.json:4: timing.w1_ms: must be from 0 to 60000 ms"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] }", "  \"last_range\": \"0x30\",\n"),
         "bad.json:4: last_range: must be one of 0x00, 0x20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        try {
            vv::parse_vehicle(c.first, "bad.json");
            ADD_FAILURE() << "accepted:\n" << c.first;
        } catch (const vv::VehicleFileError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.second, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(vv::load_vehicle_file("/nonexistent/car.json"), vv::VehicleFileError);
}

TEST(VehicleFile, TheManPageExampleIsAVehicleThatRuns) {
    // kelvara-sim(1) shows a whole file under VEHICLE FILES: it must stay one
    std::ifstream in(std::string(KELVARA_SOURCE_DIR) + "/man/kelvara-sim.1");
    std::stringstream page;
    page << in.rdbuf();
    const std::string roff = page.str();
    size_t section = roff.find(".SH VEHICLE FILES");
    ASSERT_NE(section, std::string::npos);
    size_t from = roff.find(".EX\n{", section);
    size_t to = roff.find(".EE\n", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string json = roff.substr(from + 4, to - from - 4);
    ASSERT_EQ(json.find('\\'), std::string::npos) << "roff escapes in the example:\n" << json;

    vv::Config cfg = vehicle_config();
    cfg.vehicle = vv::parse_vehicle(json, "kelvara-sim.1");
    RunResult r = run_program(cfg);
    EXPECT_EQ(r.status, 0);
    // the values the page says: 85 degrees, about 800 rpm
    EXPECT_NE(r.out.find("0x05 0x7d000000: Engine Coolant Temperature: 85[^C]\n"),
              std::string::npos)
        << r.out;
    size_t rpm = r.out.find(": Engine RPM: ");
    ASSERT_NE(rpm, std::string::npos) << r.out;
    int value = std::atoi(r.out.c_str() + rpm + 14);
    EXPECT_GE(value, 780);
    EXPECT_LE(value, 820);
}
