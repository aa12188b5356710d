// SPDX-License-Identifier: MIT
// units.cpp - see units.h.
#include "units.h"

#include <string>

namespace kscan {

namespace {

struct Conversion {
    const char *from, *to;
    double scale, offset;
    int extra_decimals; // a smaller unit than the metric one needs more digits
};

// Pressures of the air (intake, barometric) are read in inches of mercury in
// the field; those of fuel in psi.
constexpr Conversion kAirPressure{"kPa", "inHg", 0.29529983, 0, 1};
constexpr Conversion kImperial[] = {
    {"°C", "°F", 1.8, 32, 0},
    {"km/h", "mph", 1 / 1.609344, 0, 0},
    {"km", "mi", 1 / 1.609344, 0, 0},
    {"kPa", "psi", 0.14503774, 0, 1},
    {"Pa", "inH2O", 1 / 249.08891, 0, 2},
    {"g/s", "lb/min", 0.13227736, 0, 1},
    {"L/h", "gal/h", 1 / 3.78541178, 0, 1},
};

bool air_pressure(const Reading &r) {
    return r.key.find("manifold_pressure") != std::string::npos ||
           r.key.find("barometric") != std::string::npos;
}

} // namespace

std::optional<Units> units_named(std::string_view name) {
    if (name == "metric")
        return Units::Metric;
    if (name == "imperial")
        return Units::Imperial;
    return std::nullopt;
}

Reading in_units(const Reading &r, Units u) {
    if (u == Units::Metric || !r.number)
        return r;
    const Conversion *c = nullptr;
    if (r.unit == "kPa" && air_pressure(r))
        c = &kAirPressure;
    for (const Conversion &k : kImperial)
        if (c == nullptr && r.unit == k.from)
            c = &k;
    if (c == nullptr)
        return r;
    Reading out = r;
    out.number = *r.number * c->scale + c->offset;
    out.unit = c->to;
    out.decimals = r.decimals + c->extra_decimals;
    return out;
}

} // namespace kscan
