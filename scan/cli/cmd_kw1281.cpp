// SPDX-License-Identifier: MIT
// cmd_kw1281.cpp - the commands of one KW1281 ECU: `ident` (the
// identification blocks, coding and workshop code), `codes` (fault codes
// with their elaboration), `clear-codes --yes`, `groups N...` (measured
// values) and `log --group N...`, as text, csv or json.
#include "command_table.h"
#include "kw1281_decode.h"
#include "kw1281_tables.h"
#include "render.h"

#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

Address the_ecu(const Run &r) {
    return static_cast<Address>(r.opt.ecu);
}

// The baud rate is named only for a KW1281 session without a failure. The && tests kw1281() first,
// so r.kw is not touched without such a session.
std::string head(const Run &r) {
    return "ECU " + hex_byte(the_ecu(r)) + " (KW1281" +
           (r.kw1281() && r.failure.empty() ? ", " + std::to_string(r.kw->baud()) + " baud" : "") +
           "): ";
}

// ---- identification ----

Kw1281Ident ident_of(Run &r, const Kw1281Identification &id) {
    // Only the blocks of the wake-up go into the parse; the further ones are left out and are
    // shown as they came. A parse error is noted as a problem of the ECU, and whatever was parsed
    // is still returned.
    std::vector<std::vector<uint8_t>> data;
    for (const Kw1281Block &b : id.blocks)
        data.push_back(b.data);
    Kw1281Ident t = parse_kw1281_ident(data);
    if (!t.error.empty())
        r.problems.of_ecu(the_ecu(r), t.error);
    return t;
}

// A block's text; in the first, bit 7 of the first character says that
// more identification exists and is no part of the character.
std::string block_text(const Kw1281Block &b, bool first) {
    // The mask works on a copy, so the bytes printed beside the text keep the flag. A first byte
    // of B1 is shown as 31, the character 1.
    std::vector<uint8_t> chars = b.data;
    if (first && !chars.empty())
        chars[0] &= 0x7F;
    return kw1281_ascii(chars);
}

// Builds the JSON form of the identification. Absent numbers and empty texts become null, so a
// reader can tell a missing coding from a coding of 0.
json ident_json(const Kw1281Ident &t, const Kw1281Identification &id) {
    // `flagged`: the first block's first character carries the "more" bit
    auto list = [](const std::vector<Kw1281Block> &of, bool flagged) {
        json l = json::array();
        // Comparing addresses finds the first block; b must stay a reference for this, since a
        // copy would never match front().
        for (const Kw1281Block &b : of)
            l.push_back({{"title", b.title},
                         {"bytes", byte_array(b.data)},
                         {"text", block_text(b, flagged && &b == &of.front())}});
        return l;
    };
    // The further blocks are passed unflagged: bit 7 has its "more" meaning only in the first
    // block of the wake-up.
    const json blocks = list(id.blocks, true), further = list(id.further, false);
    auto or_null = [](const std::string &v) { return v.empty() ? json(nullptr) : json(v); };
    return {{"text", t.text},
            {"part_number", t.part_number},
            {"component", t.component},
            {"coding", t.coding ? json(*t.coding) : json(nullptr)},
            {"coding_text", or_null(t.coding_text)},
            {"workshop_code", t.workshop ? json(*t.workshop) : json(nullptr)},
            {"workshop_code_text", or_null(t.workshop_text)},
            {"more_identification", id.more},
            {"further_read", id.more_read && !id.more_refused},
            {"blocks", blocks},
            {"further", further}};
}

