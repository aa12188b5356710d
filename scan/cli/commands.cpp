// SPDX-License-Identifier: MIT
// commands.cpp - info, dtc, freeze, clear and dump: each reads what it needs
// into a document, which is then written as text, csv or json, so that the
// three formats carry the same values.
#include "commands.h"

#include "scan_pid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace kscan {

using json = nlohmann::ordered_json;

namespace {

// The length of an answer that carries a map: two bytes that repeat service and PID, then 32 bits
// for the 32 PIDs after the one asked.
constexpr size_t kMapDataLen = 2 + 4; // 41 PID A B C D

// The map's highest bit stands for range + 1. For range 0x20 and PID 0x2C, n is 11, so byte 1 is
// tested with 0x80 >> 3 = 0x10. The PID must lie from range + 1 to range + 0x20 and the map must
// hold 4 bytes; range + 0x20 is the last bit, n = 31, which announces the next map.
bool bit_set(const std::vector<uint8_t> &map4, int range, int pid) {
    const int n = pid - range - 1;
    return (map4[static_cast<size_t>(n / 8)] & (0x80 >> (n % 8))) != 0;
}

std::string stored_codes_text(int n) {
    return std::to_string(n) + (n == 1 ? " stored code" : " stored codes");
}

// Only ever lengthens: a text wider than the column is kept whole and pushes the rest of its line
// to the right.
std::string pad(std::string s, size_t width) {
    if (s.size() < width)
        s.resize(width, ' ');
    return s;
}

json reading_json(const Reading &rd) {
    json j;
    j["name"] = rd.name;
    if (rd.number) {
        // The number goes through its printed form and back, so json carries the value rounded to
        // the same decimals as the text output. Name and unit are left blank in the temporary
        // Reading so that only the number is printed.
        j["value"] = std::stod(to_text(Reading{"", rd.number, "", "", rd.decimals}));
        j["unit"] = rd.unit;
    } else {
        // A reading has either "value" and "unit" or "state", never both; pids_csv() tells them
        // apart by the presence of "state".
        j["state"] = rd.state;
    }
    j["text"] = to_text(rd); // as printed
    return j;
}

std::string code_text(uint16_t c) {
    // The high byte goes first; the cast of c itself keeps its low byte. 0x0301 is passed on as
    // 0x03 and 0x01.
    return trouble_code(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

json code_json(uint16_t c) {
    json j;
    j["code"] = code_text(c);
    const char *m = code_meaning(c);
    // A code without a known meaning gets an empty string rather than null, so the writers can
    // read it as a string and just test whether it is empty.
    j["meaning"] = m != nullptr ? m : "";
    return j;
}

// Every request is functional: each ECU that supports what is asked answers
// it, so each is asked once of all of them, and the answers shared out.
json &ecu_of(json &doc, uint8_t addr) {
    // Finds the ECU's object or appends a new one. The reference points into the array, and an
    // append can move the elements, so do not keep it across a call for an address that may not be
    // in the document yet.
    for (json &ecu : doc["ecus"])
        if (ecu["address"] == hex_byte(addr))
            return ecu;
    json ecu;
    ecu["address"] = hex_byte(addr);
    doc["ecus"].push_back(ecu);
    return doc["ecus"].back();
}

// One object for each ECU, in the order of e.order; later steps find these and fill them in, so
// the output keeps that order.
json ecus_doc(const Ecus &e) {
    json doc;
    doc["ecus"] = json::array();
    for (uint8_t addr : e.order)
        ecu_of(doc, addr);
    return doc;
}

Answer ask(Run &r, const Request &req) {
    Answer a = r.session.request(req);
    // Errors become problems of the run, but the answer is still returned: frames that did arrive
    // are used, and the callers check each ECU for its own.
    for (const std::string &err : a.errors)
        r.problem(err);
    return a;
}

// Lamp and count of PID 0x01, into each ECU of `doc`.
void read_lamps(Run &r, const Ecus &e, json &doc) {
    // ECUs that do not support PID 0x01, or do not answer, get neither "lamp" nor "stored_codes".
    // The writers therefore test for these keys before reading them.
    const std::set<uint8_t> ecus = e.supporting(0x01);
    if (ecus.empty())
        return;
    Answer a = ask(r, {{0x01, 0x01}, pid_data_len(0x01), ecus, 1});
    for (uint8_t addr : ecus) {
        auto frames = a.of(addr);
        if (frames.empty()) {
            r.problem("ECU " + hex_byte(addr) + ": no answer for PID 0x01");
            continue;
        }
        json &ecu = ecu_of(doc, addr);
        // Byte 2 is the first after the repeated service and PID. Its top bit is the lamp and the
        // other seven are the count: 0x83 gives "on" and 3 codes.
        ecu["lamp"] = (frames.front()[2] & 0x80) != 0 ? "on" : "off";
        ecu["stored_codes"] = frames.front()[2] & 0x7F;
    }
}

// ---- info ----------------------------------------------------------------

// Item `pid` of service $09 from the ECUs that have it, as joined bytes of
// numbered messages; `count` 0: as many as came.
std::map<uint8_t, std::vector<uint8_t>> info_item(Run &r, const std::set<uint8_t> &ecus,
                                                  uint8_t pid, size_t count, const char *what) {
    std::map<uint8_t, std::vector<uint8_t>> out;
    // No ECU has the item: nothing is sent. This must be caught here, because an empty set in a
    // request means whoever answers.
    if (ecus.empty())
        return out;
    Answer a = ask(r, {{0x09, pid}, 7, ecus, count});
    for (uint8_t addr : ecus) {
        std::vector<uint8_t> bytes;
        // An ECU whose messages do not join up is reported and left out of the result, so callers
        // see only complete items.
        if (std::string err = join_numbered(a.of(addr), count, bytes); !err.empty())
            r.problem("ECU " + hex_byte(addr) + ": " + what + ": " + err);
        else
            out[addr] = bytes;
    }
    return out;
}

void info_vehicles(Run &r, json &doc) {
    // who has what: the maps of service $09, from whoever answers
    Answer sup = ask(r, {{0x09, 0x00}, 7, {}, 1});
    std::set<uint8_t> vin, cal, cvn;
    for (const EcuFrame &f : sup.frames) {
        // Three bytes come before the map in service $09: service, item and message number, one
        // more than in service $01.
        std::vector<uint8_t> map(f.data.begin() + 3, f.data.end());
        if (bit_set(map, 0, 0x02))
            vin.insert(f.ecu);
        if (bit_set(map, 0, 0x04))
            cal.insert(f.ecu);
        if (bit_set(map, 0, 0x06))
            cvn.insert(f.ecu);
    }
    if (!vin.empty()) {
        // The VIN is asked for as five numbered messages from each ECU; assemble_vin() joins them
        // and returns an error text if that fails.
        Answer a = ask(r, {{0x09, 0x02}, 7, vin, 5});
        for (uint8_t addr : vin) {
            std::string v;
            if (std::string err = assemble_vin(a.of(addr), v); !err.empty())
                r.problem("ECU " + hex_byte(addr) + ": " + err);
            else
                ecu_of(doc, addr)["vin"] = v;
        }
    }
    for (const auto &[addr, bytes] : info_item(r, cal, 0x04, 0, "calibration ID")) {
        json &ecu = ecu_of(doc, addr);
        ecu["calibration_ids"] = json::array();
        // Each ID takes 16 bytes and one ECU may send several: 32 bytes give two. The condition i
        // + 16 <= size keeps the slice within the data, so a remainder shorter than 16 bytes is
        // not used.
        for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
            std::string id(bytes.begin() + static_cast<long>(i),
                           bytes.begin() + static_cast<long>(i + 16));
            id.erase(id.find_last_not_of('\0') + 1); // padded with 00
            // Only printable ASCII passes. Where char is signed, bytes from 0x80 up are negative
            // and fail the first test; where it is unsigned they fail the second. A 00 between
            // characters, which the trimming above does not remove, is caught here too.
            auto bad =
                std::find_if(id.begin(), id.end(), [](char c) { return c < 0x20 || c > 0x7E; });
            if (bad != id.end())
                r.problem("ECU " + hex_byte(addr) + ": calibration ID: byte " +
                          hex_byte(static_cast<uint8_t>(*bad)) + " is no character");
            else
                ecu["calibration_ids"].push_back(id);
        }
    }
    for (const auto &[addr, bytes] : info_item(r, cvn, 0x06, 0, "CVN")) {
        json &ecu = ecu_of(doc, addr);
        ecu["cvns"] = json::array();
        // A verification number is 4 bytes, and an ECU may have one for each of its calibrations.
        // As above, an incomplete group at the end is not used.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::string c = kscan::hex(
                {bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + 4)});
            // kscan::hex() separates the bytes with spaces; the number is written as eight digits
            // in one piece.
            std::erase(c, ' ');
            ecu["cvns"].push_back(c);
        }
    }
}

