// SPDX-License-Identifier: MIT
// cmd_clear.cpp - `clear --yes`: service $04 to every ECU, then the lamp and
// count read again, as text, csv or json.
#include "clear_codes.h"
#include "command_table.h"
#include "render.h"

namespace kscan {

int run_clear(Run &r) {
    std::map<Address, ClearOutcome> done;
    if (r.reading())
        done = clear_codes(r.services, r.ecus);
    r.settle(done);
    if (r.json()) {
        json doc = document(r, "clear");
        for (const Ecu &e : r.ecus.list()) {
            json &j = ecu_in(doc, e.address);
            const ClearOutcome &o = done[e.address];
            j["cleared"] = o.confirmed;
            j["refusal"] = o.refusal ? json(*o.refusal) : json(nullptr);
            j["mil"] = o.after ? json(o.after->mil) : json(nullptr);
            j["stored_code_count"] = o.after ? json(o.after->stored) : json(nullptr);
        }
        return write_document(r, doc);
    }
    if (r.csv())
        r.line(csv_row({"ecu", "cleared", "lamp", "stored_codes"}));
    for (const Ecu &e : r.ecus.list()) {
        const ClearOutcome &o = done[e.address];
        if (r.csv()) {
            r.line(csv_row({hex_byte(e.address), o.confirmed ? "yes" : "no",
                            o.after ? (o.after->mil ? "on" : "off") : "",
                            o.after ? std::to_string(o.after->stored) : ""}));
            continue;
        }
        std::string s =
            "ECU " + hex_byte(e.address) + ": " + (o.confirmed ? "codes cleared" : "NOT cleared");
        if (o.after)
            s += std::string("; lamp ") + (o.after->mil ? "on" : "off") + ", " +
                 stored_codes_text(o.after->stored);
        r.line(s);
    }
    return finish(r);
}

} // namespace kscan
