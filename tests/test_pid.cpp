// SPDX-License-Identifier: MIT
// test_pid.cpp - the decode table's integrity, and the lines that edit_print prints.
#include "pid.h"

#include "capture.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The rows before the terminating row.
constexpr int kRows = PID_TABLE_ROWS - 1;

std::string printed(int pid, int a, int b, int c, int d) {
    return kelvara_test::captured([&] { edit_print(pid, a, b, c, d); });
}

struct PrintCase {
    int pid, a, b, c, d;
    std::string expected; // everything printed, newlines included
};

std::string describe(const PrintCase &k) {
    char s[96];
    std::snprintf(s, sizeof s, "pid 0x%02x data %02x %02x %02x %02x", (unsigned)k.pid,
                  (unsigned)k.a, (unsigned)k.b, (unsigned)k.c, (unsigned)k.d);
    return s;
}

void expect_prints(const std::vector<PrintCase> &cases) {
    for (const PrintCase &k : cases) {
        SCOPED_TRACE(describe(k));
        EXPECT_EQ(printed(k.pid, k.a, k.b, k.c, k.d), k.expected);
    }
}

// The int conversions in a format, or -1 if it holds any other conversion.
// The table may use %d, 0x%02x and 0x%04x; "%%" is a literal per cent sign.
int int_conversions(const std::string &f) {
    int n = 0;
    for (size_t i = 0; i < f.size(); i++) {
        if (f[i] != '%')
            continue;
        if (f.compare(i, 2, "%%") == 0) {
            i += 1;
        } else if (f.compare(i, 2, "%d") == 0) {
            n++;
            i += 1;
        } else if (i >= 2 && f.compare(i - 2, 2, "0x") == 0 &&
                   (f.compare(i, 4, "%02x") == 0 || f.compare(i, 4, "%04x") == 0)) {
            n++;
            i += 3;
        } else {
            return -1;
        }
    }
    return n;
}

bool is_flag_row(const pid_entry &e) {
    return e.bit != 0;
}

// ---- The table itself ----

TEST(PidTable, Has186RowsThenAnAllZeroTerminatingRow) {
    for (int i = 0; i < kRows; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_NE(pid_table[i].pid, 0);
        EXPECT_NE(pid_table[i].format, nullptr);
    }
    const pid_entry &end = pid_table[kRows];
    EXPECT_EQ(end.pid, 0);
    EXPECT_EQ(end.loc, 0);
    EXPECT_EQ(end.bit, 0);
    EXPECT_EQ(end.format, nullptr);
    EXPECT_EQ(end.offset, 0.0);
    EXPECT_EQ(end.scale, 0.0);
}

TEST(PidTable, PidNeverDecreases) {
    for (int i = 1; i < kRows; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_LE(pid_table[i - 1].pid, pid_table[i].pid);
    }
}

TEST(PidTable, KnowsExactlyPids01To4EExceptTheBitmaps20And40) {
    std::set<int> expected;
    for (int pid = 0x01; pid <= 0x4E; pid++)
        if (pid != 0x20 && pid != 0x40)
            expected.insert(pid);
    std::set<int> known;
    for (int i = 0; i < kRows; i++)
        known.insert(pid_table[i].pid);
    EXPECT_EQ(known.size(), 76u);
    EXPECT_EQ(known, expected);
}

TEST(PidTable, EveryPidHasAValueRow) {
    std::set<int> known, with_value_row;
    for (int i = 0; i < kRows; i++) {
        known.insert(pid_table[i].pid);
        if (!is_flag_row(pid_table[i]))
            with_value_row.insert(pid_table[i].pid);
    }
    EXPECT_EQ(with_value_row, known);
}

