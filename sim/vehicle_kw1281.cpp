// SPDX-License-Identifier: MIT
// vehicle_kw1281.cpp - what a KW1281 ECU of a vehicle file has ("kw1281"):
// its bit rate, timing, identification and coding, stored fault codes,
// measured-value groups, its answers to clearing and ending, and the faults
// it may be set to make.
#include "args.h"
#include "vehicle_read.h"
#include "vehicle_signal.h"

#include <algorithm>
#include <map>
#include <set>

namespace vv::vfile {

namespace {

// The count works out as 1 + 1 + 252 + 1 = 255, the most a one-byte LEN can hold. Other limits
// here derive from it: a text group gets one byte less, and a block of fault codes gets a third.
constexpr size_t kMaxData = 252; // LEN 255: CNT, title, 252 data bytes, 03

// Printable ASCII, spaces too: identification is padded with them.
std::string read_ascii(const Value &t, size_t max) {
    // A value that is no string becomes "" here, so that get() is not asked for a string it cannot
    // give; the check below then refuses it with the same message as an empty text.
    std::string s = t.raw().is_string() ? t.raw().get<std::string>() : "";
    // Bytes from 0x80 up fail on either kind of char: a signed one is negative and below 0x20, an
    // unsigned one is above 0x7E.
    const bool ok = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!t.raw().is_string() || s.empty() || s.size() > max || !ok)
        t.fail("must be " + kargs::range_text(1, static_cast<long>(max)) +
               " printable ASCII characters");
    return s;
}

// An empty list is refused, so a list that is given yields at least one block. Each text becomes
// one block and is never split: one of 253 characters is an error.
std::vector<std::string> read_blocks(const Value &l, size_t most) {
    if (!l.raw().is_array() || l.size() == 0 || l.size() > most)
        l.fail("must be a list of 1 to " + std::to_string(most) + " texts, one a block");
    std::vector<std::string> out;
    for (size_t i = 0; i < l.size(); i++)
        out.push_back(read_ascii(l[i], kMaxData));
    return out;
}

// Fills `tm` through a table from JSON name to struct member, so a new timing needs an entry here.
// Fields the file leaves out keep the value `tm` came with.
void read_timing(const Value &t, Kw1281Timing &tm) {
    static const std::map<std::string, double Kw1281Timing::*> fields = {
        {"idle_before_ms", &Kw1281Timing::idle_before_ms},
        {"w1_ms", &Kw1281Timing::w1_ms},
        {"w2_ms", &Kw1281Timing::w2_ms},
        {"w3_ms", &Kw1281Timing::w3_ms},
        {"w4_min_ms", &Kw1281Timing::w4_min_ms},
        {"w4_max_ms", &Kw1281Timing::w4_max_ms},
        {"resync_ms", &Kw1281Timing::resync_ms},
        {"complement_delay_ms", &Kw1281Timing::complement_delay_ms},
        {"byte_pause_ms", &Kw1281Timing::byte_pause_ms},
        {"block_pause_ms", &Kw1281Timing::block_pause_ms},
        {"complement_window_ms", &Kw1281Timing::complement_window_ms},
        {"byte_timeout_ms", &Kw1281Timing::byte_timeout_ms},
        {"idle_timeout_ms", &Kw1281Timing::idle_timeout_ms},
        {"tester_pause_ms", &Kw1281Timing::tester_pause_ms},
    };
    // the idle before the address is looked back at over the line's history,
    // which the bus keeps a few seconds of
    static const Range kIdle = {0, 1000, " ms"};
    t.each([&](const std::string &key, const Value &v) {
        auto f = fields.find(key);
        // fail() must not return here: the line after it dereferences `f`.
        if (f == fields.end())
            v.fail("unknown field");
        tm.*(f->second) = v.number(key == "idle_before_ms" ? kIdle : kMs);
    });
    // Given alone, one bound would be compared with a default that the file's author does not see,
    // so the two come together. Equal bounds pass: 40 and 40 are accepted, 50 and 40 are not.
    const bool w4_min = t.has("w4_min_ms"), w4_max = t.has("w4_max_ms");
    if (w4_min != w4_max)
        t.fail("needs both w4_min_ms and w4_max_ms, or neither");
    if (w4_min && tm.w4_min_ms > tm.w4_max_ms)
        t["w4_min_ms"].fail("is above w4_max_ms");
}

// One byte of a value: a number, or a field of one byte that moves.
PidField read_value_byte(const Value &b) {
    // A plain number is a field that has only its base, so constant and moving bytes go through
    // the same encoding.
    if (!b.raw().is_object()) {
        PidField f;
        f.base = b.byte();
        return f;
    }
    PidField f = read_field(b);
    // A wider field would shift every byte after it, and the groups' layout of three bytes a value
    // would no longer hold.
    if (f.size != 1)
        b["size"].fail("must be 1: a value's byte");
    return f;
}

// Both forms of a group end as a function in `out.data`: text as fixed bytes, values as encoded
// fields.
Kw1281Group read_group(const Value &g) {
    g.only([](const std::string &k) { return k == "group" || k == "values" || k == "text"; });
    if (!g.has("group"))
        g.fail("needs \"group\" (1 to 255)");
    Kw1281Group out;
    out.number = static_cast<uint8_t>(g["group"].integer(1, 255));
    // Equal answers mean both or neither was given; past this line exactly one of the two is
    // there.
    if (g.has("values") == g.has("text"))
        g.fail("needs either \"values\" (TYPE a b, up to 4) or \"text\"");
    if (const Value t = g["text"]; t.present()) {
        // One character less than a block's data, 251, because the 0x3F in front takes a byte.
        // "OK" is sent as 3F 4F 4B.
        const std::string s = read_ascii(t, kMaxData - 1);
        std::vector<uint8_t> data = {0x3F}; // the rest of the block is text
        data.insert(data.end(), s.begin(), s.end());
        // The lambda holds its own copy of the bytes, since `data` ends with this function. Its
        // argument is ignored: text does not move.
        out.data = [data](double) { return data; };
        return out;
    }
    const Value vs = g["values"];
    // An empty list passes and makes a group without values.
    if (!vs.raw().is_array() || vs.size() > 4)
        vs.fail("must be a list of up to 4 values, each {\"type\", \"a\", \"b\"}");
    std::vector<PidField> fields;
    for (size_t i = 0; i < vs.size(); i++) {
        const Value v = vs[i];
        v.only([](const std::string &k) { return k == "type" || k == "a" || k == "b"; });
        if (!v.has("type") || !v.has("a") || !v.has("b"))
            v.fail("needs \"type\", \"a\" and \"b\"");
        PidField type;
        type.base = v["type"].byte();
        // As a first byte, 0x3F would make the group look like the text form above.
        if (type.base == 0x3F)
            v["type"].fail("0x3F is text: write the group's \"text\"");
        // The order type, a, b is the layout of a value, so four values make 12 fields.
        fields.push_back(type);
        fields.push_back(read_value_byte(v["a"]));
        fields.push_back(read_value_byte(v["b"]));
    }
    out.data = encoded(std::move(fields));
    return out;
}

std::vector<Kw1281Group> read_groups(const Value &l) {
    if (!l.raw().is_array())
        l.fail("must be a list of groups, each {\"group\", \"values\" or \"text\"}");
    std::vector<Kw1281Group> out;
    std::set<int> seen;
    for (size_t i = 0; i < l.size(); i++) {
        out.push_back(read_group(l[i]));
        // The group is already in `out`, but the failure discards the list. The error points at
        // the second listing, not the first.
        if (!seen.insert(out.back().number).second)
            l[i]["group"].fail("this group is listed twice");
    }
    return out;
}

// Unlike groups, a code may be listed twice; the file's order is kept.
std::vector<Kw1281Fault> read_codes(const Value &l) {
    if (!l.raw().is_array() || l.size() > 255)
        l.fail("must be a list of up to 255 codes, each {\"code\", \"elaboration\"}");
    std::vector<Kw1281Fault> out;
    for (size_t i = 0; i < l.size(); i++) {
        const Value c = l[i];
        c.only(
            [](const std::string &k) { return k == "code" || k == "elaboration" || k == "stays"; });
        if (!c.has("code") || !c.has("elaboration"))
            c.fail("needs \"code\" and \"elaboration\"");
        Kw1281Fault f;
        // 0xFFFF is out of range: the highest code accepted is 0xFFFE.
        f.code = static_cast<uint16_t>(c["code"].integer(0, 0xFFFE));
        f.elaboration = c["elaboration"].byte();
        if (c.has("stays"))
            f.stays = c["stays"].boolean();
        out.push_back(f);
    }
    return out;
}

// Each fault is set on its own, and one left out keeps its default. Zero is refused, so a fault is
// turned off by omitting it.
void read_faults(const Value &f, Kw1281 &k) {
    f.only([](const std::string &key) {
        return key == "wrong_complement" || key == "counter_skip" || key == "restart_block";
    });
    if (f.has("wrong_complement"))
        k.wrong_complement = f["wrong_complement"].integer(1, 100000);
    if (f.has("counter_skip"))
        k.counter_skip = f["counter_skip"].integer(1, 100000);
    if (f.has("restart_block"))
        k.restart_block = f["restart_block"].integer(1, 100000);
}

// Checks bytes that the caller has already read; `kb` serves to place the error and must have both
// elements.
void read_keys(const Value &kb, uint8_t kb1, uint8_t kb2) {
    if (kb1 != 0x01)
        kb[0].fail("KW1281 key byte 1 must be 0x01");
    // 0x0A has two one bits, so odd parity sets bit 7 and gives 0x8A.
    if (kb2 != 0x8A && kb2 != 0x0A)
        kb[1].fail("KW1281 key byte 2 must be 0x8A (or 0x0A, without its parity bit)");
}

// How the ECU keeps the link: its rate, how strict it is of the tester's
// timing, and how often it tries again.
void read_link(const Value &g, Kw1281 &k) {
    if (const Value b = g["baud"]; b.present()) {
        k.baud = b.integer(1200, 10400);
        // The range alone would let through a rate such as 5000.
        if (k.baud != 1200 && k.baud != 2400 && k.baud != 4800 && k.baud != 9600 && k.baud != 10400)
            b.fail("must be 1200, 2400, 4800, 9600 or 10400");
    }
    if (g.has("strict"))
        k.strict = g["strict"].boolean();
    if (g.has("timing"))
        read_timing(g["timing"], k.timing);
    if (g.has("retries"))
        k.retries = g["retries"].integer(0, 10);
    if (g.has("sync_tries"))
        k.sync_tries = g["sync_tries"].integer(1, 10);
}

// What the ECU tells: identification, coding, fault codes, groups.
void read_contents(const Value &g, Kw1281 &k) {
    if (!g.has("identification"))
        g.fail("needs \"identification\": its ASCII blocks");
    k.ident = read_blocks(g["identification"], 8);
    // Only one of the pair given is an error; with neither, `k.coding` stays as it was.
    if (g.has("coding") != g.has("workshop_code"))
        g.fail("needs both \"coding\" and \"workshop_code\", or neither");
    if (g.has("coding"))
        k.coding.emplace(static_cast<uint16_t>(g["coding"].integer(0, 32767)),
                         static_cast<uint32_t>(g["workshop_code"].integer(0, 99999)));
    if (g.has("more_identification"))
        k.more_ident = read_blocks(g["more_identification"], 3);
    if (g.has("codes"))
        k.faults = read_codes(g["codes"]);
    // A fault takes three bytes, two of code and one of elaboration, so 252 / 3 = 84 fit in a
    // block.
    if (g.has("faults_per_block"))
        k.faults_per_block = static_cast<size_t>(g["faults_per_block"].integer(1, kMaxData / 3));
    // The result is cast straight to the enum, so the order of these words must match that of its
    // enumerators.
    if (g.has("clear"))
        k.clear = static_cast<Kw1281Clear>(g["clear"].choice({"ack", "list", "refuse"}));
    if (g.has("groups"))
        k.groups = read_groups(g["groups"]);
    if (g.has("nak_on_end"))
        k.nak_on_end = g["nak_on_end"].boolean();
    if (g.has("faults"))
        read_faults(g["faults"], k);
}

// A further KW1281 ECU's own key bytes, 01 8A unless given; the first ECU's
// come from the file's top level.
void read_further_keys(const Value &g, Vehicle &v) {
    // Set before looking at the file, so that `v` does not keep key bytes it already held.
    v.kb1 = 0x01;
    v.kb2 = 0x8A;
    if (const Value kb = g["key_bytes"]; kb.present()) {
        // Both elements must be known to exist before they are indexed.
        if (!kb.raw().is_array() || kb.size() != 2)
            kb.fail("needs the two key bytes, e.g. [\"0x01\", \"0x8A\"]");
        v.kb1 = kb[0].byte();
        v.kb2 = kb[1].byte();
        read_keys(kb, v.kb1, v.kb2);
    }
}

} // namespace

