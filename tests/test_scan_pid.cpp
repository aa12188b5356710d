// SPDX-License-Identifier: MIT
// test_scan_pid.cpp - kelvara-scan's PID definitions: their integrity and
// keys, the readings a scan tool must get right (values worked out by hand
// from J1979's formulas), the oxygen sensors' two layouts, the ECU's own
// maxima, the form of trouble codes and the files of their meanings.
#include "local_defs.h"
#include "scan_pid.h"

#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using kscan::DecodeContext;
using kscan::Kind;
using kscan::MonitorState;
using kscan::O2Layout;
using kscan::PidDef;
using kscan::Reading;

namespace {

// An unknown PID fails the calling test through EXPECT_NE and still returns an empty list, because
// gtest's ASSERT macros can only be used in functions returning void. An answer that is too short
// also gives an empty list, but without a failure, so callers may test for it. The default context
// carries no sensor layout and no ECU maxima.
std::vector<Reading> readings(int pid, std::vector<uint8_t> data, const DecodeContext &ctx = {}) {
    const PidDef *def = kscan::find_pid(pid);
    EXPECT_NE(def, nullptr) << "no definition of PID " << pid;
    return def == nullptr ? std::vector<Reading>{} : kscan::decode(*def, data, ctx);
}

// The reading of that name or key; nullopt when none has it.
std::optional<Reading> find(int pid, std::vector<uint8_t> data, const std::string &name_or_key,
                            const DecodeContext &ctx = {}) {
    // The list from readings() is a temporary that lives until the loop ends. The match is copied
    // into the returned optional, so nothing refers to the list afterwards. If several readings
    // matched, the first would be taken.
    for (const Reading &r : readings(pid, std::move(data), ctx))
        if (r.name == name_or_key || r.key == name_or_key)
            return r;
    return std::nullopt;
}

// Its value as text ("-1.00 Pa", "not used"); "?" when none has it.
std::string reading(int pid, std::vector<uint8_t> data, const std::string &name) {
    // The "?" is not a text the tables expect of a real reading, so a row with "?" as its expected
    // value asserts that the reading is absent. The default context applies, hence the two-bank
    // layout and the default scales.
    const std::optional<Reading> r = find(pid, std::move(data), name);
    return r ? kscan::to_text(*r) : "?";
}

// m & (m - 1) clears the lowest set bit, so nothing remains when there was just one: 0x08 & 0x07
// is 0, while 0x0C & 0x0B leaves 0x08. Zero would pass that test too and is ruled out first.
bool single_bit(uint8_t m) {
    return m != 0 && (m & (m - 1)) == 0;
}

// Everything but the layout keeps its default, so readings decoded with this context use the
// default scales.
DecodeContext layout(O2Layout o2) {
    DecodeContext c;
    c.o2 = o2;
    return c;
}

// Every reading the table can give: each PID decoded from bytes of zero at
// their longest, for each ignition where the monitors follow it, under both
// oxygen sensor layouts. Each decode is one list, as one answer gives it.
std::vector<std::pair<int, std::vector<Reading>>> every_reading() {
    // A PID appears once for each decode, not once overall: twice for most definitions' two
    // layouts, and four times where the monitors depend on the ignition.
    std::vector<std::pair<int, std::vector<Reading>>> out;
    for (O2Layout o2 : {O2Layout::TwoBanks, O2Layout::FourBanks})
        for (const PidDef &d : kscan::pid_defs())
            for (int b : {0x00, 0x08}) { // byte B bit 3: spark, compression
                // Without monitors by ignition the second pass would only repeat the first. The
                // skip also means byte B is written only for answers that are expected to have
                // one.
                if (b != 0 && d.spark.empty())
                    continue;
                // max_bytes is 0 for a PID of fixed length, so the larger of the two is the
                // longest valid answer. A PID of one byte with an optional second gets two zeros,
                // which makes the optional reading appear as well.
                std::vector<uint8_t> data(std::max(d.bytes, d.max_bytes), 0);
                if (b != 0)
                    data[1] = static_cast<uint8_t>(b);
                out.emplace_back(d.pid, kscan::decode(d, data, layout(o2)));
            }
    return out;
}

} // namespace

// ---- The definitions themselves ----

TEST(ScanPidTable, InPidOrderEachOnceAndNeverAMap) {
    // Held by reference, because the loop compares the addresses of these elements with the
    // pointers find_pid returns.
    const auto &defs = kscan::pid_defs();
    ASSERT_FALSE(defs.empty());
    for (size_t i = 0; i < defs.size(); i++) {
        SCOPED_TRACE(defs[i].name);
        EXPECT_NE(defs[i].pid % 0x20, 0) << "0x00, 0x20, ... are support maps, not readings";
        if (i > 0) {
            // Strictly rising order covers two rules at once: a PID out of order fails, and so
            // does a repeated one, since in a sorted table duplicates are neighbours.
            EXPECT_LT(defs[i - 1].pid, defs[i].pid) << "a PID defined twice";
        }
        // Comparing addresses rather than contents proves that the lookup lands on this very entry
        // of the table.
        EXPECT_EQ(kscan::find_pid(defs[i].pid), &defs[i]);
    }
    EXPECT_EQ(kscan::find_pid(0x20), nullptr);
    EXPECT_EQ(kscan::find_pid(0xFF), nullptr);
}

// What a K-line ECU may answer of service $01: every PID of the first three
// ranges, and the odometer.
TEST(ScanPidTable, DefinesEveryPidUpTo0x5F) {
    // Multiples of 0x20 are skipped because they answer with a support map; the test above
    // requires that they have no definition.
    for (int pid = 0x01; pid <= 0x5F; pid++) {
        if (pid % 0x20 == 0)
            continue;
        EXPECT_NE(kscan::find_pid(pid), nullptr) << "PID " << pid;
    }
    EXPECT_NE(kscan::find_pid(0xA6), nullptr);
}

// Offsets are checked against the longest form of each answer, so a reading in an optional byte
// counts as inside. A definition added to the table has to meet all of these limits.
TEST(ScanPidTable, EveryReadingLiesInsideItsPidsBytes) {
    for (const PidDef &d : kscan::pid_defs()) {
        SCOPED_TRACE(d.name + " " + std::to_string(d.pid));
        EXPECT_TRUE(d.bytes >= 1 && d.bytes <= 4);
        // 0 stands for a fixed length. Otherwise max_bytes must be greater than bytes, since an
        // equal value would declare an optional byte that does not exist.
        EXPECT_TRUE(d.max_bytes == 0 || (d.max_bytes > d.bytes && d.max_bytes <= 4));
        const unsigned limit = std::max(d.bytes, d.max_bytes);
        // The compression list is left out of the sum. It is filled exactly when the spark list
        // is, as checked further down, so counting one of the pair is enough to show that the PID
        // reads something.
        const size_t items = d.values.size() + d.enums.size() + d.flags.size() + d.monitors.size() +
                             d.spark.size() + (d.code_key != nullptr ? 1 : 0);
        EXPECT_GT(items, 0u) << "a PID that reads nothing";
        // Either layout has eight locations, numbered from 1, and o2_location gives an empty
        // string for a number past them.
        EXPECT_LE(d.o2_sensor, 8);
        for (const kscan::Scalar &s : d.values) {
            SCOPED_TRACE(s.name);
            EXPECT_FALSE(s.name.empty());
            EXPECT_TRUE(s.size == 1 || s.size == 2 || s.size == 4);
            // byte + size is the position just after the value, so equality is allowed: two bytes
            // at offset 2 of a four-byte answer end at 4 and fit.
            EXPECT_LE(s.byte + s.size, limit);
            EXPECT_TRUE(s.size == 1 || s.mask == 0xFF) << "masks are for one-byte values";
            // A scale of 0 would turn every raw count into the same number. Signed quantities get
            // their negative values from the raw count or an added offset, never from a negative
            // scale.
            EXPECT_GT(s.scale, 0);
            EXPECT_TRUE(s.decimals >= 0 && s.decimals <= 3);
            // A negative not_used means that the value has no such mark. Otherwise it is compared
            // with a single byte, as the 0xFF of the fuel trims, so it has to fit in one and the
            // value must be one byte long.
            EXPECT_TRUE(s.not_used < 0 || (s.size == 1 && s.not_used <= 0xFF));
        }
        for (const kscan::Flag &f : d.flags) {
            EXPECT_LT(f.byte, limit);
            EXPECT_TRUE(single_bit(f.mask)) << f.name;
        }
        // The loop goes over the addresses of the three lists, so one body checks them all without
        // copying. A list that is empty passes unchecked, which is why the pairing of spark and
        // compression is tested separately.
        for (const auto *list : {&d.monitors, &d.spark, &d.compression})
            for (const kscan::Monitor &m : *list) {
                EXPECT_LT(m.avail_byte, limit);
                EXPECT_LT(m.incomplete_byte, limit);
                EXPECT_TRUE(single_bit(m.avail_mask) && single_bit(m.incomplete_mask)) << m.name;
            }
        // If one list were filled and the other empty, an ECU with the other kind of ignition
        // would get no monitors by ignition at all.
        EXPECT_EQ(d.spark.empty(), d.compression.empty()) << "monitors by ignition come in pairs";
        for (const kscan::Enumeration &e : d.enums) {
            EXPECT_LT(e.byte, limit);
            std::set<uint8_t> seen;
            // insert() reports false in .second when the value is already in the set, so a second
            // name for the same byte fails here.
            for (const kscan::Choice &c : e.choices)
                EXPECT_TRUE(seen.insert(c.value).second) << e.name << " lists a value twice";
        }
    }
}

