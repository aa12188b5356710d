// SPDX-License-Identifier: MIT
// scan_pid_table.cpp - what kelvara-scan knows of the service $01 PIDs: the
// PIDs of one number as rows, the rest (states, monitors, oxygen sensors)
// built below them. Keys are lower snake case and name one quantity
// wherever they appear.
#include "scan_pid.h"

#include <algorithm>
#include <utility>

namespace kscan {

namespace {

// Dividing by 255 rather than 256 lets 0xFF read exactly 100 %. PID 0x43 applies the same factor
// to two bytes, so its reading can pass 100 %: 0x01FE is 510 * 100 / 255 = 200 %.
constexpr double kPercent = 100.0 / 255;   // a byte of 0-100 %
// Needs the offset of -100 to read as a trim: raw 128 is 100 - 100 = 0 %, raw 0 is -100 % and raw
// 255 is 99.2 %.
constexpr double kTrim = 100.0 / 128;      // a trim byte: -100 to +99.2 %
// 0x8000 is exactly 1.0; the largest raw value, 0xFFFF, stays just under 2.
constexpr double kRatio = 2.0 / 65536;     // an equivalence ratio (lambda), 0-2
constexpr double kWideVolts = 8.0 / 65536; // a wide-range sensor's voltage, 0-8 V
// The offset of -128 is given where the scalar is built: 0x8000 is 32768 / 256 - 128 = 0 mA, and
// 0x8100 is +1 mA.
constexpr double kWideAmps = 1.0 / 256;    // its current, -128 to 128 mA from 0x8000

// Covers only the plain case: the result is unsigned, takes all the bits, has no "not used" value
// and no ECU maximum. Callers that need one of these set the field on the returned Scalar. `unit`
// is kept as a pointer, so it must outlive the definitions, as a string literal does.
Scalar num(std::string key, std::string name, const char *unit, uint8_t byte, uint8_t size,
           double scale = 1, double offset = 0, int decimals = 0) {
    // The braces fill the first five members by position, so a member added to Scalar ahead of
    // `size` would shift these values.
    Scalar s{std::move(key), std::move(name), unit, byte, size};
    s.scale = scale;
    s.offset = offset;
    s.decimals = decimals;
    return s;
}

// `byte` defaults to A; the narrow-band sensors pass 1 for B, and bank_trim passes the byte of its
// bank.
Scalar trim(std::string key, std::string name, uint8_t byte = 0) {
    return num(std::move(key), std::move(name), "%", byte, 1, kTrim, -100, 1);
}

// A PID of one number, the PID named as its reading.
struct NumberRow {
    // Rows hold only pointers to literals and plain numbers; the strings are made when number_pid
    // copies a row into a PidDef. The members are filled by position, so their order is that of
    // the table's columns.
    uint8_t pid;
    const char *key, *name, *unit;
    // Serves as both the width of the number and the PID's data length, so a row suits only a PID
    // whose whole answer is one number starting at byte A. A PID with further bytes or readings
    // needs a builder of its own.
    uint8_t size;
    double scale, offset;
    int decimals;
    Maximum maximum;
    // Set for 0x32 and 0x54 only. With it, 0xFFFF in 0x32 is -1 * 0.25 = -0.25 Pa; read as
    // unsigned it would be 16383.75 Pa.
    bool is_signed;
};

// Keeps the maximum column short; the rows that differ are 0x0B, 0x10 and 0x44.
constexpr Maximum kNone = Maximum::None;

// clang-format off
const NumberRow kNumbers[] = {
    // pid  key                                   name                                   unit    size scale     offset decimals maximum                     signed
    {0x04, "engine_load",                         "Calculated engine load",              "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x05, "coolant_temperature",                 "Engine coolant temperature",          "°C",   1,   1,        -40,   0, kNone,                       false},
    {0x0A, "fuel_pressure",                       "Fuel pressure",                       "kPa",  1,   3,          0,   0, kNone,                       false},
    {0x0B, "intake_manifold_pressure",            "Intake manifold pressure",            "kPa",  1,   1,          0,   0, Maximum::ManifoldPressure,   false},
    {0x0C, "engine_speed",                        "Engine speed",                        "rpm",  2,   0.25,       0,   2, kNone,                       false},
    {0x0D, "vehicle_speed",                       "Vehicle speed",                       "km/h", 1,   1,          0,   0, kNone,                       false},
    {0x0E, "timing_advance",                      "Timing advance",                      "°",    1,   0.5,      -64,   1, kNone,                       false},
    {0x0F, "intake_air_temperature",              "Intake air temperature",              "°C",   1,   1,        -40,   0, kNone,                       false},
    {0x10, "mass_air_flow",                       "Mass air flow",                       "g/s",  2,   0.01,       0,   2, Maximum::AirFlow,            false},
    {0x11, "throttle_position",                   "Throttle position",                   "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x1F, "run_time",                            "Run time since engine start",         "s",    2,   1,          0,   0, kNone,                       false},
    {0x21, "distance_with_mil_on",                "Distance with lamp on",               "km",   2,   1,          0,   0, kNone,                       false},
    {0x23, "fuel_rail_gauge_pressure",            "Fuel rail gauge pressure",            "kPa",  2,   10,         0,   0, kNone,                       false},
    {0x2C, "commanded_egr",                       "Commanded EGR",                       "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x2D, "egr_error",                           "EGR error",                           "%",    1,   kTrim,   -100,   1, kNone,                       false},
    {0x2E, "commanded_evap_purge",                "Commanded evaporative purge",         "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x2F, "fuel_tank_level",                     "Fuel tank level",                     "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x30, "warm_ups_since_codes_cleared",        "Warm-ups since codes cleared",        "",     1,   1,          0,   0, kNone,                       false},
    {0x31, "distance_since_codes_cleared",        "Distance since codes cleared",        "km",   2,   1,          0,   0, kNone,                       false},
    // -8192 to 8191.75 Pa
    {0x32, "evap_vapour_pressure",                "Evaporative system vapour pressure",  "Pa",   2,   0.25,       0,   2, kNone,                       true},
    {0x33, "barometric_pressure",                 "Barometric pressure",                 "kPa",  1,   1,          0,   0, kNone,                       false},
    {0x42, "control_module_voltage",              "Control module voltage",              "V",    2,   0.001,      0,   3, kNone,                       false},
    {0x43, "absolute_load",                       "Absolute load",                       "%",    2,   kPercent,   0,   1, kNone,                       false},
    {0x44, "commanded_equivalence_ratio",         "Commanded equivalence ratio",         "",     2,   kRatio,     0,   3, Maximum::CommandedRatio,     false},
    {0x45, "relative_throttle_position",          "Relative throttle position",          "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x46, "ambient_air_temperature",             "Ambient air temperature",             "°C",   1,   1,        -40,   0, kNone,                       false},
    {0x47, "absolute_throttle_position_b",        "Absolute throttle position B",        "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x48, "absolute_throttle_position_c",        "Absolute throttle position C",        "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x49, "accelerator_pedal_position_d",        "Accelerator pedal position D",        "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x4A, "accelerator_pedal_position_e",        "Accelerator pedal position E",        "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x4B, "accelerator_pedal_position_f",        "Accelerator pedal position F",        "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x4C, "commanded_throttle_actuator",         "Commanded throttle actuator",         "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x4D, "time_with_mil_on",                    "Time run with lamp on",               "min",  2,   1,          0,   0, kNone,                       false},
    {0x4E, "time_since_codes_cleared",            "Time since codes cleared",            "min",  2,   1,          0,   0, kNone,                       false},
    {0x52, "ethanol_fuel",                        "Ethanol fuel",                        "%",    1,   kPercent,   0,   1, kNone,                       false},
    // 0 to 327.675 kPa
    {0x53, "evap_vapour_pressure_absolute",       "Evaporative system vapour pressure, absolute", "kPa", 2, 0.005, 0,  3, kNone,                       false},
    // -32768 to 32767 Pa
    {0x54, "evap_vapour_pressure_wide",           "Evaporative system vapour pressure, wide range", "Pa", 2, 1,    0,  0, kNone,                       true},
    {0x59, "fuel_rail_absolute_pressure",         "Fuel rail absolute pressure",         "kPa",  2,   10,         0,   0, kNone,                       false},
    {0x5A, "relative_accelerator_pedal_position", "Relative accelerator pedal position", "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x5B, "hybrid_battery_remaining_life",       "Hybrid battery pack remaining life",  "%",    1,   kPercent,   0,   1, kNone,                       false},
    {0x5C, "engine_oil_temperature",              "Engine oil temperature",              "°C",   1,   1,        -40,   0, kNone,                       false},
    // -210 to 301.992 degrees, before top dead centre positive
    {0x5D, "fuel_injection_timing",               "Fuel injection timing",               "°",    2,   1.0 / 128, -210, 2, kNone,                       false},
    {0x5E, "engine_fuel_rate",                    "Engine fuel rate",                    "L/h",  2,   0.05,       0,   2, kNone,                       false},
    {0xA6, "odometer",                            "Odometer",                            "km",   4,   0.1,        0,   1, kNone,                       false},
};
// clang-format on

PidDef number_pid(const NumberRow &r) {
    // The number starts at byte 0. For 0x0C, the bytes 1A F8 are 6904, and 6904 * 0.25 gives 1726
    // rpm; for 0x05, raw 123 gives 123 - 40 = 83 °C.
    Scalar s = num(r.key, r.name, r.unit, 0, r.size, r.scale, r.offset, r.decimals);
    // num has no parameters for the maximum and the sign, so both are carried over here; left out,
    // the rows that set them would decode with the defaults.
    s.maximum = r.maximum;
    s.is_signed = r.is_signed;
    // The inner braces make `values` a list of one. The later members keep their defaults, so
    // these PIDs have no optional bytes and no sensor location.
    return {r.pid, r.name, r.size, {s}};
}

// PIDs 0x14-0x1B: the sensor's voltage in A; in B the fuel trim it drives,
// where 0xFF means the sensor is not used in the trim calculation. The
// decoder puts the sensor's location after the names and into the keys.
PidDef narrow_sensor(uint8_t sensor) {
    // The trim sits in B, behind the voltage in A, hence byte 1.
    Scalar t = trim("fuel_trim", "Short term fuel trim", 1);
    // Without this, a sensor that takes no part in the trim would show as a trim of +99.2 %.
    t.not_used = 0xFF;
    // `sensor` counts from 1: sensor 1 is 0x14 and sensor 8 is 0x1B, while 0 would land on 0x13,
    // another PID. The sum is an int, so the cast is needed inside braces, where narrowing is not
    // allowed. Voltage runs to 255 * 0.005 = 1.275 V.
    PidDef p{static_cast<uint8_t>(0x13 + sensor),
             "Oxygen sensor",
             2,
             {num("voltage", "Oxygen sensor voltage", "V", 0, 1, 0.005, 0, 3), t}};
    // The eight PIDs are built with the same keys, "voltage" and "fuel_trim"; this number is what
    // lets the decoder tell them apart by location.
    p.o2_sensor = sensor;
    return p;
}

// PIDs 0x24-0x2B and 0x34-0x3B: a wide-range sensor, the ratio in A B and
// a voltage or a current in C D; the ECU's maxima of 0x4F scale them.
PidDef wide_sensor(uint8_t pid, uint8_t sensor, bool current) {
    // Both wide ranges share this ratio under the same key, so a sensor's ratio has one name
    // whether it was read through 0x24-0x2B or 0x34-0x3B. The bytes 80 00 are a ratio of 1.000.
    Scalar ratio = num("equivalence_ratio", "Equivalence ratio", "", 0, 2, kRatio, 0, 3);
    // Kept apart from the CommandedRatio of PID 0x44, because DecodeContext can exempt the
    // commanded ratio from the ECU's maximum while these are still scaled.
    ratio.maximum = Maximum::Ratio;
    // The same two bytes mean different things by range: 80 00 is 0 mA as a current but 4 V as a
    // voltage. The key "wide_voltage" differs from the narrow sensor's "voltage", so the two do
    // not collide for one location.
    Scalar second = current
                        ? num("current", "Oxygen sensor current", "mA", 2, 2, kWideAmps, -128, 2)
                        : num("wide_voltage", "Oxygen sensor voltage", "V", 2, 2, kWideVolts, 0, 3);
    // Has to follow the same choice as the scalar above: a current scaled by the voltage maximum
    // would give a plausible but wrong number.
    second.maximum = current ? Maximum::O2Current : Maximum::O2Voltage;
    PidDef p{pid, "Wide-range oxygen sensor", 4, {ratio, second}};
    p.o2_sensor = sensor;
    return p;
}

// PIDs 0x13 and 0x1D: a bit a sensor, B1S1 in bit 0.
PidDef sensors_present(uint8_t pid, const char *name, O2Layout layout) {
    // The first index is the layout, the second the bit. A key names the place and not the bit:
    // "o2_b2s1_present" is bit 4 in the two-bank row and bit 2 in the four-bank row. The flags
    // keep these pointers.
    static const char *const keys[2][8] = {
        {"o2_b1s1_present", "o2_b1s2_present", "o2_b1s3_present", "o2_b1s4_present",
         "o2_b2s1_present", "o2_b2s2_present", "o2_b2s3_present", "o2_b2s4_present"},
        {"o2_b1s1_present", "o2_b1s2_present", "o2_b2s1_present", "o2_b2s2_present",
         "o2_b3s1_present", "o2_b3s2_present", "o2_b4s1_present", "o2_b4s2_present"}};
    // Runs parallel to `keys`; a change of order in one must be made in the other, or a label
    // would describe another sensor than its key.
    static const char *const names[2][8] = {
        {"Bank 1 sensor 1", "Bank 1 sensor 2", "Bank 1 sensor 3", "Bank 1 sensor 4",
         "Bank 2 sensor 1", "Bank 2 sensor 2", "Bank 2 sensor 3", "Bank 2 sensor 4"},
        {"Bank 1 sensor 1", "Bank 1 sensor 2", "Bank 2 sensor 1", "Bank 2 sensor 2",
         "Bank 3 sensor 1", "Bank 3 sensor 2", "Bank 4 sensor 1", "Bank 4 sensor 2"}};
    const int l = layout == O2Layout::TwoBanks ? 0 : 1;
    PidDef p{pid, name, 1};
    // Bit i belongs to sensor i + 1 of the layout. An answer of 0x03 marks the first two sensors
    // present and the other six absent, so absent sensors give readings too.
    for (int i = 0; i < 8; i++)
        p.flags.push_back(
            {keys[l][i], names[l][i], 0, static_cast<uint8_t>(1u << i), "present", "absent"});
    return p;
}

// The trim of one bank: "short_term_fuel_trim_b3", "Short term fuel trim bank 3".
Scalar bank_trim(bool long_term, const char *key, const std::string &words, int bank,
                 uint8_t byte) {
    // `key` is only the middle of the final key, whereas `words` already begins with "Long term"
    // or "Short term": "fuel_trim" for bank 3 becomes "long_term_fuel_trim_b3".
    const std::string b = std::to_string(bank);
    return trim(std::string(long_term ? "long_term_" : "short_term_") + key + "_b" + b,
                words + " bank " + b, byte);
}

// Fuel trims (0x06-0x09) and secondary oxygen sensor trims (0x55-0x58): bank
// 1 or 2 in A, and bank 3 or 4 in an optional B.
void trim_pids(std::vector<PidDef> &d, uint8_t first, const char *key, const char *what) {
    // Bit 0 of i selects short or long term, and its upper half the second bank pair. From 0x06
    // that gives 0x06 short and 0x07 long for banks 1 and 3, then 0x08 short and 0x09 long for
    // banks 2 and 4.
    for (uint8_t i = 0; i < 4; i++) {
        const bool long_term = (i & 1) != 0;
        const int bank = i < 2 ? 1 : 2;
        const std::string words = std::string(long_term ? "Long term " : "Short term ") + what;
        PidDef p{static_cast<uint8_t>(first + i),
                 words + ", banks " + std::to_string(bank) + " and " + std::to_string(bank + 2),
                 1,
                 {bank_trim(long_term, key, words, bank, 0),
                  bank_trim(long_term, key, words, bank + 2, 1)}};
        // The PID is declared with one byte, yet its second trim sits at byte 1. This limit admits
        // that byte, and an answer with A alone still yields the first bank's trim.
        p.max_bytes = 2;
        d.push_back(p);
    }
}

// Within byte B the "not complete" bit lies four places above the availability bit. B = 0x17 means
// all three monitors are available and only misfire has not completed. Bit 3 is no monitor: it is
// the ignition bit.
const std::vector<Monitor> kContinuous = {
    {"misfire_monitor", "Misfire monitor", 1, 0x01, 1, 0x10},
    {"fuel_system_monitor", "Fuel system monitor", 1, 0x02, 1, 0x20},
    {"comprehensive_component_monitor", "Comprehensive component monitor", 1, 0x04, 1, 0x40},
};
// Here availability is in C and "not complete" in the same bit of D. C = 0x21 with D = 0x20 reads
// as catalyst complete and oxygen sensor incomplete.
const std::vector<Monitor> kSpark = {
    {"catalyst_monitor", "Catalyst monitor", 2, 0x01, 3, 0x01},
    {"heated_catalyst_monitor", "Heated catalyst monitor", 2, 0x02, 3, 0x02},
    {"evap_system_monitor", "Evaporative system monitor", 2, 0x04, 3, 0x04},
    {"secondary_air_monitor", "Secondary air system monitor", 2, 0x08, 3, 0x08},
    {"ac_refrigerant_monitor", "A/C refrigerant monitor", 2, 0x10, 3, 0x10},
    {"o2_sensor_monitor", "Oxygen sensor monitor", 2, 0x20, 3, 0x20},
    {"o2_sensor_heater_monitor", "Oxygen sensor heater monitor", 2, 0x40, 3, 0x40},
    {"egr_system_monitor", "EGR system monitor", 2, 0x80, 3, 0x80},
};
// Reuses the bits of kSpark with other meanings: bit 1 is the NOx monitor here but the heated
// catalyst there. Bits 2 and 4 have no entry, so they yield no reading for a compression engine.
const std::vector<Monitor> kCompression = {
    {"nmhc_catalyst_monitor", "NMHC catalyst monitor", 2, 0x01, 3, 0x01},
    {"nox_aftertreatment_monitor", "NOx aftertreatment monitor", 2, 0x02, 3, 0x02},
    {"boost_pressure_monitor", "Boost pressure monitor", 2, 0x08, 3, 0x08},
    {"exhaust_gas_sensor_monitor", "Exhaust gas sensor monitor", 2, 0x20, 3, 0x20},
    {"particulate_filter_monitor", "Particulate filter monitor", 2, 0x40, 3, 0x40},
    {"egr_vvt_system_monitor", "EGR and VVT system monitor", 2, 0x80, 3, 0x80},
};
// Shown as a reading, and also the bit that decides whether C and D are read by kSpark or
// kCompression. Both monitor PIDs use it, so it has one definition.
const Flag kIgnition = {"compression_ignition", "Ignition", 1, 0x08, "compression", "spark"};

// The values are single bits, but a Choice is matched against the whole byte: 0x02 is "closed
// loop", while 0x03, with two bits set, matches no entry and reads as "0x03".
const std::vector<Choice> kFuelSystem = {
    {0x00, "not present"},
    {0x01, "open loop, not yet warm"},
    {0x02, "closed loop"},
    {0x04, "open loop, load or deceleration"},
    {0x08, "open loop, system fault"},
    {0x10, "closed loop, feedback fault"},
};

// PID 0x1C: the OBD requirements the vehicle was certified to, as J1979
// numbers them; 14-16, 22 and 27 are reserved, and so is
// all from 34.
const std::vector<Choice> kObdStandards = {
    {1, "OBD-II (California)"},
    {2, "OBD (federal)"},
    {3, "OBD and OBD-II"},
    {4, "OBD-I"},
    {5, "not OBD compliant"},
    {6, "EOBD (Europe)"},
    {7, "EOBD and OBD-II"},
    {8, "EOBD and OBD"},
    {9, "EOBD, OBD and OBD-II"},
    {10, "JOBD (Japan)"},
    {11, "JOBD and OBD-II"},
    {12, "JOBD and EOBD"},
    {13, "JOBD, EOBD and OBD-II"},
    {17, "EMD (engine manufacturer diagnostics)"},
    {18, "EMD+ (engine manufacturer diagnostics, enhanced)"},
    {19, "HD OBD-C (heavy duty, child or partial)"},
    {20, "HD OBD (heavy duty)"},
    {21, "WWH-OBD (world-wide harmonised)"},
    {23, "HD EOBD stage I without NOx control"},
    {24, "HD EOBD stage I with NOx control"},
    {25, "HD EOBD stage II without NOx control"},
    {26, "HD EOBD stage II with NOx control"},
    {28, "OBDBr-1 (Brazil, phase 1)"},
    {29, "OBDBr-2 (Brazil, phase 2)"},
    {30, "KOBD (Korea)"},
    {31, "IOBD I (India)"},
    {32, "IOBD II (India)"},
    {33, "HD EOBD stage VI"},
};

// PID 0x51, as J1979 numbers the fuels.
const std::vector<Choice> kFuelTypes = {
    {0, "not available"},
    {1, "petrol"},
    {2, "methanol"},
    {3, "ethanol"},
    {4, "diesel"},
    {5, "LPG"},
    {6, "CNG"},
    {7, "propane"},
    {8, "electric"},
    {9, "bi-fuel, petrol"},
    {10, "bi-fuel, methanol"},
    {11, "bi-fuel, ethanol"},
    {12, "bi-fuel, LPG"},
    {13, "bi-fuel, CNG"},
    {14, "bi-fuel, propane"},
    {15, "bi-fuel, electricity"},
    {16, "bi-fuel, electric and combustion engine"},
    {17, "hybrid, petrol"},
    {18, "hybrid, ethanol"},
    {19, "hybrid, diesel"},
    {20, "hybrid, electric"},
    {21, "hybrid, electric and combustion engine"},
    {22, "hybrid, regenerative"},
    {23, "bi-fuel, diesel"},
};

// Both PIDs share the layout of bytes B to D; they differ in byte A and in what a clear
// availability bit means.
void monitor_pids(std::vector<PidDef> &d) {
    PidDef since{0x01, "Monitor status since codes cleared", 4};
    Scalar count = num("dtc_count", "Stored trouble codes", "", 0, 1);
    // Bit 7 of the same byte is the lamp. A = 0x83 gives three codes and the lamp on; unmasked,
    // the count would be 131.
    count.mask = 0x7F;
    since.values = {count};
    since.flags = {{"mil", "Malfunction indicator lamp", 0, 0x80, "on", "off"}, kIgnition};
    // `unavailable` is left at its default, so a clear availability bit reads here as not
    // supported.
    since.monitors = kContinuous;
    since.spark = kSpark;
    since.compression = kCompression;
    d.push_back(since);

    // this drive cycle: a clear availability bit is a monitor disabled
    PidDef cycle{0x41, "Monitor status this drive cycle", 4};
    // Byte A gets no count and no lamp flag for this PID; only the ignition bit in B is named.
    cycle.flags = {kIgnition};
    cycle.monitors = kContinuous;
    cycle.spark = kSpark;
    cycle.compression = kCompression;
    // Without this line, a monitor merely switched off for the cycle would be reported as one the
    // ECU does not support.
    cycle.unavailable = MonitorState::Disabled;
    d.push_back(cycle);
}

// PIDs 0x4F and 0x50: the ECU's own maxima; a byte of 0 means none, and the
// default scale stays.
void maxima_pids(std::vector<PidDef> &d) {
    // Takes one byte per maximum and adds the zero rule that all five of them share.
    auto maximum = [](const char *key, const char *name, const char *unit, uint8_t byte,
                      double scale) {
        Scalar s = num(key, name, unit, byte, 1, scale);
        // A raw 0 is reported as the state "default" instead of a maximum of zero, in step with
        // DecodeContext, where 0 keeps the default scale.
        s.not_used = 0;
        s.not_used_text = "default";
        return s;
    };
    // The bytes A to D stand in the order of the maxima in DecodeContext. The last counts tens of
    // kPa: D = 25 is 250 kPa.
    d.push_back({0x4F,
                 "Maxima of ratio, sensor voltage and current, manifold pressure",
                 4,
                 {maximum("max_equivalence_ratio", "Maximum equivalence ratio", "", 0, 1),
                  maximum("max_o2_voltage", "Maximum oxygen sensor voltage", "V", 1, 1),
                  maximum("max_o2_current", "Maximum oxygen sensor current", "mA", 2, 1),
                  maximum("max_intake_manifold_pressure", "Maximum intake manifold pressure", "kPa",
                          3, 10)}});
    // B-D are reserved: an ECU may send them or not
    PidDef maf{0x50,
               "Maximum mass air flow",
               1,
               {maximum("max_mass_air_flow", "Maximum mass air flow", "g/s", 0, 10)}};
    // One byte is enough and up to four are accepted. Only A has a reading, in tens of g/s: 50 is
    // 500 g/s.
    maf.max_bytes = 4;
    d.push_back(maf);
}

void state_pids(std::vector<PidDef> &d) {
    // Has no scalar, enumeration or flag: its single reading comes from `code_key`, which takes A
    // and B as a trouble code. The bytes 01 01 are P0101.
    PidDef freeze{0x02, "Trouble code of the freeze frame", 2};
    freeze.code_key = "freeze_frame_code";
    d.push_back(freeze);
    // PidDef is filled by position, so the empty braces stand for `values` and let the next list
    // land in `enums`. A answers for the first system and B for the second: 02 00 is "closed loop"
    // and "not present".
    d.push_back({0x03,
                 "Fuel system status",
                 2,
                 {},
                 {{"fuel_system_1", "Fuel system 1", 0, kFuelSystem},
                  {"fuel_system_2", "Fuel system 2", 1, kFuelSystem}}});
    d.push_back({0x12,
                 "Commanded secondary air",
                 1,
                 {},
                 {{"secondary_air_status",
                   "Secondary air",
                   0,
                   {{0x01, "upstream of the first catalyst"},
                    {0x02, "downstream of the first catalyst"},
                    {0x04, "from the outside or off"},
                    {0x08, "pump on for diagnostics"}}}}});
    // Numbers skipped in the table stay visible: an answer of 14 reads as "0x0E", not as a
    // neighbouring standard.
    d.push_back({0x1C,
                 "OBD requirements",
                 1,
                 {},
                 {{"obd_requirements", "OBD requirements", 0, kObdStandards}}});
    // Two empty lists, for `values` and `enums`, precede the flags. Only bit 0 is named; the other
    // seven give no reading.
    d.push_back({0x1E,
                 "Auxiliary input status",
                 1,
                 {},
                 {},
                 {{"pto_active", "Power take-off", 0, 0x01, "active", "inactive"}}});
    d.push_back({0x51, "Fuel type", 1, {}, {{"fuel_type", "Fuel type", 0, kFuelTypes}}});
    // the heavy-duty stages J1979 names; the rest are reserved
    d.push_back({0x5F,
                 "Emission requirements",
                 1,
                 {},
                 {{"emission_requirements",
                   "Emission requirements",
                   0,
                   {{0x0E, "heavy duty, Euro IV (B1)"},
                    {0x0F, "heavy duty, Euro V (B2)"},
                    {0x10, "heavy duty, EEV (C)"}}}}});
}

void oxygen_sensor_pids(std::vector<PidDef> &d) {
    // These two PIDs state their own layout, so it is fixed here instead of being taken from the
    // context as it is for the sensor PIDs below.
    d.push_back(sensors_present(0x13, "Oxygen sensors present, two banks", O2Layout::TwoBanks));
    d.push_back(sensors_present(0x1D, "Oxygen sensors present, four banks", O2Layout::FourBanks));
    // One sensor number yields one PID in each range: sensor 1 is 0x14, 0x24 and 0x34, sensor 8 is
    // 0x1B, 0x2B and 0x3B. They are appended interleaved, which the sort in build puts right.
    for (uint8_t sensor = 1; sensor <= 8; sensor++) {
        d.push_back(narrow_sensor(sensor));
        d.push_back(wide_sensor(static_cast<uint8_t>(0x23 + sensor), sensor, false));
        d.push_back(wide_sensor(static_cast<uint8_t>(0x33 + sensor), sensor, true));
    }
    // catalysts are named by their place, not by either layout
    const char *catalysts[4][2] = {
        {"b1s1", "B1S1"}, {"b2s1", "B2S1"}, {"b1s2", "B1S2"}, {"b2s2", "B2S2"}};
    // The bank changes before the sensor: 0x3C is B1S1, 0x3D is B2S1, 0x3E is B1S2. `o2_sensor`
    // stays 0, so the location written here is final. The raw value 4500 gives 450 - 40 = 410.0
    // °C.
    for (uint8_t i = 0; i < 4; i++)
        d.push_back({static_cast<uint8_t>(0x3C + i),
                     "Catalyst temperature",
                     2,
                     {num(std::string("catalyst_temperature_") + catalysts[i][0],
                          std::string("Catalyst temperature ") + catalysts[i][1], "°C", 0, 2, 0.1,
                          -40, 1)}});
}

// The helpers only append, so their order does not matter to the result. A new PID can be added by
// any of them, provided it is appended before the sort.
std::vector<PidDef> build() {
    std::vector<PidDef> d;
    for (const NumberRow &r : kNumbers)
        d.push_back(number_pid(r));
    monitor_pids(d);
    state_pids(d);
    trim_pids(d, 0x06, "fuel_trim", "fuel trim");
    trim_pids(d, 0x55, "secondary_o2_trim", "secondary oxygen sensor trim");
    d.push_back({0x22,
                 "Fuel rail pressure, relative to manifold",
                 2,
                 {num("fuel_rail_pressure_relative", "Fuel rail pressure relative to manifold",
                      "kPa", 0, 2, 0.079, 0, 3)}});
    oxygen_sensor_pids(d);
    maxima_pids(d);
    // in PID order for find_pid; a PID defined twice stays so and fails the table's test
    std::stable_sort(d.begin(), d.end(),
                     [](const PidDef &a, const PidDef &b) { return a.pid < b.pid; });
    return d;
}

} // namespace

// Built on the first call and kept until exit, so references and pointers into the table stay
// valid; C++ makes the initialisation of a local static happen once even with several threads.
// build copies the monitor and choice vectors above, which are themselves set up during static
// initialisation, so the first call has to come after that.
const std::vector<PidDef> &pid_defs() {
    static const std::vector<PidDef> defs = build();
    return defs;
}

} // namespace kscan
