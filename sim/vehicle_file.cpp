// SPDX-License-Identifier: MIT
// vehicle_file.cpp - reading a vehicle from JSON, with errors that name the
// file, the line and the field.
#include "vehicle_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vv {

namespace {

using json = nlohmann::json;

// The line on which each field and array element starts, by its path
// ("pids[3].fields[0].scale"). The JSON library keeps no positions, so the
// text, already known to be valid, is scanned once more for them.
class LineScanner {
  public:
    std::map<std::string, int> scan(const std::string &text) {
        for (size_t i = 0; i < text.size(); i++) {
            char c = text[i];
            if (c == '\n')
                line_++;
            else if (c == '"')
                on_string(read_string(text, i));
            else if (c == '{' || c == '[')
                stack_.push_back({c == '{', value_starts()});
            else if ((c == '}' || c == ']') && !stack_.empty())
                stack_.pop_back();
            else if (c == ',')
                next_member();
            else if (c != ':' && c != ' ' && c != '\t' && c != '\r')
                value_starts(); // a number, true, false or null
        }
        return std::move(lines_);
    }

  private:
    struct Level {
        bool object;
        std::string path;
        int index = 0;
        bool expect_key = true; // objects
        bool started = false;   // arrays: the current element has begun
    };

    static std::string read_string(const std::string &text, size_t &i) {
        std::string s;
        for (i++; i < text.size() && text[i] != '"'; i++) {
            if (text[i] == '\\' && i + 1 < text.size())
                i++;
            s += text[i];
        }
        return s;
    }

    std::string child(const Level &l) const {
        if (l.object)
            return l.path.empty() ? key_ : l.path + "." + key_;
        return l.path + "[" + std::to_string(l.index) + "]";
    }

    void on_string(const std::string &s) {
        if (!stack_.empty() && stack_.back().object && stack_.back().expect_key) {
            key_ = s;
            stack_.back().expect_key = false;
            lines_.emplace(child(stack_.back()), line_);
        } else {
            value_starts();
        }
    }

    // Marks the start of a value; returns its path.
    std::string value_starts() {
        if (stack_.empty())
            return "";
        Level &top = stack_.back();
        if (!top.object && !top.started) {
            top.started = true;
            lines_.emplace(child(top), line_);
        }
        return child(top);
    }

    void next_member() {
        if (stack_.empty())
            return;
        Level &top = stack_.back();
        if (top.object) {
            top.expect_key = true;
        } else {
            top.index++;
            top.started = false;
        }
    }

    std::map<std::string, int> lines_;
    std::vector<Level> stack_;
    std::string key_;
    int line_ = 1;
};

// Walks the parsed document, and says where a field that does not fit is.
class Reader {
  public:
    Reader(std::string file, const std::string &text)
        : file_(std::move(file)), lines_(LineScanner().scan(text)) {}

    // The same document, with every path taken below `prefix`.
    Reader within(const std::string &prefix) const {
        Reader r = *this;
        r.prefix_ = prefix_.empty() ? prefix : (prefix.empty() ? prefix_ : join(prefix_, prefix));
        return r;
    }

    [[noreturn]] void fail(const std::string &relative, const std::string &what) const {
        const std::string path = relative.empty() ? prefix_ : join(prefix_, relative);
        int line = 1;
        // the field itself, or the nearest enclosing one that was found
        for (std::string p = path; !p.empty(); p = parent(p)) {
            auto it = lines_.find(p);
            if (it != lines_.end()) {
                line = it->second;
                break;
            }
        }
        throw VehicleFileError(file_ + ":" + std::to_string(line) + ": " +
                               (path.empty() ? std::string("(top)") : path) + ": " + what);
    }