// A flag row names one bit of the byte that a value row prints in full, so it
// must come after that value row (past its other flag rows), and both convert
// the byte unchanged.
TEST(PidTable, EveryFlagRowFollowsAValueRowOfItsPidAndLoc) {
    for (int i = 0; i < kRows; i++) {
        const pid_entry &flag = pid_table[i];
        if (!is_flag_row(flag))
            continue;
        SCOPED_TRACE("row " + std::to_string(i) + ": " + flag.format);
        EXPECT_TRUE(flag.bit > 0 && flag.bit <= 0x80 && (flag.bit & (flag.bit - 1)) == 0)
            << "bit " << flag.bit << " is not one of the single bits 0x01..0x80";
        EXPECT_EQ(flag.offset, 0.0);
        EXPECT_EQ(flag.scale, 1.0);
        EXPECT_EQ(int_conversions(flag.format), 0);

        int j = i - 1;
        while (j >= 0 && is_flag_row(pid_table[j]) && pid_table[j].pid == flag.pid &&
               pid_table[j].loc == flag.loc)
            j--;
        ASSERT_GE(j, 0) << "flag row before any value row";
        const pid_entry &value = pid_table[j];
        EXPECT_FALSE(is_flag_row(value));
        EXPECT_EQ(value.pid, flag.pid);
        EXPECT_EQ(value.loc, flag.loc);
        EXPECT_EQ(value.offset, 0.0);
        EXPECT_EQ(value.scale, 1.0);
    }
}

TEST(PidTable, RowsSelectAByteOrPairAndFormatsEndTheLineWithAtMostOneIntConversion) {
    // The checker itself must reject what printf would read wrongly.
    ASSERT_EQ(int_conversions("%d[%%]\n"), 1);
    ASSERT_EQ(int_conversions("%d %d\n"), 2);
    ASSERT_EQ(int_conversions("%s\n"), -1);
    ASSERT_EQ(int_conversions("%02x\n"), -1);
    ASSERT_EQ(int_conversions("100%\n"), -1);

    for (int i = 0; i < kRows; i++) {
        const pid_entry &e = pid_table[i];
        ASSERT_NE(e.format, nullptr);
        const std::string f = e.format;
        SCOPED_TRACE("row " + std::to_string(i) + ": " + f);
        EXPECT_TRUE(e.loc >= 1 && e.loc <= 6) << "loc " << e.loc;
        EXPECT_TRUE(f.size() >= 1 && f.back() == '\n');
        EXPECT_EQ(f.find('\n'), f.size() - 1) << "one line per row";
        const int n = int_conversions(f);
        EXPECT_TRUE(n == 0 || n == 1) << n << " conversions";
    }
}

// The data bytes A..D that every PID of the table is decoded with in the
// golden file: none set, all set, a middle value in each byte and, for a PID
// with flag rows, exactly its flag bits, which each value row then shows.
std::vector<std::array<int, 4>> golden_patterns(int pid) {
    std::array<int, 4> flags = {};
    for (int i = 0; i < kRows; i++) {
        const pid_entry &e = pid_table[i];
        if (e.pid != pid || !is_flag_row(e))
            continue;
        // loc 1..4 is that byte; a pair's flag bits (0x01..0x80) are in its low byte
        const int byte = e.loc <= 4 ? e.loc - 1 : e.loc == 5 ? 1 : 3;
        flags[static_cast<size_t>(byte)] |= e.bit;
    }
    std::vector<std::array<int, 4>> patterns = {
        {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0x40, 0x20, 0x10}};
    if (flags != patterns[0])
        patterns.push_back(flags);
    return patterns;
}

// Every PID of the table decoded at those bytes, compared whole with
// tests/golden/decode_table.txt: a row whose text, byte, flag bit or
// conversion changed fails it wherever one of these sets of bytes shows it.
TEST(PidTable, EveryPidDecodesAsTheGoldenFile) {
    std::set<int> pids;
    for (int i = 0; i < kRows; i++)
        pids.insert(pid_table[i].pid);
    const std::string out = kelvara_test::captured([&] {
        for (int pid : pids)
            for (const std::array<int, 4> &d : golden_patterns(pid))
                edit_print(pid, d[0], d[1], d[2], d[3]);
    });
    kelvara_test::expect_golden("decode_table", out);
}

// ---- edit_print ----