// A key is what a program holds on to: lower snake case, once in an answer,
// and the same quantity (label, unit, kind) wherever it appears; an oxygen
// sensor's key names the location its label does.
TEST(ScanPidTable, KeysAreSnakeCaseOncePerPidAndOneQuantityEach) {
    // Starts with a letter and takes single underscores between words: "o2_b1s1_voltage" passes,
    // while a capital, a doubled underscore or one at the end does not.
    const std::regex form("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    // The two groups pick out bank and sensor, so "o2_b2s4_fuel_trim" gives 2 and 4. Keys without
    // a location do not match and skip the label check.
    const std::regex located("o2_b([1-4])s([1-4])_.*");
    // Lives across all PIDs and both layouts, so that a key reused by a different PID is held to
    // the label, unit and kind it had at first.
    std::map<std::string, Reading> first; // a key: its first reading
    size_t count = 0;
    for (const auto &[pid, list] : every_reading()) {
        // Begins empty for every decoded answer. The same key may come back in another answer, but
        // within one it must be unique, or a lookup by key would be ambiguous.
        std::set<std::string> in_pid;
        for (const Reading &r : list) {
            SCOPED_TRACE("PID " + std::to_string(pid) + ": " + r.name + " (" + r.key + ")");
            count++;
            EXPECT_TRUE(std::regex_match(r.key, form));
            EXPECT_TRUE(in_pid.insert(r.key).second) << "twice in one PID";
            // try_emplace leaves an existing entry alone, so the iterator points to the first
            // reading with this key. The first time round the reading is compared with itself and
            // passes.
            auto [it, fresh] = first.try_emplace(r.key, r);
            EXPECT_EQ(it->second.name, r.name);
            EXPECT_EQ(it->second.unit, r.unit);
            EXPECT_EQ(it->second.kind, r.kind);
            std::smatch m;
            if (std::regex_match(r.key, m, located)) {
                const std::string bank = m[1], sensor = m[2];
                // Labels name a location in one of two ways: "Oxygen sensor voltage B1S1" ends
                // with the short form, while the presence flags are called "Bank 1 sensor 1" and
                // nothing else.
                std::string short_form = "B", long_form = "Bank ";
                short_form.append(bank).append("S").append(sensor);
                long_form.append(bank).append(" sensor ").append(sensor);
                EXPECT_TRUE(r.name.ends_with(short_form) || r.name == long_form);
            }
        }
    }
    // Guards against a pass on nothing: if the table or the helper gave few readings, the checks
    // in the loop would hold without proving much.
    EXPECT_GT(count, 200u);
    // Each key exists in just one layout: a fourth bank needs the four-bank one, and a fourth
    // sensor on a bank needs the two-bank one.
    EXPECT_TRUE(first.count("o2_b4s2_current") && first.count("o2_b2s4_fuel_trim"))
        << "both layouts were decoded";
}

// Whatever the built-in cars answer, the tool can read: no PID of theirs is
// without a definition, and every answer decodes to as many readings as its
// definition promises.
TEST(ScanPidTable, ReadsEveryPidOfTheBuiltInCars) {
    // A copy of the list, because the scan vehicles and their further ECUs are appended to it.
    // Those ECUs are held through pointers and are dereferenced, so every element is checked in
    // the same way.
    std::vector<vv::Vehicle> ecus = vv::vehicles();
    for (const vv::Vehicle &v : vv::scan_vehicles()) {
        ecus.push_back(v);
        for (const auto &more : v.more_ecus)
            ecus.push_back(*more);
    }
    ASSERT_GE(ecus.size(), 5u);
    for (const vv::Vehicle &v : ecus)
        for (const vv::PidSignal &s : v.pids) {
            SCOPED_TRACE(v.name + " PID " + std::to_string(s.pid));
            const PidDef *d = kscan::find_pid(s.pid);
            // Must be an ASSERT, since the lines below dereference the pointer.
            ASSERT_NE(d, nullptr);
            const std::vector<uint8_t> data = s.data(1.0);
            // The length may lie anywhere from the required bytes to the longest form. A shorter
            // answer would decode to nothing, a longer one would carry bytes that the definition
            // does not describe.
            EXPECT_GE(data.size(), d->bytes);
            EXPECT_LE(data.size(), std::max(d->bytes, d->max_bytes));
            EXPECT_FALSE(kscan::decode(*d, data).empty());
        }
}

// An answer that lacks a byte gives no readings at all rather than those that would still fit. PID
// 0x01 with three of its four bytes does not even report the lamp, which sits in the first. The
// last check shows that the full length does decode.
TEST(ScanPidTable, TooFewBytesReadNothing) {
    EXPECT_TRUE(readings(0x0C, {0x1A}).empty());
    EXPECT_TRUE(readings(0x01, {0x83, 0x07, 0xE5}).empty());
    EXPECT_TRUE(readings(0x4F, {0x01, 0x02, 0x03}).empty());
    EXPECT_EQ(readings(0x0C, {0x1A, 0xF8}).size(), 1u);
}

// ---- The readings kelvara keeps as its design fixes them ----

struct ReadingCase {
    // One row of the hand-worked tables. The name may be a label or a key, as find() accepts both,
    // and the expected text includes the unit as to_text writes it.
    int pid;
    std::vector<uint8_t> data;
    std::string name, expected;
};

// The trace shows the PID in decimal, so a failure in the row for 0x32 is reported as PID 50.
// EXPECT lets the remaining rows run after a failure.
void expect_readings(const std::vector<ReadingCase> &cases) {
    for (const ReadingCase &c : cases) {
        SCOPED_TRACE("PID " + std::to_string(c.pid) + ": " + c.name);
        EXPECT_EQ(reading(c.pid, c.data, c.name), c.expected);
    }
}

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

// The enabling bit is looked at first: with C at 0x00 and D at 0x01 the catalyst monitor is
// "disabled", whatever its completion bit says. In the rows for 0x01, C is 0x65 (bits 0, 2, 5 and
// 6) and D is 0x21 (bits 0 and 5), so the catalyst on bit 0 is not complete, the evaporative
// system on bit 2 is complete, and the heated catalyst on bit 1 is not supported.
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

// The scale is (B-128)*100/128, so 0xFE gives 126*100/128, shown as 98.4 %, and is the highest
// trim that can be read. 0xFF is taken out of the scale as a mark. The voltage comes from byte A
// alone, 90 * 0.005 V, and does not depend on the mark.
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
    // The text says "not used", but a program works with the fields: number is empty, so it cannot
    // be mistaken for a trim of 99 %, and raw still holds the byte the ECU sent.
    const std::optional<Reading> r = find(0x14, {0x5A, 0xFF}, trim);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->number.has_value()) << "a 'not used' trim carries no number";
    EXPECT_EQ(r->raw, 0xFFu);
}