    double number(const json &v, const std::string &path) const {
        if (v.is_number())
            return v.get<double>();
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                size_t used = 0;
                try {
                    unsigned long n = std::stoul(s, &used, 16);
                    if (used == s.size())
                        return static_cast<double>(n);
                } catch (const std::exception &) {
                }
            }
            fail(path, "\"" + s + "\" is not a number (write 12, 1.5 or \"0x0C\")");
        }
        fail(path, "must be a number");
    }

    int integer(const json &v, const std::string &path, int lo, int hi) const {
        double d = number(v, path);
        if (d != std::floor(d) || d < lo || d > hi)
            fail(path,
                 "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<int>(d);
    }

    uint8_t byte(const json &v, const std::string &path) const {
        return static_cast<uint8_t>(integer(v, path, 0, 255));
    }

    // Fails on members that the reader does not know: a typo would otherwise
    // silently fall back to a default.
    void only(const json &obj, const std::string &path, const std::set<std::string> &known) const {
        if (!obj.is_object())
            fail(path, "must be an object");
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (known.count(it.key()) == 0)
                fail(join(path, it.key()), "unknown field");
    }

    static std::string join(const std::string &path, const std::string &key) {
        return path.empty() ? key : path + "." + key;
    }
    static std::string at(const std::string &path, size_t i) {
        return path + "[" + std::to_string(i) + "]";
    }

  private:
    static std::string parent(const std::string &p) {
        size_t cut = p.find_last_of(".[");
        return cut == std::string::npos ? "" : p.substr(0, cut);
    }
    std::string file_;
    std::map<std::string, int> lines_;
    std::string prefix_;
};

struct Field {
    int size = 1;
    double base = 0, slope = 0, amplitude = 0, rate = 0, phase = 0;
    double offset = 0, scale = 1;
    bool is_signed = false;
    std::vector<std::pair<double, double>> points; // (seconds, value), rising; repeats

    // Linear between the points; the cycle starts again after the last one.
    double on_cycle(double t) const {
        const double period = points.back().first;
        if (period > 0)
            t = std::fmod(t, period);
        for (size_t i = 1; i < points.size(); i++)
            if (t <= points[i].first) {
                const auto &[t0, v0] = points[i - 1];
                const auto &[t1, v1] = points[i];
                return t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v1;
            }
        return points.back().second;
    }

    void encode(double t, std::vector<uint8_t> &out) const {
        double value = !points.empty() ? on_cycle(t)
                                       : base + slope * t + amplitude * std::sin(rate * t + phase);
        double raw = std::round((value + offset) * scale);
        const double span = std::ldexp(1.0, 8 * size);
        if (is_signed) {
            raw = std::clamp(raw, -span / 2, span / 2 - 1);
            if (raw < 0)
                raw += span;
        } else {
            raw = std::clamp(raw, 0.0, span - 1);
        }
        auto n = static_cast<uint64_t>(raw);
        for (int i = size - 1; i >= 0; i--)
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
};

constexpr size_t kMaxDataBytes = 5; // an 11-byte answer: header, 41, PID, 5 bytes, checksum

// A drive cycle: [[seconds, value], ...], the seconds rising from 0.
std::vector<std::pair<double, double>> read_points(const Reader &r, const json &p,
                                                   const std::string &path) {
    if (!p.is_array() || p.size() < 2)
        r.fail(path, "must be a list of at least two [seconds, value] points");
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < p.size(); i++) {
        const std::string at = Reader::at(path, i);
        if (!p[i].is_array() || p[i].size() != 2)
            r.fail(at, "must be a [seconds, value] pair");
        double t = r.number(p[i][0], at), v = r.number(p[i][1], at);
        if ((i == 0 && t != 0) || (i > 0 && t < out.back().first))
            r.fail(at, "the seconds must start at 0 and never go back");
        out.emplace_back(t, v);
    }
    return out;
}

Field read_field(const Reader &r, const json &f, const std::string &path) {
    r.only(f, path, {"size", "value", "offset", "scale", "signed"});
    Field fd;
    if (!f.contains("size"))
        r.fail(path, "needs \"size\" (1 to 4 bytes)");
    fd.size = r.integer(f["size"], Reader::join(path, "size"), 1, 4);
    if (f.contains("offset"))
        fd.offset = r.number(f["offset"], Reader::join(path, "offset"));
    if (f.contains("scale"))
        fd.scale = r.number(f["scale"], Reader::join(path, "scale"));
    if (f.contains("signed")) {
        if (!f["signed"].is_boolean())
            r.fail(Reader::join(path, "signed"), "must be true or false");
        fd.is_signed = f["signed"].get<bool>();
    }
    const std::string vpath = Reader::join(path, "value");
    if (!f.contains("value"))
        r.fail(path,
               "needs \"value\": a number, {base, slope, amplitude, rate, phase} or {points}");
    const json &v = f["value"];
    if (v.is_object() && v.contains("points")) {
        r.only(v, vpath, {"points"});
        fd.points = read_points(r, v["points"], Reader::join(vpath, "points"));
    } else if (v.is_object()) {
        r.only(v, vpath, {"base", "slope", "amplitude", "rate", "phase"});
        auto get = [&](const char *k, double &out) {
            if (v.contains(k))
                out = r.number(v[k], Reader::join(vpath, k));
        };
        get("base", fd.base);
        get("slope", fd.slope);
        get("amplitude", fd.amplitude);
        get("rate", fd.rate);
        get("phase", fd.phase);
    } else {
        fd.base = r.number(v, vpath);
    }
    return fd;
}

