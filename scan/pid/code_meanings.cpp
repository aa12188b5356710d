// SPDX-License-Identifier: MIT
// code_meanings.cpp - short meanings of generic powertrain codes (P0xxx),
// in this project's words; manufacturer codes and the rest print as codes
// alone.
#include "scan_pid.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kscan {

namespace {

// clang-format off
constexpr std::array<std::pair<uint16_t, const char *>, 40> kMeanings = {{
    {0x0100, "air flow sensor circuit"},
    {0x0101, "air flow sensor reads out of range"},
    {0x0110, "intake air temperature sensor circuit"},
    {0x0115, "coolant temperature sensor circuit"},
    {0x0120, "throttle position sensor circuit"},
    {0x0128, "coolant stays below the thermostat temperature"},
    {0x0130, "oxygen sensor circuit, bank 1 sensor 1"},
    {0x0133, "oxygen sensor responds slowly, bank 1 sensor 1"},
    {0x0135, "oxygen sensor heater circuit, bank 1 sensor 1"},
    {0x0141, "oxygen sensor heater circuit, bank 1 sensor 2"},
    {0x0171, "mixture too lean, bank 1"},
    {0x0172, "mixture too rich, bank 1"},
    {0x0174, "mixture too lean, bank 2"},
    {0x0175, "mixture too rich, bank 2"},
    {0x0300, "misfires on several cylinders"},
    {0x0301, "misfire, cylinder 1"},
    {0x0302, "misfire, cylinder 2"},
    {0x0303, "misfire, cylinder 3"},
    {0x0304, "misfire, cylinder 4"},
    {0x0325, "knock sensor circuit, bank 1"},
    {0x0335, "crankshaft position sensor circuit"},
    {0x0340, "camshaft position sensor circuit"},
    {0x0400, "EGR flow"},
    {0x0401, "EGR flow too low"},
    {0x0420, "catalyst efficiency below threshold, bank 1"},
    {0x0430, "catalyst efficiency below threshold, bank 2"},
    {0x0440, "evaporative system"},
    {0x0441, "evaporative system purge flow"},
    {0x0442, "evaporative system leak, small"},
    {0x0455, "evaporative system leak, large"},
    {0x0500, "vehicle speed sensor"},
    {0x0505, "idle air control"},
    {0x0560, "system voltage"},
    {0x0700, "transmission control system reports a fault"},
    {0x0705, "transmission range sensor circuit"},
    {0x0715, "transmission input speed sensor circuit"},
    {0x0720, "transmission output speed sensor circuit"},
    {0x0730, "wrong gear ratio"},
    {0x0740, "torque converter clutch circuit"},
    {0x0750, "shift solenoid A"},
}};
// clang-format on

} // namespace

// Looks up a short text for a 16-bit trouble code in a fixed table, by binary search. The
// hexadecimal digits are the digits of the printed code, so P0301 is 0x0301. The rows must stay in
// ascending order, or the search can miss codes that are present. The array's size is written out
// too: with fewer rows than 40 it would be filled up with zero codes at the end, which breaks the
// order. The texts are string literals, so a returned pointer stays valid for the whole run and is
// not to be freed.
const char *code_meaning(uint16_t code) {
    auto it = std::lower_bound(kMeanings.begin(), kMeanings.end(), code,
                               [](const auto &m, uint16_t c) { return m.first < c; });
    // lower_bound gives the first row not below the code, which need not be the code itself:
    // 0x0129 lands on 0x0130 and gives null. A code above 0x0750 lands on end(), which must be
    // ruled out before the row is read.
    return it != kMeanings.end() && it->first == code ? it->second : nullptr;
}

} // namespace kscan
