// SPDX-License-Identifier: MIT
// scan_pid.cpp - decoding by the definitions of scan_pid_table.cpp.
#include "scan_pid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

// The raw number of a scalar: its bytes most significant first, masked, and
// as two's complement when signed.
double raw_value(const Scalar &s, std::span<const uint8_t> data, uint32_t &bits) {
    // The masked pattern also goes back through `bits`, still unsigned, and becomes the raw field
    // of the reading. The bytes are read without a check, so the caller must have made sure that
    // s.byte + s.size lies within the data, as decode does.
    bits = 0;
    for (size_t i = 0; i < s.size; i++)
        bits = bits << 8 | data[s.byte + i];
    // The mask applies to scalars of one byte; longer ones use all their bits whatever the mask
    // holds.
    if (s.size == 1)
        bits &= s.mask;
    // Tests the top bit after masking, so a mask that removes it makes the value positive. Two
    // bytes FF FE give 65534 - 65536 = -2.
    if (s.is_signed && (bits >> (8 * s.size - 1)) != 0)
        return static_cast<double>(bits) - std::ldexp(1.0, 8 * s.size);
    return static_cast<double>(bits);
}

// The factor that the ECU's own maximum puts on a default reading: its
// maximum over the default formula's, so that a maximum equal to the default
// changes nothing. 1 where the ECU gives none (a byte of 0).
double maximum_factor(Maximum m, const DecodeContext &ctx) {
    // the default full scales: 2 (lambda), 8 V, ±128 mA, 255 kPa, 655.35 g/s
    switch (m) {
    // This kind follows the ECU's maximum just when the context says so, and then shares the
    // factor of Ratio: a maximum of 4 gives 4 / 2.0 = 2.
    case Maximum::CommandedRatio:
        if (!ctx.ratio_maximum_scales_commanded)
            return 1;
        [[fallthrough]];
    case Maximum::Ratio:
        return ctx.max_ratio != 0 ? ctx.max_ratio / 2.0 : 1;
    case Maximum::O2Voltage:
        return ctx.max_o2_voltage != 0 ? ctx.max_o2_voltage / 8.0 : 1;
    case Maximum::O2Current:
        return ctx.max_o2_current != 0 ? ctx.max_o2_current / 128.0 : 1;
    case Maximum::ManifoldPressure:
        // The stored byte counts in tens, as it does for the air flow: 51 stands for 510, and 510
        // / 255 doubles the reading.
        return ctx.max_map != 0 ? ctx.max_map * 10.0 / 255 : 1;
    case Maximum::AirFlow:
        return ctx.max_maf != 0 ? ctx.max_maf * 10.0 / 655.35 : 1;
    case Maximum::None:
        break;
    }
    return 1;
}

// Wording for people, put into a reading's state; monitor_state_name gives the fixed names with
// underscores. The two differ, so a new state needs a text in both.
const char *monitor_text(MonitorState s) {
    switch (s) {
    case MonitorState::Complete:
        return "complete";
    case MonitorState::Incomplete:
        return "not complete";
    case MonitorState::NotSupported:
        return "not supported";
    case MonitorState::Disabled:
        return "disabled";
    }
    return "?";
}

void read_monitors(const std::vector<Monitor> &list, const PidDef &def,
                   std::span<const uint8_t> data, std::vector<Reading> &out) {
    for (const Monitor &m : list) {
        Reading r{m.name};
        r.key = m.key;
        r.kind = Kind::Monitor;
        // Availability is decided first, because the incomplete bit of an unavailable monitor is
        // not looked at. What "unavailable" means comes from the definition, so one list of
        // monitors can serve PIDs that report it differently.
        if ((data[m.avail_byte] & m.avail_mask) == 0)
            r.monitor = def.unavailable;
        else
            r.monitor = (data[m.incomplete_byte] & m.incomplete_mask) != 0
                            ? MonitorState::Incomplete
                            : MonitorState::Complete;
        r.state = monitor_text(r.monitor);
        out.push_back(r);
    }
}