json info(Run &r, const Ecus &e) {
    json doc;
    doc["protocol"] = r.session.protocol_name();
    doc["init"] = r.session.init() == Init::Fast ? "fast" : "slow";
    doc["key_bytes"] = kscan::hex({r.session.kb1(), r.session.kb2()});
    doc["ecus"] = json::array();
    for (uint8_t addr : e.order) {
        json &ecu = ecu_of(doc, addr);
        ecu["pids"] = json::array();
        // at() throws for an unknown address; read_map() makes an entry in e.pids for each ECU it
        // puts into e.order, even one without a usable map.
        for (int p : e.pids.at(addr))
            ecu["pids"].push_back(hex_byte(static_cast<unsigned>(p)));
    }
    // The lamps and the vehicle items come after the ECU objects exist, so they are added to those
    // and the ECUs keep their order.
    read_lamps(r, e, doc);
    info_vehicles(r, doc);
    return doc;
}

void info_text(const json &doc, std::vector<std::string> &out) {
    out.push_back(pad("Protocol", 14) + doc["protocol"].get<std::string>() + ", " +
                  doc["init"].get<std::string>() + " init, key bytes " +
                  doc["key_bytes"].get<std::string>());
    for (const json &ecu : doc["ecus"]) {
        out.push_back("ECU " + ecu["address"].get<std::string>());
        std::string pids;
        // substr(2) drops the "0x", which keeps the long list of PIDs short: "0C" instead of
        // "0x0C".
        for (const json &p : ecu["pids"])
            pids += (pids.empty() ? "" : " ") + p.get<std::string>().substr(2);
        out.push_back("  " + pad("PIDs", 12) + pids);
        if (ecu.contains("lamp"))
            out.push_back("  " + pad("Lamp", 12) + ecu["lamp"].get<std::string>() + ", " +
                          stored_codes_text(ecu["stored_codes"].get<int>()));
        out.push_back("  " + pad("VIN", 12) +
                      (ecu.contains("vin") ? ecu["vin"].get<std::string>() : "not given"));
        // The key is absent when the ECU does not offer the item or its reading failed; the empty
        // array as default then gives no line.
        for (const json &c : ecu.value("calibration_ids", json::array()))
            out.push_back("  " + pad("Calibration", 12) + c.get<std::string>());
        for (const json &c : ecu.value("cvns", json::array()))
            out.push_back("  " + pad("CVN", 12) + c.get<std::string>());
    }
}