TEST(EditPrint, ScalesEachFormulaFamilyAtItsExtremes) {
    expect_prints({
        // one byte, scale 1 and 3
        {0x0D, 0x00, 0, 0, 0, "0x0d 0x00000000: Vehicle Speed Sensor: 0[km/h]\n"},
        {0x0D, 0xFF, 0, 0, 0, "0x0d 0xff000000: Vehicle Speed Sensor: 255[km/h]\n"},
        {0x0A, 0xFF, 0, 0, 0, "0x0a 0xff000000: Fuel Rail Pressure: 765[kPa]\n"},
        {0x30, 0xFF, 0, 0, 0,
         "0x30 0xff000000: Number of warm-ups since diagnostic trouble codes cleared: 255\n"},
        // byte pairs, unsigned: 0x0000 and 0xFFFF
        {0x0C, 0x1A, 0xF8, 0x00, 0x00, "0x0c 0x1af80000: Engine RPM: 1726[rpm]\n"},
        {0x0C, 0x00, 0x00, 0x00, 0x00, "0x0c 0x00000000: Engine RPM: 0[rpm]\n"},
        {0x0C, 0xFF, 0xFF, 0x00, 0x00, "0x0c 0xffff0000: Engine RPM: 16383[rpm]\n"},
        {0x1F, 0xFF, 0xFF, 0x00, 0x00, "0x1f 0xffff0000: Time Since Engine Start: 65535[sec]\n"},
        {0x10, 0xFF, 0xFF, 0x00, 0x00,
         "0x10 0xffff0000: Air Flow Rate from Mass Air Flow Sensor: 655[g/s]\n"},
        {0x22, 0xFF, 0xFF, 0x00, 0x00,
         "0x22 0xffff0000: Fuel Rail Pressure relative to manifold vacuum: 5177[kPa]\n"},
        {0x23, 0xFF, 0xFF, 0x00, 0x00, "0x23 0xffff0000: Fuel Rail Pressure: 655350[kPa]\n"},
        {0x32, 0xFF, 0xFC, 0x00, 0x00, "0x32 0xfffc0000: Evap System Vapor Pressure: 16383[Pa]\n"},
        {0x43, 0xFF, 0xFF, 0x00, 0x00, "0x43 0xffff0000: Absolute Load Value: 25702[%]\n"},
        {0x02, 0x00, 0x00, 0x00, 0x00,
         "0x02 0x00000000: DTC that caused required freeze frame data storage: 0x0000\n"},
        {0x02, 0xFF, 0xFF, 0x00, 0x00,
         "0x02 0xffff0000: DTC that caused required freeze frame data storage: 0xffff\n"},
        // one-byte percentages
        {0x04, 0xFF, 0, 0, 0, "0x04 0xff000000: Calculated LOAD Value: 100[%]\n"},
        {0x04, 0x80, 0, 0, 0, "0x04 0x80000000: Calculated LOAD Value: 50[%]\n"},
        {0x11, 0x00, 0, 0, 0, "0x11 0x00000000: Absolute Throttle Position: 0[%]\n"},
        {0x2F, 0xFF, 0, 0, 0, "0x2f 0xff000000: Fuel Level Input: 100[%]\n"},
        {0x4C, 0x80, 0, 0, 0, "0x4c 0x80000000: Commanded Throttle Actuator Control: 50[%]\n"},
        // temperatures
        {0x05, 0x00, 0, 0, 0, "0x05 0x00000000: Engine Coolant Temperature: -40[^C]\n"},
        {0x05, 0xFF, 0, 0, 0, "0x05 0xff000000: Engine Coolant Temperature: 215[^C]\n"},
        {0x46, 0x28, 0, 0, 0, "0x46 0x28000000: Ambient air temperature: 0[^C]\n"},
        {0x3C, 0x00, 0x00, 0, 0,
         "0x3c 0x00000000: Catalyst Temperature Bank 1, Sensor 1: -40[^C]\n"},
        {0x3F, 0xFF, 0xFF, 0, 0,
         "0x3f 0xffff0000: Catalyst Temperature Bank 2, Sensor 2: 6513[^C]\n"},
        // fuel trims; PID 0x06 prints both banks whatever the bytes hold
        {0x06, 0x00, 0xFF, 0, 0,
         "0x06 0x00ff0000: Short Term Fuel Trim - Bank 1: -100[%]\n"
         "0x06 0x00ff0000: Short Term Fuel Trim - Bank 3: 99[%]\n"},
        {0x2D, 0xFF, 0, 0, 0, "0x2d 0xff000000: EGR Error: 99[%]\n"},
        {0x0E, 0x00, 0, 0, 0,
         "0x0e 0x00000000: Ignition Timing Advance for #1 Cylinder: -64[dig]\n"},
        {0x0E, 0xFF, 0, 0, 0,
         "0x0e 0xff000000: Ignition Timing Advance for #1 Cylinder: 63[dig]\n"},
        // oxygen sensors, narrow range
        {0x1B, 0xFF, 0x80, 0, 0,
         "0x1b 0xff800000: Bank 2 – Sensor 4 Oxygen Sensor Output Voltage: 1275[mV]\n"
         "0x1b 0xff800000: Bank 2 – Sensor 4 Short Term Fuel Trim: 0[%]\n"},
        // equivalence ratio with voltage, and with current
        {0x24, 0x80, 0x00, 0x00, 0x00,
         "0x24 0x80000000: Bank 1 – Sensor 1 Equivalence Ratio (lambda): 999/1000\n"
         "0x24 0x80000000: Bank 1 – Sensor 1 Oxygen Sensor Voltage: 0[mV]\n"},
        {0x2B, 0xFF, 0xFF, 0xFF, 0xFF,
         "0x2b 0xffffffff: Bank 2 – Sensor 4 Equivalence Ratio (lambda): 1998/1000\n"
         "0x2b 0xffffffff: Bank 2 – Sensor 4 Oxygen Sensor Voltage: 7995[mV]\n"},
        {0x3B, 0xFF, 0xFF, 0x00, 0x00,
         "0x3b 0xffff0000: Bank 4 – Sensor 2 Equivalence Ratio (lambda): 1998/1000\n"
         "0x3b 0xffff0000: Bank 4 – Sensor 2 Oxygen Sensor Current: -128[mA]\n"},
        {0x3B, 0x00, 0x00, 0xFF, 0xFF,
         "0x3b 0x0000ffff: Bank 4 – Sensor 2 Equivalence Ratio (lambda): 0/1000\n"
         "0x3b 0x0000ffff: Bank 4 – Sensor 2 Oxygen Sensor Current: 127[mA]\n"},
        {0x44, 0x80, 0x00, 0, 0, "0x44 0x80000000: Commanded Equivalence Ratio: 999/1000\n"},
    });
}