// Writes the CSV or the text form. In CSV the five parsed fields come first with an empty bytes
// cell, then the raw blocks with their bytes.
void ident_rows(Run &r, const Kw1281Ident &t, const Kw1281Identification &id) {
    const std::string a = hex_byte(the_ecu(r));
    if (r.csv()) {
        r.line(csv_row({"ecu", "field", "value", "bytes"}));
        // These five rows are written even when a value is empty, so the set of fields does not
        // depend on the ECU.
        for (const auto &[field, value] :
             std::vector<std::pair<const char *, std::string>>{{"text", t.text},
                                                               {"part_number", t.part_number},
                                                               {"component", t.component},
                                                               {"coding", t.coding_text},
                                                               {"workshop_code", t.workshop_text}})
            r.line(csv_row({a, field, value, ""}));
        for (const Kw1281Block &b : id.blocks)
            r.line(csv_row({a, "block " + hex_byte(b.title),
                            block_text(b, &b == &id.blocks.front()), hex(b.data)}));
        for (const Kw1281Block &b : id.further)
            r.line(csv_row({a, "further", kw1281_ascii(b.data), hex(b.data)}));
        return;
    }
    r.line(head(r) + std::to_string(id.blocks.size()) +
           (id.blocks.size() == 1 ? " identification block" : " identification blocks"));
    r.line("  part number     " + t.part_number);
    r.line("  component       " + t.component);
    r.line("  coding          " + (t.coding ? t.coding_text : std::string("none")));
    r.line("  workshop code   " + (t.workshop ? t.workshop_text : std::string("none")));
    // Refused is tested before read, so a refused request is not shown as read; further_read in
    // the JSON follows the same rule.
    if (id.more)
        r.line(std::string("  further identification ") + (id.more_refused ? "refused"
                                                           : id.more_read  ? "read"
                                                                           : "not read"));
    for (const Kw1281Block &b : id.blocks)
        r.line("  " + hex_byte(b.title) + "  " + pad(block_text(b, &b == &id.blocks.front()), 26) +
               "  " + hex(b.data));
    for (const Kw1281Block &b : id.further)
        r.line("  further         " + kw1281_ascii(b.data));
}

// ---- fault codes ----

const char *meaning_of(const Run &r, const Kw1281Fault &f) {
    // Only a fault number that kw1281_obd_bytes can turn into an OBD code has a meaning to look
    // up. The result may be null, and callers must test it before they make a string of it.
    const std::optional<uint16_t> j2012 = kw1281_obd_bytes(f.code);
    return j2012 ? r.meaning(*j2012) : nullptr;
}

// The keys cross the field names: "code" holds f.number, the form that is also printed in text,
// and "number" holds the numeric f.code. The bytes are that number split high byte first, so
// 0x4123 gives 41 and 23.
json fault_json(const Run &r, const Kw1281Fault &f) {
    const char *meaning = meaning_of(r, f);
    return {
        {"code", f.number},
        {"number", f.code},
        {"bytes", byte_array({static_cast<uint8_t>(f.code >> 8), static_cast<uint8_t>(f.code)})},
        {"obd", f.obd ? json(*f.obd) : json(nullptr)},
        {"meaning", meaning != nullptr ? json(meaning) : json(nullptr)},
        {"elaboration",
         {{"raw", f.elaboration},
          {"type", f.type},
          {"code", f.elaboration_code},
          {"text", f.type_text != nullptr ? json(f.type_text) : json(nullptr)},
          {"intermittent", f.intermittent}}}};
}

// Null means that the codes were not read; an ECU that was read and has no faults gives an object
// with an empty list.
json codes_json(const Run &r, const std::optional<Kw1281Codes> &c) {
    if (!c)
        return nullptr;
    json list = json::array();
    for (const Kw1281Fault &f : c->faults)
        list.push_back(fault_json(r, f));
    return {{"refused", c->refused}, {"complete", c->complete}, {"faults", list}};
}

// Builds one line: number, OBD code if there is one, elaboration code, then its text, the
// intermittent mark and the meaning. Two spaces of indent are included, and the clear command adds
// two more for the codes still stored.
std::string fault_text(const Run &r, const Kw1281Fault &f) {
    const char *meaning = meaning_of(r, f);
    std::string s = "  " + f.number + (f.obd ? " " + *f.obd : "") + "  " + f.elaboration_code;
    // The text may be null or empty; either way it is left out, without a stray space.
    if (f.type_text != nullptr && *f.type_text != '\0')
        s += " " + std::string(f.type_text);
    if (f.intermittent)
        s += " (intermittent)";
    if (meaning != nullptr)
        s += "; " + std::string(meaning);
    return s;
}