void info_csv(const json &doc, std::vector<std::string> &out) {
    out.push_back(csv_row({"ecu", "item", "value"}));
    out.push_back(csv_row({"", "protocol", doc["protocol"]}));
    out.push_back(csv_row({"", "key_bytes", doc["key_bytes"]}));
    out.push_back(csv_row({"", "init", doc["init"]}));
    for (const json &ecu : doc["ecus"]) {
        const std::string a = ecu["address"];
        for (const json &p : ecu["pids"])
            out.push_back(csv_row({a, "pid", p}));
        // "lamp" and "stored_codes" are set together in read_lamps(), so testing one covers both.
        // The count is a json number and has to be made text for the row, unlike the strings
        // around it.
        if (ecu.contains("lamp")) {
            out.push_back(csv_row({a, "lamp", ecu["lamp"]}));
            out.push_back(
                csv_row({a, "stored_codes", std::to_string(ecu["stored_codes"].get<int>())}));
        }
        if (ecu.contains("vin"))
            out.push_back(csv_row({a, "vin", ecu["vin"]}));
        for (const json &c : ecu.value("calibration_ids", json::array()))
            out.push_back(csv_row({a, "calibration_id", c}));
        for (const json &c : ecu.value("cvns", json::array()))
            out.push_back(csv_row({a, "cvn", c}));
    }
}

// ---- dtc -----------------------------------------------------------------

