// SPDX-License-Identifier: MIT
// fuzz_kw1281 - kelvara-scan's decoding of KW1281 answer blocks against any
// data an ECU may send: group readings (0xE7), fault blocks (0xFC) and the
// identification (0xF6 blocks and the coding block).
//
// Input: a mode byte (0: a group, 1: a fault block, 2: identification
// blocks), then the data; for identification, blocks each preceded by a
// length byte.
//
// The contract: every value's bytes are the block's own, in order and
// without gaps, up to an error that names where the rest stops; no fault
// is made of bytes the block did not carry whole; texts hold no control
// character; nothing reads past the data.
#include "kw1281_decode.h"
#include "kw1281_tables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void check(bool ok, int line, const char *rule) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_kw1281.cpp:%d: %s\n", line, rule);
    std::abort();
}
#define CHECK(ok) check((ok), __LINE__, #ok)

bool printable(const std::string &s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

void group(std::span<const uint8_t> data) {
    const kscan::Kw1281Group g = kscan::parse_kw1281_group(data);
    size_t at = 0; // each value is TYPE and its bytes, one after the other
    for (const kscan::Kw1281Value &v : g.values) {
        CHECK(at < data.size() && data[at] == v.type);
        at++;
        CHECK(at + v.bytes.size() <= data.size());
        for (uint8_t b : v.bytes)
            CHECK(data[at++] == b);
        if (v.number)
            CHECK(std::isfinite(*v.number));
        CHECK(v.kind != kscan::Kw1281Kind::Number || v.number.has_value());
        const std::string text = kscan::to_text(v);
        CHECK(printable(text));
    }
    CHECK(g.error.empty() == (at == data.size()));
}

void faults(std::span<const uint8_t> data) {
    const kscan::Kw1281Faults f = kscan::parse_kw1281_faults(data);
    CHECK(f.faults.size() * 3 <= data.size());
    CHECK(f.error.empty() == (data.size() % 3 == 0));
    size_t at = 0;
    for (const kscan::Kw1281Fault &x : f.faults) {
        // entries in order; the no-fault marker is skipped, never listed
        while (at + 3 <= data.size() &&
               !(((data[at] << 8) | data[at + 1]) == x.code && data[at + 2] == x.elaboration))
            at += 3;
        CHECK(at + 3 <= data.size());
        at += 3;
        CHECK(x.number.size() >= 5 && printable(x.number));
        CHECK(x.intermittent == ((x.elaboration & 0x80) != 0));
        if (x.obd)
            CHECK(x.obd->size() == 5 && x.code >= 0x4000 && x.code <= 0x7FFF);
    }
}

void ident(std::span<const uint8_t> data) {
    std::vector<std::vector<uint8_t>> blocks;
    size_t total = 0;
    for (size_t i = 0; i < data.size();) {
        const size_t n = std::min<size_t>(data[i], data.size() - i - 1);
        blocks.emplace_back(data.begin() + static_cast<long>(i) + 1,
                            data.begin() + static_cast<long>(i + 1 + n));
        total += n;
        i += 1 + n;
    }
    const kscan::Kw1281Ident id = kscan::parse_kw1281_ident(blocks);
    CHECK(id.text.size() <= total);
    for (const std::string *s :
         {&id.text, &id.part_number, &id.component, &id.coding_text, &id.workshop_text})
        CHECK(printable(*s));
    if (id.coding)
        CHECK(*id.coding <= 0x7FFF);
    if (id.workshop)
        CHECK(*id.workshop <= 0x1FFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        group(rest);
        break;
    case 1:
        faults(rest);
        break;
    default:
        ident(rest);
        break;
    }
    return 0;
}