// The order of the tests matters: the optional must hold a value before it is looked into, and a
// refusal must not be reported as "no fault codes". A reading that broke off before the first
// fault gives "no fault codes (incomplete)".
std::string codes_head(const std::optional<Kw1281Codes> &c) {
    if (!c)
        return "codes not read";
    if (c->refused)
        return "the ECU refused to give its codes";
    const size_t n = c->faults.size();
    return (n == 0 ? std::string("no fault codes")
                   : std::to_string(n) + (n == 1 ? " fault code" : " fault codes")) +
           (c->complete ? "" : " (incomplete)");
}

// `when` tells apart the readings that share one table: "now" for the codes command,
// "clear_answer" and "after" for the clearing.
void codes_csv(Run &r, const std::optional<Kw1281Codes> &c, const std::string &when) {
    const std::string a = hex_byte(the_ecu(r));
    const std::string state = !c            ? "not_read"
                              : c->refused  ? "refused"
                              : c->complete ? "complete"
                                            : "incomplete";
    // Without faults a single row still carries the state, so a reading that failed or found
    // nothing is visible. !c must be tested first, as c->faults needs a value.
    if (!c || c->faults.empty()) {
        r.line(csv_row({a, when, state, "", "", "", "", "", "", ""}));
        return;
    }
    for (const Kw1281Fault &f : c->faults) {
        const char *meaning = meaning_of(r, f);
        r.line(csv_row({a, when, state, f.number, f.obd ? *f.obd : "", f.elaboration_code,
                        hex_byte(f.elaboration), f.type_text != nullptr ? f.type_text : "",
                        f.intermittent ? "yes" : "no", meaning != nullptr ? meaning : ""}));
    }
}

// Both codes and clear-codes print this header. Its ten names must keep the order of the cells in
// both kinds of row of codes_csv.
const std::vector<std::string> kCodesCsvHead = {"ecu",          "when",        "state", "code",
                                                "obd",          "elaboration", "raw",   "type_text",
                                                "intermittent", "meaning"};

// ---- groups ----

const char *state_name(GroupState s) {
    switch (s) {
    case GroupState::NotRead:
        return "not_read";
    case GroupState::Values:
        return "values";
    case GroupState::Empty:
        return "empty";
    case GroupState::Refused:
        return "refused";
    case GroupState::Other:
        return "other";
    }
    return "not_read";
}

// JSON has no form for infinity or NaN, so a number that is not finite becomes null; "text" and
// "shown" are still written.
json value_json(const Kw1281Value &v) {
    json n = nullptr;
    if (v.number && std::isfinite(*v.number))
        n = *v.number;
    return {{"type", v.type},      {"kind", kw1281_kind_name(v.kind)},
            {"value", n},          {"unit", v.unit},
            {"text", v.text},      {"quantity", v.quantity},
            {"shown", to_text(v)}, {"bytes", byte_array(v.bytes)}};
}

// Used by both groups and log. "values" is null unless the group answered with values, and the
// title is null for a group not read, whose 0 is only a filler and no block title.
json group_json(const Kw1281GroupAnswer &g, const Kw1281Group &vals) {
    json values = nullptr;
    if (g.state == GroupState::Values) {
        values = json::array();
        for (const Kw1281Value &v : vals.values)
            values.push_back(value_json(v));
    }
    return {{"group", g.group},
            {"state", state_name(g.state)},
            {"title", g.state == GroupState::NotRead ? json(nullptr) : json(g.title)},
            {"bytes", byte_array(g.data)},
            {"values", values}};
}

// A value without a finite number falls back to its text, so the cell can hold either.
std::string csv_of(const Kw1281Value &v) {
    return v.number && std::isfinite(*v.number) ? csv_number(*v.number) : v.text;
}