PidSignal read_pid(const Reader &r, const json &p, const std::string &path) {
    r.only(p, path, {"pid", "bytes", "fields"});
    if (!p.contains("pid"))
        r.fail(path, "needs \"pid\"");
    const std::string ppath = Reader::join(path, "pid");
    int pid = r.integer(p["pid"], ppath, 1, 0xFF);
    if (pid % 0x20 == 0)
        r.fail(ppath, "the supported-PID ranges (0x20, 0x40, ...) follow from the other PIDs");
    if (p.contains("bytes") == p.contains("fields"))
        r.fail(path, "needs either \"bytes\" or \"fields\"");
    if (p.contains("bytes")) {
        const std::string bpath = Reader::join(path, "bytes");
        const json &b = p["bytes"];
        if (!b.is_array() || b.empty() || b.size() > kMaxDataBytes)
            r.fail(bpath, "must be a list of 1 to 5 bytes");
        std::vector<uint8_t> data;
        for (size_t i = 0; i < b.size(); i++)
            data.push_back(r.byte(b[i], Reader::at(bpath, i)));
        return {pid, [data](double) { return data; }};
    }
    const std::string fpath = Reader::join(path, "fields");
    const json &fs = p["fields"];
    if (!fs.is_array() || fs.empty())
        r.fail(fpath, "must be a list of fields");
    std::vector<Field> fields;
    size_t total = 0;
    for (size_t i = 0; i < fs.size(); i++) {
        fields.push_back(read_field(r, fs[i], Reader::at(fpath, i)));
        total += static_cast<size_t>(fields.back().size);
    }
    if (total > kMaxDataBytes)
        r.fail(fpath, "more than 5 data bytes do not fit in one answer");
    return {pid, [fields](double t) {
                std::vector<uint8_t> out;
                for (const Field &f : fields)
                    f.encode(t, out);
                return out;
            }};
}

void read_timing(const Reader &r, const json &t, Timing &tm) {
    const std::map<std::string, double Timing::*> fields = {
        {"w1_ms", &Timing::w1_ms},
        {"w2_ms", &Timing::w2_ms},
        {"w3_ms", &Timing::w3_ms},
        {"w4_ms", &Timing::w4_ms},
        {"w4_accept_min_ms", &Timing::w4_accept_min_ms},
        {"w4_accept_max_ms", &Timing::w4_accept_max_ms},
        {"p1_ms", &Timing::p1_ms},
        {"p2_ms", &Timing::p2_ms},
        {"p3_min_ms", &Timing::p3_min_ms},
        {"p3_max_ms", &Timing::p3_max_ms},
        {"p4_max_ms", &Timing::p4_max_ms},
    };
    if (!t.is_object())
        r.fail("timing", "must be an object");
    for (auto it = t.begin(); it != t.end(); ++it) {
        const std::string path = Reader::join("timing", it.key());
        auto f = fields.find(it.key());
        if (f == fields.end())
            r.fail(path, "unknown field");
        double ms = r.number(it.value(), path);
        if (ms < 0 || ms > 60000)
            r.fail(path, "must be from 0 to 60000 ms");
        tm.*(f->second) = ms;
    }
}

// A trouble code in its standard form, P0133: the letter (P, C, B, U) is
// the two top bits, then the digit 0-3, then three hexadecimal digits.
uint16_t read_code(const Reader &r, const json &c, const std::string &path) {
    static const std::string letters = "PCBU";
    const std::string s = c.is_string() ? c.get<std::string>() : "";
    const size_t letter = s.empty() ? std::string::npos : letters.find(s[0]);
    bool ok = s.size() == 5 && letter != std::string::npos && s[1] >= '0' && s[1] <= '3' &&
              std::all_of(s.begin() + 2, s.end(), [](char x) { return std::isxdigit(x) != 0; });
    if (!ok || s == "P0000")
        r.fail(path, "must be a trouble code such as \"P0133\" (P, C, B or U, then 0-3 and "
                     "three hexadecimal digits)");
    return static_cast<uint16_t>(letter << 14 | std::stoul(s.substr(1), nullptr, 16));
}

