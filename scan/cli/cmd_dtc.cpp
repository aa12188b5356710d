// SPDX-License-Identifier: MIT
// cmd_dtc.cpp - `dtc`: the stored (service $03) and pending ($07) trouble
// codes of every ECU, with the lamp and count of PID 0x01, as text, csv or
// json. A list not read is never shown as no codes, nor a partial one as
// complete.
#include "command_table.h"
#include "render.h"
#include "trouble_codes.h"

namespace kscan {

namespace {

using Lists = std::map<Address, std::optional<CodeList>>;

// The absent list is tested first, since only a list that was read can be dereferenced for its
// complete flag.
const char *state_of(const std::optional<CodeList> &l) {
    return !l ? "not_read" : l->complete ? "complete" : "incomplete";
}

// Two codes of a complete stored list give "2 stored", and an empty one gives "no stored codes".
// An empty list cut short gives "no stored codes (incomplete)", so it can't pass for a clean
// result.
std::string count_text(const std::optional<CodeList> &l, const char *what) {
    if (!l)
        return std::string(what) + " codes not read";
    const size_t n = l->codes.size();
    std::string s = n == 0 ? std::string("no ") + what + " codes" : std::to_string(n) + " " + what;
    return l->complete ? s : s + " (incomplete)";
}

// Looks up with find because the map is const and must not grow. An address without an entry and
// an entry holding no list both come back as nullopt, so callers have one case for "not read".
std::optional<CodeList> of(const Lists &lists, Address a) {
    auto it = lists.find(a);
    return it == lists.end() ? std::nullopt : it->second;
}

// A list of codes in the document: null where it was not read.
json list_json(const Run &r, const std::optional<CodeList> &list) {
    if (!list)
        return nullptr;
    json codes = json::array();
    for (uint16_t c : list->codes)
        codes.push_back(code_json(c, r.meaning(c)));
    // A list that was read but holds no codes still gives an object with an empty array, unlike
    // the null above.
    return {{"complete", list->complete}, {"codes", codes}};
}

json dtc_document(Run &r, const std::map<Address, LampStatus> &lamps, const Lists &stored,
                  const Lists &pending) {
    json doc = document(r, "dtc");
    for (const Ecu &e : r.ecus.list()) {
        json &j = ecu_in(doc, e.address);
        auto l = lamps.find(e.address);
        // An ECU without an entry in lamps gets null for both fields, not false and 0.
        j["mil"] = l != lamps.end() ? json(l->second.mil) : json(nullptr);
        j["stored_code_count"] = l != lamps.end() ? json(l->second.stored) : json(nullptr);
        j["stored"] = list_json(r, of(stored, e.address));
        j["pending"] = list_json(r, of(pending, e.address));
    }
    return doc;
}

void dtc_csv(Run &r, const Lists &stored, const Lists &pending) {
    r.line(csv_row({"ecu", "list", "state", "code", "meaning"}));
    for (const Ecu &e : r.ecus.list()) {
        const std::string a = hex_byte(e.address);
        // The lists are held by pointer, so the loop doesn't copy the maps. Naming std::pair in
        // the first element fixes the type that the second, bare braces take.
        for (const auto &[kind, lists] : {std::pair{"stored", &stored}, {"pending", &pending}}) {
            const std::optional<CodeList> list = of(*lists, e.address);
            // Gives each ECU at least one row per list, even without codes. The state column then
            // tells the cases apart: "complete" with an empty code means none were reported,
            // "not_read" that nothing is known.
            if (!list || list->codes.empty())
                r.line(csv_row({a, kind, state_of(list), "", ""}));
            if (!list)
                continue;
            for (uint16_t c : list->codes) {
                const char *m = r.meaning(c);
                // The high byte of the code goes first: 0x0301 is passed as 0x03 and 0x01. A code
                // with no known meaning has a null pointer here, which must become an empty field
                // before it reaches a string.
                r.line(csv_row({a, kind, state_of(list),
                                trouble_code(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)),
                                m != nullptr ? m : ""}));
            }
        }
    }
}

void dtc_text(Run &r, const Lists &stored, const Lists &pending) {
    for (const Ecu &e : r.ecus.list()) {
        const std::optional<CodeList> s = of(stored, e.address), p = of(pending, e.address);
        // This summary line is written even for lists that were not read; the loop below then has
        // nothing to add for them.
        r.line("ECU " + hex_byte(e.address) + ": " + count_text(s, "stored") + ", " +
               count_text(p, "pending"));
        for (const auto &[kind, list] : {std::pair{"stored", s}, {"pending", p}}) {
            if (!list)
                continue;
            for (uint16_t c : list->codes)
                r.line("  " + pad(kind, 9) + code_text(c, r.meaning(c)));
        }
    }
}

} // namespace

int run_dtc(Run &r) {
    std::map<Address, LampStatus> lamps;
    Lists stored, pending;
    // If the run is not reading, all three maps stay empty and every ECU is reported with both
    // lists not read.
    if (r.reading()) {
        lamps = read_lamps(r.services, r.ecus);
        // The lamps must be read before this, as the stored-code read takes them as an argument;
        // the pending read does without.
        stored = read_codes(r.services, 0x03, r.ecus, lamps);
        pending = read_codes(r.services, 0x07, r.ecus);
    }
    // Only the stored lists are handed to settle, and this comes before any of the three output
    // forms is written.
    r.settle(stored);
    if (r.json())
        return write_document(r, dtc_document(r, lamps, stored, pending));
    r.csv() ? dtc_csv(r, stored, pending) : dtc_text(r, stored, pending);
    return finish(r);
}

} // namespace kscan