TEST(EditPrint, TruncatesTowardZero) {
    expect_prints({
        // fuel trim -99.2187, -0.7749, 0.0064 and -100
        {0x07, 0x01, 0x7F, 0, 0,
         "0x07 0x017f0000: Long Term Fuel Trim - Bank 1: -99[%]\n"
         "0x07 0x017f0000: Long Term Fuel Trim - Bank 3: 0[%]\n"},
        {0x08, 0x80, 0x00, 0, 0,
         "0x08 0x80000000: Short Term Fuel Trim - Bank 2: 0[%]\n"
         "0x08 0x80000000: Short Term Fuel Trim - Bank 4: -100[%]\n"},
        // timing advance -63.5
        {0x0E, 0x01, 0, 0, 0,
         "0x0e 0x01000000: Ignition Timing Advance for #1 Cylinder: -63[dig]\n"},
        // oxygen sensor current -1 exactly and -0.5
        {0x34, 0x00, 0x00, 0x7F, 0x00,
         "0x34 0x00007f00: Bank 1 – Sensor 1 Equivalence Ratio (lambda): 0/1000\n"
         "0x34 0x00007f00: Bank 1 – Sensor 1 Oxygen Sensor Current: -1[mA]\n"},
        {0x34, 0x00, 0x00, 0x7F, 0x80,
         "0x34 0x00007f80: Bank 1 – Sensor 1 Equivalence Ratio (lambda): 0/1000\n"
         "0x34 0x00007f80: Bank 1 – Sensor 1 Oxygen Sensor Current: 0[mA]\n"},
        // coolant -1 exactly
        {0x05, 0x27, 0, 0, 0, "0x05 0x27000000: Engine Coolant Temperature: -1[^C]\n"},
    });
}

// Two separately rounded operations: 10 * 0.1 and 240 * 0.1 round to 1 and 24,
// 2000 * 0.0305 to 61. An extended-precision intermediate keeps the excess of
// the product and prints -38, -15 and 60; a fused multiply-add prints -15 for
// 240 * 0.1 - 40.
TEST(EditPrint, RoundsProductAndSumSeparatelyToDouble) {
    expect_prints({
        {0x3C, 0x00, 0x0A, 0, 0,
         "0x3c 0x000a0000: Catalyst Temperature Bank 1, Sensor 1: -39[^C]\n"},
        {0x3C, 0x00, 0xF0, 0, 0,
         "0x3c 0x00f00000: Catalyst Temperature Bank 1, Sensor 1: -16[^C]\n"},
        {0x44, 0x07, 0xD0, 0, 0, "0x44 0x07d00000: Commanded Equivalence Ratio: 61/1000\n"},
    });
}