// The values of a group answer; a block that does not parse is a problem.
Kw1281Group values_of(Run &r, const Kw1281GroupAnswer &g) {
    // For any other state the result is empty, which lets callers loop over it without a check.
    // Each call parses again and notes the error again, so every output path calls it once per
    // answer.
    Kw1281Group vals;
    if (g.state != GroupState::Values)
        return vals;
    vals = parse_kw1281_group(g.data);
    if (!vals.error.empty())
        r.problems.of_ecu(the_ecu(r), "group " + std::to_string(g.group) + ": " + vals.error);
    return vals;
}

// Describes an answer that brought no values. Values gives an empty string, and both callers ask
// only after ruling that state out.
std::string group_state_text(const Kw1281GroupAnswer &g) {
    switch (g.state) {
    case GroupState::Empty:
        return "empty (the ECU has nothing to show)";
    case GroupState::Refused:
        return "refused (no such group)";
    case GroupState::Other:
        return "answered with block " + hex_byte(g.title) + ": " + hex(g.data);
    case GroupState::NotRead:
        return "not read";
    case GroupState::Values:
        break;
    }
    return "";
}

} // namespace

int run_kw1281_ident(Run &r) {
    Kw1281Identification id;
    if (r.reading()) {
        Kw1281Ecu e = r.kw_ecu();
        id = read_kw1281_identification(e);
    }
    const Kw1281Ident t = ident_of(r, id);
    if (r.json()) {
        json doc = document(r, "ident");
        // Null stands for "nothing was read"; otherwise the defaults of an empty identification
        // would look like an answer from the ECU.
        ecu_in(doc, the_ecu(r))["kw1281"] = r.reading() ? ident_json(t, id) : json(nullptr);
        return write_document(r, doc);
    }
    ident_rows(r, t, id);
    return finish(r);
}

int run_kw1281_codes(Run &r) {
    // Stays without a value when nothing is read, which the output functions turn into null,
    // "not_read" or "codes not read".
    std::optional<Kw1281Codes> c;
    if (r.reading()) {
        Kw1281Ecu e = r.kw_ecu();
        c = read_kw1281_codes(e);
    }
    if (r.json()) {
        json doc = document(r, "codes");
        ecu_in(doc, the_ecu(r))["kw1281_codes"] = codes_json(r, c);
        return write_document(r, doc);
    }
    if (r.csv()) {
        r.line(csv_row(kCodesCsvHead));
        codes_csv(r, c, "now");
        return finish(r);
    }
    r.line(head(r) + codes_head(c));
    if (c)
        for (const Kw1281Fault &f : c->faults)
            r.line(fault_text(r, f));
    return finish(r);
}

// Keeps two lists of codes apart: `still` is what the ECU's answer to the clearing listed, `after`
// is what reading back gave.
int run_kw1281_clear_codes(Run &r) {
    Kw1281ClearOutcome o;
    if (r.reading()) {
        Kw1281Ecu e = r.kw_ecu();
        o = clear_kw1281_codes(e);
    }
    if (r.json()) {
        json doc = document(r, "clear-codes");
        json &j = ecu_in(doc, the_ecu(r));
        j["kw1281_clear"] = {{"answered", o.answered},
                             {"cleared", o.cleared},
                             {"refused", o.refused},
                             {"still", codes_json(r, o.still)},
                             {"after", codes_json(r, o.after)}};
        return write_document(r, doc);
    }
    if (r.csv()) {
        r.line(csv_row(kCodesCsvHead));
        // The answer's rows appear only if it listed codes at all, but the read-back is always
        // written: without a value, codes_csv gives a "not_read" row.
        if (o.still)
            codes_csv(r, o.still, "clear_answer");
        codes_csv(r, o.after, "after");
        return finish(r);
    }
    r.line(head(r) + (o.cleared   ? "codes cleared"
                      : o.refused ? "NOT cleared (refused)"
                                  : "NOT cleared (no answer)"));
    if (o.still && !o.still->faults.empty()) {
        r.line("  still stored by the ECU's answer:");
        for (const Kw1281Fault &f : o.still->faults)
            r.line("  " + fault_text(r, f));
    }
    r.line("  read back: " + codes_head(o.after));
    if (o.after)
        for (const Kw1281Fault &f : o.after->faults)
            r.line(fault_text(r, f));
    return finish(r);
}

