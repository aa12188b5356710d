// profiles.cpp - the built-in vehicles and how their values move.
#include "vehicle.h"

#include <algorithm>
#include <cmath>

namespace vv {

namespace {

// Builds the table of simulated vehicles, pairing each PID with a function of elapsed seconds that
// returns its encoded data bytes. The small helpers stack: a unit helper scales a physical value,
// `one` or `two` wraps it as a signal, and `u8` or `u16` rounds and clamps it at the end. The two
// car builders fill a Vehicle from these signals, `vehicles()` builds both once, and
// `find_vehicle()` searches that list. Values depend on time alone, so the same instant gives the
// same bytes on every run.
uint8_t u8(double x) {
    // Out-of-range values stick at the limits instead of wrapping: 36.975 becomes 37, while 300
    // becomes 255, not the 44 a bare cast would give.
    return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L));
}

// High byte first, clamped to 0..65535 before the split. For example 4720 is 0x1270 and yields 12
// 70.
std::vector<uint8_t> u16(double x) {
    long v = std::clamp(std::lround(x), 0L, 65535L);
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
}

// Takes ints so that literals and `u8` results can be mixed in one list without narrowing errors.
// Each element keeps only its low 8 bits, with no clamping.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Each signal in the units of its PID, then encoded as OBD-II does.
PidSignal fixed(int pid, std::initializer_list<int> data) {
    // An initializer_list does not own its elements, so they are copied into a vector that the
    // closure can keep after this call returns.
    std::vector<uint8_t> d = bytes(data);
    return {pid, [d](double) { return d; }};
}
// `raw` returns the value already scaled to counts; rounding and clamping come last, so the unit
// helpers built on this can work in plain doubles. It is captured by value because the signal
// outlives the call.
PidSignal one(int pid, std::function<double(double)> raw) {
    return {pid, [raw](double s) { return std::vector<uint8_t>{u8(raw(s))}; }};
}
PidSignal two(int pid, std::function<double(double)> raw) {
    return {pid, [raw](double s) { return u16(raw(s)); }};
}
// One count per degree with an offset of 40, so -40 °C is 0 and a start at 8 °C is sent as 48.
PidSignal temperature(int pid, std::function<double(double)> deg_c) {
    return one(pid, [deg_c](double s) { return deg_c(s) + 40; });
}
// Full scale 100 % maps to 255: 14.5 % gives 36.975, sent as 37.
PidSignal percent(int pid, std::function<double(double)> pct) {
    return one(pid, [pct](double s) { return pct(s) * 255 / 100; });
}
// Signed percentage centred on 128: 0 % is 128, -100 % is 0, and 3.1 % gives 131.968, sent as 132.
// Values near +100 % would reach 256 and are clamped to 255.
PidSignal trim(int pid, std::function<double(double)> pct) {
    return one(pid, [pct](double s) { return (pct(s) + 100) * 128 / 100; });
}
// Quarter-revolution steps: 1180 rpm is sent as 4720.
PidSignal rpm(std::function<double(double)> r) {
    return two(0x0C, [r](double s) { return r(s) * 4; });
}
// Narrow-band oxygen sensor: voltage (0.005 V) and its short term trim.
PidSignal o2(int pid, double phase) {
    // The voltage swings between 0.10 and 0.80 V, which is 20..160 counts, and the trim stays
    // within 2 % of its centre at 128. `phase` shifts both sines so that several sensors do not
    // move in step.
    return {pid, [phase](double s) {
                return std::vector<uint8_t>{u8((0.45 + 0.35 * std::sin(s * 6.0 + phase)) / 0.005),
                                            u8((2.0 * std::sin(s * 0.7 + phase) + 100) * 1.28)};
            }};
}