Reading read_scalar(const Scalar &s, const PidDef &def, std::span<const uint8_t> data,
                    const DecodeContext &ctx) {
    Reading r{s.name, std::nullopt, s.unit, "", s.decimals, s.key};
    if (def.o2_sensor != 0) {
        // Definitions tied to an oxygen sensor get its place in both name and key, so readings of
        // several sensors stay apart: "B1S2" is added to the name, and the key begins with
        // "o2_b1s2_".
        const std::string where = o2_location(ctx.o2, def.o2_sensor);
        std::string lower = where;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.name += " " + where;
        r.key = "o2_" + lower + "_" + s.key;
    }
    const double raw = raw_value(s, data, r.raw);
    // Compares the masked bits before scaling; a negative not_used means that there is no such
    // value. The number stays empty, so to_text prints the state instead.
    if (s.not_used >= 0 && r.raw == static_cast<uint32_t>(s.not_used)) {
        r.state = s.not_used_text;
        return r;
    }
    const double factor = maximum_factor(s.maximum, ctx);
    // The factor multiplies the offset too, so the whole range is stretched: with a maximum half
    // the default, a reading of 20 becomes 10. `scaled` stays false when the ECU's maximum equals
    // the default.
    r.number = (raw * s.scale + s.offset) * factor;
    r.scaled = factor != 1;
    return r;
}

Reading read_choice(const Enumeration &e, std::span<const uint8_t> data) {
    Reading r{e.name};
    r.key = e.key;
    r.kind = Kind::Choice;
    r.raw = data[e.byte];
    auto it = std::find_if(e.choices.begin(), e.choices.end(),
                           [&](const Choice &c) { return c.value == data[e.byte]; });
    r.known = it != e.choices.end();
    if (r.known) {
        r.state = it->meaning;
    } else {
        // A byte without a listed meaning is still reported, as hexadecimal such as "0x2A" and
        // with `known` false, rather than dropped.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", data[e.byte]);
        r.state = hex;
    }
    return r;
}

} // namespace

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Number:
        return "number";
    case Kind::Flag:
        return "flag";
    case Kind::Monitor:
        return "monitor";
    case Kind::Choice:
        return "choice";
    case Kind::Code:
        return "code";
    }
    return "?";
}

const char *monitor_state_name(MonitorState s) {
    switch (s) {
    case MonitorState::Complete:
        return "complete";
    case MonitorState::Incomplete:
        return "incomplete";
    case MonitorState::NotSupported:
        return "not_supported";
    case MonitorState::Disabled:
        return "disabled";
    }
    return "?";
}

// Four banks are assumed just when 1D is supported and 13 is not; with both or neither the layout
// is two banks.
O2Layout o2_layout(bool supports_13, bool supports_1d) {
    return supports_1d && !supports_13 ? O2Layout::FourBanks : O2Layout::TwoBanks;
}

// Stores the maxima as the bytes came, zeros included, which maximum_factor takes as "none given".
// It must run before the readings it should affect are decoded. An answer that is too short
// changes nothing and returns false.
bool learn(DecodeContext &ctx, int pid, std::span<const uint8_t> data) {
    if (pid == 0x4F && data.size() >= 4) {
        ctx.max_ratio = data[0];
        ctx.max_o2_voltage = data[1];
        ctx.max_o2_current = data[2];
        ctx.max_map = data[3];
        return true;
    }
    if (pid == 0x50 && !data.empty()) {
        ctx.max_maf = data[0];
        return true;
    }
    return false;
}

std::string o2_location(O2Layout layout, int sensor) {
    if (sensor < 1 || sensor > 8)
        return "";
    // Counting from zero makes the bank a quotient and the place a remainder. Sensor 5 gives 4 / 4
    // and 4 % 4, "B2S1", with two banks, but 4 / 2 and 4 % 2, "B3S1", with four.
    const int i = sensor - 1;
    const int per_bank = layout == O2Layout::TwoBanks ? 4 : 2;
    const char where[] = {'B', static_cast<char>('1' + i / per_bank), 'S',
                          static_cast<char>('1' + i % per_bank)};
    // The array has no terminating zero, so its length must be passed along.
    return std::string(where, sizeof where);
}

