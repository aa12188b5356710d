// SPDX-License-Identifier: MIT
// cmd_clear.cpp - `clear --yes`: service $04 to every ECU, then the lamp and
// count read again, as text, csv or json.
#include "clear_codes.h"
#include "command_table.h"
#include "render.h"

namespace kscan {

namespace {

using Outcomes = std::map<Address, ClearOutcome>;

// Takes the outcomes by non-const reference because operator[] adds a default ClearOutcome for an
// ECU that has none, so every ECU in the list gets an entry.
json clear_document(Run &r, Outcomes &done) {
    json doc = document(r, "clear");
    for (const Ecu &e : r.ecus.list()) {
        json &j = ecu_in(doc, e.address);
        const ClearOutcome &o = done[e.address];
        j["cleared"] = o.confirmed;
        // Both arms are wrapped in json so that the conditional has one type. Null means there is
        // no refusal here, and below that the lamp and count were not read again, which keeps an
        // unknown lamp apart from false and an unknown count apart from 0.
        j["refusal"] = o.refusal ? json(*o.refusal) : json(nullptr);
        j["mil"] = o.after ? json(o.after->mil) : json(nullptr);
        j["stored_code_count"] = o.after ? json(o.after->stored) : json(nullptr);
    }
    return doc;
}

void clear_csv(Run &r, Outcomes &done) {
    r.line(csv_row({"ecu", "cleared", "lamp", "stored_codes"}));
    for (const Ecu &e : r.ecus.list()) {
        const ClearOutcome &o = done[e.address];
        // Without a second reading the last two fields are empty strings, so the row still has the
        // header's four columns.
        r.line(csv_row({hex_byte(e.address), o.confirmed ? "yes" : "no",
                        o.after ? (o.after->mil ? "on" : "off") : "",
                        o.after ? std::to_string(o.after->stored) : ""}));
    }
}

void clear_text(Run &r, Outcomes &done) {
    for (const Ecu &e : r.ecus.list()) {
        const ClearOutcome &o = done[e.address];
        std::string s =
            "ECU " + hex_byte(e.address) + ": " + (o.confirmed ? "codes cleared" : "NOT cleared");
        // The lamp and count are added only if they were read again; otherwise the line ends after
        // the clearing result.
        if (o.after)
            s += std::string("; lamp ") + (o.after->mil ? "on" : "off") + ", " +
                 stored_codes_text(o.after->stored);
        r.line(s);
    }
}

} // namespace

int run_clear(Run &r) {
    Outcomes done;
    // When the run is not reading, no clear is requested and the map stays empty; settle and the
    // output below still run.
    if (r.reading())
        done = clear_codes(r.services, r.ecus);
    r.settle(done);
    if (r.json())
        return write_document(r, clear_document(r, done));
    r.csv() ? clear_csv(r, done) : clear_text(r, done);
    return finish(r);
}

} // namespace kscan
