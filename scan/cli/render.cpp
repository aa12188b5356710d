// SPDX-License-Identifier: MIT
// render.cpp - see render.h.
#include "render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

namespace kscan {

// Turns readings, trouble codes and records into json, csv fields and aligned text. document
// starts the json envelope, ecu_in finds or adds an ECU's object in it, and write_document adds
// the problems and the outcome before handing the text to the run. Values missing from the input
// become json null, so their keys stay present. The json type keeps keys in insertion order, so
// the order of the assignments is the order in the output. csv and text convert readings to the
// chosen units, while json keeps the units the readings came with.
json document(const Run &r, std::string_view command) {
    json doc;
    doc["schema"] = kSchemaVersion;
    doc["command"] = command;
    if (r.kw1281() && r.failure.empty()) {
        // Needs r.kw, so this branch is taken only for a KW1281 run without a failure; a failed
        // one goes on to the session's tests below.
        doc["protocol"] = {{"name", "KW1281"},
                           {"id", "kw1281"},
                           {"init", "slow"},
                           {"key_bytes", byte_array({r.kw->kb1(), r.kw->kb2()})},
                           {"baud", r.kw->baud()}};
    } else if (r.session.awake() || r.session.init() != Init::None) {
        // An init other than None is enough: a session that is no longer awake still reports the
        // protocol it was started with.
        json p;
        p["name"] = r.session.protocol_name();
        p["id"] = r.session.kwp() ? "kwp2000" : "iso9141";
        p["init"] = r.session.init() == Init::Fast ? "fast" : "slow";
        p["key_bytes"] = byte_array({r.session.kb1(), r.session.kb2()});
        doc["protocol"] = p;
    } else {
        doc["protocol"] = nullptr;
    }
    doc["ecus"] = json::array();
    return doc;
}

json ecu_object(Address a) {
    json e;
    e["address"] = a;
    return e;
}

// A linear search by address, so asking twice for one ECU gives the same object. The reference
// points into the array: a later call that appends another ECU can invalidate it.
json &ecu_in(json &doc, Address a) {
    for (json &e : doc["ecus"])
        if (e["address"] == a)
            return e;
    doc["ecus"].push_back(ecu_object(a));
    return doc["ecus"].back();
}

namespace {

std::string scalar(const json &j) {
    // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
    // handler would throw and lose the whole document.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Recursive: only over our own documents, whose depth is what we build.
void pretty_into(const json &j, size_t depth, std::string &out) { // NOLINT(misc-no-recursion)
    // The caller has already written the indent of the opening bracket, so only the members (in)
    // and the closing bracket (back) are indented here: 2 and 0 spaces at depth 0, 4 and 2 at
    // depth 1.
    const std::string in((depth + 1) * 2, ' '), back(depth * 2, ' ');
    if (j.is_object()) {
        if (j.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        size_t i = 0;
        for (const auto &[k, v] : j.items()) {
            out += in + scalar(json(k)) + ": ";
            pretty_into(v, depth + 1, out);
            out += ++i < j.size() ? ",\n" : "\n";
        }
        out += back + "}";
        return;
    }
    if (j.is_array()) {
        // none_of is true for an empty array, which therefore prints as [] on this path. One
        // nested object or array is enough to put each element on its own line.
        const bool flat = std::none_of(j.begin(), j.end(),
                                       [](const json &e) { return e.is_object() || e.is_array(); });
        if (flat) {
            out += "[";
            for (size_t i = 0; i < j.size(); i++)
                out += (i > 0 ? ", " : "") + scalar(j[i]);
            out += "]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < j.size(); i++) {
            out += in;
            pretty_into(j[i], depth + 1, out);
            out += i + 1 < j.size() ? ",\n" : "\n";
        }
        out += back + "]";
        return;
    }
    out += scalar(j);
}

} // namespace

std::string pretty(const json &j) {
    std::string out;
    pretty_into(j, 0, out);
    return out;
}

// Takes its own copy of the document, so the additions do not reach the caller's. Entries in
// "problems" do not by themselves make "complete" false; only a stop or a failure does.
int write_document(Run &r, json doc) {
    // each ECU carries its problems
    for (json &e : doc["ecus"])
        e["problems"] = r.problems.ecu(e["address"].get<Address>());
    // The line's own problems come first, then at most one closing entry: a failure wins over a
    // stop when both are set.
    json line = r.problems.line();
    if (!r.failure.empty())
        line.push_back(r.failure);
    else if (r.stopped())
        line.push_back(kStopped);
    doc["problems"] = line;
    doc["complete"] = !r.stopped() && r.failure.empty();
    r.progress.clear();
    // a log's json is one object a line: its document too
    r.line(r.opt.command == "log" ? doc.dump(-1, ' ', false, json::error_handler_t::replace)
                                  : pretty(doc));
    return finish(r);
}

// Starting from json::array() makes an empty vector print as [] and not as null.
json byte_array(const std::vector<uint8_t> &bytes) {
    json a = json::array();
    for (uint8_t b : bytes)
        a.push_back(b);
    return a;
}

json ident_records_json(const std::vector<IdentRecord> &records) {
    json recs = json::array();
    for (const IdentRecord &rec : records) {
        const char *name = ident_option_name(rec.option);
        const std::optional<std::string> text = ident_text(rec.bytes);
        recs.push_back({{"option", rec.option},
                        {"name", name != nullptr ? json(name) : json(nullptr)},
                        {"bytes", byte_array(rec.bytes)},
                        {"text", text ? json(*text) : json(nullptr)}});
    }
    return recs;
}

// A reading has either "value" with "unit" or "state", never both; the switch then adds the fields
// of its kind.
json reading_json(const Reading &rd) {
    json j;
    j["key"] = rd.key;
    j["kind"] = kind_name(rd.kind);
    j["name"] = rd.name;
    if (rd.number) {
        j["value"] = *rd.number;
        j["unit"] = rd.unit;
    } else {
        j["state"] = rd.state;
    }
    // beside the words, the forms a program holds on to
    switch (rd.kind) {
    case Kind::Number:
        j["raw"] = rd.raw;
        j["scaled"] = rd.scaled;
        break;
    case Kind::Flag:
        j["flag"] = rd.flag;
        break;
    case Kind::Monitor:
        j["monitor"] = monitor_state_name(rd.monitor);
        break;
    case Kind::Choice:
        j["raw"] = rd.raw;
        j["known"] = rd.known;
        break;
    case Kind::Code:
        j["raw"] = rd.raw;
        // Raw 0 stands for no code and gives null; otherwise the state's text is the code.
        j["code"] = rd.raw != 0 ? json(rd.state) : json(nullptr);
        break;
    }
    j["text"] = to_text(rd);
    return j;
}

// Three cases stay distinct: a PID not read has null bytes and null readings, one read but not
// decoded has bytes and an empty readings array, and a decoded one has both filled.
json pid_json(const PidValue &v) {
    json p;
    p["pid"] = v.pid;
    p["name"] = v.def != nullptr ? json(v.def->name) : json(nullptr);
    if (!v.bytes) {
        p["bytes"] = nullptr;
        p["readings"] = nullptr;
        return p;
    }
    p["bytes"] = byte_array(*v.bytes);
    p["readings"] = json::array();
    for (const Reading &rd : v.readings)
        p["readings"].push_back(reading_json(rd));
    return p;
}

json code_json(uint16_t code, const char *m) {
    json j;
    // The high byte goes first: 0x0133 splits into 0x01 and 0x33, giving "P0133" and bytes [1,
    // 51].
    j["code"] = trouble_code(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    j["bytes"] = byte_array({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
    j["meaning"] = m != nullptr ? json(m) : json(nullptr);
    return j;
}

std::string csv_number(double v) {
    // Negative zero compares equal to 0, so it is caught here too.
    if (v == 0)
        return "0"; // and never "-0"
    // The shortest form of a double takes at most 24 characters. to_chars ignores the locale, so
    // the decimal point is never a comma, and writes no terminator, hence the string built up to
    // end.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

std::string csv_value(const Reading &rd) {
    return rd.number ? csv_number(*rd.number) : rd.state;
}

std::vector<std::string> pid_lines(const PidValue &v, Units u) {
    const std::string id = "  " + hex_byte(static_cast<unsigned>(v.pid)) + "  ";
    if (!v.bytes)
        return {id + pad(v.def != nullptr ? v.def->name : "", 40) + "not read"};
    if (v.readings.empty())
        return {id + pad("(no definition)", 40) + "raw " + hex(*v.bytes)};
    std::vector<std::string> out;
    for (const Reading &rd : v.readings)
        out.push_back(id + pad(rd.name, 40) + to_text(in_units(rd, u)));
    return out;
}

// Every row has the same six fields, whichever case applies. An undecoded PID puts its hex bytes
// in the value column; a decoded one takes the name from each reading, not from the PID's
// definition.
std::vector<std::vector<std::string>> pid_csv_rows(const PidValue &v, Units u) {
    const std::string pid = hex_byte(static_cast<unsigned>(v.pid));
    const std::string name = v.def != nullptr ? v.def->name : "";
    if (!v.bytes)
        return {{pid, name, "", "", "not read", ""}};
    if (v.readings.empty())
        return {{pid, name, hex(*v.bytes), "", "no definition: the bytes", ""}};
    std::vector<std::vector<std::string>> rows;
    for (const Reading &shown : v.readings) {
        const Reading rd = in_units(shown, u);
        rows.push_back({pid, rd.name, csv_value(rd), rd.number ? rd.unit : "", "", rd.key});
    }
    return rows;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string pad(std::string s, size_t width) {
    // columns of characters, not bytes: a unit such as °C is two bytes
    const auto shown = static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    if (shown < width)
        s.append(width - shown, ' ');
    return s;
}

std::string code_text(uint16_t code, const char *m) {
    const std::string c = trouble_code(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    return m != nullptr ? c + "  " + m : c;
}

json local_values_json(const std::vector<const LocalValue *> &defs,
                       const std::vector<uint8_t> &record) {
    json values = json::array();
    for (const LocalValue *v : defs) {
        const std::optional<double> x = local_value(*v, record);
        // as printed: a whole number for a value of no decimals
        const double k = std::pow(10.0, v->decimals);
        const json value = !x                 ? json(nullptr)
                           : v->decimals == 0 ? json(std::llround(*x))
                                              : json(std::round(*x * k) / k);
        values.push_back({{"name", v->name},
                          {"value", value},
                          {"unit", v->unit.empty() ? json(nullptr) : json(v->unit)}});
    }
    return values;
}

std::string iso8601(double epoch_ms) {
    // floor, not truncation, keeps the milliseconds from going negative before 1970: -1 gives
    // second -1 and 999 ms. The cast below drops the fraction, so 999.9 stays 999 and never
    // becomes a four-digit 1000.
    const auto secs = static_cast<time_t>(std::floor(epoch_ms / 1000));
    const auto ms = static_cast<int>(epoch_ms - static_cast<double>(secs) * 1000);
    struct tm tm;
    gmtime_r(&secs, &tm);
    // Seven ints of at most 11 characters, seven separators and the terminator come to 85 bytes,
    // so the buffer holds any field values.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// The realtime clock can be set while the program runs, so the difference of two calls is not a
// reliable duration.
double wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

} // namespace kscan
