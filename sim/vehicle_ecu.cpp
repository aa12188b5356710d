// SPDX-License-Identifier: MIT
// vehicle_ecu.cpp - what an ECU of a vehicle file answers: its PIDs with
// their values, its trouble codes, its freeze frame and its information.
#include "args.h"
#include "vehicle_file.h"
#include "vehicle_read.h"
#include "vehicle_signal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace vv::vfile {

namespace {

// A drive cycle: [[seconds, value], ...], the seconds rising from 0.
std::vector<std::pair<double, double>> read_points(const Value &p) {
    // The points are joined by straight lines, so one alone is refused: a single point has no
    // neighbour to run to.
    if (!p.raw().is_array() || p.size() < 2)
        p.fail("must be a list of at least two [seconds, value] points");
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < p.size(); i++) {
        const Value at = p[i];
        if (!at.raw().is_array() || at.size() != 2)
            at.fail("must be a [seconds, value] pair");
        // the pair's numbers are named by the pair
        double t = Value(at, at.raw()[0]).number(), v = Value(at, at.raw()[1]).number();
        // The first time must be exactly 0, and each later one is compared with the pair accepted
        // before it. Only a smaller time is refused: [5, 800] followed by [4, 900] fails, while
        // [5, 800] followed by [5, 900] passes.
        if ((i == 0 && t != 0) || (i > 0 && t < out.back().first))
            at.fail("the seconds must start at 0 and never go back");
        out.emplace_back(t, v);
    }
    return out;
}

} // namespace

// Reads one entry of a "fields" list. Only "size" and "value" are required; whatever else is left
// out keeps the default of PidField, and the shape of "value" decides which members are filled.
PidField read_field(const Value &f) {
    // The keys are checked before anything is read, so that a misspelt optional key such as
    // "ofset" is reported instead of quietly leaving the default in place.
    f.only([](const std::string &k) {
        return k == "size" || k == "value" || k == "offset" || k == "scale" || k == "signed";
    });
    PidField fd;
    if (!f.has("size"))
        f.fail("needs \"size\" (1 to 4 bytes)");
    fd.size = f["size"].integer(1, 4);
    optional(f, "offset", kModel, fd.offset);
    optional(f, "scale", kModel, fd.scale);
    if (f.has("signed"))
        fd.is_signed = f["signed"].boolean();
    const Value v = f["value"];
    if (!v.present())
        f.fail("needs \"value\": a number, {base, slope, amplitude, rate, phase} or {points}");
    // The key "points" alone makes the object a drive cycle, and then no other key may stand
    // beside it: points together with "base" are refused, so the two kinds of value never mix in
    // one field.
    if (v.raw().is_object() && v.has("points")) {
        v.only([](const std::string &k) { return k == "points"; });
        fd.points = read_points(v["points"]);
    } else if (v.raw().is_object()) {
        v.only([](const std::string &k) {
            return k == "base" || k == "slope" || k == "amplitude" || k == "rate" || k == "phase";
        });
        // Each term may be left out, even all of them; a missing one keeps its default.
        optional(v, "base", kModel, fd.base);
        optional(v, "slope", kModel, fd.slope);
        optional(v, "amplitude", kModel, fd.amplitude);
        optional(v, "rate", kModel, fd.rate);
        optional(v, "phase", kModel, fd.phase);
    } else {
        // A plain number sets the base and leaves every other term at its default.
        fd.base = v.number(kModel);
    }
    return fd;
}