// 0x83 is 1000 0011: bit 7 lights the lamp and the remaining 0x03 is the count. The rows 0x80 and
// 0x7F set each part without the other, so a wrong mask on either side shows up.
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

// Bit 3 of byte B decides which names the bits of C and D carry. C is 0x63 and D is 0x02, so bit 1
// is supported and not complete: with B at 0x0F it is the NOx aftertreatment monitor, with B at
// 0x07 the heated catalyst monitor. The names of the other ignition must be absent, which the "?"
// rows check.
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

// Decimals and units belong to the definition, not to the value: 0x1AF8 is 6904, a quarter of it
// 1726.00 rpm, and 0x001C200A is 1843210 tenths of a km. The degree sign of an angle follows the
// number without a space, other units with one.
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

// ---- Values for a program: kind, machine state, full resolution ----

TEST(ScanReadings, EachKindCarriesItsMachineState) {
    // What a program reads instead of the text. Besides kind and raw, a row is checked only in the
    // field that belongs to its kind; the values given for the other fields are fillers.
    struct Case {
        int pid;
        std::vector<uint8_t> data;
        const char *key;
        Kind kind;
        uint32_t raw;
        bool flag;
        MonitorState monitor;
        bool known;
    };
    // Filler for the rows that are no monitors, but the true expectation in the row where PID 0x01
    // is all zeros.
    constexpr MonitorState NS = MonitorState::NotSupported;
    // The raw value of a flag is 0 or 1 and not the masked bit: the lamp's 0x80, the ignition's
    // 0x08 and the sensor's 0x20 all come out as 1. A monitor's raw is 0 in every state, so the
    // state must be read from its own field. A choice without a name keeps its raw value, as the 3
    // of fuel_system_2, with known set to false.
    const Case cases[] = {
        {0x0C, {0x1A, 0xF8}, "engine_speed", Kind::Number, 0x1AF8, false, NS, true},
        {0x01, {0x83, 0x07, 0xE5, 0x00}, "dtc_count", Kind::Number, 3, false, NS, true},
        {0x01, {0x83, 0x07, 0xE5, 0x00}, "mil", Kind::Flag, 1, true, NS, true},
        {0x01, {0x03, 0x07, 0xE5, 0x00}, "mil", Kind::Flag, 0, false, NS, true},
        {0x01, {0x00, 0x0F, 0x00, 0x00}, "compression_ignition", Kind::Flag, 1, true, NS, true},
        {0x01,
         {0x00, 0x17, 0x00, 0x00},
         "misfire_monitor",
         Kind::Monitor,
         0,
         false,
         MonitorState::Incomplete,
         true},
        {0x01,
         {0x00, 0x07, 0x00, 0x00},
         "misfire_monitor",
         Kind::Monitor,
         0,
         false,
         MonitorState::Complete,
         true},
        {0x01, {0x00, 0x00, 0x00, 0x00}, "misfire_monitor", Kind::Monitor, 0, false, NS, true},
        {0x41,
         {0x00, 0x00, 0x00, 0x00},
         "misfire_monitor",
         Kind::Monitor,
         0,
         false,
         MonitorState::Disabled,
         true},
        {0x03, {0x02, 0x00}, "fuel_system_1", Kind::Choice, 2, false, NS, true},
        {0x03, {0x02, 0x03}, "fuel_system_2", Kind::Choice, 3, false, NS, false},
        {0x02, {0xC1, 0x00}, "freeze_frame_code", Kind::Code, 0xC100, false, NS, true},
        {0x13, {0x20}, "o2_b2s2_present", Kind::Flag, 1, true, NS, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("PID ") + std::to_string(c.pid) + " " + c.key);
        const std::optional<Reading> r = find(c.pid, c.data, c.key);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->raw, c.raw);
        if (c.kind == Kind::Flag) {
            EXPECT_EQ(r->flag, c.flag);
        }
        if (c.kind == Kind::Monitor) {
            EXPECT_EQ(r->monitor, c.monitor);
        }
        if (c.kind == Kind::Choice) {
            EXPECT_EQ(r->known, c.known);
        }
        // Checked in both directions: a Number row must have a number, and the other kinds must
        // not, so that a program cannot treat a flag or a code as a measured quantity.
        EXPECT_EQ(r->number.has_value(), c.kind == Kind::Number);
    }
    // the names a program sees, which must not change between releases
    EXPECT_STREQ(kscan::kind_name(Kind::Choice), "choice");
    // The names are compared by content and written in snake case, unlike the "not supported"
    // shown to people.
    EXPECT_STREQ(kscan::monitor_state_name(MonitorState::NotSupported), "not_supported");
    EXPECT_STREQ(kscan::monitor_state_name(MonitorState::Incomplete), "incomplete");
}

// The number is the formula's, unrounded; only the text rounds.
TEST(ScanReadings, NumbersAreAtFullResolution) {
    const std::optional<Reading> load = find(0x04, {0x80}, "engine_load");
    // Tests both optionals, the reading and its number, before the next lines dereference them.
    ASSERT_TRUE(load && load->number);
    // EXPECT_DOUBLE_EQ allows only a few units in the last place, so a number already rounded to
    // 50.2 would fail.
    EXPECT_DOUBLE_EQ(*load->number, 128 * 100.0 / 255); // 50.196...
    EXPECT_EQ(kscan::to_text(*load), "50.2 %");
    const std::optional<Reading> o2 = find(0x14, {0x5B, 0x81}, "o2_b1s1_fuel_trim");
    ASSERT_TRUE(o2 && o2->number);
    EXPECT_DOUBLE_EQ(*o2->number, 100.0 / 128); // 0.78125
    EXPECT_EQ(kscan::to_text(*o2), "0.8 %");
}

