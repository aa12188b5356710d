// SPDX-License-Identifier: MIT
// vehicle_file.cpp - reading a vehicle from JSON, with errors that name the
// file, the line and the field.
#include "vehicle_file.h"

#include "args.h"
#include "vehicle_json.h"
#include "vehicle_signal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vv {

namespace {

using vfile::excerpt;
using vfile::json;
using vfile::kMaxDataBytes;
using vfile::PidField;
using vfile::shown_path;

// A number's allowed range, in the words of its message.
struct Range {
    double lo, hi;
    const char *unit; // "" or " ms"
};
constexpr Range kMs = {0, 60000, " ms"};
// base, slope, amplitude, rate, phase, offset and scale: wide enough for any
// PID, narrow enough that the value model stays finite (see PidField::encode)
constexpr Range kModel = {-1e9, 1e9, ""};

// Walks the parsed document, and says where a field that does not fit is.
class Reader {
  public:
    Reader(std::string file, const std::string &text) : file_(std::move(file)), scan_(text) {}

    // The same document, with every path taken below `prefix`.
    Reader within(const std::string &prefix) const {
        Reader r = *this;
        r.prefix_ = prefix_.empty() ? prefix : (prefix.empty() ? prefix_ : join(prefix_, prefix));
        return r;
    }

    [[noreturn]] void fail(const std::string &relative, const std::string &what) const {
        const std::string path = relative.empty() ? prefix_ : join(prefix_, relative);
        throw VehicleFileError(printable(file_ + ":" + std::to_string(scan_.line_of(path)) + ": " +
                                         shown_path(path) + ": " + what));
    }

    double number(const json &v, const std::string &path) const {
        if (v.is_number())
            return v.get<double>();
        if (v.is_string()) {
            const std::string &s = v.get_ref<const std::string &>();
            if (std::optional<double> n = hex(s))
                return *n;
            fail(path, excerpt(s) + " is not a number (write 12, 1.5 or \"0x0C\")");
        }
        fail(path, "must be a number");
    }

    // A number within `r`: every number of a vehicle is one, so that no
    // infinity or absurd value reaches the ECU's arithmetic.
    double number(const json &v, const std::string &path, const Range &r) const {
        double d = number(v, path);
        if (!std::isfinite(d) || d < r.lo || d > r.hi)
            fail(path, "must be from " + shown(r.lo) + " to " + shown(r.hi) + r.unit);
        return d;
    }

    // obj[key] into `out` when it is there.
    void optional(const json &obj, const std::string &path, const char *key, const Range &r,
                  double &out) const {
        if (obj.contains(key))
            out = number(obj[key], join(path, key), r);
    }