void read_codes(Run &r, const Ecus &e, uint8_t service, json &doc, const char *kind) {
    // A count of 0 accepts as many messages as come, since an ECU with many codes needs several to
    // list them.
    Answer a = ask(r, {{service}, 7, {e.order.begin(), e.order.end()}, 0});
    for (uint8_t addr : e.order) {
        auto frames = a.of(addr);
        json &ecu = ecu_of(doc, addr);
        if (frames.empty()) {
            ecu[kind] = nullptr; // not read: never shown as "no codes"
            r.problem("ECU " + hex_byte(addr) + ": no answer to service " + hex_byte(service));
            continue;
        }
        // Set before the loop, so an ECU that answered without any code has an empty array,
        // distinct from the null of one that did not answer.
        ecu[kind] = json::array();
        for (uint16_t c : codes_of(frames))
            ecu[kind].push_back(code_json(c));
    }
}

json dtc(Run &r, const Ecus &e) {
    json doc = ecus_doc(e);
    read_lamps(r, e, doc);
    read_codes(r, e, 0x03, doc, "stored");
    read_codes(r, e, 0x07, doc, "pending");
    // Compares the count announced in PID 0x01 with the stored codes actually sent. It runs only
    // where both were read, and a difference counts as a problem, which makes the exit status 1.
    // Pending codes are not part of the comparison.
    for (json &ecu : doc["ecus"])
        if (ecu.contains("stored_codes") && !ecu["stored"].is_null() &&
            ecu["stored_codes"].get<size_t>() != ecu["stored"].size())
            r.problem("ECU " + ecu["address"].get<std::string>() + " announces " +
                      stored_codes_text(ecu["stored_codes"].get<int>()) + " and sent " +
                      std::to_string(ecu["stored"].size()));
    return doc;
}

void dtc_text(const json &doc, std::vector<std::string> &out) {
    for (const json &ecu : doc["ecus"]) {
        // Null, empty and filled lists read differently: "stored codes not read", "no stored
        // codes", "3 stored".
        auto count = [&](const char *kind, const char *what) {
            if (ecu[kind].is_null())
                return std::string(what) + " codes not read";
            size_t n = ecu[kind].size();
            return n == 0 ? std::string("no ") + what + " codes" : std::to_string(n) + " " + what;
        };
        out.push_back("ECU " + ecu["address"].get<std::string>() + ": " +
                      count("stored", "stored") + ", " + count("pending", "pending"));
        // A list that was not read is treated as empty here, because the line above has already
        // said so.
        for (const char *kind : {"stored", "pending"})
            for (const json &c : ecu[kind].is_null() ? json::array() : ecu[kind]) {
                std::string m = c["meaning"];
                out.push_back("  " + pad(kind, 9) + c["code"].get<std::string>() +
                              (m.empty() ? "" : "  " + m));
            }
    }
}

void dtc_csv(const json &doc, std::vector<std::string> &out) {
    out.push_back(csv_row({"ecu", "kind", "code", "meaning"}));
    // An ECU without codes adds no row, and neither does one whose codes were not read; that case
    // shows through the problem recorded in read_codes().
    for (const json &ecu : doc["ecus"])
        for (const char *kind : {"stored", "pending"})
            for (const json &c : ecu[kind].is_null() ? json::array() : ecu[kind])
                out.push_back(csv_row({ecu["address"], kind, c["code"], c["meaning"]}));
}

// ---- freeze --------------------------------------------------------------

// The PIDs of freeze frame 0 of each ECU that has one, from the maps of
// service $02 (0x02, the code, among them).
std::map<uint8_t, std::set<int>> freeze_pids(Run &r) {
    std::map<uint8_t, std::set<int>> pids;
    std::set<uint8_t> expect; // empty at first: whoever answers
    for (int range = 0; range <= 0xE0; range += 0x20) {
        // The third byte of the request is the frame number, 0. The answer repeats it, so its map
        // starts at byte 3.
        Answer a = ask(r, {{0x02, static_cast<uint8_t>(range), 0}, 7, expect, 1});
        std::set<uint8_t> chained;
        for (const EcuFrame &f : a.frames) {
            // After the first round only ECUs whose last map announced a further one count; a
            // frame from any other ECU is passed over.
            if (range > 0 && expect.count(f.ecu) == 0)
                continue;
            std::vector<uint8_t> map(f.data.begin() + 3, f.data.end());
            // Stops before range + 0x20: that bit announces the next map and is no reading, so it
            // goes into `chained` instead.
            for (int p = range + 1; p < range + 0x20; p++)
                if (bit_set(map, range, p))
                    pids[f.ecu].insert(p);
            if (bit_set(map, range, range + 0x20))
                chained.insert(f.ecu);
        }
        // Ends the loop as soon as no ECU has a further map. It must, since an empty `expect`
        // would open the next request to everyone again.
        if (chained.empty())
            break;
        expect = chained;
    }
    return pids;
}

