// SPDX-License-Identifier: MIT
// cmd_info.cpp - `info`: the protocol, each ECU's supported PIDs, its lamp
// and code count (PID 0x01) and its vehicle information (service $09), as
// text, csv or json. An item that came in part is shown as far as it came
// and marked incomplete.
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
// it was not read whole (the part read is under "partial").
template <class T>
json list_json(const VehicleInfo &i, int type, const std::optional<InfoItem<T>> &v) {
    if (v && v->complete)
        return v->value;
    return missing(i, type) == "not supported" ? json::array() : json(nullptr);
}

// The part read of an item that came in part, under its name in `partial`.
template <class T>
void part_json(json &partial, const char *name, const std::optional<InfoItem<T>> &v) {
    if (v && !v->complete)
        partial[name] = v->value;
}

template <class T>
json complete_json(const std::optional<InfoItem<T>> &v) {
    return v ? json(v->complete) : json(nullptr);
}

json counter_json(const InUseCounter &c) {
    return {{"key", c.key}, {"name", c.name}, {"value", c.value ? json(*c.value) : json(nullptr)}};
}

template <class T>
std::string incomplete_mark(const std::optional<InfoItem<T>> &v) {
    return v && !v->complete ? " (incomplete)" : "";
}

std::string protocol_line(const Session &s) {
    return pad("Protocol", 14) + s.protocol_name() + ", " +
           (s.init() == Init::Fast ? "fast" : "slow") + " init, key bytes " + key_bytes_text(s);
}

using Names = std::optional<InfoItem<std::vector<std::string>>>;

std::string pids_text(const Ecu &e) {
    if (!e.pids)
        return "not read";
    std::string pids;
    for (int p : *e.pids) {
        if (!pids.empty())
            pids += ' ';
        pids += hex_byte(static_cast<unsigned>(p)).substr(2);
    }
    return pids;
}

// A list the ECU's map names and that did not come is "not read"; without
// the map, the VIN's "not read" says it.
void text_list(Run &r, const char *label, const VehicleInfo &i, int type, const Names &v) {
    if (v)
        for (const std::string &c : v->value)
            r.line("  " + pad(label, 12) + c + incomplete_mark(v));
    else if (i.supports(type))
        r.line("  " + pad(label, 12) + "not read");
}

void text_in_use(Run &r, const VehicleInfo &i) {
    if (!i.in_use) {
        if (i.supports(0x08))
            r.line("  " + pad("In-use", 12) + "not read");
        return;
    }
    r.line("  " + pad("In-use", 12) + "performance tracking" + incomplete_mark(i.in_use));
    for (const InUseCounter &c : i.in_use->value) {
        std::string v = c.value ? std::to_string(*c.value) : "not read";
        r.line("    " + pad(c.key, 10) +
               pad(std::string(8 - std::min<size_t>(8, v.size()), ' ') + v, 10) + c.name);
    }
}

// After the protocol's line, which is written before anything is read.
void text(Run &r, InfoResult &res) {
    for (const Ecu &e : r.ecus.list()) {
        r.line("ECU " + hex_byte(e.address));
        r.line("  " + pad("PIDs", 12) + pids_text(e));
        if (auto l = res.lamps.find(e.address); l != res.lamps.end())
            r.line("  " + pad("Lamp", 12) + (l->second.mil ? "on" : "off") + ", " +
                   stored_codes_text(l->second.stored));
        else if (e.supports(0x01))
            r.line("  " + pad("Lamp", 12) + "not read");
        const VehicleInfo &i = res.info[e.address];
        r.line("  " + pad("VIN", 12) + (i.vin ? i.vin->value : missing(i, 0x02)) +
               incomplete_mark(i.vin));
        text_list(r, "Calibration", i, 0x04, i.calibration_ids);
        text_list(r, "CVN", i, 0x06, i.cvns);
        text_in_use(r, i);
    }
}

// The csv status of an item that has no value.
const char *csv_missing(const VehicleInfo &i, int type) {
    return missing(i, type) == "not read" ? "not_read" : "not_supported";
}

template <class T>
const char *csv_state(const std::optional<InfoItem<T>> &v) {
    return v->complete ? "read" : "incomplete";
}

void csv_list(Run &r, const std::string &a, const char *item, const VehicleInfo &i, int type,
              const Names &v) {
    if (v)
        for (const std::string &c : v->value)
            r.line(csv_row({a, item, c, csv_state(v)}));
    else
        r.line(csv_row({a, item, "", csv_missing(i, type)}));
}

void csv_ecu(Run &r, InfoResult &res, const Ecu &e) {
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
    if (i.vin)
        r.line(csv_row({a, "vin", i.vin->value, csv_state(i.vin)}));
    else
        r.line(csv_row({a, "vin", "", csv_missing(i, 0x02)}));
    csv_list(r, a, "calibration_id", i, 0x04, i.calibration_ids);
    csv_list(r, a, "cvn", i, 0x06, i.cvns);
    // only where the ECU's map names it: most ECUs have none
    if (i.in_use)
        for (const InUseCounter &c : i.in_use->value)
            r.line(
                csv_row({a, std::string("in_use.") + c.key, c.value ? std::to_string(*c.value) : "",
                         c.value ? csv_state(i.in_use) : "not_read"}));
    else if (i.supports(0x08))
        r.line(csv_row({a, "in_use", "", "not_read"}));
}

void csv(Run &r, InfoResult &res) {
    r.line(csv_row({"ecu", "item", "value", "status"}));
    const Session &s = r.session;
    r.line(csv_row({"", "protocol", s.protocol_name(), "read"}));
    r.line(csv_row({"", "key_bytes", key_bytes_text(s), "read"}));
    r.line(csv_row({"", "init", s.init() == Init::Fast ? "fast" : "slow", "read"}));
    for (const Ecu &e : r.ecus.list())
        csv_ecu(r, res, e);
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
            for (const char *k : {"info_types", "vin", "vin_complete", "calibration_ids",
                                  "calibration_ids_complete", "cvns", "cvns_complete",
                                  "in_use_tracking", "in_use_tracking_complete"})
                j[k] = nullptr;
            j["partial"] = json::object();
            continue;
        }
        const VehicleInfo &v = i->second;
        j["info_types"] = or_null(v.supported);
        // the VIN and the lists as before, whole or null; what came in part
        // is apart, so that a reader never takes a part for the whole
        j["vin"] = v.vin && v.vin->complete ? json(v.vin->value) : json(nullptr);
        j["vin_complete"] = complete_json(v.vin);
        j["calibration_ids"] = list_json(v, 0x04, v.calibration_ids);
        j["calibration_ids_complete"] = complete_json(v.calibration_ids);
        j["cvns"] = list_json(v, 0x06, v.cvns);
        j["cvns_complete"] = complete_json(v.cvns);
        json counters = json::array();
        if (v.in_use)
            for (const InUseCounter &c : v.in_use->value)
                counters.push_back(counter_json(c));
        j["in_use_tracking"] =
            v.in_use || missing(v, 0x08) == "not supported" ? counters : json(nullptr);
        j["in_use_tracking_complete"] = complete_json(v.in_use);
        json partial = json::object();
        part_json(partial, "vin", v.vin);
        part_json(partial, "calibration_ids", v.calibration_ids);
        part_json(partial, "cvns", v.cvns);
        j["partial"] = partial;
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
