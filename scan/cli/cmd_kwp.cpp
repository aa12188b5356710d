// SPDX-License-Identifier: MIT
// cmd_kwp.cpp - the KWP2000 services of the one ECU of --ecu: `ident`
// (ReadECUIdentification), `codes` (ReadDTCByStatus), `clear-codes --yes`
// (ClearDiagnosticInformation, then the codes read again), `read`
// (ReadDataByLocalIdentifier, and with --defs the values in its records)
// and `raw` (one request of any service), as
// text, csv or json.
#include "command_table.h"
#include "kwp.h"
#include "kwp_ecu.h"
#include "render.h"

#include <algorithm>
#include <cmath>

namespace kscan {

namespace {

Address the_ecu(const Run &r) {
    return static_cast<Address>(r.opt.ecu);
}

std::string refusal_text(uint8_t code) {
    return "refused: " + negative_code_name(code) + " (" + hex_byte(code) + ")";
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

json codes_json(const Run &r, const std::optional<KwpCodes> &c) {
    if (!c)
        return nullptr;
    json list = json::array();
    for (const KwpCode &k : c->codes) {
        json j = code_json(k.code, r.meaning(k.code));
        j["status"] = status_json(k.status);
        list.push_back(j);
    }
    json form = {{"status", c->form.status}, {"group", c->form.group}};
    return {{"request", form}, {"complete", c->complete}, {"codes", list}};
}

std::string code_of(uint16_t c) {
    return trouble_code(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

// Text: each code and, below it, its status byte raw and decoded.
void code_lines(Run &r, const std::vector<KwpCode> &codes) {
    for (const KwpCode &k : codes) {
        r.line("  " + code_text(k.code, r.meaning(k.code)));
        r.line("      " + status_text(k.status));
    }
}

std::string ident_head(Address a, const Identification &id, bool read) {
    std::string what = !read            ? "identification not read"
                       : id.whole_table ? "the whole identification table (0x80)"
                       : id.records.empty()
                           ? "no identification"
                           : std::to_string(id.records.size()) + " identification records";
    return "ECU " + hex_byte(a) + ": " + what;
}

std::string ident_line(Run &r, Address a, const IdentRecord &rec) {
    const char *name = ident_option_name(rec.option);
    const std::optional<std::string> text = ident_text(rec.bytes);
    if (r.csv())
        return csv_row({hex_byte(a), hex_byte(rec.option), name != nullptr ? name : "",
                        text ? *text : "", hex(rec.bytes)});
    return "  " + hex_byte(rec.option) + "  " + pad(name != nullptr ? name : "(not named)", 52) +
           (text                ? *text
            : rec.bytes.empty() ? std::string("hex (no bytes)")
                                : "hex " + hex(rec.bytes));
}

std::string codes_head(Address a, const std::optional<KwpCodes> &codes) {
    std::string head = "ECU " + hex_byte(a) + ": ";
    if (!codes)
        return head + "codes not read";
    const size_t n = codes->codes.size();
    head += n == 0 ? std::string("no codes") : std::to_string(n) + (n == 1 ? " code" : " codes");
    return head + (codes->complete ? "" : " (incomplete)") + " (" + form_text(codes->form) + ")";
}

void codes_csv(Run &r, Address a, const std::optional<KwpCodes> &codes) {
    r.line(csv_row({"ecu", "state", "code", "status", "storage", "symptom", "test_complete", "lamp",
                    "meaning"}));
    const std::string state = !codes ? "not_read" : codes->complete ? "complete" : "incomplete";
    if (!codes || codes->codes.empty()) {
        r.line(csv_row({hex_byte(a), state, "", "", "", "", "", "", ""}));
        return;
    }
    for (const KwpCode &k : codes->codes) {
        const DtcStatus st = decode_dtc_status(k.status);
        const char *m = r.meaning(k.code);
        r.line(csv_row({hex_byte(a), state, code_of(k.code), hex_byte(k.status), st.storage,
                        st.symptom, st.test_complete ? "yes" : "no", st.lamp ? "on" : "off",
                        m != nullptr ? m : ""}));
    }
}

// "all", a group by its name and bytes ("chassis (40 00)"), or a code's
// two bytes.
std::string group_text(std::optional<uint16_t> group) {
    if (!group)
        return "all";
    const std::string bytes =
        hex({static_cast<uint8_t>(*group >> 8), static_cast<uint8_t>(*group)});
    const std::string name = clear_group_name(*group);
    return name.empty() ? bytes : name + " (" + bytes + ")";
}

std::string clear_text(Address a, std::optional<uint16_t> group, const KwpClearOutcome &o) {
    std::string s =
        "ECU " + hex_byte(a) + ": " +
        (group ? "group " + group_text(group) + (o.confirmed ? " cleared" : " NOT cleared")
               : (o.confirmed ? "codes cleared" : "NOT cleared"));
    if (o.refusal)
        s += " (refused: " + negative_code_name(*o.refusal) + ", " + hex_byte(*o.refusal) + ")";
    if (!o.after)
        return s + "; codes not read back";
    const size_t n = o.after->codes.size();
    return s + "; " + std::to_string(n) + (n == 1 ? " code" : " codes") + " read back" +
           (o.after->complete ? "" : " (incomplete)");
}

std::string local_line(Run &r, Address a, const LocalRecord &rec) {
    const std::string bytes = rec.bytes ? hex(*rec.bytes) : "";
    if (r.csv())
        return csv_row(
            {hex_byte(a), hex_byte(rec.lid), bytes, rec.refusal ? hex_byte(*rec.refusal) : ""});
    const std::string what = rec.bytes     ? (rec.bytes->empty() ? "(no bytes)" : bytes)
                             : rec.refusal ? refusal_text(*rec.refusal)
                                           : "not read";
    return "  " + hex_byte(rec.lid) + "  " + what;
}

// The values --defs gives a record that came; none for one that did not.
std::vector<const LocalValue *> values_of(const Run &r, const LocalRecord &rec) {
    return rec.bytes ? r.defs.of(rec.lid) : std::vector<const LocalValue *>{};
}

// The value as the file scales it; none where the record ends before it.
std::optional<std::string> value_text(const LocalValue &v, const LocalRecord &rec) {
    const std::optional<double> x = local_value(v, *rec.bytes);
    if (!x)
        return std::nullopt;
    return local_value_text(v, *x);
}

void local_lines(Run &r, Address a, const LocalRecord &rec) {
    const std::vector<const LocalValue *> values = values_of(r, rec);
    if (r.csv() && !r.opt.defs.empty()) {
        const std::string row = local_line(r, a, rec);
        if (values.empty())
            r.line(row + ",,,");
        for (const LocalValue *v : values) {
            const std::optional<std::string> x = value_text(*v, rec);
            r.line(row + "," + csv_row({v->name, x ? *x : "", v->unit}));
        }
        return;
    }
    r.line(local_line(r, a, rec));
    for (const LocalValue *v : values) {
        const std::optional<std::string> x = value_text(*v, rec);
        r.line("      " + pad(v->name, 24) +
               (!x                ? std::string("not in the answer")
                : v->unit.empty() ? *x
                                  : *x + " " + v->unit));
    }
}

json value_json(const LocalValue &v, const LocalRecord &rec) {
    const std::optional<double> x = local_value(v, *rec.bytes);
    // as printed: a whole number for a value of no decimals
    const double k = std::pow(10.0, v.decimals);
    const json value = !x                ? json(nullptr)
                       : v.decimals == 0 ? json(std::llround(*x))
                                         : json(std::round(*x * k) / k);
    return {{"name", v.name},
            {"value", value},
            {"unit", v.unit.empty() ? json(nullptr) : json(v.unit)}};
}

json locals_json(const Run &r, const std::vector<LocalRecord> &recs) {
    json list = json::array();
    for (const LocalRecord &rec : recs) {
        json j = {{"lid", rec.lid},
                  {"bytes", rec.bytes ? byte_array(*rec.bytes) : json(nullptr)},
                  {"refusal", rec.refusal ? json(*rec.refusal) : json(nullptr)}};
        if (!r.opt.defs.empty()) {
            json values = json::array();
            for (const LocalValue *v : values_of(r, rec))
                values.push_back(value_json(*v, rec));
            j["values"] = rec.bytes ? values : json(nullptr);
        }
        list.push_back(j);
    }
    return list;
}

std::vector<uint8_t> refusals_of(const Asked &asked, Address a) {
    std::vector<uint8_t> out;
    for (const Refusal &x : asked.refusals)
        if (x.ecu == a)
            out.push_back(x.code);
    return out;
}

} // namespace

int run_ident(Run &r) {
    if (r.kw1281())
        return run_kw1281_ident(r);
    const Address a = the_ecu(r);
    Identification id;
    if (r.reading())
        id = read_identification(r.services, a);
    const bool read = r.reading() || id.answered;
    if (r.json()) {
        json doc = document(r, "ident");
        json &j = ecu_in(doc, a);
        j["whole_table"] = read ? json(id.whole_table) : json(nullptr);
        j["records"] = read ? ident_records_json(id.records) : json(nullptr);
        j["vin"] = id.vin ? json(*id.vin) : json(nullptr);
        return write_document(r, doc);
    }
    r.line(r.csv() ? csv_row({"ecu", "option", "name", "text", "bytes"}) : ident_head(a, id, read));
    for (const IdentRecord &rec : id.records)
        r.line(ident_line(r, a, rec));
    return finish(r);
}

int run_codes(Run &r) {
    if (r.kw1281())
        return run_kw1281_codes(r);
    const Address a = the_ecu(r);
    std::optional<KwpCodes> codes;
    if (r.reading())
        codes = read_kwp_codes(r.services, a);
    if (r.json()) {
        json doc = document(r, "codes");
        ecu_in(doc, a)["codes"] = codes_json(r, codes);
        return write_document(r, doc);
    }
    if (r.csv()) {
        codes_csv(r, a, codes);
        return finish(r);
    }
    r.line(codes_head(a, codes));
    if (codes)
        code_lines(r, codes->codes);
    return finish(r);
}

int run_clear_codes(Run &r) {
    if (r.kw1281())
        return run_kw1281_clear_codes(r);
    const Address a = the_ecu(r);
    KwpClearOutcome o;
    if (r.reading())
        o = clear_kwp_codes(r.services, a, r.opt.group);
    if (r.json()) {
        json doc = document(r, "clear-codes");
        json &j = ecu_in(doc, a);
        j["group"] = r.opt.group ? json(*r.opt.group) : json(nullptr);
        j["cleared"] = o.confirmed;
        j["refusal"] = o.refusal ? json(*o.refusal) : json(nullptr);
        j["after"] = codes_json(r, o.after);
        return write_document(r, doc);
    }
    if (r.csv()) {
        r.line(csv_row({"ecu", "group", "cleared", "refusal", "codes_after"}));
        r.line(csv_row({hex_byte(a), group_text(r.opt.group), o.confirmed ? "yes" : "no",
                        o.refusal ? hex_byte(*o.refusal) : "",
                        o.after ? std::to_string(o.after->codes.size()) : ""}));
        return finish(r);
    }
    r.line(clear_text(a, r.opt.group, o));
    if (o.after)
        code_lines(r, o.after->codes);
    return finish(r);
}

int run_read(Run &r) {
    const Address a = the_ecu(r);
    std::vector<LocalRecord> recs;
    if (r.reading())
        recs = read_local_ids(r.services, a, r.opt.lids);
    if (r.json()) {
        json doc = document(r, "read");
        ecu_in(doc, a)["records"] =
            r.reading() || !recs.empty() ? locals_json(r, recs) : json(nullptr);
        return write_document(r, doc);
    }
    const auto got = std::count_if(recs.begin(), recs.end(),
                                   [](const LocalRecord &x) { return x.bytes.has_value(); });
    std::vector<std::string> head = {"ecu", "lid", "bytes", "refusal"};
    if (!r.opt.defs.empty())
        head.insert(head.end(), {"name", "value", "unit"});
    r.line(r.csv() ? csv_row(head)
                   : "ECU " + hex_byte(a) + ": " + std::to_string(got) + " of " +
                         std::to_string(r.opt.lids.size()) + " local identifiers read");
    for (const LocalRecord &rec : recs)
        local_lines(r, a, rec);
    return finish(r);
}

int run_raw(Run &r) {
    const Address a = the_ecu(r);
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
    const std::vector<uint8_t> refusals = refusals_of(asked, a);
    if (read && frames.empty() && refusals.empty() && !r.stopped())
        r.problems.of_ecu(a, "no answer to " + hex(r.opt.raw));
    if (r.json()) {
        json doc = document(r, "raw");
        json &j = ecu_in(doc, a);
        j["request"] = byte_array(r.opt.raw);
        json answers = json::array();
        for (const std::vector<uint8_t> &f : frames)
            answers.push_back(byte_array(f));
        j["answers"] = read ? answers : json(nullptr);
        j["refusals"] = read ? byte_array(refusals) : json(nullptr);
        return write_document(r, doc);
    }
    const std::string ecu = hex_byte(a), req = hex(r.opt.raw);
    r.line(r.csv() ? csv_row({"ecu", "request", "answer", "refusal"}) : "ECU " + ecu + ": " + req);
    for (const std::vector<uint8_t> &f : frames)
        r.line(r.csv() ? csv_row({ecu, req, hex(f), ""}) : "  " + hex(f));
    for (uint8_t code : refusals)
        r.line(r.csv() ? csv_row({ecu, req, "", hex_byte(code)}) : "  " + refusal_text(code));
    return finish(r);
}

} // namespace kscan
