// SPDX-License-Identifier: MIT
// scan_pid_table.cpp - what kelvara-scan knows of the service $01 PIDs.
#include "scan_pid.h"

#include <utility>

namespace kscan {

namespace {

// Byte 128 reads 50.2 %, and 255 exactly 100 %.
constexpr double kPercent = 100.0 / 255;   // a byte of 0-100 %
// Goes with an offset of -100, which puts zero at byte 128.
constexpr double kTrim = 100.0 / 128;      // a trim byte: -100 to +99.2 %
// Raw 32768, half the range, is a ratio of 1.
constexpr double kRatio = 2.0 / 65536;     // an equivalence ratio (lambda), 0-2
constexpr double kWideVolts = 8.0 / 65536; // a wide-range sensor's voltage, 0-8 V

// Fills the fields most scalars need. The sign, mask and not_used keep their defaults; a caller
// that needs them sets them on the returned copy.
Scalar num(std::string name, const char *unit, uint8_t byte, uint8_t size, double scale = 1,
           double offset = 0, int decimals = 0) {
    Scalar s{std::move(name), unit, byte, size};
    s.scale = scale;
    s.offset = offset;
    s.decimals = decimals;
    return s;
}

Scalar percent(std::string name, uint8_t byte = 0) {
    return num(std::move(name), "%", byte, 1, kPercent, 0, 1);
}

// Reads byte A as whole degrees from -40 to 215: 0x7B = 123 is 83 °C.
Scalar temperature(std::string name) {
    return num(std::move(name), "°C", 0, 1, 1, -40);
}

// Byte 0 is -100 %, 128 is 0 % and 255 is 99.2 %.
Scalar trim(std::string name, uint8_t byte = 0) {
    return num(std::move(name), "%", byte, 1, kTrim, -100, 1);
}

// PIDs 0x14-0x1B: the sensor's voltage in A; in B the fuel trim it drives,
// where 0xFF means the sensor is not used in the trim calculation.
PidDef narrow_sensor(uint8_t pid, const char *where) {
    // The trim sits in byte B. Without the not_used mark, 0xFF would print as a trim of 99.2 %.
    Scalar t = trim(std::string("Short term fuel trim ") + where, 1);
    t.not_used = 0xFF;
    // The voltage runs from 0 to 255 * 0.005 = 1.275 V. The position goes into the reading names
    // only, so the eight PIDs share one definition name.
    return {pid,
            "Oxygen sensor",
            2,
            {num(std::string("Oxygen sensor voltage ") + where, "V", 0, 1, 0.005, 0, 3), t}};
}

// PIDs 0x24-0x2B and 0x34-0x3B: a wide-range sensor, the ratio in A B and
// a voltage or a current in C D.
PidDef wide_sensor(uint8_t pid, const char *where, bool current) {
    const std::string ratio = std::string("Equivalence ratio ") + where;
    const std::string second =
        std::string(current ? "Oxygen sensor current " : "Oxygen sensor voltage ") + where;
    // A current is stored with its zero in the middle: raw 32768 / 256 - 128 = 0 mA, so values
    // below 32768 are negative. A voltage has no offset and starts at 0.
    return {pid,
            "Wide-range oxygen sensor",
            4,
            {num(ratio, "", 0, 2, kRatio, 0, 3), current
                                                     ? num(second, "mA", 2, 2, 1.0 / 256, -128, 2)
                                                     : num(second, "V", 2, 2, kWideVolts, 0, 3)}};
}

// Both bits of these monitors are in byte B: the incomplete bit is the availability bit shifted up
// by four.
const std::vector<Monitor> kContinuous = {
    {"Misfire monitor", 1, 0x01, 1, 0x10},
    {"Fuel system monitor", 1, 0x02, 1, 0x20},
    {"Comprehensive component monitor", 1, 0x04, 1, 0x40},
};
// Availability is in byte C, and the incomplete bit has the same mask in byte D.
const std::vector<Monitor> kSpark = {
    {"Catalyst monitor", 2, 0x01, 3, 0x01},
    {"Heated catalyst monitor", 2, 0x02, 3, 0x02},
    {"Evaporative system monitor", 2, 0x04, 3, 0x04},
    {"Secondary air system monitor", 2, 0x08, 3, 0x08},
    {"A/C refrigerant monitor", 2, 0x10, 3, 0x10},
    {"Oxygen sensor monitor", 2, 0x20, 3, 0x20},
    {"Oxygen sensor heater monitor", 2, 0x40, 3, 0x40},
    {"EGR system monitor", 2, 0x80, 3, 0x80},
};
// The layout of kSpark with other names. Masks 0x04 and 0x10 have no entry, so those bits give no
// reading here.
const std::vector<Monitor> kCompression = {
    {"NMHC catalyst monitor", 2, 0x01, 3, 0x01},
    {"NOx aftertreatment monitor", 2, 0x02, 3, 0x02},
    {"Boost pressure monitor", 2, 0x08, 3, 0x08},
    {"Exhaust gas sensor monitor", 2, 0x20, 3, 0x20},
    {"Particulate filter monitor", 2, 0x40, 3, 0x40},
    {"EGR and VVT system monitor", 2, 0x80, 3, 0x80},
};
// The same bit by which decode picks the spark or the compression list; a change to either place
// has to be made in both.
const Flag kIgnition = {"Ignition", 1, 0x08, "compression", "spark"};

// The values look like bits but are matched whole: a byte 0x03 is neither 0x01 nor 0x02 and reads
// "0x03".
const std::vector<Choice> kFuelSystem = {
    {0x00, "not present"},
    {0x01, "open loop, not yet warm"},
    {0x02, "closed loop"},
    {0x04, "open loop, load or deceleration"},
    {0x08, "open loop, system fault"},
    {0x10, "closed loop, feedback fault"},
};

// Appends the definitions in rising PID order, which find_pid's binary search depends on. A new
// PID goes in at its place by number, not at the end. The shared monitor and choice lists are
// copied into each definition that uses them.
std::vector<PidDef> build() {
    std::vector<PidDef> d;
    {
        PidDef p{0x01, "Monitor status since codes cleared", 4};
        Scalar count = num("Stored trouble codes", "", 0, 1);
        // Byte A holds the count and the lamp together: 0x83 is 3 stored codes with the lamp on.
        // Without the mask the count would read 131.
        count.mask = 0x7F;
        p.values = {count};
        p.flags = {{"Malfunction indicator lamp", 0, 0x80, "on", "off"}, kIgnition};
        // decode reads this list for each answer, then one of the two below by the ignition bit.
        p.monitors = kContinuous;
        p.spark = kSpark;
        p.compression = kCompression;
        d.push_back(p);
    }
    {
        PidDef p{0x02, "Trouble code of the freeze frame", 2};
        // There are no scalars here: the flag makes decode turn both bytes into one code, or
        // "none" for 00 00.
        p.code = true;
        d.push_back(p);
    }
    // The empty braces hold the place of the scalars, so that the next list initializes the
    // enumerations. Each byte is one system's state.
    d.push_back({0x03,
                 "Fuel system status",
                 2,
                 {},
                 {{"Fuel system 1", 0, kFuelSystem}, {"Fuel system 2", 1, kFuelSystem}}});
    d.push_back({0x04, "Calculated engine load", 1, {percent("Calculated engine load")}});
    d.push_back(
        {0x05, "Engine coolant temperature", 1, {temperature("Engine coolant temperature")}});
    // fuel trims: bank 1 or 2 in A, and bank 3 or 4 in an optional B
    const char *trims[4][3] = {{"Short term fuel trim, banks 1 and 3",
                                "Short term fuel trim bank 1", "Short term fuel trim bank 3"},
                               {"Long term fuel trim, banks 1 and 3", "Long term fuel trim bank 1",
                                "Long term fuel trim bank 3"},
                               {"Short term fuel trim, banks 2 and 4",
                                "Short term fuel trim bank 2", "Short term fuel trim bank 4"},
                               {"Long term fuel trim, banks 2 and 4", "Long term fuel trim bank 2",
                                "Long term fuel trim bank 4"}};
    // Row i of the names belongs to PID 0x06 + i, so the rows must stay in PID order. bytes is 1
    // although two trims are listed: decode then accepts a one-byte answer and leaves out the
    // second trim, whose byte lies past the end.
    for (uint8_t i = 0; i < 4; i++) {
        PidDef p{static_cast<uint8_t>(0x06 + i),
                 trims[i][0],
                 1,
                 {trim(trims[i][1]), trim(trims[i][2], 1)}};
        // Differs from bytes, which stays the least an answer must hold.
        p.max_bytes = 2;
        d.push_back(p);
    }
    // Three kPa a step, from 0 to 765 kPa.
    d.push_back({0x0A, "Fuel pressure", 1, {num("Fuel pressure", "kPa", 0, 1, 3)}});
    d.push_back(
        {0x0B, "Intake manifold pressure", 1, {num("Intake manifold pressure", "kPa", 0, 1)}});
    d.push_back({0x0C, "Engine speed", 2, {num("Engine speed", "rpm", 0, 2, 0.25, 0, 2)}});
    d.push_back({0x0D, "Vehicle speed", 1, {num("Vehicle speed", "km/h", 0, 1)}});
    // Half a degree a step with zero at byte 128, so the range is -64 to 63.5 degrees.
    d.push_back({0x0E, "Timing advance", 1, {num("Timing advance", "°", 0, 1, 0.5, -64, 1)}});
    d.push_back({0x0F, "Intake air temperature", 1, {temperature("Intake air temperature")}});
    // Bytes 0x01 0xF4 are 500, or 5.00 g/s.
    d.push_back({0x10, "Mass air flow", 2, {num("Mass air flow", "g/s", 0, 2, 0.01, 0, 2)}});
    d.push_back({0x11, "Throttle position", 1, {percent("Throttle position")}});
    // Matched as whole values, not tested bit by bit; a byte with two of these bits set would
    // print as hexadecimal.
    d.push_back({0x12,
                 "Commanded secondary air",
                 1,
                 {},
                 {{"Secondary air",
                   0,
                   {{0x01, "upstream of the first catalyst"},
                    {0x02, "downstream of the first catalyst"},
                    {0x04, "from the outside or off"},
                    {0x08, "pump on for diagnostics"}}}}});
    // Two empty braces skip the scalars and enumerations. Each flag gives a reading whether set or
    // clear, so an answer yields eight.
    d.push_back({0x13,
                 "Oxygen sensors present, two banks",
                 1,
                 {},
                 {},
                 {{"Bank 1 sensor 1", 0, 0x01, "present", "absent"},
                  {"Bank 1 sensor 2", 0, 0x02, "present", "absent"},
                  {"Bank 1 sensor 3", 0, 0x04, "present", "absent"},
                  {"Bank 1 sensor 4", 0, 0x08, "present", "absent"},
                  {"Bank 2 sensor 1", 0, 0x10, "present", "absent"},
                  {"Bank 2 sensor 2", 0, 0x20, "present", "absent"},
                  {"Bank 2 sensor 3", 0, 0x40, "present", "absent"},
                  {"Bank 2 sensor 4", 0, 0x80, "present", "absent"}}});
    // The index is the PID less 0x14: B2S1, at index 4, is PID 0x18.
    const char *narrow[] = {"B1S1", "B1S2", "B1S3", "B1S4", "B2S1", "B2S2", "B2S3", "B2S4"};
    for (uint8_t i = 0; i < 8; i++)
        d.push_back(narrow_sensor(static_cast<uint8_t>(0x14 + i), narrow[i]));
    // The values are decimal here, but one not listed prints in hexadecimal: 14 reads "0x0E".
    d.push_back({0x1C,
                 "OBD requirements",
                 1,
                 {},
                 {{"OBD requirements",
                   0,
                   {{1, "OBD-II (California)"},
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
                    {13, "JOBD, EOBD and OBD-II"}}}}});
    // The same byte shape as PID 0x13 with another layout: mask 0x04 is bank 1 sensor 3 there and
    // bank 2 sensor 1 here, so the two lists cannot be shared.
    d.push_back({0x1D,
                 "Oxygen sensors present, four banks",
                 1,
                 {},
                 {},
                 {{"Bank 1 sensor 1", 0, 0x01, "present", "absent"},
                  {"Bank 1 sensor 2", 0, 0x02, "present", "absent"},
                  {"Bank 2 sensor 1", 0, 0x04, "present", "absent"},
                  {"Bank 2 sensor 2", 0, 0x08, "present", "absent"},
                  {"Bank 3 sensor 1", 0, 0x10, "present", "absent"},
                  {"Bank 3 sensor 2", 0, 0x20, "present", "absent"},
                  {"Bank 4 sensor 1", 0, 0x40, "present", "absent"},
                  {"Bank 4 sensor 2", 0, 0x80, "present", "absent"}}});
    // Only bit 0 is read; the other seven give no reading.
    d.push_back({0x1E,
                 "Auxiliary input status",
                 1,
                 {},
                 {},
                 {{"Power take-off", 0, 0x01, "active", "inactive"}}});
    // Two bytes of seconds end at 65535, a little over 18 hours.
    d.push_back(
        {0x1F, "Run time since engine start", 2, {num("Run time since engine start", "s", 0, 2)}});
    d.push_back({0x21, "Distance with lamp on", 2, {num("Distance with lamp on", "km", 0, 2)}});
    // The fine step of 0.079 kPa reaches about 5177 kPa; PID 0x23 below trades that step for a
    // range up to 655350 kPa.
    d.push_back({0x22,
                 "Fuel rail pressure, relative to manifold",
                 2,
                 {num("Fuel rail pressure relative to manifold", "kPa", 0, 2, 0.079, 0, 3)}});
    d.push_back(
        {0x23, "Fuel rail gauge pressure", 2, {num("Fuel rail gauge pressure", "kPa", 0, 2, 10)}});
    // Two sensors on each of four banks, unlike the narrow list. The loops for 0x24 and 0x34 both
    // index it, so a change of order moves the names of both.
    const char *wide[] = {"B1S1", "B1S2", "B2S1", "B2S2", "B3S1", "B3S2", "B4S1", "B4S2"};
    for (uint8_t i = 0; i < 8; i++)
        d.push_back(wide_sensor(static_cast<uint8_t>(0x24 + i), wide[i], false));
    d.push_back({0x2C, "Commanded EGR", 1, {percent("Commanded EGR")}});
    // An error can go either way, so it takes the trim scale with 0 % at byte 128, not the plain
    // percentage of the commanded EGR.
    d.push_back({0x2D, "EGR error", 1, {trim("EGR error")}});
    d.push_back({0x2E, "Commanded evaporative purge", 1, {percent("Commanded evaporative purge")}});
    d.push_back({0x2F, "Fuel tank level", 1, {percent("Fuel tank level")}});
    d.push_back(
        {0x30, "Warm-ups since codes cleared", 1, {num("Warm-ups since codes cleared", "", 0, 1)}});
    d.push_back({0x31,
                 "Distance since codes cleared",
                 2,
                 {num("Distance since codes cleared", "km", 0, 2)}});
    {
        Scalar p = num("Evaporative system vapour pressure", "Pa", 0, 2, 0.25, 0, 2);
        // Set after the call because num has no parameter for the sign; without it, small negative
        // pressures would read as nearly 16384 Pa.
        p.is_signed = true; // -8192 to 8191.75 Pa
        d.push_back({0x32, "Evaporative system vapour pressure", 2, {p}});
    }
    d.push_back({0x33, "Barometric pressure", 1, {num("Barometric pressure", "kPa", 0, 1)}});
    // The positions of 0x24 to 0x2B again, this time with a current in bytes C and D.
    for (uint8_t i = 0; i < 8; i++)
        d.push_back(wide_sensor(static_cast<uint8_t>(0x34 + i), wide[i], true));
    // Sensor 1 of both banks comes before sensor 2, unlike the lists above: PID 0x3D is B2S1, not
    // B1S2.
    const char *catalysts[] = {"B1S1", "B2S1", "B1S2", "B2S2"};
    // Raw 4400 is 440 - 40 = 400.0 °C. The cast is needed because 0x3C + i is an int, which braces
    // do not narrow to a byte.
    for (uint8_t i = 0; i < 4; i++)
        d.push_back(
            {static_cast<uint8_t>(0x3C + i),
             "Catalyst temperature",
             2,
             {num(std::string("Catalyst temperature ") + catalysts[i], "°C", 0, 2, 0.1, -40, 1)}});
    {
        // The monitor lists of PID 0x01, but without the lamp and the code count: byte A gives no
        // reading here.
        PidDef p{0x41, "Monitor status this drive cycle", 4};
        p.flags = {kIgnition};
        p.monitors = kContinuous;
        p.spark = kSpark;
        p.compression = kCompression;
        // A clear availability bit then reads as switched off for this cycle, not as a monitor the
        // car lacks.
        p.unavailable = "disabled";
        d.push_back(p);
    }
    // A step is one millivolt: 0x36B0 = 14000 is 14.000 V.
    d.push_back({0x42,
                 "Control module voltage",
                 2,
                 {num("Control module voltage", "V", 0, 2, 0.001, 0, 3)}});
    // The one-byte percent scale on a two-byte value: 255 is 100 %, and larger values pass 100 %,
    // up to 25700 %.
    d.push_back({0x43, "Absolute load", 2, {num("Absolute load", "%", 0, 2, kPercent, 0, 1)}});
    d.push_back({0x44,
                 "Commanded equivalence ratio",
                 2,
                 {num("Commanded equivalence ratio", "", 0, 2, kRatio, 0, 3)}});
    d.push_back({0x45, "Relative throttle position", 1, {percent("Relative throttle position")}});
    d.push_back({0x46, "Ambient air temperature", 1, {temperature("Ambient air temperature")}});
    d.push_back(
        {0x47, "Absolute throttle position B", 1, {percent("Absolute throttle position B")}});
    d.push_back(
        {0x48, "Absolute throttle position C", 1, {percent("Absolute throttle position C")}});
    d.push_back(
        {0x49, "Accelerator pedal position D", 1, {percent("Accelerator pedal position D")}});
    d.push_back(
        {0x4A, "Accelerator pedal position E", 1, {percent("Accelerator pedal position E")}});
    d.push_back(
        {0x4B, "Accelerator pedal position F", 1, {percent("Accelerator pedal position F")}});
    d.push_back({0x4C, "Commanded throttle actuator", 1, {percent("Commanded throttle actuator")}});
    d.push_back({0x4D, "Time run with lamp on", 2, {num("Time run with lamp on", "min", 0, 2)}});
    d.push_back(
        {0x4E, "Time since codes cleared", 2, {num("Time since codes cleared", "min", 0, 2)}});
    // The list has gaps: 10, for one, has no entry and reads "0x0A".
    d.push_back({0x51,
                 "Fuel type",
                 1,
                 {},
                 {{"Fuel type",
                   0,
                   {{1, "petrol"},
                    {2, "methanol"},
                    {3, "ethanol"},
                    {4, "diesel"},
                    {5, "LPG"},
                    {6, "CNG"},
                    {7, "propane"},
                    {8, "electric"},
                    {9, "bi-fuel, petrol"},
                    {12, "bi-fuel, LPG"},
                    {13, "bi-fuel, CNG"},
                    {17, "hybrid, petrol"}}}}});
    d.push_back({0x52, "Ethanol fuel", 1, {percent("Ethanol fuel")}});
    // PIDs jump from here on. A number with no definition makes find_pid return nullptr, so the
    // gaps need no placeholders.
    d.push_back({0x5C, "Engine oil temperature", 1, {temperature("Engine oil temperature")}});
    d.push_back({0x5E, "Engine fuel rate", 2, {num("Engine fuel rate", "L/h", 0, 2, 0.05, 0, 2)}});
    // The one four-byte scalar in the table: 0x000F4240 = 1000000 is 100000.0 km. raw_value
    // gathers it in 64 bits.
    d.push_back({0xA6, "Odometer", 4, {num("Odometer", "km", 0, 4, 0.1, 0, 1)}});
    return d;
}

} // namespace

const std::vector<PidDef> &pid_defs() {
    // Built on the first call and kept until the program ends, so the pointers from find_pid stay
    // valid. That call must come after the constants above are constructed, since build copies
    // them.
    static const std::vector<PidDef> defs = build();
    return defs;
}

} // namespace kscan