namespace {

// Both forms of a PID end as the same pair, its number and a function from seconds to data bytes,
// so the callers need not know which form the file used. read_ecu() keeps the function,
// read_freeze() calls it once and stores the bytes.
PidSignal read_pid(const Value &p) {
    p.only([](const std::string &k) { return k == "pid" || k == "bytes" || k == "fields"; });
    if (!p.has("pid"))
        p.fail("needs \"pid\"");
    int pid = p["pid"].integer(1, 0xFF);
    // 0x40 leaves no remainder and is refused, 0x41 leaves 1 and passes. PID 0x00 is already kept
    // out by the lower bound of 1.
    if (pid % 0x20 == 0)
        p["pid"].fail("the supported-PID ranges (0x20, 0x40, ...) follow from the other PIDs");
    // The two are equal when both are given or neither is, so one test covers both mistakes.
    if (p.has("bytes") == p.has("fields"))
        p.fail("needs either \"bytes\" or \"fields\"");
    if (const Value b = p["bytes"]; b.present()) {
        if (!b.raw().is_array() || b.size() == 0 || b.size() > kMaxDataBytes)
            b.fail("must be a list of 1 to 5 bytes");
        std::vector<uint8_t> data;
        for (size_t i = 0; i < b.size(); i++)
            data.push_back(b[i].byte());
        // The function holds its own copy of the bytes, as the local vector is gone when it is
        // called, and it ignores the time: the answer never changes.
        return {pid, [data](double) { return data; }};
    }
    const Value fs = p["fields"];
    if (!fs.raw().is_array() || fs.size() == 0)
        fs.fail("must be a list of fields");
    std::vector<PidField> fields;
    size_t total = 0;
    for (size_t i = 0; i < fs.size(); i++) {
        fields.push_back(read_field(fs[i]));
        total += static_cast<size_t>(fields.back().size);
    }
    // Each field is at most 4 bytes, but the sum has its own limit: sizes 4 and 1 fit, 4 and 2
    // make 6 and are refused.
    if (total > kMaxDataBytes)
        fs.fail("more than 5 data bytes do not fit in one answer");
    return {pid, encoded(std::move(fields))};
}

} // namespace

// A trouble code in its standard form, P0133: the letter (P, C, B, U) is
// the two top bits, then the digit 0-3, then three hexadecimal digits.
uint16_t read_code(const Value &c) {
    // The position of a letter here is its two-bit value, P 0, C 1, B 2 and U 3, so the order must
    // not change.
    static const std::string letters = "PCBU";
    // A value that is not a string becomes an empty one, fails the length test below and gets the
    // same message as a malformed code.
    const std::string s = c.raw().is_string() ? c.raw().get<std::string>() : "";
    const size_t letter = s.empty() ? std::string::npos : letters.find(s[0]);
    // The length is tested first because the later tests read the second character and step past
    // it. The limit of 3 on the digit keeps it within two bits, clear of those of the letter.
    bool ok = s.size() == 5 && letter != std::string::npos && s[1] >= '0' && s[1] <= '3' &&
              std::all_of(s.begin() + 2, s.end(), [](char x) { return std::isxdigit(x) != 0; });
    // P0000 would encode as 0x0000, which in OBD-II answers fills the unused places and so reads
    // as no code.
    if (!ok || s == "P0000")
        c.fail("must be a trouble code such as \"P0133\" (P, C, B or U, then 0-3 and "
               "three hexadecimal digits)");
    // U0100 gives 3 << 14 = 0xC000, or 0x0100, which is 0xC100. The four characters are known to
    // be hexadecimal digits by now, so stoul cannot throw.
    return static_cast<uint16_t>(letter << 14 | std::stoul(s.substr(1), nullptr, 16));
}

namespace {

std::vector<uint16_t> read_codes(const Value &list) {
    if (!list.raw().is_array())
        list.fail("must be a list of trouble codes");
    // The order of the file is kept, and an empty list is accepted as no codes.
    std::vector<uint16_t> codes;
    for (size_t i = 0; i < list.size(); i++)
        codes.push_back(read_code(list[i]));
    return codes;
}

} // namespace

std::string read_text(const Value &t, size_t min, size_t max) {
    std::string s = t.raw().is_string() ? t.raw().get<std::string>() : "";
    // Bytes from 0x80 up are refused whether char is signed or not: 0xE9 is either -23 or 233, and
    // both lie outside the range.
    bool printable = std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    // The type is asked again because a number or a list has become an empty string above, which a
    // minimum of 0 would let through.
    if (!t.raw().is_string() || s.size() < min || s.size() > max || !printable)
        t.fail("must be " + kargs::range_text(static_cast<long>(min), static_cast<long>(max)) +
               " printable ASCII characters without spaces");
    return s;
}