    int integer(const json &v, const std::string &path, int lo, int hi) const {
        double d = number(v, path);
        if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi)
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
    // "0x" and 1 to 16 hex digits, nothing else
    static std::optional<double> hex(const std::string &s) {
        if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
            return std::nullopt;
        uint64_t n = 0;
        for (size_t i = 2; i < s.size(); i++) {
            int d = std::isxdigit(static_cast<unsigned char>(s[i])) == 0 ? -1
                    : std::isdigit(static_cast<unsigned char>(s[i])) != 0
                        ? s[i] - '0'
                        : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10;
            if (d < 0)
                return std::nullopt;
            n = n << 4 | static_cast<uint64_t>(d);
        }
        return static_cast<double>(n);
    }
    // 60000, 1.5, 1e9
    static std::string shown(double d) {
        std::ostringstream o;
        o << d;
        std::string t = o.str();
        if (size_t e = t.find("e+"); e != std::string::npos)
            t.erase(e + 1, t[e + 2] == '0' ? 2 : 1);
        return t;
    }
    std::string file_;
    vfile::Positions scan_;
    std::string prefix_;
};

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

PidField read_field(const Reader &r, const json &f, const std::string &path) {
    r.only(f, path, {"size", "value", "offset", "scale", "signed"});
    PidField fd;
    if (!f.contains("size"))
        r.fail(path, "needs \"size\" (1 to 4 bytes)");
    fd.size = r.integer(f["size"], Reader::join(path, "size"), 1, 4);
    r.optional(f, path, "offset", kModel, fd.offset);
    r.optional(f, path, "scale", kModel, fd.scale);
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
        r.optional(v, vpath, "base", kModel, fd.base);
        r.optional(v, vpath, "slope", kModel, fd.slope);
        r.optional(v, vpath, "amplitude", kModel, fd.amplitude);
        r.optional(v, vpath, "rate", kModel, fd.rate);
        r.optional(v, vpath, "phase", kModel, fd.phase);
    } else {
        fd.base = r.number(v, vpath, kModel);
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
    std::vector<PidField> fields;
    size_t total = 0;
    for (size_t i = 0; i < fs.size(); i++) {
        fields.push_back(read_field(r, fs[i], Reader::at(fpath, i)));
        total += static_cast<size_t>(fields.back().size);
    }
    if (total > kMaxDataBytes)
        r.fail(fpath, "more than 5 data bytes do not fit in one answer");
    return {pid, encoded(std::move(fields))};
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
        tm.*(f->second) = r.number(it.value(), path, kMs);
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
        r.fail(path, "must be " +
                         kargs::range_text(static_cast<long>(min), static_cast<long>(max)) +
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
    v.protocol = first.protocol;
    v.kwp = first.kwp;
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

// One of `names` (a string), as its index.
int read_choice(const Reader &r, const json &v, const std::string &path,
                const std::vector<std::string> &names) {
    for (size_t i = 0; v.is_string() && i < names.size(); i++)
        if (v.get<std::string>() == names[i])
            return static_cast<int>(i);
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += (i == 0 ? "\"" : i + 1 == names.size() ? " or \"" : ", \"") + names[i] + "\"";
    r.fail(path, "must be " + list);
}

// ISO 14230-4: KB1 E9, 6B, 6D or EF and KB2 8F; the init, the header of the
// answers (a form KB1 announces) and the fast init's windows.
void read_kwp(const Reader &r, const json &doc, Vehicle &v) {
    if (v.kb1 != 0xE9 && v.kb1 != 0x6B && v.kb1 != 0x6D && v.kb1 != 0xEF)
        r.fail("key_bytes[0]", "KWP2000 key byte 1 must be 0xE9, 0x6B, 0x6D or 0xEF");
    if (v.kb2 != 0x8F)
        r.fail("key_bytes[1]", "KWP2000 key byte 2 must be 0x8F");
    if (!doc.contains("kwp"))
        return;
    const json &k = doc["kwp"];
    r.only(k, "kwp", {"init", "answer_header", "fast_init"});
    if (k.contains("init"))
        v.kwp.init =
            static_cast<KwpInit>(read_choice(r, k["init"], "kwp.init", {"slow", "fast", "both"}));
    if (k.contains("answer_header")) {
        v.kwp.answer_header =
            static_cast<KwpHeader>(read_choice(r, k["answer_header"], "kwp.answer_header",
                                               {"format-length", "length-byte", "one-byte"}));
        if (v.kwp.answer_header == KwpHeader::LengthByte && (v.kb1 & kKb1LengthByte) == 0)
            r.fail("kwp.answer_header", "\"length-byte\" needs a key byte 1 that announces the "
                                        "additional length byte (0x6B or 0xEF)");
        if (v.kwp.answer_header == KwpHeader::OneByte && (v.kb1 & kKb1OneByteHeader) == 0)
            r.fail("kwp.answer_header", "\"one-byte\" needs a key byte 1 that announces the "
                                        "one-byte header (0x6D or 0xEF)");
    }
    if (k.contains("fast_init")) {
        const std::string path = "kwp.fast_init";
        const json &f = k["fast_init"];
        r.only(f, path,
               {"idle_min_ms", "low_min_ms", "low_max_ms", "total_min_ms", "total_max_ms"});
        constexpr Range kPattern = {0, 1000, " ms"};
        FastInit &fi = v.kwp.fast_init;
        r.optional(f, path, "idle_min_ms", kMs, fi.idle_min_ms);
        r.optional(f, path, "low_min_ms", kPattern, fi.low_min_ms);
        r.optional(f, path, "low_max_ms", kPattern, fi.low_max_ms);
        r.optional(f, path, "total_min_ms", kPattern, fi.total_min_ms);
        r.optional(f, path, "total_max_ms", kPattern, fi.total_max_ms);
        if (fi.low_min_ms > fi.low_max_ms)
            r.fail(path, "low_min_ms is above low_max_ms");
        if (fi.total_min_ms > fi.total_max_ms)
            r.fail(path, "total_min_ms is above total_max_ms");
        if (fi.low_max_ms >= fi.total_min_ms)
            r.fail(path, "the low (low_max_ms) must end before the pattern can (total_min_ms)");
    }
}

Vehicle read_vehicle(const json &doc, const std::string &text, const std::string &file);

} // namespace

Vehicle parse_vehicle(const std::string &text, const std::string &file) {
    const json doc = vfile::parse_json(text, file);
    try {
        return read_vehicle(doc, text, file);
    } catch (const json::exception &e) {
        // the reader checks each type before it takes a value; this is the net under it
        Reader(file, text).fail("", e.what());
    }
}

namespace {

Vehicle read_vehicle(const json &doc, const std::string &text, const std::string &file) {
    Reader r(file, text);
    r.only(doc, "",
           {"name", "description", "key_bytes", "ecu_address", "timing", "last_range",
            "supports_pid_0x100", "pids", "values_follow_clock", "stored_codes", "pending_codes",
            "freeze_frame", "vin", "calibration_ids", "cvns", "ecus", "protocol", "kwp"});
    Vehicle v;
    if (!doc.contains("name") || !doc["name"].is_string() || doc["name"].get<std::string>().empty())
        r.fail("name", "needs a name (a non-empty string)");
    v.name = printable(doc["name"].get<std::string>());
    if (doc.contains("description")) {
        if (!doc["description"].is_string())
            r.fail("description", "must be a string");
        v.description = printable(doc["description"].get<std::string>());
    }
    if (!doc.contains("key_bytes") || !doc["key_bytes"].is_array() || doc["key_bytes"].size() != 2)
        r.fail("key_bytes", "needs the two key bytes, e.g. [\"0x08\", \"0x08\"]");
    v.kb1 = r.byte(doc["key_bytes"][0], "key_bytes[0]");
    v.kb2 = r.byte(doc["key_bytes"][1], "key_bytes[1]");
    if (doc.contains("protocol"))
        v.protocol = static_cast<Protocol>(
            read_choice(r, doc["protocol"], "protocol", {"iso9141", "kwp2000"}));
    if (v.protocol == Protocol::Kwp2000)
        read_kwp(r, doc, v);
    else if (doc.contains("kwp"))
        r.fail("kwp", "only for \"protocol\": \"kwp2000\"");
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

// What a file that is not a regular file is instead.
std::string not_regular(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a directory, not a vehicle file";
    return std::string("is ") +
           (S_ISFIFO(mode)                   ? "a FIFO"
            : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
            : S_ISSOCK(mode)                 ? "a socket"
                                             : "not a file") +
           ", not a regular file";
}

} // namespace

Vehicle load_vehicle_file(const std::string &path) {
    auto cannot = [&](const std::string &why) {
        return VehicleFileError(printable(path + ": " + why));
    };
    // O_NONBLOCK: a FIFO or a device is never waited for, only refused
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannot(std::string("cannot be read: ") + std::strerror(errno));
    struct stat sb;
    std::string why;
    const std::string too_large =
        "is larger than a vehicle file may be (" + std::to_string(kMaxVehicleFileBytes) + " bytes)";
    if (fstat(fd, &sb) != 0)
        why = std::string("cannot be read: ") + std::strerror(errno);
    else if (!S_ISREG(sb.st_mode))
        why = not_regular(sb.st_mode);
    else if (sb.st_size > static_cast<off_t>(kMaxVehicleFileBytes))
        why = too_large;
    std::string text;
    while (why.empty()) {
        // up to one byte past the limit, in case the file grows while it is read
        char buf[65536];
        size_t want = std::min(sizeof buf, kMaxVehicleFileBytes + 1 - text.size());
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            why = std::string("cannot be read: ") + std::strerror(errno);
        else if (n == 0)
            break;
        else
            text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxVehicleFileBytes)
            why = too_large;
    }
    close(fd);
    if (!why.empty())
        throw cannot(why);
    return parse_vehicle(text, path);
}

} // namespace vv