// The PIDs added after kelvara's table: two values each, one at an edge,
// worked out from J1979's formulas by hand.
TEST(ScanReadings, LaterPidsReadByJ1979sFormulas) {
    // The value is compared as a number and the unit apart from it, so rounding in the text cannot
    // hide an error. Examples: 0x4E20 is 20000, and 20000/200 is 100 kPa; 0x6900 is 26880, and
    // 26880/128 - 210 is 0 degrees. PID 0x50 is given once with one byte and once with four, and
    // byte A alone sets the result.
    const struct {
        int pid;
        std::vector<uint8_t> data;
        const char *key;
        double value;
        const char *unit;
    } cases[] = {
        // (256A+B)/200 kPa
        {0x53, {0x4E, 0x20}, "evap_vapour_pressure_absolute", 100.0, "kPa"},
        {0x53, {0xFF, 0xFF}, "evap_vapour_pressure_absolute", 327.675, "kPa"},
        // signed 256A+B, in Pa
        {0x54, {0x7F, 0xFF}, "evap_vapour_pressure_wide", 32767, "Pa"},
        {0x54, {0x80, 0x00}, "evap_vapour_pressure_wide", -32768, "Pa"},
        {0x54, {0xFF, 0xFF}, "evap_vapour_pressure_wide", -1, "Pa"},
        // (A-128)*100/128 %, bank 3 or 4 in an optional B
        {0x55, {0x00}, "short_term_secondary_o2_trim_b1", -100, "%"},
        {0x55, {0x00, 0xFF}, "short_term_secondary_o2_trim_b3", 127 * 100.0 / 128, "%"},
        {0x56, {0xA0}, "long_term_secondary_o2_trim_b1", 25, "%"},
        {0x57, {0x90}, "short_term_secondary_o2_trim_b2", 12.5, "%"},
        {0x58, {0x70, 0x80}, "long_term_secondary_o2_trim_b2", -12.5, "%"},
        {0x58, {0x70, 0x80}, "long_term_secondary_o2_trim_b4", 0, "%"},
        // 10*(256A+B) kPa
        {0x59, {0x00, 0x64}, "fuel_rail_absolute_pressure", 1000, "kPa"},
        {0x59, {0xFF, 0xFF}, "fuel_rail_absolute_pressure", 655350, "kPa"},
        // A*100/255 %
        {0x5A, {0x33}, "relative_accelerator_pedal_position", 20, "%"},
        {0x5A, {0xFF}, "relative_accelerator_pedal_position", 100, "%"},
        {0x5B, {0xCC}, "hybrid_battery_remaining_life", 80, "%"},
        {0x5B, {0x00}, "hybrid_battery_remaining_life", 0, "%"},
        // (256A+B)/128 - 210 degrees
        {0x5D, {0x69, 0x00}, "fuel_injection_timing", 0, "°"},
        {0x5D, {0x00, 0x00}, "fuel_injection_timing", -210, "°"},
        {0x5D, {0xFF, 0xFF}, "fuel_injection_timing", 301.9921875, "°"},
        // the maxima: A, B V, C mA, D*10 kPa; 0x50 A*10 g/s
        {0x4F, {0x04, 0x0A, 0x40, 0x1E}, "max_equivalence_ratio", 4, ""},
        {0x4F, {0x04, 0x0A, 0x40, 0x1E}, "max_o2_voltage", 10, "V"},
        {0x4F, {0x04, 0x0A, 0x40, 0x1E}, "max_o2_current", 64, "mA"},
        {0x4F, {0x04, 0x0A, 0x40, 0xFF}, "max_intake_manifold_pressure", 2550, "kPa"},
        {0x50, {0x64}, "max_mass_air_flow", 1000, "g/s"},
        {0x50, {0xFF, 0x00, 0x00, 0x00}, "max_mass_air_flow", 2550, "g/s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("PID ") + std::to_string(c.pid) + " " + c.key);
        const std::optional<Reading> r = find(c.pid, c.data, c.key);
        ASSERT_TRUE(r && r->number);
        // The tolerance takes up rounding in the last binary digits, as for 327.675, which has no
        // exact binary form. It is far below one count of any of these scales.
        EXPECT_NEAR(*r->number, c.value, 1e-9);
        EXPECT_EQ(r->unit, c.unit);
    }
    // a maximum of 0 is none: the default scale stays
    EXPECT_EQ(reading(0x4F, {0x00, 0x0A, 0x00, 0x00}, "max_equivalence_ratio"), "default");
    // PID 0x50 in its one-byte form. The text is "default" rather than "0 g/s", since a zero here
    // is a mark and not a measured limit.
    EXPECT_EQ(reading(0x50, {0x00}, "max_mass_air_flow"), "default");
}

// A byte without a name is shown as two upper-case hexadecimal digits. For 0x1C such values lie
// between named ones (0x0E) as well as past the end (0x22), so testing against the highest value
// would not be enough. The rows look readings up by key, which find() accepts like a label.
TEST(ScanReadings, EnumerationsNameJ1979sValues) {
    expect_readings({
        {0x1C, {0x01}, "obd_requirements", "OBD-II (California)"},
        {0x1C, {0x0D}, "obd_requirements", "JOBD, EOBD and OBD-II"},
        {0x1C, {0x11}, "obd_requirements", "EMD (engine manufacturer diagnostics)"},
        {0x1C, {0x15}, "obd_requirements", "WWH-OBD (world-wide harmonised)"},
        {0x1C, {0x20}, "obd_requirements", "IOBD II (India)"},
        {0x1C, {0x0E}, "obd_requirements", "0x0E"}, // reserved
        {0x1C, {0x00}, "obd_requirements", "0x00"},
        {0x51, {0x00}, "fuel_type", "not available"},
        {0x51, {0x04}, "fuel_type", "diesel"},
        {0x51, {0x10}, "fuel_type", "bi-fuel, electric and combustion engine"},
        {0x51, {0x13}, "fuel_type", "hybrid, diesel"},
        {0x51, {0x17}, "fuel_type", "bi-fuel, diesel"},
        {0x51, {0x18}, "fuel_type", "0x18"},
        {0x1C, {0x21}, "obd_requirements", "HD EOBD stage VI"},
        {0x1C, {0x22}, "obd_requirements", "0x22"},
        {0x5F, {0x0E}, "emission_requirements", "heavy duty, Euro IV (B1)"},
        {0x5F, {0x10}, "emission_requirements", "heavy duty, EEV (C)"},
        {0x5F, {0x11}, "emission_requirements", "0x11"}, // reserved: the byte as it is
    });
    // every value of 0x51 from 0 to 23 has a name
    for (uint8_t v = 0; v <= 23; v++) {
        const std::optional<Reading> r = find(0x51, {v}, "fuel_type");
        ASSERT_TRUE(r);
        // Tests known instead of the text, because an unnamed value also has a text. The cast
        // makes the message print a number; a uint8_t would be printed as a character.
        EXPECT_TRUE(r->known) << int(v);
    }
}

// ---- Oxygen sensor locations ----

// The same eight PIDs of each range read under 0x13's layout and 0x1D's.
TEST(ScanOxygenSensors, LocationsFollowTheLayoutInAllThreeRanges) {
    // The index is the PID's distance from the first of its range. With two banks the bank is
    // i/4+1 and the sensor i%4+1; with four banks they are i/2+1 and i%2+1. For i = 4, as in PID
    // 0x18, that gives B2S1 or B3S1.
    const char *two[] = {"B1S1", "B1S2", "B1S3", "B1S4", "B2S1", "B2S2", "B2S3", "B2S4"};
    const char *four[] = {"B1S1", "B1S2", "B2S1", "B2S2", "B3S1", "B3S2", "B4S1", "B4S2"};
    // The first two ranges share a label, so only their keys, "_voltage" and "_wide_voltage", keep
    // the narrow and wide readings apart for a program.
    const struct {
        int first;
        const char *name, *key;
    } ranges[] = {
        {0x14, "Oxygen sensor voltage ", "_voltage"},
        {0x24, "Oxygen sensor voltage ", "_wide_voltage"},
        {0x34, "Oxygen sensor current ", "_current"},
    };
    for (const auto &range : ranges)
        for (int i = 0; i < 8; i++) {
            const int pid = range.first + i;
            for (const auto &[o2, where] :
                 {std::pair{O2Layout::TwoBanks, two[i]}, std::pair{O2Layout::FourBanks, four[i]}}) {
                SCOPED_TRACE("PID " + std::to_string(pid) + " at " + where);
                // Turns "B1S1" into the "b1s1" of the keys. The letters are always at positions 0
                // and 2, and the digits need no change.
                std::string lower = where;
                lower[0] = 'b';
                lower[2] = 's';
                const std::string key = "o2_" + lower + range.key;
                // Four zeros are enough for every range. PIDs 0x14 to 0x1B need only two bytes,
                // and the spare ones do no harm to the decode.
                const std::optional<Reading> r = find(pid, {0, 0, 0, 0}, key, layout(o2));
                ASSERT_TRUE(r);
                EXPECT_EQ(r->name, range.name + std::string(where));
            }
        }
    // no layout known: 0x13's, the two-bank one most ECUs have
    EXPECT_EQ(reading(0x2A, {0, 0, 0, 0}, "Equivalence ratio B2S3"), "0.000");
}

// The first argument says whether the ECU supports PID 0x13, the second 0x1D. Two banks is the
// result whenever 0x13 is supported or neither is, so only 0x1D alone selects four.
TEST(ScanOxygenSensors, TheLayoutIsThatOfThePidTheEcuSupports) {
    EXPECT_EQ(kscan::o2_layout(true, false), O2Layout::TwoBanks);
    EXPECT_EQ(kscan::o2_layout(false, true), O2Layout::FourBanks);
    EXPECT_EQ(kscan::o2_layout(false, false), O2Layout::TwoBanks);
    EXPECT_EQ(kscan::o2_layout(true, true), O2Layout::TwoBanks) << "J1979 allows one: 0x13 wins";
    // Sensors are numbered from 1 to 8. Both neighbours of that range, 0 and 9, give an empty
    // location instead of one from beyond the list.
    EXPECT_EQ(kscan::o2_location(O2Layout::FourBanks, 8), "B4S2");
    EXPECT_EQ(kscan::o2_location(O2Layout::TwoBanks, 0), "");
    EXPECT_EQ(kscan::o2_location(O2Layout::TwoBanks, 9), "");
}

// ---- The ECU's own maxima: 0x4F and 0x50 ----

TEST(ScanMaxima, TheEcusMaximaScaleTheirReadings) {
    DecodeContext ecu; // 0x4F: ratio 4, 16 V, 64 mA, 300 kPa; 0x50: 1000 g/s
    // learn() has to come before the decoding that is to use it: the maxima are kept in the
    // context, which is then passed along with each answer. The last byte, 0x1E, counts tens of
    // kPa and gives 300; for 0x50, 0x64 counts tens of g/s and gives 1000.
    ASSERT_TRUE(kscan::learn(ecu, 0x4F, std::vector<uint8_t>{0x04, 0x10, 0x40, 0x1E}));
    ASSERT_TRUE(kscan::learn(ecu, 0x50, std::vector<uint8_t>{0x64, 0x00, 0x00, 0x00}));
    // Each row is one answer read twice. For the current, 0xC000 is 49152: by default 49152/256 -
    // 128 is 64 mA, and with a maximum of 64 it is (49152 - 32768)*64/32768, or 32 mA. The
    // divisors differ: air flow uses 65535, so a full count gives exactly the maximum, while ratio
    // and voltage use 65536 and end one count below it.
    const struct {
        int pid;
        std::vector<uint8_t> data;
        const char *key;
        double plain, scaled; // by the default formula; by the ECU's maximum
    } cases[] = {
        // ratio: (256A+B)*2/65536, or *max/65536
        {0x24, {0x80, 0x00, 0x80, 0x00}, "o2_b1s1_equivalence_ratio", 1.0, 2.0},
        {0x24,
         {0xFF, 0xFF, 0x00, 0x00},
         "o2_b1s1_equivalence_ratio",
         65535 * 2.0 / 65536,
         65535 * 4.0 / 65536},
        // voltage: (256C+D)*8/65536, or *max/65536
        {0x24, {0x80, 0x00, 0x80, 0x00}, "o2_b1s1_wide_voltage", 4.0, 8.0},
        {0x2B, {0x00, 0x00, 0x20, 0x00}, "o2_b2s4_wide_voltage", 1.0, 2.0},
        // current: (256C+D)/256 - 128, or (256C+D - 32768)*max/32768
        {0x34, {0x40, 0x00, 0xC0, 0x00}, "o2_b1s1_current", 64.0, 32.0},
        {0x34, {0x40, 0x00, 0x00, 0x00}, "o2_b1s1_current", -128.0, -64.0},
        {0x34, {0x40, 0x00, 0xC0, 0x00}, "o2_b1s1_equivalence_ratio", 0.5, 1.0},
        // commanded ratio, as the sensors'
        {0x44, {0x80, 0x00}, "commanded_equivalence_ratio", 1.0, 2.0},
        // manifold pressure: A kPa, or A*max/255
        {0x0B, {0xFF}, "intake_manifold_pressure", 255, 300},
        {0x0B, {0x80}, "intake_manifold_pressure", 128, 128 * 300.0 / 255},
        // mass air flow: (256A+B)/100 g/s, or *max/65535
        {0x10, {0xFF, 0xFF}, "mass_air_flow", 655.35, 1000},
        {0x10, {0x80, 0x00}, "mass_air_flow", 327.68, 32768 * 1000.0 / 65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("PID ") + std::to_string(c.pid) + " " + c.key);
        // The same bytes go through both contexts, so any difference in the results comes from the
        // learned maxima alone.
        const std::optional<Reading> plain = find(c.pid, c.data, c.key);
        const std::optional<Reading> scaled = find(c.pid, c.data, c.key, ecu);
        ASSERT_TRUE(plain && plain->number && scaled && scaled->number);
        EXPECT_NEAR(*plain->number, c.plain, 1e-9);
        EXPECT_NEAR(*scaled->number, c.scaled, 1e-9);
        // The scaled field tells a program which of the two formulas gave the number, as the raw
        // count is the same in both.
        EXPECT_FALSE(plain->scaled);
        EXPECT_TRUE(scaled->scaled);
        EXPECT_EQ(scaled->raw, plain->raw) << "the raw count is kept";
    }
    // the narrow-band sensors have a fixed scale
    const std::optional<Reading> narrow = find(0x14, {0xC8, 0x80}, "o2_b1s1_voltage", ecu);
    ASSERT_TRUE(narrow && narrow->number);
    // 0xC8 is 200 counts of 0.005 V, so 1.0 V, although this context holds a voltage maximum of 16
    // V.
    EXPECT_DOUBLE_EQ(*narrow->number, 1.0);
    EXPECT_FALSE(narrow->scaled);
}

// The maxima stand alone: a zero in one byte of 0x4F leaves just that quantity at its default,
// while the others in the same answer take effect.
TEST(ScanMaxima, AZeroMaximumOrNoneKeepsTheDefaultScale) {
    DecodeContext ecu;
    // Only byte B is set, so voltage is scaled to 16 V while ratio, current and manifold pressure
    // keep their defaults. learn() still returns true, because an answer full of zeros is a valid
    // one.
    ASSERT_TRUE(kscan::learn(ecu, 0x4F, std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00}));
    ASSERT_TRUE(kscan::learn(ecu, 0x50, std::vector<uint8_t>{0x00}));
    const std::vector<uint8_t> wide = {0x80, 0x00, 0x80, 0x00};
    EXPECT_DOUBLE_EQ(*find(0x24, wide, "o2_b1s1_equivalence_ratio", ecu)->number, 1.0);
    // 0x8000 * 16 / 65536 is 8.0 V; by the default maximum of 8 V it would be 4.0.
    EXPECT_DOUBLE_EQ(*find(0x24, wide, "o2_b1s1_wide_voltage", ecu)->number, 8.0); // B: 16 V
    EXPECT_DOUBLE_EQ(*find(0x34, wide, "o2_b1s1_current", ecu)->number, 0.0);
    EXPECT_DOUBLE_EQ(*find(0x0B, {0xFF}, "intake_manifold_pressure", ecu)->number, 255);
    EXPECT_DOUBLE_EQ(*find(0x10, {0xFF, 0xFF}, "mass_air_flow", ecu)->number, 655.35);

    // the commanded ratio can be left out of the ratio's maximum
    ASSERT_TRUE(kscan::learn(ecu, 0x4F, std::vector<uint8_t>{0x04, 0x00, 0x00, 0x00}));
    // The newer answer of 0x4F has replaced the ratio maximum of 0 with 4, so 0x8000 * 4 / 65536
    // gives 2.0.
    EXPECT_DOUBLE_EQ(*find(0x44, {0x80, 0x00}, "commanded_equivalence_ratio", ecu)->number, 2.0);
    // Affects PID 0x44 only. The sensors' own ratio in 0x24 goes on using the maximum, as the last
    // check of this group shows.
    ecu.ratio_maximum_scales_commanded = false;
    EXPECT_DOUBLE_EQ(*find(0x44, {0x80, 0x00}, "commanded_equivalence_ratio", ecu)->number, 1.0);
    EXPECT_DOUBLE_EQ(*find(0x24, wide, "o2_b1s1_equivalence_ratio", ecu)->number, 2.0);

    // what is no answer of 0x4F or 0x50 teaches nothing
    DecodeContext none;
    // PID 0x4F must have all four bytes, and 0x50 at least one. The third call passes four
    // well-formed bytes under another PID, so it is the PID that is refused and not the data.
    EXPECT_FALSE(kscan::learn(none, 0x4F, std::vector<uint8_t>{0x04, 0x10, 0x40}));
    EXPECT_FALSE(kscan::learn(none, 0x50, std::vector<uint8_t>{}));
    EXPECT_FALSE(kscan::learn(none, 0x0B, std::vector<uint8_t>{0x04, 0x10, 0x40, 0x1E}));
    // A new context holds 0 in these three fields, which means no maximum, and the refused answers
    // must leave them so.
    EXPECT_EQ(none.max_ratio + none.max_map + none.max_maf, 0);
}

