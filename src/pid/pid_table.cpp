/* SPDX-License-Identifier: MIT */
/* pid_table.cpp - what the decoder knows: one row per printed line. */
#include "pid.h"

namespace {

/* Takes a row's fields in the order of the table below, which puts the long
 * format last so that the numeric columns line up. */
constexpr pid_entry row(int32_t pid, int32_t loc, int32_t bit, double offset, double scale,
                        const char *format) {
    // The braces fill pid_entry by position, in the order the struct declares its members, so a
    // change of order there must be repeated here. The compiler rejects a misplaced format, but
    // not offset and scale exchanged, as both are double. Example: row(0x05, 1, 0, -40, 1, ...)
    // with A = 0x7B (123) gives -40 + 123 * 1 = 83; exchanged, it would give 1 + 123 * -40 =
    // -4919. Only the pointer to the format is stored, which suffices because string literals live
    // as long as the program. Being constexpr, it lets the assertions after the table read the
    // rows at compile time.
    return pid_entry{pid, loc, bit, format, offset, scale};
}

} // namespace

/* Rows MUST be in PID order; edit_print stops at the first row beyond the
 * PID it was asked for. Within a PID the rows stand in the order in which
 * their lines are printed, and every flag row (bit != 0) follows the value
 * row of its pid and loc, directly or after that row's other flag rows.
 * Every PID has a value row, so a known PID always prints a line.
 *
 * Offsets and scales are these rounded decimals, and the printed numbers
 * follow from them, not from the fractions they stand for: 0.0305 (for
 * 1000/32768) makes an equivalence ratio of A, B = 80 00 print 999/1000.
 * Likewise 0.7813 is 100/128, 0.3922 is 100/255 and 0.122 is 8000/65536.
 *
 * loc: 1..4 byte A..D, 5 A*256+B, 6 C*256+D. x = offset + v * scale.
 * Flag rows and the value rows they follow have offset 0 and scale 1. */
