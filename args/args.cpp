// SPDX-License-Identifier: MIT
// args.cpp - see args.h.
#include "args.h"

namespace kargs {

namespace {

// The value of digit `c` in base 10 or 16, or -1.
int digit(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool parse_number(std::string_view s, long lo, long hi, long &out) {
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const size_t from = hex ? 2 : 0;
    // "010" would be octal to some readers and decimal to others: neither
    if (s.size() == from || (!hex && s.size() > 1 && s[0] == '0'))
        return false;
    long v = 0;
    for (size_t i = from; i < s.size(); i++) {
        const int d = digit(s[i], hex);
        if (d < 0)
            return false;
        v = v * (hex ? 16 : 10) + d;
        if (v > hi)
            return false; // and no overflow past it
    }
    if (v < lo)
        return false;
    out = v;
    return true;
}

std::string range_text(long lo, long hi) {
    if (lo == hi)
        return "exactly " + std::to_string(lo);
    return std::to_string(lo) + " to " + std::to_string(hi);
}

std::string number_option(std::string_view name, std::string_view text, long lo, long hi,
                          long &out) {
    if (parse_number(text, lo, hi, out))
        return "";
    return std::string(name) + " must be " + range_text(lo, hi) + ", not " + quoted(text);
}

std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        auto ch = static_cast<unsigned char>(s[i]);
        if (ch == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            out += '?';
            i++;
        } else {
            out += ch < 0x20 || ch == 0x7F ? '?' : s[i];
        }
    }
    return out;
}

std::string quoted(std::string_view s) {
    std::string out = "'";
    out += printable(s);
    out += '\'';
    return out;
}

std::string Repeats::once(const std::string &name) {
    if (name == "--fault" || seen_.insert(name).second)
        return "";
    return name + " given twice";
}

} // namespace kargs
