// SPDX-License-Identifier: MIT
// vehicle_file.cpp - reading a vehicle from JSON, with errors that name the
// file, the line and the field.
#include "vehicle_file.h"

#include "vehicle_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vv {

namespace {

using vfile::EcuKind;
using vfile::json;
using vfile::Value;

// The line protocols, the first the default.
const std::vector<EcuKind> &ecu_kinds() {
    // Each row holds the protocol's name in the file, its value, its own section and the reader of
    // that section; ISO 9141 has neither of the last two. The list is static, so read_vehicle()
    // can keep a pointer into it and tell rows apart by address.
    static const std::vector<EcuKind> kinds = {
        {"iso9141", Protocol::Iso9141, nullptr, nullptr},
        {"kwp2000", Protocol::Kwp2000, "kwp", vfile::read_kwp},
        {"kw1281", Protocol::Kw1281, "kw1281", vfile::read_kw1281},
    };
    return kinds;
}

void read_timing(const Value &t, Timing &tm) {
    // The table maps each key to a member of Timing, so it is both the list of accepted names and
    // the place where each number goes. A new timing needs only a row here.
    static const std::map<std::string, double Timing::*> fields = {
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
    t.each([&](const std::string &key, const Value &v) {
        auto f = fields.find(key);
        if (f == fields.end())
            v.fail("unknown field");
        tm.*(f->second) = v.number(vfile::kMs);
    });
}

void read_names(const Value &doc, Vehicle &v) {
    const Value name = doc["name"];
    // get_ref throws on any other type, so the string test has to stand first.
    if (!name.raw().is_string() || name.raw().get_ref<const std::string &>().empty())
        name.fail("needs a name (a non-empty string)");
    v.name = printable(name.raw().get<std::string>());
    if (const Value d = doc["description"]; d.present()) {
        if (!d.raw().is_string())
            d.fail("must be a string");
        v.description = printable(d.raw().get<std::string>());
    }
}

void read_more_ecus(const Value &ecus, Vehicle &v) {
    if (!ecus.raw().is_array() || ecus.size() == 0 || ecus.size() > 7)
        ecus.fail("must be a list of 1 to 7 further ECUs");
    // The first ECU's address is in the set from the start, so a further ECU can clash neither
    // with it nor with another one.
    std::set<int> addresses = {v.ecu_address};
    for (size_t i = 0; i < ecus.size(); i++) {
        // Each further ECU copies its line settings from v, which must therefore be read
        // completely before this runs.
        v.more_ecus.push_back(std::make_shared<const Vehicle>(vfile::read_more_ecu(ecus[i], v)));
        if (!addresses.insert(v.more_ecus.back()->ecu_address).second)
            ecus[i]["ecu_address"].fail("two ECUs with the same address");
    }
}

// The first ECU on its own address: a KWP2000 ECU's alone.
void read_diag(const Value &g, Vehicle &v) {
    if (v.protocol != Protocol::Kwp2000)
        g.fail("only for \"protocol\": \"kwp2000\"");
    vfile::read_kwp_diag(g, false, v);
}

// The order matters: the protocol comes first because the sections depend on it, "diag" comes
// before read_ecu(), which looks at it, and "ecus" come last because they copy from the finished
// first ECU.
Vehicle read_vehicle(const Value &doc) {
    static const std::set<std::string> common = {
        "name",           "description",        "key_bytes", "ecu_address",         "timing",
        "last_range",     "supports_pid_0x100", "pids",      "values_follow_clock", "stored_codes",
        "pending_codes",  "freeze_frame",       "vin",       "calibration_ids",     "cvns",
        "ecus",           "protocol",           "o2_tests",  "monitor_tests",       "test_maps",
        "in_use_tracking"};
    // The sections of all protocols are let through here, even those of another one, so that the
    // later check can say which protocol they need instead of calling them unknown.
    doc.only([](const std::string &key) {
        if (common.count(key) != 0 || key == "diag")
            return true;
        for (const EcuKind &k : ecu_kinds())
            if (k.section != nullptr && key == k.section)
                return true;
        return false;
    });
    Vehicle v;
    read_names(doc, v);
    const Value kb = doc["key_bytes"];
    if (!kb.raw().is_array() || kb.size() != 2)
        kb.fail("needs the two key bytes, e.g. [\"0x08\", \"0x08\"]");
    v.kb1 = kb[0].byte();
    v.kb2 = kb[1].byte();
    const EcuKind *kind = &ecu_kinds().front();
    if (const Value p = doc["protocol"]; p.present()) {
        // The names are listed in the order of the table, so the index of the chosen one also
        // picks its row.
        std::vector<std::string> names;
        for (const EcuKind &k : ecu_kinds())
            names.emplace_back(k.name);
        kind = &ecu_kinds()[p.choice(names)];
    }
    v.protocol = kind->protocol;
    if (kind->read != nullptr)
        kind->read(doc, v);
    // A "kwp" section in a file without "protocol" is caught here: the default row is ISO 9141,
    // and the error names "kwp2000".
    for (const EcuKind &k : ecu_kinds())
        if (&k != kind && k.section != nullptr && doc.has(k.section))
            doc[k.section].fail(std::string("only for \"protocol\": \"") + k.name + "\"");
    if (doc.has("diag"))
        read_diag(doc["diag"], v);
    if (doc.has("timing"))
        read_timing(doc["timing"], v.timing);
    vfile::read_ecu(doc, v);
    vfile::check_diag_address(doc, v);
    vfile::check_kw1281_address(doc, v);
    if (doc.has("ecus"))
        read_more_ecus(doc["ecus"], v);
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

Vehicle parse_vehicle(const std::string &text, const std::string &file) {
    const json doc = vfile::parse_json(text, file);
    // This stands outside the try block so that the handler can still use it to name the file. Its
    // fail() does not return, which is why no value follows the handler.
    const vfile::Source source(file, text);
    try {
        return read_vehicle(Value(source, doc));
    } catch (const json::exception &e) {
        // the readers check each type before they take a value; this is the net under them
        source.fail("", e.what());
    }
}

Vehicle load_vehicle_file(const std::string &path) {
    auto cannot = [&](const std::string &why) {
        return VehicleFileError(printable(path + ": " + why));
    };
    // O_NONBLOCK: a FIFO or a device is never waited for, only refused
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannot(std::string("cannot be read: ") + std::strerror(errno));
    struct stat sb;
    // From here on a failure is noted instead of thrown, so that the one close() below is reached
    // whatever went wrong.
    std::string why;
    const std::string too_large =
        "is larger than a vehicle file may be (" + std::to_string(kMaxVehicleFileBytes) + " bytes)";
    // The open descriptor is examined, not the path, so the file that is checked is the one that
    // is read.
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
        // The text is never over the limit here, as that ends the loop, so the subtraction cannot
        // wrap and at least 1 byte is asked for. With exactly 4194304 bytes read, one more is
        // tried: none means the end, one means too large.
        size_t want = std::min(sizeof buf, kMaxVehicleFileBytes + 1 - text.size());
        ssize_t n = read(fd, buf, want);
        // A signal interrupted the read before any data came; nothing is lost, so it is tried
        // again.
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
    // The text of errno was taken when each call failed, so close() cannot change the reason
    // reported.
    close(fd);
    if (!why.empty())
        throw cannot(why);
    return parse_vehicle(text, path);
}

} // namespace vv