void read_kw1281_section(const Value &g, bool further, Vehicle &v) {
    g.only([further](const std::string &k) {
        static const std::set<std::string> known = {
            "baud",    "strict",           "timing",
            "retries", "sync_tries",       "identification",
            "coding",  "workshop_code",    "more_identification",
            "codes",   "faults_per_block", "clear",
            "groups",  "nak_on_end",       "faults"};
        // "key_bytes" is known only in a further ECU's section; in the first one's it is refused
        // as any unknown key is.
        return known.count(k) != 0 || (further && k == "key_bytes");
    });
    // Filled apart and moved into `v` at the end, once every part has been read.
    Kw1281 k;
    read_link(g, k);
    read_contents(g, k);
    if (further)
        read_further_keys(g, v);
    v.kw1281 = std::move(k);
}

void read_kw1281(const Value &doc, Vehicle &v) {
    doc.each([](const std::string &key, const Value &m) {
        static const std::set<std::string> known = {
            "name", "description", "key_bytes", "ecu_address", "protocol", "kw1281", "ecus"};
        if (known.count(key) == 0)
            m.fail("a KW1281 ECU answers no emission services, so it takes no \"" + key + "\"");
    });
    // `v.kb1` and `v.kb2` must have been read from the document before this call; here they are
    // only checked.
    read_keys(doc["key_bytes"], v.kb1, v.kb2);
    if (!doc.has("kw1281"))
        doc.fail("needs its \"kw1281\" section");
    read_kw1281_section(doc["kw1281"], false, v);
}

// Looks at `v.kw1281`, so it works only after the section has been read; ECUs without one pass
// with any address. 0x7F is accepted, 0x80 is not.
void check_kw1281_address(const Value &ecu, const Vehicle &v) {
    if (v.kw1281 && v.ecu_address > 0x7F)
        ecu["ecu_address"].fail("a five-baud address has 7 bits (0x00 to 0x7F)");
}

} // namespace vv::vfile
