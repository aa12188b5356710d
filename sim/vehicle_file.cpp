// SPDX-License-Identifier: MIT
// vehicle_file.cpp - reading a vehicle from JSON, with errors that name the
// file, the line and the field.
#include "vehicle_file.h"

#include <nlohmann/json.hpp>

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

    [[noreturn]] void fail(const std::string &path, const std::string &what) const {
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
};

struct Field {
    int size = 1;
    double base = 0, slope = 0, amplitude = 0, rate = 0, phase = 0;
    double offset = 0, scale = 1;
    bool is_signed = false;

    void encode(double t, std::vector<uint8_t> &out) const {
        double value = base + slope * t + amplitude * std::sin(rate * t + phase);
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
        r.fail(path, "needs \"value\": a number, or {base, slope, amplitude, rate, phase}");
    const json &v = f["value"];
    if (v.is_object()) {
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
            "supports_pid_0x100", "pids"});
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
    if (doc.contains("ecu_address"))
        v.ecu_address = r.byte(doc["ecu_address"], "ecu_address");
    if (doc.contains("timing"))
        read_timing(r, doc["timing"], v.timing);
    if (doc.contains("last_range")) {
        v.last_range = r.integer(doc["last_range"], "last_range", 0, 0xE0);
        if (v.last_range % 0x20 != 0)
            r.fail("last_range", "must be one of 0x00, 0x20, ... 0xE0");
    }
    if (doc.contains("supports_pid_0x100")) {
        if (!doc["supports_pid_0x100"].is_boolean())
            r.fail("supports_pid_0x100", "must be true or false");
        v.supports_pid_0x100 = doc["supports_pid_0x100"].get<bool>();
    }
    if (!doc.contains("pids") || !doc["pids"].is_array())
        r.fail("pids", "needs the list of supported PIDs");
    std::set<int> seen;
    for (size_t i = 0; i < doc["pids"].size(); i++) {
        const std::string path = Reader::at("pids", i);
        v.pids.push_back(read_pid(r, doc["pids"][i], path));
        if (!seen.insert(v.pids.back().pid).second)
            r.fail(Reader::join(path, "pid"), "this PID is listed twice");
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
