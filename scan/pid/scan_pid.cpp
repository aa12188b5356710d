// SPDX-License-Identifier: MIT
// scan_pid.cpp - decoding by the definitions of scan_pid_table.cpp.
#include "scan_pid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

// The raw number of a scalar: its bytes most significant first, masked, and
// as two's complement when signed.
double raw_value(const Scalar &s, std::span<const uint8_t> data, uint64_t &bits) {
    bits = 0;
    // Two bytes 0x1A 0xF8 fold into 0x1AF8 = 6904, which the 0.25 scale of engine speed makes 1726
    // rpm.
    for (size_t i = 0; i < s.size; i++)
        bits = bits << 8 | data[s.byte + i];
    // The mask is one byte wide, so on a wider value it would wipe the upper bytes.
    if (s.size == 1)
        bits &= s.mask;
    // With the top bit set, 2^(8 * size) comes off: two bytes 0xFFFC are 65532 - 65536 = -4.
    if (s.is_signed && (bits >> (8 * s.size - 1)) != 0)
        return static_cast<double>(bits) - std::ldexp(1.0, 8 * s.size);
    return static_cast<double>(bits);
}

// Indexes data without a length test, so the caller must have checked def.bytes first, as decode
// does. An unavailable monitor's incomplete bit is not looked at.
void read_monitors(const std::vector<Monitor> &list, const PidDef &def,
                   std::span<const uint8_t> data, std::vector<Reading> &out) {
    for (const Monitor &m : list) {
        Reading r{m.name};
        if ((data[m.avail_byte] & m.avail_mask) == 0)
            r.state = def.unavailable;
        else
            r.state =
                (data[m.incomplete_byte] & m.incomplete_mask) != 0 ? "not complete" : "complete";
        out.push_back(r);
    }
}

} // namespace

const PidDef *find_pid(int pid) {
    const auto &defs = pid_defs();
    // The binary search needs pid_defs() in rising PID order; a definition out of place could be
    // missed.
    auto it = std::lower_bound(defs.begin(), defs.end(), pid,
                               [](const PidDef &d, int p) { return d.pid < p; });
    return it != defs.end() && it->pid == pid ? &*it : nullptr;
}

std::vector<Reading> decode(const PidDef &def, std::span<const uint8_t> data) {
    std::vector<Reading> out;
    // After this test codes, choices, flags and monitors index data unchecked; only scalars test
    // their own length.
    if (data.size() < def.bytes)
        return out;
    if (def.code) {
        std::string c = trouble_code(data[0], data[1]);
        out.push_back({def.name, std::nullopt, "", c.empty() ? "none" : c});
    }
    for (const Scalar &s : def.values) {
        if (s.byte + s.size > data.size())
            continue; // an optional byte the ECU did not send
        uint64_t bits = 0;
        const double raw = raw_value(s, data, bits);
        Reading r{s.name, std::nullopt, s.unit, "", s.decimals};
        // Compares the masked bits before sign and scale. The test for >= 0 keeps the default -1
        // from being cast to a huge unsigned value.
        if (s.not_used >= 0 && bits == static_cast<uint64_t>(s.not_used))
            r.state = "not used";
        else
            r.number = raw * s.scale + s.offset;
        out.push_back(r);
    }
    for (const Enumeration &e : def.enums) {
        Reading r{e.name};
        auto it = std::find_if(e.choices.begin(), e.choices.end(),
                               [&](const Choice &c) { return c.value == data[e.byte]; });
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", data[e.byte]);
        r.state = it != e.choices.end() ? it->meaning : hex;
        out.push_back(r);
    }
    for (const Flag &f : def.flags)
        out.push_back({f.name, std::nullopt, "", (data[f.byte] & f.mask) != 0 ? f.set : f.clear});
    read_monitors(def.monitors, def, data, out);
    // The size test keeps a one-byte PID from reading data[1]. Where both lists are empty the
    // choice has no effect.
    const bool compression = def.bytes >= 2 && (data[1] & 0x08) != 0;
    read_monitors(compression ? def.compression : def.spark, def, data, out);
    return out;
}

std::string to_text(const Reading &r) {
    if (!r.number)
        return r.state;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", r.decimals, *r.number);
    std::string s = buf;
    if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1); // a value that rounds to zero prints without its sign
    if (!r.unit.empty())
        s += (r.unit == "°" ? "" : " ") + r.unit;
    return s;
}

std::string trouble_code(uint8_t a, uint8_t b) {
    if (a == 0 && b == 0)
        return "";
    static const char letters[] = "PCBU";
    char s[8];
    // 0x01 0x33 gives P0133: the top bits 00 pick P, the next two give 0, the three nibbles left
    // give 133. 0xC1 0x00 gives U0100.
    std::snprintf(s, sizeof s, "%c%u%X%X%X", letters[a >> 6], (a >> 4) & 3u, a & 0xFu, b >> 4,
                  b & 0xFu);
    return s;
}

} // namespace kscan