namespace {

FreezeFrame read_freeze(const Value &f) {
    f.only([](const std::string &k) { return k == "code" || k == "pids"; });
    FreezeFrame ff;
    if (!f.has("code"))
        f.fail("needs the \"code\" that stored it");
    ff.code = read_code(f["code"]);
    const Value pids = f["pids"];
    if (!pids.raw().is_array())
        pids.fail("needs the list of its PIDs");
    for (size_t i = 0; i < pids.size(); i++) {
        PidSignal sig = read_pid(pids[i]);
        // A freeze frame is a snapshot, so a moving value is taken once, at 0 seconds, and only
        // its bytes are kept. Base 1180, slope -6 and phase 0 with scale 4 in two bytes give 4720,
        // that is 0x12 0x70.
        std::vector<uint8_t> data = sig.data(0);
        // PID 0x02 of a freeze frame is the trouble code that stored it, which "code" already
        // gives. The limit is 4 bytes here, one less than read_pid() allows, because the answer
        // also carries the frame number.
        if (sig.pid == 0x02 || data.size() > 4) // 42 PID frame and the data: 7 bytes at most
            pids[i].fail("a freeze-frame PID other than 0x02, of 1 to 4 bytes");
        ff.pids.emplace_back(sig.pid, data);
    }
    return ff;
}

void read_info(const Value &doc, Vehicle &v) {
    if (doc.has("vin"))
        v.vin = read_text(doc["vin"], 17, 17);
    if (const Value ids = doc["calibration_ids"]; ids.present()) {
        if (!ids.raw().is_array() || ids.size() == 0 || ids.size() > 16)
            ids.fail("must be a list of 1 to 16 calibration IDs");
        for (size_t i = 0; i < ids.size(); i++)
            v.calibration_ids.push_back(read_text(ids[i], 1, 16));
    }
    // This must come after the calibration IDs, whose count it is compared with. Without any IDs,
    // only an empty list passes.
    if (const Value cv = doc["cvns"]; cv.present()) {
        if (!cv.raw().is_array() || cv.size() != v.calibration_ids.size())
            cv.fail("must be a list of one number for each calibration ID");
        for (size_t i = 0; i < cv.size(); i++) {
            // The number may need all 32 bits, and a double holds each of those values exactly.
            // The range and the fraction are checked before the cast, so -1, 1.5 and 4294967296
            // are all refused.
            double n = cv[i].number();
            if (n < 0 || n > 4294967295.0 || n != std::floor(n))
                cv[i].fail("must be a whole number of 4 bytes");
            v.cvns.push_back(static_cast<uint32_t>(n));
        }
    }
    if (const Value c = doc["in_use_tracking"]; c.present()) {
        // two counters a message, at most 255 messages
        if (!c.raw().is_array() || c.size() == 0 || c.size() > 510 || c.size() % 2 != 0)
            c.fail("must be a list of 2 to 510 counters, two a message");
        for (size_t i = 0; i < c.size(); i++)
            v.in_use_tracking.push_back(static_cast<uint16_t>(c[i].integer(0, 65535)));
    }
}

// Service $05's results: [{tid, sensor, value, min, max}], min and max
// together or not at all.
std::vector<O2Test> read_o2_tests(const Value &list) {
    if (!list.raw().is_array())
        list.fail("must be a list of oxygen sensor test results");
    std::vector<O2Test> out;
    std::set<std::pair<int, int>> seen;
    for (size_t i = 0; i < list.size(); i++) {
        const Value t = list[i];
        t.only([](const std::string &k) {
            return k == "tid" || k == "sensor" || k == "value" || k == "min" || k == "max";
        });
        for (const char *k : {"tid", "sensor", "value"})
            if (!t.has(k))
                t.fail(std::string("needs \"") + k + "\"");
        O2Test o;
        o.tid = static_cast<uint8_t>(t["tid"].integer(1, 0x20));
        o.sensor = t["sensor"].byte();
        // Taking 1 away and masking clears the lowest set bit, so a single bit leaves 0: 0x04 &
        // 0x03 is 0 and passes, 0x05 & 0x04 is 4 and fails. Zero would pass that test too, hence
        // its own check.
        if (o.sensor == 0 || (o.sensor & (o.sensor - 1)) != 0)
            t["sensor"].fail("must be one sensor: a single bit, 0x01 to 0x80");
        o.value = t["value"].byte();
        if (t.has("min") != t.has("max"))
            t.fail("needs both \"min\" and \"max\", or neither");
        // Both limits are known to be present or absent together here, so asking for one is
        // enough.
        if (t.has("min"))
            o.limits.emplace(t["min"].byte(), t["max"].byte());
        // The pair is what must be unique: test 0x05 may be listed for sensors 0x01 and 0x02, but
        // not twice for 0x01.
        if (!seen.emplace(o.tid, o.sensor).second)
            t.fail("this test of this sensor is listed twice");
        out.push_back(o);
    }
    return out;
}

// Service $06's results: [{tid, component, value, min or max}].
std::vector<MonitorTest> read_monitor_tests(const Value &list) {
    if (!list.raw().is_array())
        list.fail("must be a list of monitor test results");
    std::vector<MonitorTest> out;
    std::set<std::pair<int, int>> seen;
    for (size_t i = 0; i < list.size(); i++) {
        const Value t = list[i];
        t.only([](const std::string &k) {
            return k == "tid" || k == "component" || k == "value" || k == "min" || k == "max";
        });
        for (const char *k : {"tid", "component", "value"})
            if (!t.has(k))
                t.fail(std::string("needs \"") + k + "\"");
        MonitorTest m;
        m.tid = static_cast<uint8_t>(t["tid"].integer(1, 0xFF));
        if (m.tid % 0x20 == 0)
            t["tid"].fail("the TIDs 0x20, 0x40, ... are the maps of the others");
        // The top bit stays clear; which kind of limit the test has is kept apart, in
        // limit_is_max.
        m.component = static_cast<uint8_t>(t["component"].integer(0, 0x7F));
        m.value = static_cast<uint16_t>(t["value"].integer(0, 0xFFFF));
        // Unlike an oxygen sensor test, which takes both limits or none, a monitor test takes
        // exactly one.
        if (t.has("min") == t.has("max"))
            t.fail("needs one limit: \"min\" or \"max\"");
        m.limit_is_max = t.has("max");
        // The value is not held against the limit, so a failed test can be described: 672 with a
        // maximum of 600 loads.
        m.limit = static_cast<uint16_t>(t[m.limit_is_max ? "max" : "min"].integer(0, 0xFFFF));
        // The kind of limit is not part of the key, so one test cannot be listed once with "min"
        // and once with "max".
        if (!seen.emplace(m.tid, m.component).second)
            t.fail("this test of this component is listed twice");
        out.push_back(m);
    }
    return out;
}

} // namespace

