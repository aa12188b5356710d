// SPDX-License-Identifier: MIT
// cmd_info.cpp - `info`: the protocol, each ECU's supported PIDs, its lamp
// and code count (PID 0x01) and its vehicle information (service $09), as
// text, csv or json.
#include "command_table.h"
#include "render.h"
#include "trouble_codes.h"
#include "vehicle_info.h"

namespace kscan {

namespace {

struct InfoResult {
    std::map<Address, LampStatus> lamps;
    std::map<Address, VehicleInfo> info;
};

std::string key_bytes_text(const Session &s) {
    return hex({s.kb1(), s.kb2()});
}

// What an item of $09 is when it has no value: "not supported" where the
// map was read without it (or service $09 was refused), else "not read".
std::string missing(const VehicleInfo &i, int type) {
    return i.supported && i.supported->count(type) == 0 ? "not supported" : "not read";
}

// A list of $09: its items, [] where the ECU has none to give, null where
// it was not read.
json list_json(const VehicleInfo &i, int type, const std::optional<std::vector<std::string>> &v) {
    if (v)
        return *v;
    return missing(i, type) == "not supported" ? json::array() : json(nullptr);
}

std::string protocol_line(const Session &s) {
    return pad("Protocol", 14) + s.protocol_name() + ", " +
           (s.init() == Init::Fast ? "fast" : "slow") + " init, key bytes " + key_bytes_text(s);
}

// After the protocol's line, which is written before anything is read.
void text(Run &r, InfoResult &res) {
    for (const Ecu &e : r.ecus.list()) {
        r.line("ECU " + hex_byte(e.address));
        std::string pids;
        if (e.pids)
            for (int p : *e.pids) {
                if (!pids.empty())
                    pids += ' ';
                pids += hex_byte(static_cast<unsigned>(p)).substr(2);
            }
        else
            pids = "not read";
        r.line("  " + pad("PIDs", 12) + pids);
        if (auto l = res.lamps.find(e.address); l != res.lamps.end())
            r.line("  " + pad("Lamp", 12) + (l->second.mil ? "on" : "off") + ", " +
                   stored_codes_text(l->second.stored));
        else if (e.supports(0x01))
            r.line("  " + pad("Lamp", 12) + "not read");
        const VehicleInfo &i = res.info[e.address];
        r.line("  " + pad("VIN", 12) + (i.vin ? *i.vin : missing(i, 0x02)));
        // a list the ECU's map names and that did not come; without the map,
        // the VIN's "not read" says it
        if (i.calibration_ids)
            for (const std::string &c : *i.calibration_ids)
                r.line("  " + pad("Calibration", 12) + c);
        else if (i.supported && i.supported->count(0x04) != 0)
            r.line("  " + pad("Calibration", 12) + "not read");
        if (i.cvns)
            for (const std::string &c : *i.cvns)
                r.line("  " + pad("CVN", 12) + c);
        else if (i.supported && i.supported->count(0x06) != 0)
            r.line("  " + pad("CVN", 12) + "not read");
    }
}

void csv(Run &r, InfoResult &res) {
    r.line(csv_row({"ecu", "item", "value", "status"}));
    const Session &s = r.session;
    r.line(csv_row({"", "protocol", s.protocol_name(), "read"}));
    r.line(csv_row({"", "key_bytes", key_bytes_text(s), "read"}));
    r.line(csv_row({"", "init", s.init() == Init::Fast ? "fast" : "slow", "read"}));
    for (const Ecu &e : r.ecus.list()) {
        const std::string a = hex_byte(e.address);
        if (!e.pids)
            r.line(csv_row({a, "pid", "", "not_read"}));
        else
            for (int p : *e.pids)
                r.line(csv_row({a, "pid", hex_byte(static_cast<unsigned>(p)), "read"}));
        if (auto l = res.lamps.find(e.address); l != res.lamps.end()) {
            r.line(csv_row({a, "lamp", l->second.mil ? "on" : "off", "read"}));
            r.line(csv_row({a, "stored_codes", std::to_string(l->second.stored), "read"}));
        } else if (e.supports(0x01)) {
            r.line(csv_row({a, "lamp", "", "not_read"}));
        }
        const VehicleInfo &i = res.info[e.address];
        auto status = [&](int type) {
            return missing(i, type) == "not read" ? "not_read" : "not_supported";
        };
        if (i.vin)
            r.line(csv_row({a, "vin", *i.vin, "read"}));
        else
            r.line(csv_row({a, "vin", "", status(0x02)}));
        if (i.calibration_ids)
            for (const std::string &c : *i.calibration_ids)
                r.line(csv_row({a, "calibration_id", c, "read"}));
        else
            r.line(csv_row({a, "calibration_id", "", status(0x04)}));
        if (i.cvns)
            for (const std::string &c : *i.cvns)
                r.line(csv_row({a, "cvn", c, "read"}));
        else
            r.line(csv_row({a, "cvn", "", status(0x06)}));
    }
}

template <class T>
json or_null(const std::optional<T> &v) {
    return v ? json(*v) : json(nullptr);
}

json document_of(Run &r, const InfoResult &res) {
    json doc = document(r, "info");
    for (const Ecu &e : r.ecus.list()) {
        json &j = ecu_in(doc, e.address);
        j["pids"] = or_null(e.pids);
        j["pids_complete"] = e.pids_complete;
        auto l = res.lamps.find(e.address);
        j["mil"] = l != res.lamps.end() ? json(l->second.mil) : json(nullptr);
        j["stored_code_count"] = l != res.lamps.end() ? json(l->second.stored) : json(nullptr);
        auto i = res.info.find(e.address);
        if (i == res.info.end()) {
            j["info_types"] = j["vin"] = j["calibration_ids"] = j["cvns"] = nullptr;
            continue;
        }
        j["info_types"] = or_null(i->second.supported);
        j["vin"] = or_null(i->second.vin);
        j["calibration_ids"] = list_json(i->second, 0x04, i->second.calibration_ids);
        j["cvns"] = list_json(i->second, 0x06, i->second.cvns);
    }
    return doc;
}

} // namespace

int run_info(Run &r) {
    InfoResult res;
    if (r.reading()) {
        if (r.text())
            r.line(protocol_line(r.session));
        res.lamps = read_lamps(r.services, r.ecus);
        res.info = read_vehicle_info(r.services, r.ecus);
    }
    r.settle(res.info);
    if (r.json())
        return write_document(r, document_of(r, res));
    r.csv() ? csv(r, res) : text(r, res);
    return finish(r);
}

} // namespace kscan
