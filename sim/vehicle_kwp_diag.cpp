// SPDX-License-Identifier: MIT
// vehicle_kwp_diag.cpp - what a KWP2000 ECU of a vehicle file answers on its
// own address ("diag"): how it is woken, its sessions, identification
// records, trouble codes with their status bytes, local identifiers, timing
// limits, refusals and pending answers.
#include "vehicle_read.h"
#include "vehicle_signal.h"

#include <cstdio>
#include <set>

namespace vv::vfile {

namespace {

// The longest message (service byte and data) the vehicle's answer header holds.
size_t max_message(const Vehicle &v) {
    // A length byte counts up to 255, while the other headers keep the length in the low six bits
    // of the format byte, hence 63. The limits on records, codes and fields below derive from this
    // figure.
    return v.kwp.answer_header == KwpHeader::LengthByte ? 255 : 63;
}

// An object whose member names are bytes ("0x90": ...), each once, in the
// range; `fn` reads each member.
void each_byte_key(const Value &obj, int lo, int hi,
                   const std::function<void(uint8_t, const Value &)> &fn) {
    if (!obj.raw().is_object())
        obj.fail("must be an object whose names are bytes, e.g. \"0x90\"");
    obj.each([&](const std::string &key, const Value &v) {
        size_t used = 0;
        long n = -1;
        try {
            // stol counts the characters it took after the prefix, so adding 2 makes `used`
            // comparable with the whole name: "0x90" gives 2 + 2 = 4 and passes, "0x9G" gives 1 +
            // 2 = 3 against 4 and fails below.
            if (key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X'))
                n = std::stol(key.substr(2), &used, 16), used += 2;
        } catch (const std::exception &) {
            // stol throws when no digits follow or the number is too large for a long; -1 lies
            // below both lower bounds in use, so the check refuses the name.
            n = -1;
        }
        if (used != key.size() || n < lo || n > hi) {
            char range[40];
            std::snprintf(range, sizeof range, "0x%02X to 0x%02X", lo, hi);
            v.fail(std::string("the name must be a byte from ") + range + ", written \"0x..\"");
        }
        fn(static_cast<uint8_t>(n), v);
    });
}

// A record: a string of printable ASCII (as a VIN is), or a list of bytes.
std::vector<uint8_t> read_record(const Value &r, size_t max) {
    std::vector<uint8_t> out;
    if (r.raw().is_string()) {
        const std::string s = read_text(r, 1, max);
        out.assign(s.begin(), s.end());
        return out;
    }
    if (!r.raw().is_array() || r.size() == 0 || r.size() > max)
        r.fail("must be a text or a list of 1 to " + std::to_string(max) + " bytes");
    for (size_t i = 0; i < r.size(); i++)
        out.push_back(r[i].byte());
    return out;
}

// The answer repeats the service byte and the option before the record, so a record gets max - 2
// bytes: 61 when max is 63. The range starts at 0x81 because 0x80 stands for the whole table.
void read_ident(const Value &id, KwpDiag &d, size_t max) {
    std::set<int> seen;
    each_byte_key(id, 0x81, 0xBF, [&](uint8_t option, const Value &r) {
        // Names that differ as text can mean the same byte, as "0x9A" and "0x9a" do, so distinct
        // member names alone do not rule out a repeat.
        if (!seen.insert(option).second)
            r.fail("this option is listed twice");
        d.ident.emplace_back(option, read_record(r, max - 2));
    });
    if (d.ident.empty())
        id.fail("needs at least one record");
}

std::vector<DiagCode> read_diag_codes(const Value &list, size_t max) {
    // A max of 63 allows 61 / 3 = 20 codes and one of 255 allows 253 / 3 = 84, so the count n fits
    // in its single byte.
    const size_t most = (max - 2) / 3; // 58 n, then three bytes a code
    // An empty list passes: it describes an ECU with no trouble codes.
    if (!list.raw().is_array() || list.size() > most)
        list.fail("must be a list of at most " + std::to_string(most) +
                  " codes, each {\"code\", \"status\"}");
    std::vector<DiagCode> out;
    std::set<uint16_t> seen;
    for (size_t i = 0; i < list.size(); i++) {
        const Value c = list[i];
        c.only([](const std::string &k) { return k == "code" || k == "status"; });
        if (!c.has("code") || !c.has("status"))
            c.fail("needs \"code\" and \"status\"");
        DiagCode dc{read_code(c["code"]), c["status"].byte()};
        // The code alone decides, so the same code with another status byte is refused too.
        if (!seen.insert(dc.code).second)
            c["code"].fail("this code is listed twice");
        out.push_back(dc);
    }
    return out;
}

// Both forms of an entry end up as a function from a time in seconds to the data bytes, so its
// caller need not know which one the file used. A "bytes" entry ignores the time; a "fields" entry
// is encoded anew at each call.
std::vector<LocalId> read_locals(const Value &list, size_t max) {
    if (!list.raw().is_array())
        list.fail("must be a list of local identifiers, each {\"lid\", \"bytes\" or \"fields\"}");
    std::vector<LocalId> out;
    std::set<int> seen;
    for (size_t i = 0; i < list.size(); i++) {
        const Value l = list[i];
        l.only([](const std::string &k) { return k == "lid" || k == "bytes" || k == "fields"; });
        if (!l.has("lid"))
            l.fail("needs \"lid\"");
        const int lid = l["lid"].integer(0x01, 0xFE);
        if (!seen.insert(lid).second)
            l["lid"].fail("this local identifier is listed twice");
        // The two are equal when both are there or neither is; past this check exactly one of them
        // is present, which the branches below rely on.
        if (l.has("bytes") == l.has("fields"))
            l.fail("needs either \"bytes\" or \"fields\"");
        if (const Value b = l["bytes"]; b.present()) {
            std::vector<uint8_t> data = read_record(b, max - 2);
            // read_record also accepts text, which a local identifier does not, so a string is
            // turned away here after it has been read.
            if (b.raw().is_string())
                b.fail("must be a list of bytes");
            // The function outlives this pass of the loop, so it keeps its own copy of the bytes.
            out.push_back({static_cast<uint8_t>(lid), [data](double) { return data; }});
            continue;
        }
        const Value fs = l["fields"];
        if (!fs.raw().is_array() || fs.size() == 0)
            fs.fail("must be a list of fields");
        std::vector<PidField> fields;
        size_t total = 0;
        for (size_t k = 0; k < fs.size(); k++) {
            fields.push_back(read_field(fs[k]));
            total += static_cast<size_t>(fields.back().size);
        }
        // PidField::encode appends exactly `size` bytes whatever the value, so a sum that fits
        // here fits at any time. With a max of 63, 30 two-byte fields make 60 bytes and pass, 31
        // make 62 and fail.
        if (total > max - 2)
            fs.fail("more than " + std::to_string(max - 2) +
                    " data bytes do not fit in one answer");
        out.push_back({static_cast<uint8_t>(lid), encoded(std::move(fields))});
    }
    return out;
}

// A further ECU's own key bytes: KWP2000's, and announcing the header of
// the vehicle's answers, which it answers in.
void read_own_keys(const Value &kb, Vehicle &v) {
    if (!kb.raw().is_array() || kb.size() != 2)
        kb.fail("needs the two key bytes, e.g. [\"0xEF\", \"0x8F\"]");
    v.kb1 = kb[0].byte();
    v.kb2 = kb[1].byte();
    // The key bytes are stored first because the check is handed the vehicle as well as the list.
    check_kwp_keys(kb, v);
    // This tests one bit rather than the whole byte, so a key byte that announces several headers,
    // as 0xEF does, passes both this check and the next.
    if (v.kwp.answer_header == KwpHeader::LengthByte && (v.kb1 & kKb1LengthByte) == 0)
        kb[0].fail("must announce the length byte of the vehicle's answers (0x6B or 0xEF)");
    if (v.kwp.answer_header == KwpHeader::OneByte && (v.kb1 & kKb1OneByteHeader) == 0)
        kb[0].fail("must announce the one-byte header of the vehicle's answers (0x6D or 0xEF)");
}

std::vector<uint8_t> read_sessions(const Value &s) {
    if (!s.raw().is_array() || s.size() == 0)
        s.fail("must be a list of the session modes it takes, e.g. [\"0x81\"]");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size(); i++) {
        const auto mode = static_cast<uint8_t>(s[i].integer(0x81, 0xFE));
        if (mode == 0x85)
            s[i].fail("0x85 (programming) needs security access, which it does not offer");
        out.push_back(mode);
    }
    return out;
}

// Records that fit one by one can still be too long together, since each adds its option byte and
// its length to the two leading bytes. Four of 17 bytes make 2 + 4 * 19 = 78, which fits under 255
// but not under 63.
void check_whole_table(const Value &w, const KwpDiag &d, size_t max) {
    if (!d.whole_table)
        return;
    size_t n = 2; // 5A 80
    for (const auto &rec : d.ident)
        n += 2 + rec.second.size();
    if (d.ident.empty())
        w.fail("needs \"identification\" records");
    if (n > max)
        w.fail("the whole table (" + std::to_string(n) + " bytes) does not fit in one answer (" +
               std::to_string(max) + ")");
}

TimingWindows read_timing_limits(const Value &l) {
    if (!l.raw().is_array() || l.size() != 5)
        l.fail("needs five bytes: P2min, P2max, P3min, P3max, P4min as AccessTimingParameter "
               "encodes them");
    // The initializers are positional: their order must stay that of the file's list and of the
    // members of TimingWindows.
    const TimingWindows w = {l[0].byte(), l[1].byte(), l[2].byte(), l[3].byte(), l[4].byte()};
    const TimingWindows defaults;
    // The bytes are compared as encoded. A minimum may equal the default or lie below it, a
    // maximum may equal it or lie above: a P2min of 0x32 passes, 0x33 does not.
    if (w.p2_min > defaults.p2_min || w.p2_max < defaults.p2_max || w.p3_min > defaults.p3_min ||
        w.p3_max < defaults.p3_max || w.p4_min > defaults.p4_min)
        l.fail("the limits must take the default windows (32 02 6E 14 0A)");
    return w;
}

void read_answers(const Value &g, KwpDiag &d) {
    if (const Value r = g["refuse"]; r.present())
        each_byte_key(r, 0x00, 0xFF, [&](uint8_t service, const Value &code) {
            const uint8_t c = code.byte();
            // 0x78 is KWP2000's "response pending", which announces a later answer instead of
            // refusing; it is set through "pending".
            if (c == 0x00 || c == 0x78)
                code.fail("must be a negative response code other than 0x00 and 0x78");
            d.refuse[service] = c;
        });
    if (const Value p = g["pending"]; p.present())
        each_byte_key(p, 0x00, 0xFF, [&](uint8_t service, const Value &n) {
            d.pending[service] = n.integer(1, 10);
        });
}

} // namespace

// The vehicle's answer header must be known before this runs, as the size limits and the key byte
// checks depend on it. The section is gathered in a local object and moved into the vehicle at the
// end, so a failure on the way leaves `v.diag` as it was; a further ECU's key bytes, however, go
// into `v` at once.
void read_kwp_diag(const Value &g, bool further, Vehicle &v) {
    g.only([further](const std::string &k) {
        static const std::set<std::string> known = {
            "init",      "sessions",      "needs_session", "identification", "whole_table", "codes",
            "local_ids", "timing_access", "timing_limits", "refuse",         "pending"};
        return known.count(k) != 0 || (further && k == "key_bytes");
    });
    KwpDiag d;
    const size_t max = max_message(v);
    if (g.has("key_bytes"))
        read_own_keys(g["key_bytes"], v);
    // The index from choice() is cast straight to KwpInit, so the order of these names must match
    // that of its enumerators.
    if (g.has("init"))
        d.init = static_cast<KwpInit>(g["init"].choice({"slow", "fast", "both"}));
    if (g.has("sessions"))
        d.sessions = read_sessions(g["sessions"]);
    if (g.has("needs_session"))
        d.needs_session = g["needs_session"].boolean();
    if (g.has("identification"))
        read_ident(g["identification"], d, max);
    // This has to follow "identification", because the check adds up the records already read into
    // `d`.
    if (g.has("whole_table")) {
        d.whole_table = g["whole_table"].boolean();
        check_whole_table(g["whole_table"], d, max);
    }
    if (g.has("codes"))
        d.codes = read_diag_codes(g["codes"], max);
    if (g.has("local_ids"))
        d.locals = read_locals(g["local_ids"], max);
    if (g.has("timing_access"))
        d.timing_access = g["timing_access"].boolean();
    if (const Value l = g["timing_limits"]; l.present()) {
        // "timing_access" has to be read before this point, since limits are refused unless it is
        // on.
        if (!d.timing_access)
            l.fail("needs \"timing_access\": true");
        d.limits = read_timing_limits(l);
    }
    read_answers(g, d);
    v.diag = std::move(d);
}

void check_diag_address(const Value &ecu, const Vehicle &v) {
    if (!v.diag)
        return;
    const Value a = ecu["ecu_address"];
    // The address tested is the one held by the vehicle, so one that the file leaves out is
    // checked too; the message then points to the nearest enclosing value.
    if (v.ecu_address == 0x33 || v.ecu_address == 0xF1)
        a.fail("0x33 and 0xF1 are the functional and the tester's addresses");
    // "both" includes the five-baud wake-up, so it is bound to 7 bits just as "slow" is: 0x80
    // passes only with "fast".
    if (v.diag->init != KwpInit::Fast && v.ecu_address > 0x7F)
        a.fail("a five-baud address has 7 bits (0x00 to 0x7F); \"init\": \"fast\" takes any");
}

} // namespace vv::vfile
