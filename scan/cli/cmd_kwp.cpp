// SPDX-License-Identifier: MIT
// cmd_kwp.cpp - the KWP2000 services of the one ECU of --ecu: `ident`
// (ReadECUIdentification), `codes` (ReadDTCByStatus) and `clear-codes
// --yes` (ClearDiagnosticInformation, then the codes read again), as
// text, csv or json.
#include "command_table.h"
#include "kwp.h"
#include "kwp_ecu.h"
#include "render.h"

#include <algorithm>

namespace kscan {

namespace {

Address the_ecu(const Run &r) {
    return static_cast<Address>(r.opt.ecu);
}

std::string hex_text(const std::vector<uint8_t> &bytes) {
    return bytes.empty() ? "(no bytes)" : hex(bytes);
}

json status_json(uint8_t raw) {
    const DtcStatus st = decode_dtc_status(raw);
    json j;
    j["raw"] = st.raw;
    j["symptom"] = st.symptom;
    j["test_complete"] = st.test_complete;
    j["storage"] = st.storage;
    j["warning_lamp"] = st.lamp;
    return j;
}

std::string status_text(uint8_t raw) {
    const DtcStatus st = decode_dtc_status(raw);
    return "status " + hex_byte(raw) + ": " + st.storage + "; symptom " + st.symptom + "; test " +
           (st.test_complete ? "complete" : "not complete") + "; lamp " + (st.lamp ? "on" : "off");
}

std::string form_text(const DtcRequestForm &f) {
    return hex({kReadDtcsService, f.status, static_cast<uint8_t>(f.group >> 8),
                static_cast<uint8_t>(f.group)});
}

json form_json(const DtcRequestForm &f) {
    return {{"status", f.status}, {"group", f.group}};
}

json codes_json(const Run &r, const std::optional<KwpCodes> &c) {
    if (!c)
        return nullptr;
    json list = json::array();
    for (const KwpCode &k : c->codes) {
        json j = code_json(k.code, r.meaning(k.code));
        j["status"] = status_json(k.status);
        list.push_back(j);
    }
    return {{"request", form_json(c->form)}, {"complete", c->complete}, {"codes", list}};
}

std::string code_of(uint16_t c) {
    return trouble_code(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

} // namespace

int run_ident(Run &r) {
    const Address a = the_ecu(r);
    Identification id;
    if (r.reading())
        id = read_identification(r.services, a);
    const bool read = r.reading() || id.answered;
    if (r.json()) {
        json doc = document(r, "ident");
        json &j = ecu_in(doc, a);
        j["whole_table"] = read ? json(id.whole_table) : json(nullptr);
        json recs = json::array();
        for (const IdentRecord &rec : id.records) {
            const char *name = ident_option_name(rec.option);
            const std::optional<std::string> text = ident_text(rec.bytes);
            recs.push_back({{"option", rec.option},
                            {"name", name != nullptr ? json(name) : json(nullptr)},
                            {"bytes", byte_array(rec.bytes)},
                            {"text", text ? json(*text) : json(nullptr)}});
        }
        j["records"] = read ? recs : json(nullptr);
        j["vin"] = id.vin ? json(*id.vin) : json(nullptr);
        return write_document(r, doc);
    }
    if (r.csv())
        r.line(csv_row({"ecu", "option", "name", "text", "bytes"}));
    else
        r.line("ECU " + hex_byte(a) + ": " +
               (!read            ? std::string("identification not read")
                : id.whole_table ? std::string("the whole identification table (0x80)")
                : id.records.empty()
                    ? std::string("no identification")
                    : std::to_string(id.records.size()) + " identification records"));
    for (const IdentRecord &rec : id.records) {
        const char *name = ident_option_name(rec.option);
        const std::optional<std::string> text = ident_text(rec.bytes);
        if (r.csv()) {
            r.line(csv_row({hex_byte(a), hex_byte(rec.option), name != nullptr ? name : "",
                            text ? *text : "", hex(rec.bytes)}));
            continue;
        }
        r.line("  " + hex_byte(rec.option) + "  " +
               pad(name != nullptr ? name : "(not named)", 52) +
               (text ? *text : "hex " + hex_text(rec.bytes)));
    }
    return finish(r);
}

int run_codes(Run &r) {
    const Address a = the_ecu(r);
    std::optional<KwpCodes> codes;
    if (r.reading())
        codes = read_kwp_codes(r.services, a);
    if (r.json()) {
        json doc = document(r, "codes");
        json &j = ecu_in(doc, a);
        j["codes"] = codes_json(r, codes);
        return write_document(r, doc);
    }
    if (r.csv())
        r.line(csv_row({"ecu", "state", "code", "status", "storage", "symptom", "test_complete",
                        "lamp", "meaning"}));
    const std::string state = !codes ? "not_read" : codes->complete ? "complete" : "incomplete";
    if (r.text()) {
        std::string head = "ECU " + hex_byte(a) + ": ";
        if (!codes)
            head += "codes not read";
        else
            head += (codes->codes.empty() ? std::string("no codes")
                                          : std::to_string(codes->codes.size()) +
                                                (codes->codes.size() == 1 ? " code" : " codes")) +
                    (codes->complete ? "" : " (incomplete)") + " (" + form_text(codes->form) + ")";
        r.line(head);
    } else if (!codes || codes->codes.empty()) {
        r.line(csv_row({hex_byte(a), state, "", "", "", "", "", "", ""}));
    }
    if (codes)
        for (const KwpCode &k : codes->codes) {
            const DtcStatus st = decode_dtc_status(k.status);
            const char *m = r.meaning(k.code);
            if (r.csv())
                r.line(csv_row({hex_byte(a), state, code_of(k.code), hex_byte(k.status), st.storage,
                                st.symptom, st.test_complete ? "yes" : "no", st.lamp ? "on" : "off",
                                m != nullptr ? m : ""}));
            else {
                r.line("  " + code_text(k.code, m));
                r.line("      " + status_text(k.status));
            }
        }
    return finish(r);
}

int run_clear_codes(Run &r) {
    const Address a = the_ecu(r);
    KwpClearOutcome o;
    if (r.reading())
        o = clear_kwp_codes(r.services, a);
    if (r.json()) {
        json doc = document(r, "clear-codes");
        json &j = ecu_in(doc, a);
        j["cleared"] = o.confirmed;
        j["refusal"] = o.refusal ? json(*o.refusal) : json(nullptr);
        j["after"] = codes_json(r, o.after);
        return write_document(r, doc);
    }
    const std::string after = o.after ? std::to_string(o.after->codes.size()) : "";
    if (r.csv()) {
        r.line(csv_row({"ecu", "cleared", "refusal", "codes_after"}));
        r.line(csv_row({hex_byte(a), o.confirmed ? "yes" : "no",
                        o.refusal ? hex_byte(*o.refusal) : "", after}));
        return finish(r);
    }
    std::string s = "ECU " + hex_byte(a) + ": " + (o.confirmed ? "codes cleared" : "NOT cleared");
    if (o.refusal)
        s += " (refused: " + negative_code_name(*o.refusal) + ", " + hex_byte(*o.refusal) + ")";
    s += o.after ? "; " + after + (o.after->codes.size() == 1 ? " code" : " codes") + " read back" +
                       (o.after->complete ? "" : " (incomplete)")
                 : "; codes not read back";
    r.line(s);
    if (o.after)
        for (const KwpCode &k : o.after->codes) {
            r.line("  " + code_text(k.code, r.meaning(k.code)));
            r.line("      " + status_text(k.status));
        }
    return finish(r);
}

} // namespace kscan

namespace kscan {

int run_read(Run &r) {
    const Address a = static_cast<Address>(r.opt.ecu);
    std::vector<LocalRecord> recs;
    if (r.reading())
        recs = read_local_ids(r.services, a, r.opt.lids);
    if (r.json()) {
        json doc = document(r, "read");
        json &j = ecu_in(doc, a);
        json list = json::array();
        for (const LocalRecord &rec : recs)
            list.push_back({{"lid", rec.lid},
                            {"bytes", rec.bytes ? byte_array(*rec.bytes) : json(nullptr)},
                            {"refusal", rec.refusal ? json(*rec.refusal) : json(nullptr)}});
        j["records"] = r.reading() || !recs.empty() ? list : json(nullptr);
        return write_document(r, doc);
    }
    if (r.csv())
        r.line(csv_row({"ecu", "lid", "bytes", "refusal"}));
    else
        r.line("ECU " + hex_byte(a) + ": " +
               std::to_string(
                   std::count_if(recs.begin(), recs.end(),
                                 [](const LocalRecord &x) { return x.bytes.has_value(); })) +
               " of " + std::to_string(r.opt.lids.size()) + " local identifiers read");
    for (const LocalRecord &rec : recs) {
        const std::string bytes = rec.bytes ? hex(*rec.bytes) : "";
        if (r.csv()) {
            r.line(csv_row({hex_byte(a), hex_byte(rec.lid), bytes,
                            rec.refusal ? hex_byte(*rec.refusal) : ""}));
            continue;
        }
        r.line("  " + hex_byte(rec.lid) + "  " +
               (rec.bytes     ? (rec.bytes->empty() ? std::string("(no bytes)") : bytes)
                : rec.refusal ? "refused: " + negative_code_name(*rec.refusal) + " (" +
                                    hex_byte(*rec.refusal) + ")"
                              : std::string("not read")));
    }
    return finish(r);
}

} // namespace kscan

namespace kscan {

int run_raw(Run &r) {
    const Address a = static_cast<Address>(r.opt.ecu);
    Asked asked;
    const bool read = r.reading();
    // every answer is shown as it came: a refusal of any code is one too
    std::set<uint8_t> any;
    for (unsigned c = 0; c < 0x100; c++)
        if (c != kCodePending)
            any.insert(static_cast<uint8_t>(c));
    if (read)
        asked = r.services.ask({r.opt.raw, 0, {a}, 0}, any);
    const std::vector<std::vector<uint8_t>> frames = asked.of(a);
    if (r.json()) {
        json doc = document(r, "raw");
        json &j = ecu_in(doc, a);
        j["request"] = byte_array(r.opt.raw);
        json answers = json::array(), refusals = json::array();
        for (const std::vector<uint8_t> &f : frames)
            answers.push_back(byte_array(f));
        for (const Refusal &x : asked.refusals)
            if (x.ecu == a)
                refusals.push_back(x.code);
        j["answers"] = read ? answers : json(nullptr);
        j["refusals"] = read ? refusals : json(nullptr);
        return write_document(r, doc);
    }
    if (r.csv())
        r.line(csv_row({"ecu", "request", "answer", "refusal"}));
    else
        r.line("ECU " + hex_byte(a) + ": " + hex(r.opt.raw));
    for (const std::vector<uint8_t> &f : frames)
        r.line(r.csv() ? csv_row({hex_byte(a), hex(r.opt.raw), hex(f), ""}) : "  " + hex(f));
    for (const Refusal &x : asked.refusals) {
        if (x.ecu != a)
            continue;
        r.line(r.csv()
                   ? csv_row({hex_byte(a), hex(r.opt.raw), "", hex_byte(x.code)})
                   : "  refused: " + negative_code_name(x.code) + " (" + hex_byte(x.code) + ")");
    }
    if (read && frames.empty() && asked.refusals.empty() && !r.stopped())
        r.problems.of_ecu(a, "no answer to " + hex(r.opt.raw));
    return finish(r);
}

} // namespace kscan