// ---- Trouble codes ----

TEST(TroubleCode, TheTwoTopBitsGiveTheLetter) {
    // Bits 7 and 6 of the first byte choose P, C, B or U, the next two bits give the first digit,
    // and the other twelve are three hexadecimal digits. 0x9A is 10 01 1010, so B, 1 and A, and
    // 0xBC completes B1ABC.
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
        // The padding 00 00 has no text, so there is nothing to parse back. Every other row must
        // survive the way from bytes to text and back to the same 16 bits.
        if (c.code[0] != '\0') {
            EXPECT_EQ(kscan::parse_trouble_code(c.code), c.a << 8 | c.b);
        }
    }
    // Lower case is accepted for the letter and for the hexadecimal digits.
    EXPECT_EQ(kscan::parse_trouble_code("b1abc"), 0x9ABC);
    // Each text breaks one rule: a first digit above 3, an unknown letter, a digit too few, a
    // digit too many, a character that is not hexadecimal, nothing at all, and a blank inside the
    // code.
    for (const char *bad : {"P4000", "X0100", "P010", "P01000", "P01G0", "", "P 100"})
        EXPECT_FALSE(kscan::parse_trouble_code(bad)) << bad;
}

// What J2012 leaves to everyone: P0, P2 and P34-P3F; C0, B0, U0 and C3, B3,
// U3. P1, P30-P33, and the 1 and 2 of the others, are the makers'.
bool generic(uint16_t code) {
    // Takes the packed code apart from the top: two bits of letter, two of first digit, four of
    // second. 0x3400 gives 0, 3 and 4 and is generic as P34; 0x3300 gives 0, 3 and 3 and is a
    // maker's.
    const unsigned letter = code >> 14, digit = (code >> 12) & 3, second = (code >> 8) & 0xF;
    if (letter == 0) // P
        return digit == 0 || digit == 2 || (digit == 3 && second >= 4);
    // C, B and U share one rule in which the second digit plays no part.
    return digit == 0 || digit == 3;
}