// `skip` is the number of bytes before the data: 2 for service $01 (service, PID), 3 for service
// $02, which also repeats the frame number. `d` must hold at least that many.
void readings_into(const PidDef *def, int pid, const std::vector<uint8_t> &d, size_t skip,
                   json &list) {
    json p;
    p["pid"] = hex_byte(static_cast<unsigned>(pid));
    p["raw"] = kscan::hex(std::vector<uint8_t>(d.begin() + static_cast<long>(skip), d.end()));
    p["readings"] = json::array();
    // A PID without a definition keeps its raw bytes with an empty name and no readings;
    // pid_lines() and pids_csv() show the raw bytes in that case.
    if (def != nullptr) {
        p["name"] = def->name;
        for (const Reading &rd : decode(*def, std::span(d).subspan(skip)))
            p["readings"].push_back(reading_json(rd));
    } else {
        p["name"] = "";
    }
    list.push_back(p);
}

using FramePids = std::map<uint8_t, std::set<int>>;

std::set<uint8_t> having(const FramePids &pids, int pid) {
    std::set<uint8_t> out;
    for (const auto &[addr, set] : pids)
        if (set.count(pid) != 0)
            out.insert(addr);
    return out;
}

// The code that stored each ECU's frame, into `doc`; returns the ECUs whose
// frame holds one.
std::set<uint8_t> freeze_codes(Run &r, const FramePids &pids, json &doc) {
    std::set<uint8_t> stored;
    // PID 0x02 of a freeze frame holds the code that caused it. An ECU whose map does not list it
    // is not asked, and the code set beforehand in freeze() stays null.
    const std::set<uint8_t> with_code = having(pids, 0x02);
    if (with_code.empty())
        return stored;
    Answer c = ask(r, {{0x02, 0x02, 0}, 5, with_code, 1});
    for (uint8_t addr : with_code) {
        auto cf = c.of(addr);
        if (cf.empty()) {
            r.problem("ECU " + hex_byte(addr) + ": no answer for freeze frame PID 0x02");
            continue;
        }
        // Bytes 3 and 4 follow service, PID and frame number, high byte first: 0x01 and 0x71 make
        // 0x0171.
        const auto code = static_cast<uint16_t>(cf.front()[3] << 8 | cf.front()[4]);
        // Code 0 means that no frame is stored, so the ECU is kept out of the result and freeze()
        // asks it for no further PID.
        if (code != 0) {
            ecu_of(doc, addr)["code"] = code_json(code);
            stored.insert(addr);
        }
    }
    return stored;
}

json freeze(Run &r, const Ecus &e) {
    json doc = ecus_doc(e);
    // The three keys are set for each ECU before anything is asked, so the writers can rely on
    // them whatever fails later.
    for (json &ecu : doc["ecus"]) {
        ecu["frame"] = 0;
        ecu["code"] = nullptr;
        ecu["pids"] = json::array();
    }
    const FramePids pids = freeze_pids(r);
    // The codes must be read before the other PIDs: `stored` decides which ECUs are asked for
    // them.
    const std::set<uint8_t> stored = freeze_codes(r, pids, doc);
    std::set<int> all;
    for (const auto &[addr, set] : pids)
        all.insert(set.begin(), set.end());
    // Already read by freeze_codes() and shown as "code"; leaving it in would ask for it a second
    // time.
    all.erase(0x02);
    // Goes by PID rather than by ECU, so one request serves all the ECUs that have that PID in a
    // stored frame.
    for (int pid : all) {
        std::set<uint8_t> ecus;
        for (uint8_t addr : having(pids, pid))
            if (stored.count(addr) != 0)
                ecus.insert(addr);
        // The PID may belong only to ECUs without a stored frame. An empty set would not mean
        // "nobody" to the request but whoever answers.
        if (ecus.empty())
            continue;
        // The extra 1 is the frame number in the answer, the same byte that makes the skip below 3
        // instead of 2.
        Answer a = ask(r, {{0x02, static_cast<uint8_t>(pid), 0}, pid_data_len(pid, 1), ecus, 1});
        for (uint8_t addr : ecus) {
            auto frames = a.of(addr);
            if (frames.empty())
                r.problem("ECU " + hex_byte(addr) + ": no answer for freeze frame PID " +
                          hex_byte(static_cast<unsigned>(pid)));
            else
                readings_into(find_pid(pid), pid, frames.front(), 3, ecu_of(doc, addr)["pids"]);
        }
    }
    return doc;
}