namespace {

// The groups of --group in order; those not read (stopped, session lost, or
// nothing read at all) are listed as such.
std::vector<Kw1281GroupAnswer> read_groups(Run &r) {
    // The answers are kept in the order of --group, one for each group asked for, whatever happens
    // to the session.
    std::vector<Kw1281GroupAnswer> groups;
    if (r.reading() && r.kw1281()) {
        Kw1281Ecu e = r.kw_ecu();
        for (int g : r.opt.groups) {
            // Tested before each group, as a stop or a lost session can come in the middle of the
            // list. This command does not wake the ECU again, unlike the log.
            if (r.stopped() || !r.kw->awake())
                break;
            r.progress.show("kelvara-scan: group " + std::to_string(g));
            groups.push_back(read_kw1281_group(e, g));
        }
    }
    // Answers so far line up with the options by index, so filling starts at their count. With
    // groups 1, 2, 3 and a session lost after the first, size is 1 and groups 2 and 3 are added as
    // NotRead.
    for (size_t i = groups.size(); i < r.opt.groups.size(); i++)
        groups.push_back(Kw1281GroupAnswer{r.opt.groups[i], GroupState::NotRead, 0, {}});
    return groups;
}

int write_groups_json(Run &r, const std::vector<Kw1281GroupAnswer> &groups) {
    json doc = document(r, "groups");
    json list = json::array();
    for (const Kw1281GroupAnswer &g : groups)
        list.push_back(group_json(g, values_of(r, g)));
    // The list would hold only NotRead fillers if nothing was read, so null is written in its
    // place.
    ecu_in(doc, the_ecu(r))["groups"] = r.reading() ? list : json(nullptr);
    return write_document(r, doc);
}

// Gives either one row for the state, with the raw bytes, or one row per value. The two do not
// mix, because values_of returns nothing for the other states.
void group_csv_rows(Run &r, const Kw1281GroupAnswer &g) {
    const Kw1281Group vals = values_of(r, g);
    const std::string a = hex_byte(the_ecu(r)), n = std::to_string(g.group);
    if (g.state != GroupState::Values)
        r.line(csv_row({a, n, state_name(g.state), "", "", "", "", "", hex(g.data)}));
    for (size_t i = 0; i < vals.values.size(); i++) {
        const Kw1281Value &v = vals.values[i];
        // The index counts from 1, as in the text form and in the log.
        r.line(csv_row({a, n, "values", std::to_string(i + 1), hex_byte(v.type), csv_of(v), v.unit,
                        to_text(v), hex(v.bytes)}));
    }
}

void group_text_lines(Run &r, const Kw1281GroupAnswer &g) {
    const std::string n = std::to_string(g.group);
    if (g.state != GroupState::Values) {
        r.line("  group " + n + ": " + group_state_text(g));
        return;
    }
    const Kw1281Group vals = values_of(r, g);
    r.line("  group " + n + ":");
    for (size_t i = 0; i < vals.values.size(); i++) {
        const Kw1281Value &v = vals.values[i];
        r.line("    " + std::to_string(i + 1) + "  type " + hex_byte(v.type) + "  " +
               pad(to_text(v), 28) + "  " + hex(v.bytes));
    }
}

} // namespace

int run_groups(Run &r) {
    const std::vector<Kw1281GroupAnswer> groups = read_groups(r);
    // read_groups leaves its progress line showing, so it is cleared before any output.
    r.progress.clear();
    if (r.json())
        return write_groups_json(r, groups);
    if (r.csv())
        r.line(
            csv_row({"ecu", "group", "state", "index", "type", "value", "unit", "shown", "bytes"}));
    else
        r.line(head(r) + std::to_string(groups.size()) +
               (groups.size() == 1 ? " group" : " groups"));
    for (const Kw1281GroupAnswer &g : groups) {
        if (r.csv())
            group_csv_rows(r, g);
        else
            group_text_lines(r, g);
    }
    return finish(r);
}

} // namespace kscan