TEST(EditPrint, PrintsEachValueRowAndTheFlagRowsWhoseBitIsSet) {
    expect_prints({
        // A 0x81: whole byte in decimal, bit 7 gives the MIL line
        {0x01, 0x81, 0x07, 0x65, 0x00,
         "0x01 0x81076500: Monitor status since DTCs cleared: 129\n"
         "0x01 0x81076500:     Malfunction Indicator Lamp (MIL) Status: ON\n"
         "0x01 0x81076500: Status of continuous monitoring tests since DTC cleared: 0x07\n"
         "0x01 0x81076500:     Misfire monitoring: SUPPORTED\n"
         "0x01 0x81076500:     Fuel system monitoring: SUPPORTED\n"
         "0x01 0x81076500:     Comprehensive component monitoring: SUPPORTED\n"
         "0x01 0x81076500: Supported tests run at least once per trip: 0x65\n"
         "0x01 0x81076500:     Catalyst monitoring: SUPPORTED\n"
         "0x01 0x81076500:     Evaporative system monitoring: SUPPORTED\n"
         "0x01 0x81076500:     Oxygen sensor monitoring: SUPPORTED\n"
         "0x01 0x81076500:     Oxygen sensor heater monitoring: SUPPORTED\n"
         "0x01 0x81076500: Status of tests run at least once per trip: 0x00\n"},
        // bit 7 of A clear: no MIL line; the NOT READY flags of B and D
        {0x01, 0x7F, 0x70, 0x00, 0xFF,
         "0x01 0x7f7000ff: Monitor status since DTCs cleared: 127\n"
         "0x01 0x7f7000ff: Status of continuous monitoring tests since DTC cleared: 0x70\n"
         "0x01 0x7f7000ff:     Misfire monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Fuel system monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Comprehensive component monitoring: NOT READY\n"
         "0x01 0x7f7000ff: Supported tests run at least once per trip: 0x00\n"
         "0x01 0x7f7000ff: Status of tests run at least once per trip: 0xff\n"
         "0x01 0x7f7000ff:     Catalyst monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Heated catalyst monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Evaporative system monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Secondary air system monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     A/C system refrigerant monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Oxygen sensor monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     Oxygen sensor heater monitoring: NOT READY\n"
         "0x01 0x7f7000ff:     EGR system monitoring: NOT READY\n"},
        // byte B twice: enable bits in its low nibble, completion in its high one
        {0x41, 0x00, 0x17, 0x00, 0x00,
         "0x41 0x00170000: Enable status of continuous monitors this monitoring cycle: 0x17\n"
         "0x41 0x00170000:     Misfire monitoring: YES\n"
         "0x41 0x00170000:     Fuel system monitoring: YES\n"
         "0x41 0x00170000:     Comprehensive component monitoring: YES\n"
         "0x41 0x00170000: Completion status of continuous monitors this monitoring cycle: 0x17\n"
         "0x41 0x00170000:     Misfire monitoring: YES\n"
         "0x41 0x00170000: Enable status of non-continuous monitors this monitoring cycle: 0x00\n"
         "0x41 0x00170000: Completion status of non-continuous monitors this monitoring cycle: "
         "0x00\n"},
        {0x03, 0x02, 0x10, 0x00, 0x00,
         "0x03 0x02100000: Fuel system 1 status: 0x02\n"
         "0x03 0x02100000:      Closed loop - using oxygen sensor(s) as feedback for fuel control\n"
         "0x03 0x02100000: Fuel system 2 status: 0x10\n"
         "0x03 0x02100000:      Closed loop, but fault with at least one oxygen sensor - may be "
         "using single oxygen sensor for fuel control\n"},
        {0x13, 0x81, 0x00, 0x00, 0x00,
         "0x13 0x81000000: Location of Oxygen Sensors: 0x81\n"
         "0x13 0x81000000:     Bank 1 - Sensor 1\n"
         "0x13 0x81000000:     Bank 2 - Sensor 4\n"},
        {0x1E, 0x01, 0x00, 0x00, 0x00,
         "0x1e 0x01000000: Auxiliary Input Status: 0x01\n"
         "0x1e 0x01000000:     Power Take Off (PTO) : ON\n"},
        // a value row with none of its bits set prints alone
        {0x12, 0x00, 0xFF, 0xFF, 0xFF, "0x12 0x00ffffff: Commanded Secondary Air Status: 0x00\n"},
    });
}