// Shared by freeze and dump. A PID with several readings gives one line for each, all starting
// with the same PID.
void pid_lines(const json &pids, std::vector<std::string> &out) {
    for (const json &p : pids) {
        const std::string id = "  " + p["pid"].get<std::string>() + "  ";
        if (p["readings"].empty())
            out.push_back(id + pad("(no definition)", 40) + "raw " + p["raw"].get<std::string>());
        for (const json &rd : p["readings"])
            out.push_back(id + pad(rd["name"], 40) + rd["text"].get<std::string>());
    }
}

void freeze_text(const json &doc, std::vector<std::string> &out) {
    for (const json &ecu : doc["ecus"]) {
        const std::string head = "ECU " + ecu["address"].get<std::string>() + ": freeze frame 0";
        // A null code stands for no frame, so the PID list is not printed.
        if (ecu["code"].is_null()) {
            out.push_back(head + ": none stored");
            continue;
        }
        std::string m = ecu["code"]["meaning"];
        out.push_back(head + ", stored by " + ecu["code"]["code"].get<std::string>() +
                      (m.empty() ? "" : " (" + m + ")"));
        pid_lines(ecu["pids"], out);
    }
}

void pids_csv(const json &doc, std::vector<std::string> &out) {
    out.push_back(csv_row({"ecu", "pid", "name", "value", "unit"}));
    for (const json &ecu : doc["ecus"])
        for (const json &p : ecu["pids"]) {
            // Bytes without a definition go into the value column with "raw" as their unit, so
            // they cannot be mistaken for a decoded number.
            if (p["readings"].empty())
                out.push_back(csv_row({ecu["address"], p["pid"], "", p["raw"], "raw"}));
            for (const json &rd : p["readings"]) {
                // A state is a string and is taken without quotes; a number is written with
                // dump(), as it appears in the json output.
                std::string v =
                    rd.contains("state") ? rd["state"].get<std::string>() : rd["value"].dump();
                out.push_back(
                    csv_row({ecu["address"], p["pid"], rd["name"], v, rd.value("unit", "")}));
            }
        }
}

// ---- clear and dump --------------------------------------------------------

json clear(Run &r, const Ecus &e) {
    json doc = ecus_doc(e);
    // The confirmation is the service byte alone, hence the length of 1, and one is expected from
    // each ECU.
    Answer a = ask(r, {{0x04}, 1, {e.order.begin(), e.order.end()}, 1});
    for (uint8_t addr : e.order) {
        // Confirmation is judged for each ECU on its own, so one that stays silent is reported
        // while the others still show as cleared.
        const bool cleared = !a.of(addr).empty();
        ecu_of(doc, addr)["cleared"] = cleared;
        if (!cleared)
            r.problem("ECU " + hex_byte(addr) + ": did not confirm the clearing");
    }
    // Read after the clearing, so lamp and count show the state it left behind.
    read_lamps(r, e, doc);
    return doc;
}

void clear_text(const json &doc, std::vector<std::string> &out) {
    for (const json &ecu : doc["ecus"]) {
        std::string s = "ECU " + ecu["address"].get<std::string>() + ": " +
                        (ecu["cleared"].get<bool>() ? "codes cleared" : "NOT cleared");
        if (ecu.contains("lamp"))
            s += "; lamp " + ecu["lamp"].get<std::string>() + ", " +
                 stored_codes_text(ecu["stored_codes"].get<int>());
        out.push_back(s);
    }
}

