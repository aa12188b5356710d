// SPDX-License-Identifier: MIT
// vehicle_signal.cpp - a PID field's value over time, and its bytes.
#include "vehicle_signal.h"

#include <algorithm>
#include <cmath>

namespace vv::vfile {

namespace {

// Linear between the points; the cycle starts again after the last one.
double on_cycle(const std::vector<std::pair<double, double>> &points, double t) {
    const double period = points.back().first;
    if (period > 0)
        t = std::fmod(t, period);
    for (size_t i = 1; i < points.size(); i++)
        if (t <= points[i].first) {
            const auto &[t0, v0] = points[i - 1];
            const auto &[t1, v1] = points[i];
            return t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v1;
        }
    return points.back().second;
}

} // namespace

double PidField::value(double t) const {
    return !points.empty() ? on_cycle(points, t)
                           : base + slope * t + amplitude * std::sin(rate * t + phase);
}

void PidField::encode(double t, std::vector<uint8_t> &out) const {
    double raw = std::round((value(t) + offset) * scale);
    // The file's ranges keep this finite; should it not be, an infinity
    // is clamped as any large value and NaN sends 0, never a cast of either.
    if (std::isnan(raw))
        raw = 0;
    const double span = std::ldexp(1.0, 8 * size);
    if (is_signed) {
        raw = std::clamp(raw, -span / 2, span / 2 - 1);
        if (raw < 0)
            raw += span;
    } else {
        raw = std::clamp(raw, 0.0, span - 1);
    }
    auto n = static_cast<uint64_t>(raw);
    for (int i = size - 1; i >= 0; i--)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

decltype(PidSignal::data) encoded(std::vector<PidField> fields) {
    return [fields = std::move(fields)](double t) {
        std::vector<uint8_t> out;
        for (const PidField &f : fields)
            f.encode(t, out);
        return out;
    };
}

} // namespace vv::vfile