// The built-in file is what the build compiles in: it reads without an
// error (so every code is well formed and given once), and holds generic
// codes only, since a maker's codes mean different things in different cars.
TEST(ScanCodes, TheBuiltInFileIsWellFormedAndGenericOnly) {
    // The built-in text goes through the same reader as a user's file, so it meets the same rules.
    // The count is then compared with the compiled table, which shows that no entry was lost
    // between the two.
    const kscan::CodeFile f = kscan::read_code_file(kscan::builtin_code_text(), "codes.txt");
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.entries.size(), kscan::builtin_codes().size());
    std::set<char> letters;
    for (const kscan::CodeEntry &e : f.entries) {
        // Splits the 16-bit code into its two bytes: the shift gives the first, and the cast cuts
        // off everything but the second.
        const std::string code =
            kscan::trouble_code(static_cast<uint8_t>(e.code >> 8), static_cast<uint8_t>(e.code));
        SCOPED_TRACE(code + " " + e.meaning);
        EXPECT_TRUE(generic(e.code)) << "a maker's range";
        letters.insert(code[0]);
    }
    EXPECT_EQ(letters, (std::set<char>{'P', 'C', 'B', 'U'}));
    // These last lines test the helper itself at the edges of its ranges; a generic() that
    // accepted everything would make the loop above pass for any code.
    EXPECT_FALSE(generic(0x1234)); // P1234
    EXPECT_FALSE(generic(0x3300)); // P3300
    EXPECT_TRUE(generic(0x3400));  // P3400
    EXPECT_FALSE(generic(0xD100)); // U1100
}

// The file is kept in sections headed "# P01: ...", "# U0: ...": each code
// sits under the range its letter and digits name, which catches a code
// mistyped into another range.
TEST(ScanCodes, EachBuiltInCodeSitsUnderItsRangesHeading) {
    // The second digit is optional, so a heading may cover a whole letter and digit ("U0") or a
    // narrower range ("P01").
    const std::regex heading("# ([PCBU][0-3][0-9A-F]?): .*");
    const std::regex entry("([PCBU][0-3][0-9A-F]{3}) .*");
    const std::string_view text = kscan::builtin_code_text();
    std::string range, line;
    size_t entries = 0;
    // The step uses the length of the line just read, plus one for its newline. So line is
    // declared outside the loop and must not be changed in the body.
    for (size_t at = 0; at < text.size(); at += line.size() + 1) {
        // On a last line without a newline, find() returns npos and the count becomes huge; substr
        // cuts it to what is left of the text.
        line = std::string(text.substr(at, text.find('\n', at) - at));
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            // Copies the matched text. The match refers to characters of line, which the next
            // round overwrites.
            range = m[1];
        } else if (std::regex_match(line, m, entry)) {
            SCOPED_TRACE(line);
            entries++;
            EXPECT_FALSE(range.empty()) << "a code before any heading";
            // Under the heading P01 the code P0133 passes and P0201 fails.
            EXPECT_TRUE(m[1].str().starts_with(range)) << "under the heading of " << range;
        }
    }
    // Lines that match neither form are passed over in the loop. An entry written in lower case or
    // with a tab after the code would go unchecked, and this count is what reveals it.
    EXPECT_EQ(entries, kscan::builtin_codes().size()) << "every entry is in that form";
}

// The lookup returns a C string, or a null pointer when there is no meaning. EXPECT_STREQ compares
// the characters; EXPECT_EQ against nullptr tests for absence.
TEST(ScanCodes, MeaningsOnlyWhereTheProjectCarriesOne) {
    EXPECT_STREQ(kscan::code_meaning(0x0133), "oxygen sensor responds slowly, bank 1 sensor 1");
    EXPECT_STREQ(kscan::code_meaning(0x0420), "catalyst efficiency below threshold, bank 1");
    // J2012: P0101 is range/performance, a fault apart from low and high input
    const std::string p0101 = kscan::code_meaning(0x0101);
    EXPECT_NE(p0101.find("range or performance"), std::string::npos) << p0101;
    EXPECT_NE(p0101, kscan::code_meaning(0x0102));
    EXPECT_NE(p0101, kscan::code_meaning(0x0103));
    EXPECT_NE(kscan::code_meaning(0xC100), nullptr); // U0100
    EXPECT_NE(kscan::code_meaning(0x4035), nullptr); // C0035
    EXPECT_EQ(kscan::code_meaning(0x1234), nullptr); // P1234: a maker's
    EXPECT_EQ(kscan::code_meaning(0x0000), nullptr);
}

// The text mixes what people's editors and habits produce: CRLF and LF, a blank line, a tab or
// spaces after the code, indentation, lower case and no final newline. Blanks around a meaning are
// dropped, but quotes and a '#' inside it are kept, since only a line that begins with '#' is a
// comment.
TEST(ScanCodes, AUsersFileOverridesAndAddsCodeByCode) {
    const kscan::CodeFile f = kscan::read_code_file("# my car's codes\r\n"
                                                    "\n"
                                                    "P0133\tmy own words # not a comment\r\n"
                                                    "   p1a2f   \"a maker's code\"   \n"
                                                    "U0001 bus\n"
                                                    "B1234 no newline at the end",
                                                    "mine.txt");
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.entries.size(), 4u);
    // Order is by the 16-bit value and not by place in the file: B1234 is 0x9234 and comes before
    // U0001, 0xC001, although it was written after it.
    EXPECT_EQ(f.entries[0].code, 0x0133); // in code order
    EXPECT_EQ(f.entries[1].code, 0x1A2F);
    EXPECT_EQ(f.entries[1].meaning, "\"a maker's code\"");
    EXPECT_EQ(f.entries[3].code, 0xC001);
    // With a user's entries given, these are asked first and the built-in ones second. P0133 is
    // overridden, P0171 falls through to the built-in text, and P1A30, which neither has, gives
    // null. The plain lookup below still returns the built-in wording.
    EXPECT_STREQ(kscan::code_meaning(0x0133, f.entries), "my own words # not a comment");
    EXPECT_STREQ(kscan::code_meaning(0x1A2F, f.entries), "\"a maker's code\"");
    EXPECT_STREQ(kscan::code_meaning(0x9234, f.entries), "no newline at the end");
    EXPECT_STREQ(kscan::code_meaning(0x0171, f.entries), "mixture too lean, bank 1");
    EXPECT_EQ(kscan::code_meaning(0x1A30, f.entries), nullptr);
    EXPECT_STREQ(kscan::code_meaning(0x0133), "oxygen sensor responds slowly, bank 1 sensor 1");
    EXPECT_TRUE(kscan::read_code_file("", "empty.txt").entries.empty());
}