void clear_csv(const json &doc, std::vector<std::string> &out) {
    out.push_back(csv_row({"ecu", "cleared", "lamp", "stored_codes"}));
    // An ECU whose lamp was not read has empty fields in the last two columns; the row itself is
    // kept for its "cleared" value.
    for (const json &ecu : doc["ecus"])
        out.push_back(csv_row({ecu["address"], ecu["cleared"].get<bool>() ? "yes" : "no",
                               ecu.value("lamp", ""),
                               ecu.contains("stored_codes") ? ecu["stored_codes"].dump() : ""}));
}

json dump(Run &r, const Ecus &e) {
    json doc;
    doc["ecus"] = json::array();
    // The PIDs are asked one by one across the ECUs, but the output goes ECU by ECU; the readings
    // are gathered here first and then written in the order of e.order.
    std::map<uint8_t, json> per_ecu;
    std::set<int> all;
    // The union of all ECUs' PIDs, in rising order. The map PIDs 0x20, 0x40 and so on are not in
    // it, as read_map() leaves them out of e.pids.
    for (const auto &[addr, pids] : e.pids)
        all.insert(pids.begin(), pids.end());
    for (int pid : all) {
        Answer a =
            ask(r, {{0x01, static_cast<uint8_t>(pid)}, pid_data_len(pid), e.supporting(pid), 1});
        for (uint8_t addr : e.supporting(pid)) {
            auto frames = a.of(addr);
            if (frames.empty()) {
                r.problem("ECU " + hex_byte(addr) + ": no answer for PID " +
                          hex_byte(static_cast<unsigned>(pid)));
                continue;
            }
            if (!per_ecu.count(addr))
                per_ecu[addr] = json::array();
            readings_into(find_pid(pid), pid, frames.front(), 2, per_ecu[addr]);
        }
    }
    for (uint8_t addr : e.order) {
        json ecu;
        ecu["address"] = hex_byte(addr);
        // An ECU that gave no reading still appears, with an empty list.
        ecu["pids"] = per_ecu.count(addr) ? per_ecu[addr] : json::array();
        doc["ecus"].push_back(ecu);
    }
    return doc;
}

void dump_text(const json &doc, std::vector<std::string> &out) {
    for (const json &ecu : doc["ecus"]) {
        out.push_back("ECU " + ecu["address"].get<std::string>());
        pid_lines(ecu["pids"], out);
    }
}

} // namespace

// Shows the lowest byte only: 0x1F4 would come out as "0xF4". The "0x" prefix is relied on by
// info_text(), which cuts it off.
std::string hex_byte(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
    return s;
}

size_t pid_data_len(int pid, size_t extra) {
    // Multiples of 0x20 are the maps themselves, 4 bytes long whatever find_pid() knows of them.
    if (pid % 0x20 == 0)
        return kMapDataLen + extra;
    const PidDef *def = find_pid(pid);
    // A length of 0 stands for "unknown": the PID has no definition, or its data may be longer
    // than its usual number of bytes.
    if (def == nullptr || def->max_bytes > def->bytes)
        return 0; // not known before it comes
    // For a PID with 2 data bytes this is 2 + 0 + 2 = 4 in service $01, and 5 with the extra byte
    // of a freeze frame.
    return 2 + extra + def->bytes;
}

// Returns the ECUs whose map lists the PID. A multiple of 0x20 matches all ECUs in `pids`, because
// these maps are not recorded there.
std::set<uint8_t> Ecus::supporting(int pid) const {
    std::set<uint8_t> out;
    for (const auto &[addr, set] : pids)
        if (pid % 0x20 == 0 || set.count(pid) != 0)
            out.insert(addr);
    return out;
}

void Run::problem(const std::string &what) {
    // Recorded in any case, also when nothing is printed, because run_command() takes the exit
    // status and the json "errors" from this list.
    problems.push_back(what);
    // A json document carries the problems itself, so they are not repeated on stderr; log is the
    // exception and prints them as they occur.
    const bool in_document = opt.format == Format::Json && opt.command != "log";
    if (!quiet && !in_document)
        std::fprintf(stderr, "kelvara-scan: %s\n", what.c_str());
}