// The search by halves needs the definitions in ascending order of pid; one out of order might not
// be found.
const PidDef *find_pid(int pid) {
    const auto &defs = pid_defs();
    auto it = std::lower_bound(defs.begin(), defs.end(), pid,
                               [](const PidDef &d, int p) { return d.pid < p; });
    return it != defs.end() && it->pid == pid ? &*it : nullptr;
}

std::vector<Reading> decode(const PidDef &def, std::span<const uint8_t> data,
                            const DecodeContext &ctx) {
    std::vector<Reading> out;
    // Too little data gives no readings at all rather than some. The later reads at fixed
    // positions lean on this test, so a definition's `bytes` must cover its code, choices, flags
    // and monitors.
    if (data.size() < def.bytes)
        return out;
    if (def.code_key != nullptr) {
        Reading r{def.name};
        r.key = def.code_key;
        r.kind = Kind::Code;
        r.raw = static_cast<uint32_t>(data[0] << 8 | data[1]);
        const std::string c = trouble_code(data[0], data[1]);
        r.state = c.empty() ? "none" : c;
        out.push_back(r);
    }
    // Values past the end are left out singly, so an answer may be longer than `bytes` and carry
    // optional ones.
    for (const Scalar &s : def.values)
        if (s.byte + s.size <= data.size()) // else an optional byte the ECU did not send
            out.push_back(read_scalar(s, def, data, ctx));
    for (const Enumeration &e : def.enums)
        out.push_back(read_choice(e, data));
    for (const Flag &f : def.flags) {
        Reading r{f.name};
        r.key = f.key;
        r.kind = Kind::Flag;
        r.flag = (data[f.byte] & f.mask) != 0;
        r.raw = r.flag ? 1 : 0;
        r.state = r.flag ? f.set : f.clear;
        out.push_back(r);
    }
    read_monitors(def.monitors, def, data, out);
    // Bit 3 of the second byte tells which list of monitors applies, since the same bits mean
    // different monitors for each engine type. Testing `bytes` first keeps data[1] within the
    // answer when a definition asks for one byte.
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
    // The degree sign follows the number directly, "12.5°", while other units, "°C" among them,
    // get a space: "48.5 °C".
    if (!r.unit.empty())
        s += (r.unit == "°" ? "" : " ") + r.unit;
    return s;
}

std::string trouble_code(uint8_t a, uint8_t b) {
    // Two zero bytes mean that there is no code, so they give empty text and not "P0000"; decode
    // shows this as "none".
    if (a == 0 && b == 0)
        return "";
    static const char letters[] = "PCBU";
    char s[8];
    // The top two bits choose the letter, the next two the first digit, and the remaining twelve
    // are three hexadecimal digits: 01 43 gives "P0143" and C1 00 gives "U0100".
    std::snprintf(s, sizeof s, "%c%u%X%X%X", letters[a >> 6], (a >> 4) & 3u, a & 0xFu, b >> 4,
                  b & 0xFu);
    return s;
}

// Reverses trouble_code, taking letters in either case. "P0000" is accepted and gives 0, although
// trouble_code never prints it, so an empty optional and a 0 must be kept apart.
std::optional<uint16_t> parse_trouble_code(std::string_view text) {
    if (text.size() != 5)
        return std::nullopt;
    static const std::string_view letters = "PCBU";
    const size_t letter =
        letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
    if (letter == std::string_view::npos || text[1] < '0' || text[1] > '3')
        return std::nullopt;
    // The letter's position, 0 to 3, fills bits 14 and 15, and the first digit bits 12 and 13;
    // that is why a digit above 3 was refused. "U0100" starts with 3 << 14 = 0xC000.
    unsigned code = static_cast<unsigned>(letter) << 14 | static_cast<unsigned>(text[1] - '0')
                                                              << 12;
    for (size_t i = 2; i < 5; i++) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        // The shift falls from 8 through 4 to 0 as i goes from 2 to 4, so "P0143" collects 0x100,
        // 0x40 and 0x3 into 0x0143.
        code |= digit << (4 * (4 - i));
    }
    return static_cast<uint16_t>(code);
}

} // namespace kscan