TEST(EditPrint, PidWithoutRowsPrintsOnlyTheNoMatchLine) {
    expect_prints({
        {0x00, 0x00, 0x00, 0x00, 0x00, "0x00 0x00000000: ?\n"},
        {0x20, 0xBE, 0x1F, 0xA8, 0x13, "0x20 0xbe1fa813: ?\n"},
        {0x40, 0xFE, 0x1F, 0x80, 0x01, "0x40 0xfe1f8001: ?\n"},
        {0x4F, 0x01, 0x02, 0x03, 0x04, "0x4f 0x01020304: ?\n"},
        {0x60, 0x00, 0x00, 0x00, 0x00, "0x60 0x00000000: ?\n"},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, "0xff 0xffffffff: ?\n"},
    });
}

// Only 0..255 is ever passed, but no int may make the decoder undefined (this
// test is the one to run under UBSan): byte pairs are built from negative and
// huge values, and some conversions leave the range of int.
TEST(EditPrint, OutOfRangeArgumentsPrintWholeLinesBehindTheirPrefix) {
    struct Case {
        int pid, a, b, c, d;
        std::string prefix;
        size_t lines;
    };
    const std::vector<Case> cases = {
        {INT_MIN, 0, 0, 0, 0, "0x80000000 0x00000000: ", 1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX,
         "0x7fffffff 0x7fffffff7fffffff7fffffff7fffffff: ", 1},
        {-1, -1, -1, -1, -1, "0xffffffff 0xffffffffffffffffffffffffffffffff: ", 1},
        {0x10C, 0x1A, 0xF8, 0x00, 0x00, "0x10c 0x1af80000: ", 1},                // not PID 0x0C
        {0x01, -1, -1, -1, -1, "0x01 0xffffffffffffffffffffffffffffffff: ", 27}, // all flags
        {0x01, INT_MIN, INT_MIN, INT_MIN, INT_MIN,
         "0x01 0x80000000800000008000000080000000: ", 4}, // no flag bit set
        {0x0C, INT_MAX, INT_MAX, 0, 0, "0x0c 0x7fffffff7fffffff0000: ", 1},
        {0x0C, INT_MIN, -1, 0, 0, "0x0c 0x80000000ffffffff0000: ", 1},
        {0x34, 0, 0, INT_MIN, INT_MAX, "0x34 0x0000800000007fffffff: ", 2},
        {0x0A, INT_MAX, 0, 0, 0, "0x0a 0x7fffffff000000: ", 1},
        {0x0A, INT_MIN, 0, 0, 0, "0x0a 0x80000000000000: ", 1},
        {0x23, 0x7FFFFF, 0xFF, 0, 0, "0x23 0x7fffffff0000: ", 1},
        {0x3C, -256, 0x1000, 0, 0, "0x3c 0xffffff0010000000: ", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.prefix);
        const std::string out = printed(k.pid, k.a, k.b, k.c, k.d);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        size_t lines = 0;
        for (size_t at = 0; at < out.size(); lines++) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos)
                end = out.size();
            EXPECT_EQ(out.compare(at, k.prefix.size(), k.prefix), 0)
                << "line: " << out.substr(at, end - at);
            at = end + 1;
        }
        EXPECT_EQ(lines, k.lines) << out;
    }
}

TEST(EditPrint, ConvertedValueBeyondIntSaturates) {
    expect_prints({
        {0x0A, INT_MAX, 0, 0, 0, "0x0a 0x7fffffff000000: Fuel Rail Pressure: 2147483647[kPa]\n"},
        {0x0A, INT_MIN, 0, 0, 0, "0x0a 0x80000000000000: Fuel Rail Pressure: -2147483648[kPa]\n"},
        {0x23, 0x7FFFFF, 0xFF, 0, 0, "0x23 0x7fffffff0000: Fuel Rail Pressure: 2147483647[kPa]\n"},
    });
}

} // namespace