namespace {

// One map of supported PIDs from the ECUs `from`, into `e`; returns those
// whose map chains to the next.
std::set<uint8_t> read_map(Run &r, int range, const std::set<uint8_t> &from, Ecus &e) {
    std::set<uint8_t> chained;
    // The first map is asked with an empty set of ECUs, since none is known yet; later ones name
    // the ECUs that announced a further map.
    Answer a = ask(r, {{0x01, static_cast<uint8_t>(range)},
                       kMapDataLen,
                       range == 0 ? std::set<uint8_t>{} : from,
                       1});
    if (range == 0) {
        // the first answer names the ECUs
        e.order = a.ecus();
        // The bare index creates an empty set, so an ECU without a usable map still has an entry;
        // info() uses at() on it and supporting() goes over these entries.
        for (uint8_t addr : e.order)
            e.pids[addr];
    }
    for (uint8_t addr : range == 0 ? std::set<uint8_t>(e.order.begin(), e.order.end()) : from) {
        auto frames = a.of(addr);
        if (frames.empty()) {
            r.problem("ECU " + hex_byte(addr) + ": no answer for PID " +
                      hex_byte(static_cast<unsigned>(range)));
            continue;
        }
        // The map starts behind the repeated service and PID, at byte 2.
        std::vector<uint8_t> map(frames.front().begin() + 2, frames.front().end());
        // range + 0x20 is left out on purpose: it says that another map follows, and is handled
        // below.
        for (int p = range + 1; p < range + 0x20; p++)
            if (bit_set(map, range, p))
                e.pids[addr].insert(p);
        if (bit_set(map, range, range + 0x20))
            chained.insert(addr);
    }
    return chained;
}

} // namespace

// Fills `e`, which the commands need before they can ask anything. Returns an empty string on
// success, else the reason why there is nothing to work with; an ECU that fails to answer for a
// later map is only a problem of the run.
std::string discover(Run &r, Ecus &e) {
    std::set<uint8_t> next = read_map(r, 0, {}, e);
    if (e.order.empty())
        return "no ECU answered the request for its supported PIDs";
    // Each map leads to the next, so the loop ends when no ECU announces one, or after 0xE0, whose
    // map reaches to the end of the one-byte PIDs.
    for (int range = 0x20; range <= 0xE0 && !next.empty(); range += 0x20)
        next = read_map(r, range, next, e);
    return "";
}

int run_command(Run &r, const Ecus &e) {
    // log does its own reading and writing, so it leaves before the document is set up.
    if (r.opt.command == "log")
        return run_log(r, e);
    json doc;
    std::vector<std::string> lines;
    // If both are false the format is json. The csv lines are then built as well, but replaced
    // below by the document.
    const bool text = r.opt.format == Format::Text, csv = r.opt.format == Format::Csv;
    if (r.opt.command == "info") {
        doc = info(r, e);
        text ? info_text(doc, lines) : info_csv(doc, lines);
    } else if (r.opt.command == "dtc") {
        doc = dtc(r, e);
        text ? dtc_text(doc, lines) : dtc_csv(doc, lines);
    } else if (r.opt.command == "freeze") {
        doc = freeze(r, e);
        text ? freeze_text(doc, lines) : pids_csv(doc, lines);
    } else if (r.opt.command == "clear") {
        doc = clear(r, e);
        text ? clear_text(doc, lines) : clear_csv(doc, lines);
    } else {
        // The last branch takes any command not named above, so a new one needs its own branch
        // before it.
        doc = dump(r, e);
        text ? dump_text(doc, lines) : pids_csv(doc, lines);
    }
    if (!text && !csv) {
        // Added after the command has finished, so that the list holds every problem met on the
        // way.
        doc["errors"] = r.problems;
        // With error_handler_t::replace, bytes that are not valid UTF-8 are written as the
        // replacement character; the default handler would throw and lose the whole document.
        lines = {doc.dump(2, ' ', false, json::error_handler_t::replace)};
    }
    // Stops at the first line that cannot be written; the check below then reports why.
    for (const std::string &l : lines)
        if (!r.out.line(l))
            break;
    if (!r.out.ok()) {
        std::fprintf(stderr, "kelvara-scan: cannot write the output: %s\n", r.out.error().c_str());
        return 1;
    }
    // Any recorded problem makes the exit status 1, even though the output was written in full.
    return r.problems.empty() ? 0 : 1;
}

} // namespace kscan
