// SPDX-License-Identifier: MIT
// test_scan_pid.cpp - kelvara-scan's PID definitions: their integrity, the
// readings that kelvara's table keeps and a scan tool must get right, and
// the form of trouble codes.
#include "scan_pid.h"

#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using kscan::PidDef;
using kscan::Reading;

namespace {

// A PID without a definition fails the test through EXPECT_NE and then yields an empty list. A
// fatal ASSERT cannot be used here, since it returns no value from a function that must return a
// vector.
std::vector<Reading> readings(int pid, std::vector<uint8_t> data) {
    const PidDef *def = kscan::find_pid(pid);
    EXPECT_NE(def, nullptr) << "no definition of PID " << pid;
    return def == nullptr ? std::vector<Reading>{} : kscan::decode(*def, data);
}

// The reading of that name as text ("-1.00 Pa", "not used"); "?" when none has it.
std::string reading(int pid, std::vector<uint8_t> data, const std::string &name) {
    // The returned vector stays alive for the whole loop, so r is valid. The first reading with a
    // matching name wins.
    for (const Reading &r : readings(pid, std::move(data)))
        if (r.name == name)
            return kscan::to_text(r);
    // Cases use "?" as an expected value to show that a reading is absent, so it must stay
    // different from any text a real reading can give.
    return "?";
}

// m & (m - 1) clears the lowest set bit, so nothing remains when there was just one: 0x10 & 0x0F
// is 0, but 0x18 & 0x17 leaves 0x10. Zero would pass that step too, hence the separate test.
bool single_bit(uint8_t m) {
    return m != 0 && (m & (m - 1)) == 0;
}

} // namespace

// ---- The definitions themselves ----

TEST(ScanPidTable, InPidOrderEachOnceAndNeverAMap) {
    const auto &defs = kscan::pid_defs();
    // An empty table would let the loop below pass without checking anything, so the test stops
    // here.
    ASSERT_FALSE(defs.empty());
    for (size_t i = 0; i < defs.size(); i++) {
        SCOPED_TRACE(defs[i].name);
        EXPECT_NE(defs[i].pid % 0x20, 0) << "0x00, 0x20, ... are support maps, not readings";
        if (i > 0) {
            // Strictly less proves both the order and that no PID is listed twice.
            EXPECT_LT(defs[i - 1].pid, defs[i].pid);
        }
        // Compares addresses, so find_pid must return the table's own entry and not a copy or a
        // second entry for the same PID.
        EXPECT_EQ(kscan::find_pid(defs[i].pid), &defs[i]);
    }
    EXPECT_EQ(kscan::find_pid(0x20), nullptr);
    EXPECT_EQ(kscan::find_pid(0xFF), nullptr);
}

// Keeps the table within what an answer can hold: a byte index or size beyond the limit would
// point past the data. The limit includes optional bytes, which an answer may leave out.
TEST(ScanPidTable, EveryReadingLiesInsideItsPidsBytes) {
    for (const PidDef &d : kscan::pid_defs()) {
        SCOPED_TRACE(std::string(d.name) + " " + std::to_string(d.pid));
        EXPECT_TRUE(d.bytes >= 1 && d.bytes <= 4);
        // max_bytes is 0 when a PID has no optional bytes; otherwise it must exceed bytes, and
        // std::max below then picks the longer form.
        EXPECT_TRUE(d.max_bytes == 0 || (d.max_bytes > d.bytes && d.max_bytes <= 4));
        const unsigned limit = std::max(d.bytes, d.max_bytes);
        // The compression list is left out of the sum because the check further down ties it to
        // spark: both are empty or both are filled.
        const size_t items = d.values.size() + d.enums.size() + d.flags.size() + d.monitors.size() +
                             d.spark.size() + (d.code ? 1 : 0);
        EXPECT_GT(items, 0u) << "a PID that reads nothing";
        for (const kscan::Scalar &s : d.values) {
            SCOPED_TRACE(s.name);
            EXPECT_FALSE(s.name.empty());
            EXPECT_TRUE(s.size == 1 || s.size == 2 || s.size == 4);
            // The sum is the offset just past the value, so it may equal the limit: a two-byte
            // value at byte 2 fits a four-byte answer exactly.
            EXPECT_LE(s.byte + s.size, limit);
            EXPECT_TRUE(s.size == 1 || s.mask == 0xFF) << "masks are for one-byte values";
            EXPECT_GT(s.scale, 0);
            EXPECT_TRUE(s.decimals >= 0 && s.decimals <= 3);
            // A negative not_used means the value has no such marker. A marker is compared with
            // one byte, so it needs a size of 1 and must fit in 0xFF.
            EXPECT_TRUE(s.not_used < 0 || (s.size == 1 && s.not_used <= 0xFF));
        }
        for (const kscan::Flag &f : d.flags) {
            EXPECT_LT(f.byte, limit);
            EXPECT_TRUE(single_bit(f.mask)) << f.name;
        }
        // The lists are taken by pointer, so no definitions are copied.
        for (const auto *list : {&d.monitors, &d.spark, &d.compression})
            for (const kscan::Monitor &m : *list) {
                EXPECT_LT(m.avail_byte, limit);
                EXPECT_LT(m.incomplete_byte, limit);
                EXPECT_TRUE(single_bit(m.avail_mask) && single_bit(m.incomplete_mask)) << m.name;
            }
        EXPECT_EQ(d.spark.empty(), d.compression.empty()) << "monitors by ignition come in pairs";
        for (const kscan::Enumeration &e : d.enums) {
            EXPECT_LT(e.byte, limit);
            // A fresh set for each enumeration, as different enumerations may share values. insert
            // gives false in second when the value is already there.
            std::set<uint8_t> seen;
            for (const kscan::Choice &c : e.choices)
                EXPECT_TRUE(seen.insert(c.value).second) << e.name << " lists a value twice";
        }
    }
}