// Fills in the emission side of an ECU, for the first one and for further ones alike. The caller
// must have read "diag" and "kw1281" into v before, as they decide whether "pids" may be missing.
// Lists are mostly appended to, so v should come with them empty; absent fields leave v as it is.
void read_ecu(const Value &doc, Vehicle &v) {
    if (doc.has("ecu_address"))
        v.ecu_address = doc["ecu_address"].byte();
    if (const Value lr = doc["last_range"]; lr.present()) {
        v.last_range = lr.integer(0, 0xE0);
        // 0x40 passes, 0x50 leaves 0x10 and is refused.
        if (v.last_range % 0x20 != 0)
            lr.fail("must be one of 0x00, 0x20, ... 0xE0");
    }
    if (doc.has("supports_pid_0x100"))
        v.supports_pid_0x100 = doc["supports_pid_0x100"].boolean();
    if (doc.has("values_follow_clock"))
        v.values_follow_clock = doc["values_follow_clock"].boolean();
    if (doc.has("stored_codes"))
        v.stored_codes = read_codes(doc["stored_codes"]);
    if (doc.has("pending_codes"))
        v.pending_codes = read_codes(doc["pending_codes"]);
    if (doc.has("freeze_frame"))
        v.freeze = read_freeze(doc["freeze_frame"]);
    read_info(doc, v);
    if (doc.has("o2_tests"))
        v.o2_tests = read_o2_tests(doc["o2_tests"]);
    if (doc.has("monitor_tests"))
        v.monitor_tests = read_monitor_tests(doc["monitor_tests"]);
    if (doc.has("test_maps"))
        v.test_maps = doc["test_maps"].boolean();
    const Value pids = doc["pids"];
    if (!pids.present() && (v.diag || v.kw1281))
        return; // an ECU on its own address may have no emission services
    if (!pids.raw().is_array())
        pids.fail("needs the list of supported PIDs");
    std::set<int> seen;
    for (size_t i = 0; i < pids.size(); i++) {
        v.pids.push_back(read_pid(pids[i]));
        if (!seen.insert(v.pids.back().pid).second)
            pids[i]["pid"].fail("this PID is listed twice");
    }
}

