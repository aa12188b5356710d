// SPDX-License-Identifier: MIT
// cmd_ecus.cpp - `ecus`: a survey of the bus. Each address is woken in
// turn (five-baud, fast init, or the fast init where the five-baud address
// found no one), W5 apart; each ECU that answers is listed with the
// protocol its key bytes name and, over KWP2000, its identification. A
// stop ends the survey with what was found.
#include "command_table.h"
#include "kw1281_decode.h"
#include "kwp.h"
#include "kwp_ecu.h"
#include "render.h"

namespace kscan {

namespace {

struct Found {
    Address address;
    Init init;
    uint8_t kb1, kb2;
    bool spoken;                         // the session speaks its protocol
    std::optional<Identification> ident; // KWP2000 only
    unsigned baud = 0;                   // KW1281: the rate of its sync
    std::string kw_text;                 // KW1281: its identification text
};

// An ECU that the five-baud wake-up heard speak KW1281 (key bytes 01 8A,
// or a sync at another rate): woken again by the KW1281 session, which
// tries the rates; none when that fails (a problem of the line).
std::optional<Found> survey_kw1281(Run &r, Address a, std::pair<uint8_t, uint8_t> heard) {
    Kw1281 kw(r.session.adapter(), r.session.handle());
    kw.set_stop(r.stop);
    kw.set_baud(r.opt.baud);
    kw.line_used();
    if (r.session.odd_sync())
        kw.heard_sync_as(Session::kBaud, r.session.odd_sync_byte());
    const std::string err = kw.wake(a);
    std::optional<Found> f;
    if (err.empty()) {
        std::vector<std::vector<uint8_t>> data;
        for (const Kw1281Block &b : kw.wake_blocks())
            data.push_back(b.data);
        // part number and component, without the padding of the last block
        const Kw1281Ident id = parse_kw1281_ident(data);
        const std::string text =
            id.component.empty() ? id.part_number : id.part_number + "  " + id.component;
        f = Found{a, Init::Slow, kw.kb1(), kw.kb2(), true, std::nullopt, kw.baud(), text};
    } else if (kw.failure() != Failure::Stopped) {
        r.problems.of_line("address " + hex_byte(a) + ": KW1281: " + err);
        if (kw.failure() == Failure::Adapter)
            r.failure = err;
        else if (heard.first != 0) // it answered the address: it is there
            f = Found{a, Init::Slow, heard.first, heard.second, false, std::nullopt, 0, ""};
    }
    kw.end();
    r.session.adapter_used_elsewhere();
    return f;
}

const char *protocol_id(uint8_t kb1, uint8_t kb2) {
    if (iso9141_key_bytes(kb1, kb2))
        return "iso9141";
    if (kw1281_key_bytes(kb1, kb2))
        return "kw1281";
    return key_bytes_protocol(kb1, kb2).starts_with("KWP2000") ? "kwp2000" : "unknown";
}

// An ECU the wake-up reached: what it is, its identification if it speaks
// KWP2000, and the session ended before the next address.
Found spoken_found(Run &r, Address a, Init init) {
    Session &s = r.session;
    Found f{a, init, s.kb1(), s.kb2(), true, std::nullopt, 0, ""};
    if (s.kwp()) {
        start_standard_session(r.services, a);
        if (!r.stopped())
            f.ident = read_identification(r.services, a);
    }
    s.end_session();
    return f;
}

// One address, by the wake-ups of --init; none when no ECU answered. A
// wrong answer is a problem of the line, named by the address.
std::optional<Found> survey(Run &r, Address a) {
    std::vector<Init> inits;
    if (r.opt.init != "fast")
        inits.push_back(Init::Slow);
    if (r.opt.init != "slow")
        inits.push_back(Init::Fast);
    Session &s = r.session;
    s.set_target(a);
    for (Init init : inits) {
        s.set_protocol(init == Init::Slow ? Protocol::AnySlow : Protocol::KwpFast);
        const std::string err = s.wake();
        if (r.stopped() || s.failure() == Failure::Stopped)
            return std::nullopt;
        if (err.empty())
            return spoken_found(r, a, init);
        const bool kw1281 =
            init == Init::Slow &&
            ((s.heard_key_bytes() && kw1281_key_bytes(s.kb1(), s.kb2())) || s.odd_sync());
        if (kw1281)
            return survey_kw1281(r, a,
                                 s.heard_key_bytes() ? std::pair{s.kb1(), s.kb2()}
                                                     : std::pair<uint8_t, uint8_t>{});
        if (init == Init::Slow && s.heard_key_bytes())
            return Found{a, init, s.kb1(), s.kb2(), false, std::nullopt, 0, ""};
        if (s.failure() == Failure::Adapter) {
            r.failure = err;
            return std::nullopt;
        }
        if (s.failure() != Failure::NoAnswer)
            r.problems.of_line("address " + hex_byte(a) + ": " + err);
    }
    return std::nullopt;
}

std::string record_text(const IdentRecord &rec) {
    const char *name = ident_option_name(rec.option);
    const std::optional<std::string> text = ident_text(rec.bytes);
    return hex_byte(rec.option) + " " + (name != nullptr ? name : "(not named)") + ": " +
           (text ? *text : "hex " + hex(rec.bytes));
}

int write_json(Run &r, const std::vector<uint8_t> &list, size_t tried,
               const std::vector<Found> &found) {
    json doc = document(r, "ecus");
    doc["protocol"] = nullptr; // each ECU has its own
    doc["addresses"] = byte_array(list);
    doc["addresses_tried"] = tried;
    for (const Found &f : found) {
        json &j = ecu_in(doc, f.address);
        j["init"] = f.init == Init::Fast ? "fast" : "slow";
        j["protocol"] = key_bytes_protocol(f.kb1, f.kb2);
        j["id"] = protocol_id(f.kb1, f.kb2);
        j["key_bytes"] = byte_array({f.kb1, f.kb2});
        j["spoken"] = f.spoken;
        j["identification"] = f.ident ? ident_records_json(f.ident->records) : json(nullptr);
        j["vin"] = f.ident && f.ident->vin ? json(*f.ident->vin) : json(nullptr);
        if (f.baud != 0) {
            j["baud"] = f.baud;
            j["kw1281_identification"] = f.kw_text;
        }
    }
    return write_document(r, doc);
}

// csv: a row per identification record, or one for an ECU without any.
void csv_rows(Run &r, const Found &f) {
    const std::string addr = hex_byte(f.address), init = f.init == Init::Fast ? "fast" : "slow";
    const std::string proto = key_bytes_protocol(f.kb1, f.kb2), keys = hex({f.kb1, f.kb2});
    if (f.baud != 0)
        r.line(csv_row({addr, init, proto + " " + std::to_string(f.baud) + " baud", keys, "",
                        "identification", f.kw_text, ""}));
    else if (!f.ident || f.ident->records.empty())
        r.line(csv_row({addr, init, proto, keys, "", "", "", ""}));
    if (!f.ident)
        return;
    for (const IdentRecord &rec : f.ident->records) {
        const char *name = ident_option_name(rec.option);
        const std::optional<std::string> text = ident_text(rec.bytes);
        r.line(csv_row({addr, init, proto, keys, hex_byte(rec.option), name != nullptr ? name : "",
                        text ? *text : "", hex(rec.bytes)}));
    }
}

void text_lines(Run &r, const Found &f) {
    std::string head = "ECU " + hex_byte(f.address) + ": ";
    head += key_bytes_protocol(f.kb1, f.kb2);
    head += f.init == Init::Fast ? ", fast init, key bytes " : ", slow init, key bytes ";
    head += hex({f.kb1, f.kb2});
    if (f.baud != 0)
        head += ", " + std::to_string(f.baud) + " baud";
    if (!f.spoken)
        head += " (not spoken by kelvara-scan)";
    r.line(head);
    if (f.baud != 0)
        r.line("  identification: " + f.kw_text);
    if (f.ident)
        for (const IdentRecord &rec : f.ident->records)
            r.line("  " + record_text(rec));
}

} // namespace

int run_ecus(Run &r) {
    const std::vector<uint8_t> &list =
        r.opt.addresses.empty() ? default_survey_addresses() : r.opt.addresses;
    std::vector<Found> found;
    size_t tried = 0;
    for (size_t i = 0; i < list.size() && r.failure.empty() && !r.stopped(); i++) {
        r.progress.show("kelvara-scan: address " + hex_byte(list[i]) + ", " +
                        std::to_string(i + 1) + " of " + std::to_string(list.size()));
        // an address counts as woken unless a stop cut its wake-up short
        if (std::optional<Found> f = survey(r, list[i])) {
            found.push_back(*f);
            r.ecus.note(f->address);
            tried++;
        } else if (!r.stopped()) {
            tried++;
        }
    }
    r.progress.clear();
    if (found.empty() && r.failure.empty() && !r.stopped())
        r.failure = "no answer to the wake-up at any of the " + std::to_string(tried) +
                    (tried == 1 ? " address" : " addresses") + " woken";
    if (r.json())
        return write_json(r, list, tried, found);
    if (r.csv())
        r.line(
            csv_row({"ecu", "init", "protocol", "key_bytes", "option", "name", "text", "bytes"}));
    for (const Found &f : found) {
        if (r.csv())
            csv_rows(r, f);
        else
            text_lines(r, f);
    }
    if (!r.failure.empty() && !r.quiet)
        r.progress.message("kelvara-scan: " + r.failure);
    if (r.text())
        r.line(std::to_string(found.size()) + (found.size() == 1 ? " ECU" : " ECUs") +
               " answered, of " + std::to_string(tried) +
               (tried == 1 ? " address woken" : " addresses woken"));
    return finish(r);
}

} // namespace kscan