// A small car on a cold morning: the engine idles fast and warms up.
Vehicle small_car() {
    Vehicle v;
    v.name = "small";
    v.description = "small petrol car idling cold, PIDs 0x01-0x20, key bytes 08 08";
    v.kb1 = 0x08;
    v.kb2 = 0x08;
    v.ecu_address = 0x10;
    // Falls by 6 rpm each second with a small ripple on top. The same 2.3 rad/s ripple appears in
    // the signals for 0x0B, 0x0E and 0x10, so they move together with the engine speed.
    auto idle = [](double s) { return 1180 - 6 * s + 25 * std::sin(s * 2.3); };
    v.pids = {
        fixed(0x01, {0x00, 0x07, 0x65, 0x21}),
        fixed(0x03, {0x01, 0x00}),
        percent(0x04, [](double s) { return 24 + 3 * std::sin(s * 1.7); }),
        temperature(0x05, [](double s) { return 8 + 0.9 * s; }),
        trim(0x06, [](double s) { return 4 * std::sin(s * 0.9); }),
        trim(0x07, [](double) { return 3.1; }),
        one(0x0B, [](double s) { return 34 + 2 * std::sin(s * 2.3); }),
        rpm(idle),
        one(0x0D, [](double) { return 0; }),
        one(0x0E, [](double s) { return (9 + 1.5 * std::sin(s * 2.3)) * 2 + 128; }),
        temperature(0x0F, [](double s) { return 6 + 0.1 * s; }),
        two(0x10, [](double s) { return (3.9 + 0.3 * std::sin(s * 2.3)) * 100; }),
        percent(0x11, [](double) { return 14.5; }),
        fixed(0x13, {0x03}),
        o2(0x14, 0.0),
        o2(0x15, 1.3),
        fixed(0x1C, {0x06}),
        two(0x1F, [](double s) { return 42 + s; }),
    };
    return v;
}