TEST(ScanCodes, ABadFileIsOneErrorWithItsLine) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"P0101 one\n# c\nP0101 two\n", "m.txt:3: P0101 is given twice (first at line 1)"},
        {"P0101 one\np0101 two\n", "m.txt:2: P0101 is given twice (first at line 1)"},
        {"\n  P4000 bad\n", "m.txt:2: 'P4000' is not a trouble code (a letter P, C, B or U, a "
                            "digit 0-3 and three hexadecimal digits, as P0101)"},
        {"P0101: meaning\n", "m.txt:1: 'P0101:' is not a trouble code (a letter P, C, B or U, "
                             "a digit 0-3 and three hexadecimal digits, as P0101)"},
        {"\x01\n", "m.txt:1: '?' is not a trouble code (a letter P, C, B or U, a "
                   "digit 0-3 and three hexadecimal digits, as P0101)"},
        {"P0101\n", "m.txt:1: P0101 has no meaning after it"},
        {"P0101 \t \r\n", "m.txt:1: P0101 has no meaning after it"},
        {"P0000 padding\n", "m.txt:1: P0000 is no trouble code (00 00 is the padding of a list)"},
        {"P0101 " + std::string(201, 'x'), "m.txt:1: the meaning is longer than 200 bytes"},
        {"P0101 a\x1b[2Jb\n",
         "m.txt:1: the meaning is not UTF-8 text, or holds a control character"},
        {"P0101 caf\xC3\n", "m.txt:1: the meaning is not UTF-8 text, or holds a control character"},
        {std::string("P0101 a\0b\n", 10),
         "m.txt:1: the meaning is not UTF-8 text, or holds a control character"},
        {std::string(kscan::kMaxCodeFileBytes + 1, '#'), "m.txt: larger than 1024 KiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        const kscan::CodeFile f = kscan::read_code_file(c.text, "m.txt");
        EXPECT_EQ(f.error, c.error);
        EXPECT_TRUE(f.entries.empty()) << "a bad file is taken not at all";
    }
    // within the limits, a meaning of 200 bytes and a file of 1 MiB are read
    EXPECT_EQ(kscan::read_code_file("P0101 " + std::string(200, 'x'), "m").error, "");
    std::string big = "P0101 a\n";
    // Fills the file with '#' up to exactly the limit. The filler forms a second line that is a
    // comment, so size is the only thing under test.
    big.resize(kscan::kMaxCodeFileBytes, '#');
    EXPECT_EQ(kscan::read_code_file(big, "m").error, "");
    // at(0) throws if the entry is missing, which fails the test cleanly instead of reading past
    // an empty list.
    EXPECT_EQ(kscan::read_code_file("P0101 café, 5 µs", "m").entries.at(0).meaning, "café, 5 µs");
}

TEST(ScanCodes, AUsersFileIsLoadedByItsPathOrOneClearError) {
    // The process number keeps test processes that run at the same time out of each other's files.
    // mkdir fails if the directory already exists, and the ASSERT then ends the test before it
    // writes there.
    const std::string dir = testing::TempDir() + "scan_codes_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string good = dir + "/codes.txt", bad = dir + "/bad.txt", big = dir + "/big.txt",
                      fifo = dir + "/fifo";
    // Each stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before it is loaded.
    std::ofstream(good) << "# mine\nP1234 a maker's code\n";
    std::ofstream(bad) << "P1234 fine\nP12345 not a code\n";
    std::ofstream(big) << std::string(kscan::kMaxCodeFileBytes + 1, '#');
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const kscan::CodeFile f = kscan::load_code_file(good);
    EXPECT_EQ(f.error, "");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_STREQ(kscan::code_meaning(0x1234, f.entries), "a maker's code");
    // missing is true only for the path that does not exist. It lets a caller tell an absent file
    // from one that is there but cannot be used, though both carry an error.
    const struct {
        std::string path, error;
        bool missing;
    } cases[] = {
        {bad, bad + ":2: 'P12345' is not a trouble code", false},
        {big, big + ": larger than 1024 KiB", false},
        {dir + "/none.txt", dir + "/none.txt: cannot open: No such file or directory", true},
        {dir, dir + ": not a regular file", false},
        {fifo, fifo + ": not a regular file", false}, // and no wait for a writer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const kscan::CodeFile e = kscan::load_code_file(c.path);
        // Only the beginning is compared, because the message about a bad code goes on to explain
        // the form of a code.
        EXPECT_TRUE(e.error.starts_with(c.error)) << e.error;
        EXPECT_EQ(e.missing, c.missing);
        EXPECT_TRUE(e.entries.empty());
    }
    // The files have to go first, as rmdir removes only an empty directory.
    for (const std::string &p : {good, bad, big, fifo})
        std::remove(p.c_str());
    rmdir(dir.c_str());
}

TEST(ScanCodes, TheDefaultFileIsUnderTheUsersConfiguration) {
    // A null pointer is what getenv gives for a variable that is not set, and an empty string is
    // treated the same way. An absolute XDG path wins and needs no home; otherwise the path is
    // built from the home directory. With neither, the result is empty, meaning that there is no
    // default file.
    const struct {
        const char *xdg, *home, *path;
    } cases[] = {
        {"/x/conf", "/home/u", "/x/conf/kelvara/codes.txt"},
        {nullptr, "/home/u", "/home/u/.config/kelvara/codes.txt"},
        {"", "/home/u", "/home/u/.config/kelvara/codes.txt"},
        {"relative/conf", "/home/u", "/home/u/.config/kelvara/codes.txt"}, // ignored, as XDG says
        {"/x/conf", nullptr, "/x/conf/kelvara/codes.txt"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kscan::default_codes_path(c.xdg, c.home), c.path);
    }
}

// ---- Definitions of local identifiers (local_defs.cpp) ----