// Whatever the built-in cars answer, the tool can read: no PID of theirs is
// without a definition, and every answer decodes to as many readings as its
// definition promises.
TEST(ScanPidTable, ReadsEveryPidOfTheBuiltInCars) {
    std::vector<vv::Vehicle> ecus = vv::vehicles();
    for (const vv::Vehicle &v : vv::scan_vehicles()) {
        ecus.push_back(v);
        for (const auto &more : v.more_ecus)
            ecus.push_back(*more);
    }
    // Guards against a vehicle list that came back nearly empty, which would make the loops below
    // prove little.
    ASSERT_GE(ecus.size(), 5u);
    for (const vv::Vehicle &v : ecus)
        for (const vv::PidSignal &s : v.pids) {
            SCOPED_TRACE(v.name + " PID " + std::to_string(s.pid));
            const PidDef *d = kscan::find_pid(s.pid);
            // Fatal on purpose: d is dereferenced in the lines that follow.
            ASSERT_NE(d, nullptr);
            const std::vector<uint8_t> data = s.data(1.0);
            EXPECT_GE(data.size(), d->bytes);
            EXPECT_LE(data.size(), std::max(d->bytes, d->max_bytes));
            EXPECT_FALSE(kscan::decode(*d, data).empty());
        }
}

// A short answer is rejected whole. The three bytes for PID 0x01 already hold the lamp and count
// in the first one, yet nothing is read until the fourth arrives.
TEST(ScanPidTable, TooFewBytesReadNothing) {
    EXPECT_TRUE(readings(0x0C, {0x1A}).empty());
    EXPECT_TRUE(readings(0x01, {0x83, 0x07, 0xE5}).empty());
    EXPECT_EQ(readings(0x0C, {0x1A, 0xF8}).size(), 1u);
}

// ---- The readings kelvara keeps as its design fixes them ----

struct ReadingCase {
    int pid;
    std::vector<uint8_t> data;
    std::string name, expected;
};

// Checks are non-fatal, so one wrong case does not hide the others. The trace shows the PID in
// decimal: 0x32 appears as 50.
void expect_readings(const std::vector<ReadingCase> &cases) {
    for (const ReadingCase &c : cases) {
        SCOPED_TRACE("PID " + std::to_string(c.pid) + ": " + c.name);
        EXPECT_EQ(reading(c.pid, c.data, c.name), c.expected);
    }
}

// The two bytes form a two's complement number in steps of 0.25 Pa: 0xFFFC is -4, so -1.00 Pa.
// 0x7FFF and 0x8000 are the two ends of the range, where an unsigned reading would diverge.
TEST(ScanReadings, EvaporativePressureIsSigned) {
    const std::string n = "Evaporative system vapour pressure";
    expect_readings({
        {0x32, {0xFF, 0xFC}, n, "-1.00 Pa"}, // kelvara reads 16383 Pa
        {0x32, {0x00, 0x04}, n, "1.00 Pa"},
        {0x32, {0x00, 0x00}, n, "0.00 Pa"},
        {0x32, {0x7F, 0xFF}, n, "8191.75 Pa"},
        {0x32, {0x80, 0x00}, n, "-8192.00 Pa"},
        {0x32, {0xFF, 0xFF}, n, "-0.25 Pa"},
    });
}

