// SPDX-License-Identifier: MIT
// kw1281_decode.cpp - KW1281 group readings, fault blocks and identification.
#include "kw1281_decode.h"

#include <cstdio>

namespace kscan {

namespace {

// Parses KW1281 data into group values, faults and identification texts. The three parsers work on
// bytes already received and report malformed data through an `error` text in the result, beside
// whatever they could read. Layouts, scaling and fault wording are looked up; the work here is
// cutting the bytes into values, 3-byte entries and text blocks.
std::string hex_byte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

std::string five_digits(uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05u", n);
    return buf;
}

std::string trimmed(std::string_view s) {
    const size_t from = s.find_first_not_of(' ');
    if (from == std::string_view::npos)
        return "";
    return std::string(s.substr(from, s.find_last_not_of(' ') - from + 1));
}

// Past the end, substr would throw; a short identification gives an empty part instead.
std::string substr_or_empty(const std::string &s, size_t from, size_t n = std::string::npos) {
    return from < s.size() ? s.substr(from, n) : "";
}

} // namespace

Kw1281Group parse_kw1281_group(std::span<const uint8_t> data) {
    Kw1281Group g;
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t type = data[i];
        const Kw1281Type *t = find_kw1281_type(type);
        // An unknown type is read as a pair, so `t` is non-null for the other layouts below.
        const Kw1281Layout layout = t != nullptr ? t->layout : Kw1281Layout::Pair;
        const size_t left = data.size() - i - 1; // after TYPE
        // `need` counts the bytes after TYPE. For Counted it includes the count byte: a count of 3
        // needs 4. With no count byte there, 1 exceeds the 0 left and ends in the error below.
        size_t need = 2;
        if (layout == Kw1281Layout::Rest)
            need = left;
        else if (layout == Kw1281Layout::Five)
            need = 5;
        else if (layout == Kw1281Layout::Counted)
            need = left >= 1 ? 1 + size_t{data[i + 1]} : 1;
        // Values already read stay in the result, but parsing stops: the next TYPE's position
        // depends on this length.
        if (need > left) {
            g.error = "value " + std::to_string(g.values.size() + 1) + " (type " + hex_byte(type) +
                      ") at byte " + std::to_string(i) + " is cut short: it takes " +
                      std::to_string(need) + " bytes after its type, " + std::to_string(left) +
                      (left == 1 ? " is left" : " are left");
            return g;
        }
        const std::span<const uint8_t> bytes = data.subspan(i + 1, need);
        Kw1281Value v;
        if (layout == Kw1281Layout::Pair) {
            v = kw1281_value(type, bytes[0], bytes[1]);
        } else {
            v.type = type;
            v.bytes.assign(bytes.begin(), bytes.end());
            v.quantity = t->quantity;
            v.unit = t->unit;
            v.kind = t->kind;
            v.text = t->kind == Kw1281Kind::Text ? kw1281_ascii(bytes) : "formula unsure";
        }
        g.values.push_back(std::move(v));
        i += 1 + need;
    }
    return g;
}

Kw1281Fault kw1281_fault(uint16_t code, uint8_t elaboration) {
    Kw1281Fault f;
    f.code = code;
    f.elaboration = elaboration;
    f.number = kw1281_code_number(code);
    f.obd = kw1281_obd_code(code);
    f.type = kw1281_fault_type(elaboration);
    f.intermittent = kw1281_intermittent(elaboration);
    f.elaboration_code = kw1281_elaboration_code(elaboration);
    // Looked up from f.type, so it must follow that assignment.
    f.type_text = kw1281_fault_type_text(f.type);
    return f;
}

Kw1281Faults parse_kw1281_faults(std::span<const uint8_t> data) {
    Kw1281Faults out;
    // Of 8 bytes, 6 are read as 2 entries and the other 2 are reported in the error.
    const size_t whole = data.size() / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
        const auto code = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
        if (kw1281_no_faults_marker(code, data[i + 2]))
            out.none_stored = true;
        else
            out.faults.push_back(kw1281_fault(code, data[i + 2]));
    }
    if (whole != data.size()) {
        const size_t extra = data.size() - whole;
        out.error = std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " left after " +
                    std::to_string(whole / 3) + (whole == 3 ? " entry" : " entries") +
                    " of 3 bytes";
    }
    return out;
}

Kw1281Ident parse_kw1281_ident(std::span<const std::vector<uint8_t>> blocks) {
    Kw1281Ident id;
    bool first = true;
    for (const std::vector<uint8_t> &b : blocks) {
        if (b.empty())
            continue;
        if (b[0] == 0x00) {
            if (b.size() == 5) {
                // The first 16 bits hold 15 of coding and, lowest, the top bit of the 17-bit
                // workshop number: 00 12 35 00 7B gives 0x1235 >> 1 = 2330 and 65536 + 123 =
                // 65659.
                id.coding = static_cast<uint16_t>((b[1] << 8 | b[2]) >> 1);
                id.workshop = static_cast<uint32_t>((b[2] & 1) << 16 | b[3] << 8 | b[4]);
                id.coding_text = five_digits(*id.coding);
                id.workshop_text = five_digits(*id.workshop);
            } else if (b.size() != 1) {
                id.error = "coding block of " + std::to_string(b.size()) +
                           " bytes: 00 and then 4 bytes, or 00 alone, were expected";
            }
            continue;
        }
        std::vector<uint8_t> chars = b;
        // Bit 7 of the first text block's first byte is a flag, not part of the character: 0xB0
        // sets `more` and leaves 0x30. Coding blocks before it do not use up `first`.
        if (first) {
            id.more = (chars[0] & 0x80) != 0;
            chars[0] &= 0x7F;
            first = false;
        }
        id.blocks.push_back(kw1281_ascii(chars));
        id.text += id.blocks.back();
    }
    // Cut from the joined text, so a part number may span blocks; trimming comes after, as the
    // split counts spaces.
    id.part_number = trimmed(substr_or_empty(id.text, 0, 12));
    id.component = trimmed(substr_or_empty(id.text, 12));
    return id;
}

} // namespace kscan