namespace {

// A KW1281 ECU on its own address, whatever the first one speaks: it shares
// only the vehicle's name with the first.
Vehicle read_more_kw1281_ecu(const Value &e, const Value &k, const Vehicle &first) {
    // A vehicle whose first ECU speaks KW1281 leads here even when the section is missing, so its
    // presence has to be checked.
    if (!k.present())
        e.fail("every ECU of a KW1281 vehicle needs its \"kw1281\" section");
    // The caller has only refused unknown keys; this narrows them to three and blames the
    // offending member itself.
    e.each([](const std::string &key, const Value &m) {
        if (key != "description" && key != "ecu_address" && key != "kw1281")
            m.fail("a KW1281 ECU answers no emission services, so it takes no \"" + key + "\"");
    });
    Vehicle v;
    v.name = first.name;
    v.protocol = Protocol::Kw1281;
    if (!e.has("ecu_address"))
        e.fail("needs its own \"ecu_address\"");
    v.ecu_address = e["ecu_address"].byte();
    if (e.has("description"))
        v.description = read_text(e["description"], 0, 1000);
    read_kw1281_section(k, true, v);
    check_kw1281_address(e, v);
    return v;
}

} // namespace

Vehicle read_more_ecu(const Value &e, const Vehicle &first) {
    e.only([](const std::string &k) {
        static const std::set<std::string> known = {
            "description",  "ecu_address",        "p2_ms",
            "last_range",   "supports_pid_0x100", "values_follow_clock",
            "stored_codes", "pending_codes",      "freeze_frame",
            "vin",          "calibration_ids",    "cvns",
            "pids",         "o2_tests",           "monitor_tests",
            "test_maps",    "in_use_tracking",    "diag",
            "kw1281"};
        return known.count(k) != 0;
    });
    // Two cases lead there: an ECU with its own section in a vehicle of another protocol, and any
    // further ECU of a KW1281 vehicle.
    if (const Value k = e["kw1281"]; k.present() || first.protocol == Protocol::Kw1281)
        return read_more_kw1281_ecu(e, k, first);
    if (const Value g = e["diag"]; g.present()) {
        // on its own address it answers the diagnostic services alone
        e.each([](const std::string &k, const Value &m) {
            if (k != "description" && k != "ecu_address" && k != "p2_ms" && k != "diag")
                m.fail("an ECU with \"diag\" answers no emission services, so it takes no \"" + k +
                       "\"");
        });
        if (first.protocol != Protocol::Kwp2000)
            g.fail("only for \"protocol\": \"kwp2000\"");
    }
    // Copied from the first ECU is what belongs to the shared line: key bytes, protocol, header
    // settings and timing. Codes, PIDs and information start empty or at their defaults, so
    // nothing of the first ECU's answers leaks into this one.
    Vehicle v;
    v.name = first.name;
    v.kb1 = first.kb1;
    v.kb2 = first.kb2;
    v.protocol = first.protocol;
    v.kwp = first.kwp;
    v.timing = first.timing;
    // The address has a default, so a missing one would otherwise go unnoticed here. read_ecu()
    // reads the value itself later.
    if (!e.has("ecu_address"))
        e.fail("needs its own \"ecu_address\"");
    if (e.has("description"))
        v.description = read_text(e["description"], 0, 1000);
    // This replaces the P2 copied from the first ECU, for this one only; without the key the copy
    // stays.
    if (const Value p2 = e["p2_ms"]; p2.present()) {
        double ms = p2.number();
        if (ms < 0 || ms > 50)
            p2.fail("must be from 0 to 50 ms");
        v.timing.p2_ms = ms;
    }
    // This comes before read_ecu(), which accepts a missing "pids" only once v.diag is set.
    if (e.has("diag"))
        read_kwp_diag(e["diag"], true, v);
    read_ecu(e, v);
    check_diag_address(e, v);
    return v;
}

} // namespace vv::vfile
