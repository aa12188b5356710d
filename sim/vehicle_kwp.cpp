// SPDX-License-Identifier: MIT
// vehicle_kwp.cpp - what a KWP2000 ECU of a vehicle file has of its own: its
// key bytes, how it is woken and the header of its answers.
#include "vehicle_read.h"

namespace vv::vfile {

// ISO 14230-4: KB1 E9, 6B, 6D or EF and KB2 8F; the init, the header of the
// answers (a form KB1 announces) and the fast init's windows.
void check_kwp_keys(const Value &keys, const Vehicle &v) {
    if (v.kb1 != 0xE9 && v.kb1 != 0x6B && v.kb1 != 0x6D && v.kb1 != 0xEF)
        keys[0].fail("KWP2000 key byte 1 must be 0xE9, 0x6B, 0x6D or 0xEF");
    if (v.kb2 != 0x8F)
        keys[1].fail("KWP2000 key byte 2 must be 0x8F");
}

void read_kwp(const Value &doc, Vehicle &v) {
    check_kwp_keys(doc["key_bytes"], v);
    const Value k = doc["kwp"];
    if (!k.present())
        return;
    k.only([](const std::string &key) {
        return key == "init" || key == "answer_header" || key == "fast_init";
    });
    if (k.has("init"))
        v.kwp.init = static_cast<KwpInit>(k["init"].choice({"slow", "fast", "both"}));
    if (const Value h = k["answer_header"]; h.present()) {
        v.kwp.answer_header =
            static_cast<KwpHeader>(h.choice({"format-length", "length-byte", "one-byte"}));
        if (v.kwp.answer_header == KwpHeader::LengthByte && (v.kb1 & kKb1LengthByte) == 0)
            h.fail("\"length-byte\" needs a key byte 1 that announces the additional length "
                   "byte (0x6B or 0xEF)");
        if (v.kwp.answer_header == KwpHeader::OneByte && (v.kb1 & kKb1OneByteHeader) == 0)
            h.fail("\"one-byte\" needs a key byte 1 that announces the one-byte header (0x6D "
                   "or 0xEF)");
    }
    if (const Value f = k["fast_init"]; f.present()) {
        f.only([](const std::string &key) {
            return key == "idle_min_ms" || key == "low_min_ms" || key == "low_max_ms" ||
                   key == "total_min_ms" || key == "total_max_ms";
        });
        constexpr Range kPattern = {0, 1000, " ms"};
        FastInit &fi = v.kwp.fast_init;
        optional(f, "idle_min_ms", kMs, fi.idle_min_ms);
        optional(f, "low_min_ms", kPattern, fi.low_min_ms);
        optional(f, "low_max_ms", kPattern, fi.low_max_ms);
        optional(f, "total_min_ms", kPattern, fi.total_min_ms);
        optional(f, "total_max_ms", kPattern, fi.total_max_ms);
        if (fi.low_min_ms > fi.low_max_ms)
            f.fail("low_min_ms is above low_max_ms");
        if (fi.total_min_ms > fi.total_max_ms)
            f.fail("total_min_ms is above total_max_ms");
        if (fi.low_max_ms >= fi.total_min_ms)
            f.fail("the low (low_max_ms) must end before the pattern can (total_min_ms)");
    }
}

} // namespace vv::vfile
