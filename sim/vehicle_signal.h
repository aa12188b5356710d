// SPDX-License-Identifier: MIT
// vehicle_signal.h - the values of a vehicle file's PIDs: each field of a
// PID's data moves over time and is encoded as OBD-II encodes it.
#pragma once

#include "vehicle.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vv::vfile {

// An 11-byte answer: header, 41, PID, 5 bytes, checksum.
constexpr size_t kMaxDataBytes = 5;

// One field: `size` bytes, most significant first, of round((value +
// offset) * scale), clamped to them (or, signed, sent as two's complement).
// The value at t seconds is base + slope*t + amplitude*sin(rate*t + phase),
// or, with points, the drive cycle through them.
struct PidField {
    int size = 1;
    double base = 0, slope = 0, amplitude = 0, rate = 0, phase = 0;
    double offset = 0, scale = 1;
    bool is_signed = false;
    std::vector<std::pair<double, double>> points; // (seconds, value), rising; repeats

    double value(double t) const;
    void encode(double t, std::vector<uint8_t> &out) const;
};

// The data bytes of a PID made of `fields`, one after the other.
decltype(PidSignal::data) encoded(std::vector<PidField> fields);

} // namespace vv::vfile