// In 0x17, bit 0 enables the misfire monitor and bit 4 marks it incomplete. The enable bit is
// looked at first, so a completion bit alone still reads "disabled". PID 0x01 says "not supported"
// for a clear enable bit: C = 0x65 lacks bit 1, the heated catalyst.
TEST(ScanReadings, ASetCompletionBitMeansNotComplete) {
    // 0x41: B bits 0-2 enabled, 4-6 not complete; C enabled, D not complete
    expect_readings({
        {0x41, {0x00, 0x07, 0x01, 0x00}, "Misfire monitor", "complete"},
        {0x41, {0x00, 0x17, 0x01, 0x00}, "Misfire monitor", "not complete"},
        {0x41, {0x00, 0x06, 0x01, 0x00}, "Misfire monitor", "disabled"},
        {0x41, {0x00, 0x00, 0x01, 0x00}, "Catalyst monitor", "complete"},
        {0x41, {0x00, 0x00, 0x01, 0x01}, "Catalyst monitor", "not complete"},
        {0x41, {0x00, 0x00, 0x00, 0x01}, "Catalyst monitor", "disabled"},
        {0x41, {0x00, 0x00, 0x80, 0x80}, "EGR system monitor", "not complete"},
        // the same bits since the codes were cleared
        {0x01, {0x00, 0x07, 0x65, 0x21}, "Catalyst monitor", "not complete"},
        {0x01, {0x00, 0x07, 0x65, 0x21}, "Evaporative system monitor", "complete"},
        {0x01, {0x00, 0x07, 0x65, 0x21}, "Heated catalyst monitor", "not supported"},
        {0x01, {0x00, 0x07, 0x65, 0x21}, "Oxygen sensor heater monitor", "complete"},
    });
}

// Trim is (byte - 128) * 100 / 128, so 0xFE gives 98.4 %. 0xFF is caught before that formula, and
// affects the trim alone: 0x5A is 90 steps of 0.005 V.
TEST(ScanReadings, TrimByteFFMeansTheSensorIsNotUsed) {
    const std::string trim = "Short term fuel trim B1S1", volts = "Oxygen sensor voltage B1S1";
    expect_readings({
        {0x14, {0x5A, 0xFF}, trim, "not used"}, // kelvara reads 99 %
        {0x14, {0x5A, 0xFF}, volts, "0.450 V"}, // the voltage still counts
        {0x14, {0x5A, 0xFE}, trim, "98.4 %"},
        {0x14, {0x5A, 0x80}, trim, "0.0 %"},
        {0x14, {0x5A, 0x00}, trim, "-100.0 %"},
        {0x1B, {0x00, 0xFF}, "Short term fuel trim B2S4", "not used"},
    });
    for (const Reading &r : readings(0x14, {0x5A, 0xFF}))
        if (r.name == trim) {
            // Code that uses number must test it first, as the text alone says "not used".
            EXPECT_FALSE(r.number.has_value()) << "a 'not used' trim carries no number";
        }
}

// 0x83 is 0x80 plus 3: lamp on, three codes. 0x7F shows the largest count with the lamp off.
TEST(ScanReadings, LampIsBit7AndTheCountTheOtherSeven) {
    const std::string lamp = "Malfunction indicator lamp", count = "Stored trouble codes";
    expect_readings({
        {0x01, {0x83, 0x07, 0xE5, 0x00}, lamp, "on"}, // kelvara: "131" codes
        {0x01, {0x83, 0x07, 0xE5, 0x00}, count, "3"},
        {0x01, {0x80, 0x00, 0x00, 0x00}, lamp, "on"},
        {0x01, {0x80, 0x00, 0x00, 0x00}, count, "0"},
        {0x01, {0x7F, 0x00, 0x00, 0x00}, lamp, "off"},
        {0x01, {0x7F, 0x00, 0x00, 0x00}, count, "127"},
        {0x01, {0x00, 0x00, 0x00, 0x00}, count, "0"},
    });
}