// clang-format off
constexpr pid_entry pid_table[PID_TABLE_ROWS] = {
    /*  pid   loc  bit   offset  scale       format */
    /* 0x01: monitor status since DTCs cleared; bytes A to D, each with its flags */
    row(0x01, 1,   0,    0,      1,          "Monitor status since DTCs cleared: %d\n"),
    row(0x01, 1,   0x80, 0,      1,          "    Malfunction Indicator Lamp (MIL) Status: ON\n"),
    row(0x01, 2,   0,    0,      1,          "Status of continuous monitoring tests since DTC cleared: 0x%02x\n"),
    row(0x01, 2,   0x01, 0,      1,          "    Misfire monitoring: SUPPORTED\n"),
    row(0x01, 2,   0x02, 0,      1,          "    Fuel system monitoring: SUPPORTED\n"),
    row(0x01, 2,   0x04, 0,      1,          "    Comprehensive component monitoring: SUPPORTED\n"),
    row(0x01, 2,   0x10, 0,      1,          "    Misfire monitoring: NOT READY\n"),
    row(0x01, 2,   0x20, 0,      1,          "    Fuel system monitoring: NOT READY\n"),
    row(0x01, 2,   0x40, 0,      1,          "    Comprehensive component monitoring: NOT READY\n"),
    row(0x01, 3,   0,    0,      1,          "Supported tests run at least once per trip: 0x%02x\n"),
    row(0x01, 3,   0x01, 0,      1,          "    Catalyst monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x02, 0,      1,          "    Heated catalyst monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x04, 0,      1,          "    Evaporative system monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x08, 0,      1,          "    Secondary air system monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x10, 0,      1,          "    A/C system refrigerant monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x20, 0,      1,          "    Oxygen sensor monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x40, 0,      1,          "    Oxygen sensor heater monitoring: SUPPORTED\n"),
    row(0x01, 3,   0x80, 0,      1,          "    EGR system monitoring: SUPPORTED\n"),
    row(0x01, 4,   0,    0,      1,          "Status of tests run at least once per trip: 0x%02x\n"),
    row(0x01, 4,   0x01, 0,      1,          "    Catalyst monitoring: NOT READY\n"),
    row(0x01, 4,   0x02, 0,      1,          "    Heated catalyst monitoring: NOT READY\n"),
    row(0x01, 4,   0x04, 0,      1,          "    Evaporative system monitoring: NOT READY\n"),
    row(0x01, 4,   0x08, 0,      1,          "    Secondary air system monitoring: NOT READY\n"),
    row(0x01, 4,   0x10, 0,      1,          "    A/C system refrigerant monitoring: NOT READY\n"),
    row(0x01, 4,   0x20, 0,      1,          "    Oxygen sensor monitoring: NOT READY\n"),
    row(0x01, 4,   0x40, 0,      1,          "    Oxygen sensor heater monitoring: NOT READY\n"),
    row(0x01, 4,   0x80, 0,      1,          "    EGR system monitoring: NOT READY\n"),

    /* 0x02 - 0x03: freeze frame DTC, fuel system status */
    row(0x02, 5,   0,    0,      1,          "DTC that caused required freeze frame data storage: 0x%04x\n"),
    row(0x03, 1,   0,    0,      1,          "Fuel system 1 status: 0x%02x\n"),
    row(0x03, 1,   0x01, 0,      1,          "     Open loop - has not yet satisfied conditions to go closed loop\n"),
    row(0x03, 1,   0x02, 0,      1,          "     Closed loop - using oxygen sensor(s) as feedback for fuel control\n"),
    row(0x03, 1,   0x04, 0,      1,          "     Open loop due to driving conditions\n"),
    row(0x03, 1,   0x08, 0,      1,          "     Open loop - due to detected system fault\n"),
    row(0x03, 1,   0x10, 0,      1,          "     Closed loop, but fault with at least one oxygen sensor - may be using single oxygen sensor for fuel control\n"),
    row(0x03, 2,   0,    0,      1,          "Fuel system 2 status: 0x%02x\n"),
    row(0x03, 2,   0x01, 0,      1,          "     Open loop - has not yet satisfied conditions to go closed loop\n"),
    row(0x03, 2,   0x02, 0,      1,          "     Closed loop - using oxygen sensor(s) as feedback for fuel control\n"),
    row(0x03, 2,   0x04, 0,      1,          "     Open loop due to driving conditions\n"),
    row(0x03, 2,   0x08, 0,      1,          "     Open loop - due to detected system fault\n"),
    row(0x03, 2,   0x10, 0,      1,          "     Closed loop, but fault with at least one oxygen sensor - may be using single oxygen sensor for fuel control\n"),

    /* 0x04 - 0x05: load, coolant */
    row(0x04, 1,   0,    0,      0.3922,     "Calculated LOAD Value: %d[%%]\n"),
    row(0x05, 1,   0,    -40,    1,          "Engine Coolant Temperature: %d[^C]\n"),

    /* 0x06 - 0x09: fuel trims; byte A banks 1 and 2, byte B banks 3 and 4 */
    row(0x06, 1,   0,    -100,   0.7813,     "Short Term Fuel Trim - Bank 1: %d[%%]\n"),
    row(0x06, 2,   0,    -100,   0.7813,     "Short Term Fuel Trim - Bank 3: %d[%%]\n"),
    row(0x07, 1,   0,    -100,   0.7813,     "Long Term Fuel Trim - Bank 1: %d[%%]\n"),
    row(0x07, 2,   0,    -100,   0.7813,     "Long Term Fuel Trim - Bank 3: %d[%%]\n"),
    row(0x08, 1,   0,    -100,   0.7813,     "Short Term Fuel Trim - Bank 2: %d[%%]\n"),
    row(0x08, 2,   0,    -100,   0.7813,     "Short Term Fuel Trim - Bank 4: %d[%%]\n"),
    row(0x09, 1,   0,    -100,   0.7813,     "Long Term Fuel Trim - Bank 2: %d[%%]\n"),
    row(0x09, 2,   0,    -100,   0.7813,     "Long Term Fuel Trim - Bank 4: %d[%%]\n"),

    /* 0x0A - 0x11: pressures, speed, timing, air */
    row(0x0A, 1,   0,    0,      3,          "Fuel Rail Pressure: %d[kPa]\n"),
    row(0x0B, 1,   0,    0,      1,          "Intake Manifold Absolute Pressure: %d[kPa]\n"),
    row(0x0C, 5,   0,    0,      0.25,       "Engine RPM: %d[rpm]\n"),
    row(0x0D, 1,   0,    0,      1,          "Vehicle Speed Sensor: %d[km/h]\n"),
    row(0x0E, 1,   0,    -64,    0.5,        "Ignition Timing Advance for #1 Cylinder: %d[dig]\n"),
    row(0x0F, 1,   0,    -40,    1,          "Intake Air Temperature: %d[^C]\n"),
    row(0x10, 5,   0,    0,      0.01,       "Air Flow Rate from Mass Air Flow Sensor: %d[g/s]\n"),
    row(0x11, 1,   0,    0,      0.3922,     "Absolute Throttle Position: %d[%%]\n"),

    /* 0x12 - 0x13: secondary air, oxygen sensors present */
    row(0x12, 1,   0,    0,      1,          "Commanded Secondary Air Status: 0x%02x\n"),
    row(0x12, 1,   0x01, 0,      1,          "    upstream of first catalytic converter\n"),
    row(0x12, 1,   0x02, 0,      1,          "    downstream of first catalytic converter inlet\n"),
    row(0x12, 1,   0x04, 0,      1,          "    atmosphere / off\n"),
    row(0x13, 1,   0,    0,      1,          "Location of Oxygen Sensors: 0x%02x\n"),
    row(0x13, 1,   0x01, 0,      1,          "    Bank 1 - Sensor 1\n"),
    row(0x13, 1,   0x02, 0,      1,          "    Bank 1 - Sensor 2\n"),
    row(0x13, 1,   0x04, 0,      1,          "    Bank 1 - Sensor 3\n"),
    row(0x13, 1,   0x08, 0,      1,          "    Bank 1 - Sensor 4\n"),
    row(0x13, 1,   0x10, 0,      1,          "    Bank 2 - Sensor 1\n"),
    row(0x13, 1,   0x20, 0,      1,          "    Bank 2 - Sensor 2\n"),
    row(0x13, 1,   0x40, 0,      1,          "    Bank 2 - Sensor 3\n"),
    row(0x13, 1,   0x80, 0,      1,          "    Bank 2 - Sensor 4\n"),

    /* 0x14 - 0x1B: oxygen sensors; A voltage, B short term fuel trim */
    row(0x14, 1,   0,    0,      5,          "Bank 1 – Sensor 1 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x14, 2,   0,    -100,   0.7813,     "Bank 1 – Sensor 1 Short Term Fuel Trim: %d[%%]\n"),
    row(0x15, 1,   0,    0,      5,          "Bank 1 – Sensor 2 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x15, 2,   0,    -100,   0.7813,     "Bank 1 – Sensor 2 Short Term Fuel Trim: %d[%%]\n"),
    row(0x16, 1,   0,    0,      5,          "Bank 1 – Sensor 3 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x16, 2,   0,    -100,   0.7813,     "Bank 1 – Sensor 3 Short Term Fuel Trim: %d[%%]\n"),
    row(0x17, 1,   0,    0,      5,          "Bank 1 – Sensor 4 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x17, 2,   0,    -100,   0.7813,     "Bank 1 – Sensor 4 Short Term Fuel Trim: %d[%%]\n"),
    row(0x18, 1,   0,    0,      5,          "Bank 2 – Sensor 1 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x18, 2,   0,    -100,   0.7813,     "Bank 2 – Sensor 1 Short Term Fuel Trim: %d[%%]\n"),
    row(0x19, 1,   0,    0,      5,          "Bank 2 – Sensor 2 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x19, 2,   0,    -100,   0.7813,     "Bank 2 – Sensor 2 Short Term Fuel Trim: %d[%%]\n"),
    row(0x1A, 1,   0,    0,      5,          "Bank 2 – Sensor 3 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x1A, 2,   0,    -100,   0.7813,     "Bank 2 – Sensor 3 Short Term Fuel Trim: %d[%%]\n"),
    row(0x1B, 1,   0,    0,      5,          "Bank 2 – Sensor 4 Oxygen Sensor Output Voltage: %d[mV]\n"),
    row(0x1B, 2,   0,    -100,   0.7813,     "Bank 2 – Sensor 4 Short Term Fuel Trim: %d[%%]\n"),

    /* 0x1C - 0x1F: OBD standard, oxygen sensors present (4 banks), PTO, run time */
    row(0x1C, 1,   0,    0,      1,          "OBD requirements to which vehicle is designed: 0x%02x\n"),
    row(0x1D, 1,   0,    0,      1,          "Location of oxygen sensors: 0x%02x\n"),
    row(0x1D, 1,   0x01, 0,      1,          "    Bank 1 - Sensor 1\n"),
    row(0x1D, 1,   0x02, 0,      1,          "    Bank 1 - Sensor 2\n"),
    row(0x1D, 1,   0x04, 0,      1,          "    Bank 2 - Sensor 1\n"),
    row(0x1D, 1,   0x08, 0,      1,          "    Bank 2 - Sensor 2\n"),
    row(0x1D, 1,   0x10, 0,      1,          "    Bank 3 - Sensor 1\n"),
    row(0x1D, 1,   0x20, 0,      1,          "    Bank 3 - Sensor 2\n"),
    row(0x1D, 1,   0x40, 0,      1,          "    Bank 4 - Sensor 1\n"),
    row(0x1D, 1,   0x80, 0,      1,          "    Bank 4 - Sensor 2\n"),
    row(0x1E, 1,   0,    0,      1,          "Auxiliary Input Status: 0x%02x\n"),
    row(0x1E, 1,   0x01, 0,      1,          "    Power Take Off (PTO) : ON\n"),
    row(0x1F, 5,   0,    0,      1,          "Time Since Engine Start: %d[sec]\n"),

    /* 0x20 is the supported-PID bitmap, which the dump reads and prints itself */
    /* 0x21 - 0x23: distance with MIL on, fuel rail pressure */
    row(0x21, 5,   0,    0,      1,          "Distance Travelled While MIL is Activated: %d[km]\n"),
    row(0x22, 5,   0,    0,      0.079,      "Fuel Rail Pressure relative to manifold vacuum: %d[kPa]\n"),
    row(0x23, 5,   0,    0,      10,         "Fuel Rail Pressure: %d[kPa]\n"),

    /* 0x24 - 0x2B: wide-range oxygen sensors; AB equivalence ratio, CD voltage */
    row(0x24, 5,   0,    0,      0.0305,     "Bank 1 – Sensor 1 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x24, 6,   0,    0,      0.122,      "Bank 1 – Sensor 1 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x25, 5,   0,    0,      0.0305,     "Bank 1 – Sensor 2 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x25, 6,   0,    0,      0.122,      "Bank 1 – Sensor 2 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x26, 5,   0,    0,      0.0305,     "Bank 1 – Sensor 3 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x26, 6,   0,    0,      0.122,      "Bank 1 – Sensor 3 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x27, 5,   0,    0,      0.0305,     "Bank 1 – Sensor 4 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x27, 6,   0,    0,      0.122,      "Bank 1 – Sensor 4 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x28, 5,   0,    0,      0.0305,     "Bank 2 – Sensor 1 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x28, 6,   0,    0,      0.122,      "Bank 2 – Sensor 1 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x29, 5,   0,    0,      0.0305,     "Bank 2 – Sensor 2 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x29, 6,   0,    0,      0.122,      "Bank 2 – Sensor 2 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x2A, 5,   0,    0,      0.0305,     "Bank 2 – Sensor 3 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x2A, 6,   0,    0,      0.122,      "Bank 2 – Sensor 3 Oxygen Sensor Voltage: %d[mV]\n"),
    row(0x2B, 5,   0,    0,      0.0305,     "Bank 2 – Sensor 4 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x2B, 6,   0,    0,      0.122,      "Bank 2 – Sensor 4 Oxygen Sensor Voltage: %d[mV]\n"),

    /* 0x2C - 0x33: EGR, purge, fuel level, warm-ups, distance, evap, baro */
    row(0x2C, 1,   0,    0,      0.3922,     "Commanded EGR: %d[%%]\n"),
    row(0x2D, 1,   0,    -100,   0.7813,     "EGR Error: %d[%%]\n"),
    row(0x2E, 1,   0,    0,      0.3922,     "Commanded Evaporative Purge: %d[%%]\n"),
    row(0x2F, 1,   0,    0,      0.3922,     "Fuel Level Input: %d[%%]\n"),
    row(0x30, 1,   0,    0,      1,          "Number of warm-ups since diagnostic trouble codes cleared: %d\n"),
    row(0x31, 5,   0,    0,      1,          "Distance since diagnostic trouble codes cleared: %d[km]\n"),
    row(0x32, 5,   0,    0,      0.25,       "Evap System Vapor Pressure: %d[Pa]\n"),
    row(0x33, 1,   0,    0,      1,          "Barometric Pressure: %d[kPa]\n"),

    /* 0x34 - 0x3B: wide-range oxygen sensors; AB equivalence ratio, CD current */
    row(0x34, 5,   0,    0,      0.0305,     "Bank 1 – Sensor 1 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x34, 6,   0,    -128,   0.00390625, "Bank 1 – Sensor 1 Oxygen Sensor Current: %d[mA]\n"),
    row(0x35, 5,   0,    0,      0.0305,     "Bank 1 – Sensor 2 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x35, 6,   0,    -128,   0.00390625, "Bank 1 – Sensor 2 Oxygen Sensor Current: %d[mA]\n"),
    row(0x36, 5,   0,    0,      0.0305,     "Bank 2 – Sensor 1 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x36, 6,   0,    -128,   0.00390625, "Bank 2 – Sensor 1 Oxygen Sensor Current: %d[mA]\n"),
    row(0x37, 5,   0,    0,      0.0305,     "Bank 2 – Sensor 2 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x37, 6,   0,    -128,   0.00390625, "Bank 2 – Sensor 2 Oxygen Sensor Current: %d[mA]\n"),
    row(0x38, 5,   0,    0,      0.0305,     "Bank 3 – Sensor 1 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x38, 6,   0,    -128,   0.00390625, "Bank 3 – Sensor 1 Oxygen Sensor Current: %d[mA]\n"),
    row(0x39, 5,   0,    0,      0.0305,     "Bank 3 – Sensor 2 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x39, 6,   0,    -128,   0.00390625, "Bank 3 – Sensor 2 Oxygen Sensor Current: %d[mA]\n"),
    row(0x3A, 5,   0,    0,      0.0305,     "Bank 4 – Sensor 1 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x3A, 6,   0,    -128,   0.00390625, "Bank 4 – Sensor 1 Oxygen Sensor Current: %d[mA]\n"),
    row(0x3B, 5,   0,    0,      0.0305,     "Bank 4 – Sensor 2 Equivalence Ratio (lambda): %d/1000\n"),
    row(0x3B, 6,   0,    -128,   0.00390625, "Bank 4 – Sensor 2 Oxygen Sensor Current: %d[mA]\n"),

    /* 0x3C - 0x3F: catalyst temperatures */
    row(0x3C, 5,   0,    -40,    0.1,        "Catalyst Temperature Bank 1, Sensor 1: %d[^C]\n"),
    row(0x3D, 5,   0,    -40,    0.1,        "Catalyst Temperature Bank 2, Sensor 1: %d[^C]\n"),
    row(0x3E, 5,   0,    -40,    0.1,        "Catalyst Temperature Bank 1, Sensor 2: %d[^C]\n"),
    row(0x3F, 5,   0,    -40,    0.1,        "Catalyst Temperature Bank 2, Sensor 2: %d[^C]\n"),

    /* 0x40 is the next supported-PID bitmap */
    /* 0x41: monitor status this drive cycle; byte B holds enable (low nibble)
     * and completion (high nibble), so it has two value rows */
    row(0x41, 2,   0,    0,      1,          "Enable status of continuous monitors this monitoring cycle: 0x%02x\n"),
    row(0x41, 2,   0x01, 0,      1,          "    Misfire monitoring: YES\n"),
    row(0x41, 2,   0x02, 0,      1,          "    Fuel system monitoring: YES\n"),
    row(0x41, 2,   0x04, 0,      1,          "    Comprehensive component monitoring: YES\n"),
    row(0x41, 2,   0,    0,      1,          "Completion status of continuous monitors this monitoring cycle: 0x%02x\n"),
    row(0x41, 2,   0x10, 0,      1,          "    Misfire monitoring: YES\n"),
    row(0x41, 2,   0x20, 0,      1,          "    Fuel system monitoring: YES\n"),
    row(0x41, 2,   0x40, 0,      1,          "    Comprehensive component monitoring: YES\n"),
    row(0x41, 3,   0,    0,      1,          "Enable status of non-continuous monitors this monitoring cycle: 0x%02x\n"),
    row(0x41, 3,   0x01, 0,      1,          "    Catalyst monitoring: YES\n"),
    row(0x41, 3,   0x02, 0,      1,          "    Heated catalyst monitoring: YES\n"),
    row(0x41, 3,   0x04, 0,      1,          "    Evaporative system monitoring: YES\n"),
    row(0x41, 3,   0x08, 0,      1,          "    Secondary air system monitoring: YES\n"),
    row(0x41, 3,   0x10, 0,      1,          "    A/C system refrigerant monitoring: YES\n"),
    row(0x41, 3,   0x20, 0,      1,          "    Oxygen sensor monitoring: YES\n"),
    row(0x41, 3,   0x40, 0,      1,          "    Oxygen sensor heater monitoring: YES\n"),
    row(0x41, 3,   0x80, 0,      1,          "    EGR system monitoring: YES\n"),
    row(0x41, 4,   0,    0,      1,          "Completion status of non-continuous monitors this monitoring cycle: 0x%02x\n"),
    row(0x41, 4,   0x01, 0,      1,          "    Catalyst monitoring: YES\n"),
    row(0x41, 4,   0x02, 0,      1,          "    Heated catalyst monitoring: YES\n"),
    row(0x41, 4,   0x04, 0,      1,          "    Evaporative system monitoring: YES\n"),
    row(0x41, 4,   0x08, 0,      1,          "    Secondary air system monitoring: YES\n"),
    row(0x41, 4,   0x10, 0,      1,          "    A/C system refrigerant monitoring: YES\n"),
    row(0x41, 4,   0x20, 0,      1,          "    Oxygen sensor monitoring: YES\n"),
    row(0x41, 4,   0x40, 0,      1,          "    Oxygen sensor heater monitoring: YES\n"),
    row(0x41, 4,   0x80, 0,      1,          "    EGR system monitoring: YES\n"),

    /* 0x42 - 0x4E: voltage, absolute load, commanded ratio, throttle, pedal, times */
    row(0x42, 5,   0,    0,      1,          "Control module voltage: %d[mV]\n"),
    row(0x43, 5,   0,    0,      0.3922,     "Absolute Load Value: %d[%%]\n"),
    row(0x44, 5,   0,    0,      0.0305,     "Commanded Equivalence Ratio: %d/1000\n"),
    row(0x45, 1,   0,    0,      0.3922,     "Relative Throttle Position: %d[%%]\n"),
    row(0x46, 1,   0,    -40,    1,          "Ambient air temperature: %d[^C]\n"),
    row(0x47, 1,   0,    0,      0.3922,     "Absolute Throttle Position B: %d[%%]\n"),
    row(0x48, 1,   0,    0,      0.3922,     "Absolute Throttle Position C: %d[%%]\n"),
    row(0x49, 1,   0,    0,      0.3922,     "Accelerator Pedal Position D: %d[%%]\n"),
    row(0x4A, 1,   0,    0,      0.3922,     "Accelerator Pedal Position E: %d[%%]\n"),
    row(0x4B, 1,   0,    0,      0.3922,     "Accelerator Pedal Position F: %d[%%]\n"),
    row(0x4C, 1,   0,    0,      0.3922,     "Commanded Throttle Actuator Control: %d[%%]\n"),
    row(0x4D, 5,   0,    0,      1,          "Minutes run by the engine while MIL activated: %d[min]\n"),
    row(0x4E, 5,   0,    0,      1,          "Time since diagnostic trouble codes cleared: %d[min]\n"),

    {} /* terminating row: pid 0 ends the scan */
};
// clang-format on

static_assert(pid_table[PID_TABLE_ROWS - 2].pid == 0x4E && pid_table[PID_TABLE_ROWS - 2].format,
              "pid_table must hold 186 rows, the last for PID 0x4E, before its terminator");
// edit_print has no row count and stops only at a larger PID or at pid 0. For 0x0C the first 0x0D
// row ends the scan, but for 0x4E or an unknown 0x50 no larger PID follows, and without this row
// the loop would read past the array. The two assertions work together: a missing row leaves a
// zeroed entry in the last data slot and fails the one above, while a data row in the terminator's
// place fails here. A new row therefore needs PID_TABLE_ROWS raised, and one placed last needs the
// 0x4E above changed. Neither assertion checks the order of the rows.
static_assert(pid_table[PID_TABLE_ROWS - 1].pid == 0 && !pid_table[PID_TABLE_ROWS - 1].format,
              "pid_table must end in its all-zero terminating row");
