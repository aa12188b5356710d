// SPDX-License-Identifier: MIT
// kwp.cpp - see kwp.h.
#include "kwp.h"

#include <cstdio>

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

std::vector<uint8_t> kwp_request(const std::vector<uint8_t> &data, uint8_t kb1) {
    if (data.empty() || data.size() > kMaxData)
        return {};
    std::vector<uint8_t> f;
    // Six bits hold at most 63. A length of 64 (0x40) would vanish into the mode bits of C0 and
    // read as 0, so it gets its own byte.
    const bool in_format = data.size() <= kMaxInFormat && (kb1 & kKb1Al0) != 0;
    f.push_back(static_cast<uint8_t>(kModeFunctional | (in_format ? data.size() : 0)));
    f.push_back(kFunctional);
    f.push_back(kTester);
    if (!in_format)
        f.push_back(static_cast<uint8_t>(data.size()));
    unsigned sum = 0;
    for (uint8_t b : data)
        f.push_back(b);
    // The checksum covers the header too, modulo 256: C1 + 33 + F1 + 81 = 0x266, sent as 66.
    for (uint8_t b : f)
        sum += b;
    f.push_back(static_cast<uint8_t>(sum));
    return f;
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
    switch (code) {
    case 0x10:
        return "general reject";
    case 0x11:
        return "service not supported";
    case 0x12:
        return "sub-function not supported or invalid format";
    case 0x21:
        return "busy, repeat the request";
    case 0x22:
        return "conditions not correct";
    case 0x31:
        return "request out of range";
    case 0x33:
        return "security access denied";
    case 0x78:
        return "response pending";
    default: {
        char s[24];
        std::snprintf(s, sizeof s, "unknown code 0x%02X", code);
        return s;
    }
    }
}

} // namespace kscan