// Bit 3 of B selects which name list is applied to the same C and D bits. C = 0x63 sets bits 0, 1,
// 5 and 6, and D = 0x02 leaves bit 1 incomplete: that is NOx aftertreatment for compression,
// heated catalyst for spark.
TEST(ScanReadings, CompressionIgnitionNamesTheDieselMonitors) {
    const std::vector<uint8_t> diesel = {0x00, 0x0F, 0x63, 0x02}; // B bit 3 set
    expect_readings({
        {0x01, diesel, "Ignition", "compression"},
        {0x01, diesel, "NMHC catalyst monitor", "complete"},
        {0x01, diesel, "NOx aftertreatment monitor", "not complete"},
        {0x01, diesel, "Particulate filter monitor", "complete"},
        {0x01, diesel, "Boost pressure monitor", "not supported"},
        {0x01, diesel, "Catalyst monitor", "?"}, // spark names are not read
        {0x01, {0x00, 0x07, 0x63, 0x02}, "Ignition", "spark"},
        {0x01, {0x00, 0x07, 0x63, 0x02}, "Heated catalyst monitor", "not complete"},
        {0x01, {0x00, 0x07, 0x63, 0x02}, "NOx aftertreatment monitor", "?"},
        {0x41, {0x00, 0x08, 0x40, 0x40}, "Particulate filter monitor", "not complete"},
    });
}

// The text fixes scale, offset, decimals and unit together. Engine speed: 0x1AF8 is 6904, divided
// by 4 gives 1726.00. Sensor current uses the last two bytes: 0x7F00 / 256 - 128 is -1.00. The
// odometer joins four bytes: 0x001C200A is 1843210 tenths of a kilometre.
TEST(ScanReadings, ValuesCarryTheirUnits) {
    expect_readings({
        {0x0C, {0x1A, 0xF8}, "Engine speed", "1726.00 rpm"},
        {0x05, {0x00}, "Engine coolant temperature", "-40 °C"},
        {0x0E, {0x00}, "Timing advance", "-64.0°"},
        {0x10, {0xFF, 0xFF}, "Mass air flow", "655.35 g/s"},
        {0x04, {0xFF}, "Calculated engine load", "100.0 %"},
        {0x06, {0x80}, "Short term fuel trim bank 1", "0.0 %"},
        {0x06, {0x80}, "Short term fuel trim bank 3", "?"}, // its optional byte absent
        {0x06, {0x80, 0x81}, "Short term fuel trim bank 3", "0.8 %"},
        {0x34, {0x80, 0x00, 0x7F, 0x00}, "Oxygen sensor current B1S1", "-1.00 mA"},
        {0x24, {0x80, 0x00, 0x80, 0x00}, "Equivalence ratio B1S1", "1.000"},
        {0x3C, {0x00, 0x00}, "Catalyst temperature B1S1", "-40.0 °C"},
        {0xA6, {0x00, 0x1C, 0x20, 0x0A}, "Odometer", "184321.0 km"},
        {0x03, {0x02, 0x00}, "Fuel system 1", "closed loop"},
        {0x03, {0x03, 0x00}, "Fuel system 1", "0x03"}, // no such state: the byte
        {0x1C, {0x06}, "OBD requirements", "EOBD (Europe)"},
        {0x1E, {0x01}, "Power take-off", "active"},
        {0x13, {0x01}, "Bank 1 sensor 1", "present"},
        {0x02, {0x01, 0x33}, "Trouble code of the freeze frame", "P0133"},
        {0x02, {0x00, 0x00}, "Trouble code of the freeze frame", "none"},
    });
}

// ---- Trouble codes ----

TEST(TroubleCode, TheTwoTopBitsGiveTheLetter) {
    // After the letter, the next two bits give the first digit and the remaining twelve bits three
    // hex digits. 0x9A is 10 01 1010 in binary: B, 1, A, and 0xBC follows as it stands.
    const struct {
        uint8_t a, b;
        const char *code;
    } cases[] = {
        {0x01, 0x33, "P0133"}, {0x43, 0x00, "C0300"}, {0x81, 0x23, "B0123"},
        {0xC1, 0x00, "U0100"}, {0x3F, 0xFF, "P3FFF"}, {0xFF, 0xFF, "U3FFF"},
        {0x00, 0x01, "P0001"}, {0x9A, 0xBC, "B1ABC"}, {0x00, 0x00, ""}, // padding
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(kscan::trouble_code(c.a, c.b), c.code);
    }
}

// The key is the two raw bytes joined, letter bits included, so U0100 is looked up as 0xC100.
// Callers must handle a null result before printing.
TEST(TroubleCode, MeaningsOnlyWhereTheProjectCarriesOne) {
    EXPECT_STREQ(kscan::code_meaning(0x0133), "oxygen sensor responds slowly, bank 1 sensor 1");
    EXPECT_STREQ(kscan::code_meaning(0x0420), "catalyst efficiency below threshold, bank 1");
    EXPECT_EQ(kscan::code_meaning(0xC100), nullptr); // U0100: none carried
    EXPECT_EQ(kscan::code_meaning(0x0000), nullptr);
}