std::vector<uint16_t> read_codes(const Reader &r, const json &list, const std::string &path) {
    if (!list.is_array())
        r.fail(path, "must be a list of trouble codes");
    std::vector<uint16_t> codes;
    for (size_t i = 0; i < list.size(); i++)
        codes.push_back(read_code(r, list[i], Reader::at(path, i)));
    return codes;
}

std::string read_text(const Reader &r, const json &t, const std::string &path, size_t min,
                      size_t max) {
    std::string s = t.is_string() ? t.get<std::string>() : "";
    bool printable = std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (!t.is_string() || s.size() < min || s.size() > max || !printable)
        r.fail(path, "must be " + std::to_string(min) + " to " + std::to_string(max) +
                         " printable ASCII characters without spaces");
    return s;
}

FreezeFrame read_freeze(const Reader &r, const json &f, const std::string &path) {
    r.only(f, path, {"code", "pids"});
    FreezeFrame ff;
    if (!f.contains("code"))
        r.fail(path, "needs the \"code\" that stored it");
    ff.code = read_code(r, f["code"], Reader::join(path, "code"));
    const std::string ppath = Reader::join(path, "pids");
    if (!f.contains("pids") || !f["pids"].is_array())
        r.fail(ppath, "needs the list of its PIDs");
    for (size_t i = 0; i < f["pids"].size(); i++) {
        const std::string at = Reader::at(ppath, i);
        PidSignal sig = read_pid(r, f["pids"][i], at);
        std::vector<uint8_t> data = sig.data(0);
        if (sig.pid == 0x02 || data.size() > 4) // 42 PID frame and the data: 7 bytes at most
            r.fail(at, "a freeze-frame PID other than 0x02, of 1 to 4 bytes");
        ff.pids.emplace_back(sig.pid, data);
    }
    return ff;
}

void read_info(const Reader &r, const json &doc, Vehicle &v) {
    if (doc.contains("vin"))
        v.vin = read_text(r, doc["vin"], "vin", 17, 17);
    if (doc.contains("calibration_ids")) {
        const json &ids = doc["calibration_ids"];
        if (!ids.is_array() || ids.empty() || ids.size() > 16)
            r.fail("calibration_ids", "must be a list of 1 to 16 calibration IDs");
        for (size_t i = 0; i < ids.size(); i++)
            v.calibration_ids.push_back(
                read_text(r, ids[i], Reader::at("calibration_ids", i), 1, 16));
    }
    if (doc.contains("cvns")) {
        const json &cv = doc["cvns"];
        if (!cv.is_array() || cv.size() != v.calibration_ids.size())
            r.fail("cvns", "must be a list of one number for each calibration ID");
        for (size_t i = 0; i < cv.size(); i++) {
            double n = r.number(cv[i], Reader::at("cvns", i));
            if (n < 0 || n > 4294967295.0 || n != std::floor(n))
                r.fail(Reader::at("cvns", i), "must be a whole number of 4 bytes");
            v.cvns.push_back(static_cast<uint32_t>(n));
        }
    }
}

bool read_bool(const Reader &r, const json &b, const std::string &path) {
    if (!b.is_boolean())
        r.fail(path, "must be true or false");
    return b.get<bool>();
}

// What one ECU answers: its address, PIDs, codes, freeze frame and
// information. `r` names the fields from `prefix` on ("ecus[0].pids[2]").
void read_contents(const Reader &top, const json &doc, const std::string &prefix, Vehicle &v) {
    const Reader r = top.within(prefix);
    if (doc.contains("ecu_address"))
        v.ecu_address = r.byte(doc["ecu_address"], "ecu_address");
    if (doc.contains("last_range")) {
        v.last_range = r.integer(doc["last_range"], "last_range", 0, 0xE0);
        if (v.last_range % 0x20 != 0)
            r.fail("last_range", "must be one of 0x00, 0x20, ... 0xE0");
    }
    if (doc.contains("supports_pid_0x100"))
        v.supports_pid_0x100 = read_bool(r, doc["supports_pid_0x100"], "supports_pid_0x100");
    if (doc.contains("values_follow_clock"))
        v.values_follow_clock = read_bool(r, doc["values_follow_clock"], "values_follow_clock");
    if (doc.contains("stored_codes"))
        v.stored_codes = read_codes(r, doc["stored_codes"], "stored_codes");
    if (doc.contains("pending_codes"))
        v.pending_codes = read_codes(r, doc["pending_codes"], "pending_codes");
    if (doc.contains("freeze_frame"))
        v.freeze = read_freeze(r, doc["freeze_frame"], "freeze_frame");
    read_info(r, doc, v);
    if (!doc.contains("pids") || !doc["pids"].is_array())
        r.fail("pids", "needs the list of supported PIDs");
    std::set<int> seen;
    for (size_t i = 0; i < doc["pids"].size(); i++) {
        const std::string path = Reader::at("pids", i);
        v.pids.push_back(read_pid(r, doc["pids"][i], path));
        if (!seen.insert(v.pids.back().pid).second)
            r.fail(Reader::join(path, "pid"), "this PID is listed twice");
    }
}