// A large car on the motorway that reports every range up to 0xE0.
Vehicle large_car() {
    Vehicle v;
    v.name = "large";
    v.description = "large car cruising, every PID range chained to 0xE0, key bytes 94 94";
    v.kb1 = 0x94;
    v.kb2 = 0x94;
    v.ecu_address = 0x10;
    // Only this profile sets the last range; the small car keeps the default of Vehicle.
    v.last_range = 0xE0;
    auto speed = [](double s) { return 96 + 4 * std::sin(s / 6.0); };
    // Engine speed is derived from road speed, as in a fixed gear, so the two stay consistent: 96
    // gives about 2150 rpm. `speed` is captured by copy because these closures are still called
    // after this function has returned.
    auto revs = [speed](double s) { return speed(s) * 22.4 + 15 * std::sin(s * 1.9); };
    // Ratio scaled so that 1.0 is 32768 (0x8000). The 2 % swing peaks near 33423, well inside 16
    // bits. PIDs 0x24 and 0x34 share it, so they report the same ratio at any instant.
    auto lambda = [](double s) { return (1.0 + 0.02 * std::sin(s * 5.0)) * 32768; };
    v.pids = {
        fixed(0x01, {0x83, 0x07, 0xE5, 0x00}),
        fixed(0x02, {0x01, 0x33}),
        fixed(0x03, {0x02, 0x00}),
        percent(0x04, [](double s) { return 41 + 5 * std::sin(s / 3.0); }),
        temperature(0x05, [](double s) { return 91 + std::sin(s / 20.0); }),
        {0x06,
         [](double s) {
             // Two trim bytes in raw counts, where 128 stands for 0 %. `u8` rounds here because
             // `bytes` would merely truncate.
             return bytes({u8(128 + 3 * std::sin(s)), u8(126)});
         }},
        {0x07,
         [](double) {
             return bytes({0x82, 0x7E});
         }},
        {0x08,
         [](double s) {
             return bytes({u8(129 + 2 * std::sin(s)), u8(127)});
         }},
        {0x09,
         [](double) {
             return bytes({0x81, 0x80});
         }},
        one(0x0A, [](double) { return 117; }),
        one(0x0B, [](double s) { return 72 + 6 * std::sin(s / 3.0); }),
        rpm(revs),
        one(0x0D, speed),
        one(0x0E, [](double s) { return (24 + 2 * std::sin(s)) * 2 + 128; }),
        temperature(0x0F, [](double) { return 27; }),
        two(0x10, [](double s) { return (38.5 + 3 * std::sin(s / 3.0)) * 100; }),
        percent(0x11, [](double s) { return 22 + 2 * std::sin(s / 3.0); }),
        fixed(0x12, {0x04}),
        fixed(0x13, {0x33}),
        o2(0x14, 0.0),
        o2(0x15, 0.8),
        o2(0x18, 1.6),
        o2(0x19, 2.4),
        fixed(0x1C, {0x01}),
        fixed(0x1E, {0x00}),
        two(0x1F, [](double s) { return 2710 + s; }),
        two(0x21, [](double) { return 0; }),
        two(0x23, [](double s) { return 5200 + 150 * std::sin(s); }),
        {0x24,
         [lambda](double s) {
             // Four data bytes: the ratio, then 450 mV in steps of 0.122 mV, which is 3689 or 0E
             // 69.
             std::vector<uint8_t> d = u16(lambda(s)), mv = u16(450 / 0.122);
             d.insert(d.end(), mv.begin(), mv.end());
             return d;
         }},
        percent(0x2C, [](double) { return 0; }),
        trim(0x2D, [](double) { return 0; }),
        percent(0x2E, [](double s) { return 18 + 6 * std::sin(s / 2.0); }),
        percent(0x2F, [](double s) { return 63 - 0.01 * s; }),
        one(0x30, [](double) { return 41; }),
        two(0x31, [](double) { return 1873; }),
        // about -80 Pa, sent as the two's complement the ECU uses
        two(0x32, [](double s) { return 65536 - 4 * (80 + 10 * std::sin(s)); }),
        one(0x33, [](double) { return 101; }),
        {0x34,
         [lambda](double s) {
             // As for 0x24, but the second pair is a current in 1/256 mA offset by 128, so that
             // negative currents fit: 0.12 mA becomes 32799 or 80 1F.
             std::vector<uint8_t> d = u16(lambda(s)), ma = u16((0.12 + 128) * 256);
             d.insert(d.end(), ma.begin(), ma.end());
             return d;
         }},
        two(0x3C, [](double s) { return (612 + 9 * std::sin(s / 4.0) + 40) * 10; }),
        two(0x3E, [](double s) { return (548 + 7 * std::sin(s / 4.0) + 40) * 10; }),
        fixed(0x41, {0x00, 0x17, 0xE1, 0x04}),
        two(0x42, [](double s) { return 14150 + 40 * std::sin(s); }),
        two(0x43, [](double s) { return (38 + 4 * std::sin(s / 3.0)) * 255 / 100; }),
        two(0x44, [](double) { return 32768; }),
        percent(0x45, [](double s) { return 9 + 2 * std::sin(s / 3.0); }),
        temperature(0x46, [](double) { return 19; }),
        percent(0x47, [](double s) { return 21 + 2 * std::sin(s / 3.0); }),
        percent(0x49, [](double s) { return 25 + 3 * std::sin(s / 3.0); }),
        percent(0x4A, [](double s) { return 12 + 1.5 * std::sin(s / 3.0); }),
        percent(0x4C, [](double s) { return 23 + 2 * std::sin(s / 3.0); }),
        two(0x4D, [](double) { return 0; }),
        two(0x4E, [](double) { return 5731; }),
        fixed(0x51, {0x01}),                                                       // petrol
        temperature(0x5C, [](double s) { return 103 + 0.5 * std::sin(s / 9.0); }), // oil
        two(0x5E, [](double s) { return (6.4 + 0.8 * std::sin(s / 3.0)) * 20; }),  // l/h
        {0xA6,
         [](double s) {
             // 96 km/h adds 96 / 360 tenths of a kilometre per second, so an hour adds 960 counts,
             // or 96.0 km. The start value is 184321.0 km.
             long dm = 1843210 + std::lround(s * 96 / 360.0); // odometer, 0.1 km
             // Big-endian: the start value 1843210 is 0x001C200A and goes out as 00 1C 20 0A.
             return bytes({static_cast<int>((dm >> 24) & 0xFF), static_cast<int>((dm >> 16) & 0xFF),
                           static_cast<int>((dm >> 8) & 0xFF), static_cast<int>(dm & 0xFF)});
         }},
    };
    return v;
}

} // namespace

const std::vector<Vehicle> &vehicles() {
    // Built on the first call and kept until the program exits, so references and pointers into
    // the list stay valid.
    static const std::vector<Vehicle> all = {small_car(), large_car()};
    return all;
}

// Matches the exact, case-sensitive name and returns null for an unknown one. The pointer refers
// into the shared list, so the caller must not free it.
const Vehicle *find_vehicle(const std::string &name) {
    for (const Vehicle &v : vehicles())
        if (v.name == name)
            return &v;
    return nullptr;
}

} // namespace vv