// Each bad line is one error naming the file and the line; nothing of the
// file is kept. Line 1 is good in every case: the error is on line 2.
TEST(LocalDefs, ABadLineIsOneErrorWithItsLineNumber) {
    // The fields in order: local identifier in hexadecimal, name, offset, length in bytes, scale,
    // add, unit or '-', and sign. A ninth field naming bits is optional.
    const std::string good = "02 speed 0 2 1 0 rpm unsigned\n";
    // Each error is a fragment to be found in the message. A name may be used once per identifier,
    // even at another offset. Bits are written low to high, so 7-4 is refused; the mask 0x05 has a
    // gap between bits 0 and 2; 0x100 needs a ninth bit in a one-byte value. The last row shows
    // that blanks and a trailing comment count towards a line's length.
    const struct {
        std::string line, error;
    } cases[] = {
        {"02 speed 0 2 1 0 rpm", "too few fields"},
        {"02 b 0 1 1 0 - unsigned 0 x", "too many fields: 'x' after BITS"},
        {"zz b 0 1 1 0 - unsigned", "'zz' is no local identifier"},
        {"0x100 b 0 1 1 0 - unsigned", "'0x100' is no local identifier"},
        {"FF b 0 1 1 0 - unsigned", "local identifier 'FF' is reserved"},
        {"02 sp@ed 0 1 1 0 - unsigned", "the name 'sp@ed' holds a character"},
        {"02 " + std::string(33, 'n') + " 0 1 1 0 - unsigned", "longer than 32 characters"},
        {"02 speed 3 1 1 0 - unsigned", "speed of local identifier 0x02 is given twice (first "
                                        "at line 1)"},
        {"02 b -1 1 1 0 - unsigned", "offset '-1' is not a number from 0 to 254"},
        {"02 b 255 1 1 0 - unsigned", "offset '255' is not a number from 0 to 254"},
        {"02 b 0 5 1 0 - unsigned", "length '5' is not 1 to 4 bytes"},
        {"02 b 0 0 1 0 - unsigned", "length '0' is not 1 to 4 bytes"},
        {"02 b 0 1 x 0 - unsigned", "scale 'x' is not a number"},
        {"02 b 0 1 nan 0 - unsigned", "scale 'nan' is not a number"},
        {"02 b 0 1 0 0 - unsigned", "scale 0 makes every value the same"},
        {"02 b 0 1 1e10 0 - unsigned", "scale '1e10' is beyond 1e9"},
        {"02 b 0 1 1 4O - unsigned", "add '4O' is not a number"},
        {"02 b 0 1 1 0 - maybe", "sign 'maybe': use signed or unsigned"},
        {"02 b 0 1 1 0 un\"it unsigned", "holds a control character, a quote"},
        {"02 b 0 1 1 0 - unsigned 8", "bit 8 is past the value's 8 bits"},
        {"02 b 0 1 1 0 - unsigned 7-4", "run downwards"},
        {"02 b 0 1 1 0 - unsigned 0x100", "the mask '0x100' reaches past the value's 1 byte"},
        {"02 b 0 1 1 0 - unsigned 0x05", "not next to each other"},
        {"02 b 0 1 1 0 - unsigned 0x0", "is no mask"},
        {"02 b 0 1 1 0 - unsigned a-b", "are none of a bit"},
        {"02 b 0 1 1 0 \xff unsigned", "not UTF-8 text"},
        {"02 b 0 1 1 0 - unsigned " + std::string(250, ' ') + "# long", "longer than 256 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const kscan::LocalDefs d = kscan::read_local_defs(good + c.line + "\n", "my.defs");
        EXPECT_EQ(d.error.rfind("my.defs:2: ", 0), 0u) << d.error;
        EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
        // The good first line must be gone too, so a caller never works with half a file.
        EXPECT_TRUE(d.values.empty());
    }
    std::string many = "# many\n";
    for (size_t i = 0; i <= kscan::kMaxDefsValues; i++)
        many += "02 v" + std::to_string(i) + " 0 1 1 0 - unsigned\n";
    EXPECT_EQ(kscan::read_local_defs(many, "f").error,
              "f:" + std::to_string(kscan::kMaxDefsValues + 2) + ": more than 1024 values");
    EXPECT_EQ(kscan::read_local_defs(std::string(kscan::kMaxDefsFileBytes + 1, '#'), "f").error,
              "f: larger than 64 KiB");
    const kscan::LocalDefs missing = kscan::load_local_defs("/nonexistent/x.defs");
    EXPECT_EQ(missing.error.rfind("/nonexistent/x.defs: cannot open", 0), 0u) << missing.error;
    // This path can be opened, but it is a device. It is refused as such and not taken as an empty
    // file of definitions.
    EXPECT_EQ(kscan::load_local_defs("/dev/null").error, "/dev/null: not a regular file");
}

// Values out of a record: big-endian fields, scale and add, two's
// complement, bits, and nothing read past the record's end.
TEST(LocalDefs, ValuesComeOutOfTheRecordsBytes) {
    const kscan::LocalDefs d =
        kscan::read_local_defs("# comment\r\n"
                               "\t\n"
                               "0x02 speed    0 2 0.25 0    rpm unsigned\r\n"
                               "02   temp     2 1 1    -40  °C  unsigned\n"
                               "02   trim     3 1 0.78125 0 %   signed\n"
                               "02   offset   4 2 1    0    -   signed\n"
                               "02   lamp     6 1 1    0    -   unsigned 7\n"
                               "02   mode     6 1 1    0    -   unsigned 0x0C\n"
                               "02   nibble   6 1 1    0    -   signed   0-3\n"
                               "02   whole    0 4 1    0    -   unsigned\n"
                               "02   past     6 2 1    0    -   unsigned\n"
                               "02   far      200 1 1  0    -   unsigned\n"
                               "03   other    0 1 1    0    -   unsigned\n",
                               "t.defs");
    // If the file had been refused, no values would be kept and the checks below would say nothing
    // useful, so the test stops here.
    ASSERT_EQ(d.error, "");
    // "0x02" and "02" name the same identifier: the first value is written one way and the rest
    // the other, and all are found under 0x02. The count also keeps the loop below within its
    // table of expected rows.
    ASSERT_EQ(d.of(0x02).size(), 10u);
    EXPECT_EQ(d.of(0x03).size(), 1u);
    EXPECT_TRUE(d.of(0x04).empty());
    // Bytes 0 to 6. The last one, 0x8B or 1000 1011, serves three definitions: bit 7 is 1; the
    // mask 0x0C leaves 10, shifted down to 2; and the low four bits 1011 are 11, or 11 - 16 = -5
    // when signed. The sign bit is thus the top bit of the picked field and not of the byte.
    const std::vector<uint8_t> rec = {0x0C, 0x35, 0x80, 0xF0, 0xFF, 0xFE, 0x8B};
    // The number of decimals in the text goes with the scale: none for 1, two for 0.25, three for
    // 0.78125. Fields that reach beyond byte 6 have no value, and therefore no text.
    const struct {
        const char *name;
        std::optional<double> value;
        const char *text;
    } rows[] = {
        {"speed", 781.25, "781.25"}, // 0x0C35 / 4
        {"temp", 88, "88"},          // 0x80 - 40
        {"trim", -12.5, "-12.500"},  // 0xF0 is -16
        {"offset", -2, "-2"},        // 0xFFFE
        {"lamp", 1, "1"},            // 0x8B bit 7
        {"mode", 2, "2"},            // 0x8B: bits 2-3 are 10
        {"nibble", -5, "-5"},        // 0x8B: 1011 as four signed bits
        {"whole", 204833008, "204833008"},
        {"past", std::nullopt, ""}, // needs byte 7 of 0 to 6
        {"far", std::nullopt, ""},
    };
    // Values come in the order of the file, and the expected rows are listed in that same order,
    // so both are walked with one index.
    const std::vector<const kscan::LocalValue *> values = d.of(0x02);
    for (size_t i = 0; i < values.size(); i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(values[i]->name, rows[i].name);
        const std::optional<double> v = kscan::local_value(*values[i], rec);
        // Both sides must agree on whether there is a value before either is dereferenced. When
        // both have none, as for "past" and "far", the rest of the round is skipped.
        ASSERT_EQ(v.has_value(), rows[i].value.has_value());
        if (!v)
            continue;
        EXPECT_DOUBLE_EQ(*v, *rows[i].value);
        EXPECT_EQ(kscan::local_value_text(*values[i], *v), rows[i].text);
    }
    EXPECT_EQ(values[1]->unit, "°C");
    EXPECT_EQ(values[3]->unit, "") << "'-' is no unit";
    // Line numbers count from 1 and include comments and blank lines: the comment is 1, the line
    // with only a tab 2, speed 3 and temp 4.
    EXPECT_EQ(values[1]->line, 4u);
    EXPECT_FALSE(kscan::local_value(*values[0], {}).has_value()) << "an empty record";
}

// The sample file of the multi car reads without an error.
TEST(LocalDefs, TheSampleFileReads) {
    // The path is built from the source directory set by the build, so the test does not depend on
    // where it is started.
    const kscan::LocalDefs d =
        kscan::load_local_defs(std::string(KELVARA_SOURCE_DIR) + "/vehicles/scan/multi.defs");
    EXPECT_EQ(d.error, "");
    // A file of comments alone would also read without an error, so the sample must define
    // something for identifier 0x02.
    EXPECT_FALSE(d.of(0x02).empty());
}