// A further ECU: its own contents, and of the timing only its P2.
Vehicle read_more_ecu(const Reader &r, const json &e, const std::string &path,
                      const Vehicle &first) {
    r.only(e, path,
           {"description", "ecu_address", "p2_ms", "last_range", "supports_pid_0x100",
            "values_follow_clock", "stored_codes", "pending_codes", "freeze_frame", "vin",
            "calibration_ids", "cvns", "pids"});
    Vehicle v;
    v.name = first.name;
    v.kb1 = first.kb1;
    v.kb2 = first.kb2;
    v.timing = first.timing;
    if (!e.contains("ecu_address"))
        r.fail(path, "needs its own \"ecu_address\"");
    if (e.contains("description"))
        v.description = read_text(r, e["description"], Reader::join(path, "description"), 0, 1000);
    if (e.contains("p2_ms")) {
        double ms = r.number(e["p2_ms"], Reader::join(path, "p2_ms"));
        if (ms < 0 || ms > 50)
            r.fail(Reader::join(path, "p2_ms"), "must be from 0 to 50 ms");
        v.timing.p2_ms = ms;
    }
    read_contents(r, e, path, v);
    return v;
}

} // namespace

Vehicle parse_vehicle(const std::string &text, const std::string &file) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &e) {
        size_t upto = std::min(e.byte, text.size());
        long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(upto), '\n');
        std::string what = e.what();
        size_t colon = what.find(": ", what.find("parse error"));
        throw VehicleFileError(file + ":" + std::to_string(line) + ": not JSON: " +
                               (colon == std::string::npos ? what : what.substr(colon + 2)));
    }
    Reader r(file, text);
    r.only(doc, "",
           {"name", "description", "key_bytes", "ecu_address", "timing", "last_range",
            "supports_pid_0x100", "pids", "values_follow_clock", "stored_codes", "pending_codes",
            "freeze_frame", "vin", "calibration_ids", "cvns", "ecus"});
    Vehicle v;
    if (!doc.contains("name") || !doc["name"].is_string() || doc["name"].get<std::string>().empty())
        r.fail("name", "needs a name (a non-empty string)");
    v.name = doc["name"].get<std::string>();
    if (doc.contains("description")) {
        if (!doc["description"].is_string())
            r.fail("description", "must be a string");
        v.description = doc["description"].get<std::string>();
    }
    if (!doc.contains("key_bytes") || !doc["key_bytes"].is_array() || doc["key_bytes"].size() != 2)
        r.fail("key_bytes", "needs the two key bytes, e.g. [\"0x08\", \"0x08\"]");
    v.kb1 = r.byte(doc["key_bytes"][0], "key_bytes[0]");
    v.kb2 = r.byte(doc["key_bytes"][1], "key_bytes[1]");
    if (doc.contains("timing"))
        read_timing(r, doc["timing"], v.timing);
    read_contents(r, doc, "", v);
    if (doc.contains("ecus")) {
        const json &ecus = doc["ecus"];
        if (!ecus.is_array() || ecus.empty() || ecus.size() > 7)
            r.fail("ecus", "must be a list of 1 to 7 further ECUs");
        std::set<int> addresses = {v.ecu_address};
        for (size_t i = 0; i < ecus.size(); i++) {
            const std::string path = Reader::at("ecus", i);
            v.more_ecus.push_back(
                std::make_shared<const Vehicle>(read_more_ecu(r, ecus[i], path, v)));
            if (!addresses.insert(v.more_ecus.back()->ecu_address).second)
                r.fail(Reader::join(path, "ecu_address"), "two ECUs with the same address");
        }
    }
    return v;
}

Vehicle load_vehicle_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw VehicleFileError(path + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return parse_vehicle(text.str(), path);
}

} // namespace vv
