// SPDX-License-Identifier: MIT
// kwp.cpp - see kwp.h.
#include "kwp.h"

#include <cstdio>
#include <map>

namespace kscan {

namespace {

// The format byte holds the address mode in its top two bits and the data length in the low six:
// 83 is a physical frame with three data bytes.
constexpr uint8_t kModeMask = 0xC0;
constexpr uint8_t kModeNone = 0x00;       // one-byte header, no addresses
constexpr uint8_t kModePhysical = 0x80;   // to one address: the answers to the tester
constexpr uint8_t kModeFunctional = 0xC0; // to the functional address: our requests
constexpr uint8_t kLenMask = 0x3F;
constexpr size_t kMaxInFormat = 63;
constexpr size_t kMaxData = 255;

} // namespace

// The two bytes must match as a pair: 08 94 is refused.
bool iso9141_key_bytes(uint8_t kb1, uint8_t kb2) {
    return (kb1 == 0x08 && kb2 == 0x08) || (kb1 == 0x94 && kb2 == 0x94);
}

bool kwp_key_bytes(uint8_t kb1, uint8_t kb2) {
    return kb2 == 0x8F && (kb1 == 0xE9 || kb1 == 0x6B || kb1 == 0x6D || kb1 == 0xEF);
}

std::vector<uint8_t> kwp_request(const std::vector<uint8_t> &data, uint8_t kb1, uint8_t target) {
    if (data.empty() || data.size() > kMaxData)
        return {};
    std::vector<uint8_t> f;
    const bool in_format = data.size() <= kMaxInFormat && (kb1 & kKb1Al0) != 0;
    const uint8_t len = static_cast<uint8_t>(in_format ? data.size() : 0);
    // an ECU that takes only the one-byte header is the one woken: no address needed
    const bool addressed = target == 0x00 || (kb1 & kKb1Hb1) != 0 || (kb1 & kKb1Hb0) == 0;
    if (!addressed) {
        f.push_back(len);
    } else {
        f.push_back(static_cast<uint8_t>((target == 0x00 ? kModeFunctional : kModePhysical) | len));
        f.push_back(target == 0x00 ? kFunctional : target);
        f.push_back(kTester);
    }
    if (!in_format)
        f.push_back(static_cast<uint8_t>(data.size()));
    unsigned sum = 0;
    for (uint8_t b : data)
        f.push_back(b);
    for (uint8_t b : f)
        sum += b;
    f.push_back(static_cast<uint8_t>(sum));
    return f;
}

uint8_t five_baud_byte(uint8_t address) {
    const uint8_t a = address & 0x7F;
    int ones = 0;
    for (int i = 0; i < 7; i++)
        ones += (a >> i) & 1;
    return static_cast<uint8_t>(ones % 2 == 0 ? a | 0x80 : a);
}

size_t five_baud_lows(uint8_t wire) {
    size_t runs = 1; // the start bit
    bool low = true;
    for (int i = 0; i < 8; i++) {
        const bool bit_low = ((wire >> i) & 1) == 0;
        if (bit_low && !low)
            runs++;
        low = bit_low;
    }
    return runs;
}

bool kw1281_key_bytes(uint8_t kb1, uint8_t kb2) {
    return (kb1 & 0x7F) == 0x01 && (kb2 & 0x7F) == 0x0A;
}

std::string key_bytes_protocol(uint8_t kb1, uint8_t kb2) {
    if (iso9141_key_bytes(kb1, kb2))
        return "ISO 9141-2";
    if (kw1281_key_bytes(kb1, kb2))
        return "KW1281";
    if (kb2 == 0x8F && (kb1 & 0x40) != 0) {
        std::string forms;
        auto add = [&](const char *f) { forms += (forms.empty() ? "" : ", ") + std::string(f); };
        if (kb1 & kKb1Hb1)
            add("addressed header");
        if (kb1 & kKb1Hb0)
            add("one-byte header");
        if (kb1 & kKb1Al0)
            add("length in the format byte");
        if (kb1 & kKb1Al1)
            add("length byte");
        return "KWP2000 (" + (forms.empty() ? std::string("no header form named") : forms) + ")";
    }
    char s[40];
    std::snprintf(s, sizeof s, "unknown (key bytes %02X %02X)", kb1, kb2);
    return s;
}

KwpHeader kwp_header(const uint8_t *bytes, size_t n) {
    KwpHeader h;
    if (n == 0)
        return h;
    const uint8_t mode = bytes[0] & kModeMask;
    const size_t len = bytes[0] & kLenMask;
    if (mode != kModeNone && mode != kModePhysical) {
        h.state = -1;
        return h;
    }
    h.addressed = mode == kModePhysical;
    const size_t at_len = h.addressed ? 3 : 1; // where an extra length byte sits
    // A wrong target rejects the frame at its second byte, without waiting for the source.
    if (h.addressed && n >= 2 && bytes[1] != kTester) {
        h.state = -1;
        return h;
    }
    // Both lengths are filled in even while state is still 0: 83 F1 gives 3 and 3, but the source
    // byte has yet to come.
    if (len != 0) {
        h.header_len = at_len;
        h.data_len = len;
        h.state = n >= at_len ? 1 : 0;
        return h;
    }
    // The extra length byte has index at_len, so 80 F1 10 still needs a fourth byte before it can
    // be read.
    if (n <= at_len)
        return h;
    h.header_len = at_len + 1;
    h.data_len = bytes[at_len];
    h.state = h.data_len == 0 ? -1 : 1; // a frame without a service byte is none
    return h;
}

std::string negative_code_name(uint8_t code) {
    static const std::map<uint8_t, const char *> names = {
        {0x10, "general reject"},
        {0x11, "service not supported"},
        {0x12, "sub-function not supported or invalid format"},
        {0x21, "busy, repeat the request"},
        {0x22, "conditions not correct or request sequence error"},
        {0x23, "routine not complete"},
        {0x31, "request out of range"},
        {0x33, "security access denied"},
        {0x35, "invalid key"},
        {0x36, "exceeded number of attempts"},
        {0x37, "required time delay not expired"},
        {0x40, "download not accepted"},
        {0x41, "improper download type"},
        {0x42, "cannot download to specified address"},
        {0x43, "cannot download number of bytes requested"},
        {0x50, "upload not accepted"},
        {0x51, "improper upload type"},
        {0x52, "cannot upload from specified address"},
        {0x53, "cannot upload number of bytes requested"},
        {0x71, "transfer suspended"},
        {0x72, "transfer aborted"},
        {0x74, "illegal address in block transfer"},
        {0x75, "illegal byte count in block transfer"},
        {0x76, "illegal block transfer type"},
        {0x77, "block transfer data checksum error"},
        {0x78, "response pending"},
        {0x79, "incorrect byte count during block transfer"},
        {0x80, "service not supported in the active diagnostic session"},
    };
    if (auto it = names.find(code); it != names.end())
        return it->second;
    const char *range = code >= 0x90 && code <= 0xF9   ? "vehicle-maker specific code"
                        : code >= 0xFA && code <= 0xFE ? "system-supplier specific code"
                                                       : "reserved code";
    char s[48];
    std::snprintf(s, sizeof s, "%s 0x%02X", range, code);
    return s;
}

} // namespace kscan