namespace kscan {

namespace {

// `log --group`: the groups read in turn, each answer written as it comes;
// between sweeps ACK blocks keep the session. A lost session is woken
// again; five failed wake-ups in a row end the log.
class GroupLogger {
  public:
    // Needs r.kw, so a KW1281 session must exist before construction. Both clocks are read
    // together here: times are counted from t0_ in milliseconds, and the wall time of a line is
    // wall0_ plus that count.
    explicit GroupLogger(Run &r) : r_(r), t0_(r.kw->now()), wall0_(wall_ms()) {}
    int run();

  private:
    // A negative duration means no limit. The limit is in seconds and the clock in milliseconds:
    // 10 s ends the log once now() is 10000 past t0_.
    bool ended() const {
        return r_.stopped() || lost_ ||
               (r_.opt.duration_s >= 0 && r_.kw->now() - t0_ >= r_.opt.duration_s * 1000);
    }
    // False means that a line could not be written; sample passes it on and run stops. A failed
    // reading is not a reason for false.
    bool write(long t, const Kw1281GroupAnswer &g, const std::string &gap);
    bool sample(int group);

    Run &r_;
    double t0_, wall0_;
    // Counts failures in a row and returns to 0 after a wake-up that works. gaps_ is never reset:
    // one gap anywhere is enough to change the exit status.
    int failed_wakes_ = 0;
    bool gaps_ = false, lost_ = false;
};

bool GroupLogger::write(long t, const Kw1281GroupAnswer &g, const std::string &gap) {
    const Kw1281Group vals = values_of(r_, g);
    char at[32];
    // The buffer has room for the longest 64-bit value: 20 characters, 9 of fixed text and the
    // final zero make 30 of 32.
    std::snprintf(at, sizeof at, "%8ld ms  ECU ", t);
    const std::string ts = std::to_string(t), wall = iso8601(wall0_ + static_cast<double>(t)),
                      a = hex_byte(the_ecu(r_)), n = std::to_string(g.group);
    if (r_.json()) {
        json j;
        j["schema"] = kSchemaVersion;
        j["time_ms"] = t;
        j["time"] = wall;
        j["ecu"] = the_ecu(r_);
        // The group's fields are copied to the top level, so each record is one flat object with
        // the time and the ECU beside the state and values.
        const json fields = group_json(g, vals);
        for (const auto &[k, v] : fields.items())
            j[k] = v;
        if (!gap.empty())
            j["gap"] = gap;
        // An indent of -1 keeps the record on one line. The replace handler puts a substitute
        // character for bytes that are not valid UTF-8, where the default would throw and end the
        // log.
        return r_.line(j.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // An answer without values is still one line, so the log shows the gap. A gap text says why
    // and takes precedence over the general "not read".
    if (g.state != GroupState::Values) {
        const std::string what = !gap.empty() ? gap : group_state_text(g);
        return r_.line(r_.csv() ? csv_row({ts, wall, a, n, state_name(g.state), "", "", "", "", "",
                                           hex(g.data), gap})
                                : at + a + "  group " + n + "  -- " + what);
    }
    // One line per value, all with the time of the same answer; in text the second value of group
    // 3 is headed "3.2". The first line that fails to be written ends the loop.
    for (size_t i = 0; i < vals.values.size(); i++) {
        const Kw1281Value &v = vals.values[i];
        const std::string k = std::to_string(i + 1);
        std::string l;
        if (r_.csv()) {
            l = csv_row({ts, wall, a, n, "values", k, hex_byte(v.type), csv_of(v), v.unit,
                         to_text(v), hex(v.bytes), ""});
        } else {
            l = at;
            l.append(a).append("  group ").append(n).append(".").append(k).append("  ");
            l += to_text(v);
        }
        if (!r_.line(l))
            return false;
    }
    return true;
}

// Reads one group and writes it, first waking the ECU if the session was lost. A failed wake-up
// uses up this group's turn, and the next group tries again.
bool GroupLogger::sample(int group) {
    Kw1281Ecu e = r_.kw_ecu();
    if (!r_.kw->awake()) {
        const std::string err = r_.kw->wake(the_ecu(r_));
        if (!err.empty()) {
            // A stop during the wake-up is neither a gap nor a failed attempt. True only says that
            // the output still works; ended() then sees the stop.
            if (r_.kw->failure() == Failure::Stopped)
                return true;
            gaps_ = true;
            // The first four failures leave just a gap line each. The fifth also sets lost_, but
            // its line is still written below before ended() ends the log.
            if (++failed_wakes_ >= 5) {
                lost_ = true;
                r_.problems.of_line("the line is lost: 5 wake-ups in a row failed, the last: " +
                                    err);
            }
            return write(std::lround(r_.kw->now() - t0_),
                         Kw1281GroupAnswer{group, GroupState::NotRead, 0, {}},
                         "session lost: " + err);
        }
        // Only a run of failures counts: four failures, one success and four more do not end the
        // log.
        failed_wakes_ = 0;
    }
    const Kw1281GroupAnswer g = read_kw1281_group(e, group);
    if (g.state == GroupState::NotRead)
        gaps_ = true;
    return write(std::lround(r_.kw->now() - t0_), g,
                 g.state == GroupState::NotRead ? "no answer" : "");
}

int GroupLogger::run() {
    r_.progress.clear();
    r_.progress.own_progress();
    // If even the header cannot be written, no group is read.
    if (r_.csv() && !r_.line(csv_row({"time_ms", "time", "ecu", "group", "state", "index", "type",
                                      "value", "unit", "shown", "bytes", "note"})))
        return finish(r_);
    bool ok = true;
    // A negative count means no limit. k counts sweeps over all groups, not single answers.
    for (long k = 0; ok && (r_.opt.count < 0 || k < r_.opt.count) && !ended(); k++) {
        const double start = r_.kw->now();
        for (int g : r_.opt.groups) {
            // ended() comes first, so that no group is read once the log is over and ok keeps its
            // value. It is asked before each group, so a stop, the time limit or a lost line can
            // cut a sweep short.
            if (ended() || !(ok = sample(g)))
                break;
        }
        // The interval runs from the start of one sweep to the start of the next. At 1000 ms, a
        // sweep of 400 ms leaves 600 to idle; one of 1200 ms gives -200 and the next starts at
        // once.
        const double wait = start + r_.opt.interval_ms - r_.kw->now();
        // Only a live session is kept with idle blocks. After a loss the pause is skipped, and the
        // next sample goes straight to the wake-up.
        if (ok && wait > 0 && !ended() && r_.kw->awake())
            if (std::string err = r_.kw->idle(wait); !err.empty())
                r_.problems.of_ecu(the_ecu(r_), err);
    }
    const int status = finish(r_);
    // 130 is the usual status for an interrupt, 128 plus signal 2. With a count or a duration set,
    // the stop came before the planned end and 130 is kept.
    if (status == 130 && r_.opt.count < 0 && r_.opt.duration_s < 0)
        return gaps_ || !r_.problems.empty() ? 1 : 0; // Ctrl-C is how an open log ends
    // Gaps turn a success into 1 but do not hide another status.
    return status == 0 && gaps_ ? 1 : status;
}

} // namespace

int run_log_groups(Run &r) {
    // GroupLogger uses r.kw from its constructor on, so it is created only behind this test.
    if (r.reading() && r.kw1281())
        return GroupLogger(r).run();
    json doc = document(r, "log");
    // Called only for its effect on the document; the entry it returns is given no fields.
    ecu_in(doc, the_ecu(r));
    return write_document(r, doc);
}

} // namespace kscan
