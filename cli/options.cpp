// options.cpp - parsing kelvara-sim's command line. Every number is checked
// against its range; nothing is guessed.
#include "options.h"

#include "vehicle_file.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace {

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!s.empty() && s.back() == sep)
        parts.push_back("");
    return parts;
}

// A whole number, decimal or 0x-hexadecimal, within [lo, hi].
bool number(const std::string &s, long lo, long hi, long &out) {
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ')
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool byte_list(const std::string &s, std::vector<uint8_t> &out, size_t max) {
    out.clear();
    for (const std::string &p : split(s, ',')) {
        long v;
        if (!number(p, 0, 255, v) || out.size() == max)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool pid_list(const std::string &s, std::set<int> &out) {
    std::vector<uint8_t> pids;
    if (!byte_list(s, pids, 256))
        return false;
    out.insert(pids.begin(), pids.end());
    return true;
}

bool op_named(const std::string &s, vv::Op &out) {
    for (int i = 0; i <= static_cast<int>(vv::Op::Close); i++) {
        auto op = static_cast<vv::Op>(i);
        if (s == vv::op_name(op)) {
            out = op;
            return true;
        }
    }
    return false;
}

std::string list_vehicles() {
    std::string names;
    for (const vv::Vehicle &v : vv::vehicles())
        names += (names.empty() ? "" : ", ") + v.name;
    return names;
}

} // namespace

std::string apply_fault(const std::string &spec, vv::Faults &f) {
    size_t eq = spec.find('=');
    const std::string name = spec.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : spec.substr(eq + 1);
    const bool has_arg = eq != std::string::npos;
    auto bad = [&](const std::string &expected) {
        return "--fault '" + spec + "': expected " + expected;
    };
    long n = 0, m = 0, st = 0;
    std::vector<std::string> parts = split(arg, ':');

    if (name == "no-device" || name == "silent-ecu" || name == "echo-lost" ||
        name == "no-inv-addr") {
        if (has_arg)
            return bad(name + " without a value");
        if (name == "no-device")
            f.no_device = true;
        else if (name == "silent-ecu")
            f.silent_ecu = true;
        else if (name == "echo-lost")
            f.echo_lost = true;
        else
            f.no_inv_addr = true;
        return "";
    }
    if (name == "sync" || name == "inv-addr") {
        if (!number(arg, 0, 255, n))
            return bad(name + "=BYTE, e.g. " + name + "=0x54");
        (name == "sync" ? f.sync : f.inv_addr) = static_cast<uint8_t>(n);
        return "";
    }
    if (name == "key-bytes") {
        std::vector<uint8_t> kb;
        if (!has_arg || !byte_list(arg, kb, 8))
            return bad("key-bytes=BYTE,BYTE[,...] (up to 8), e.g. key-bytes=0x08,0x94");
        f.key_bytes = kb;
        return "";
    }
    if (name == "bad-checksum" || name == "unanswered") {
        if (!pid_list(arg, name == "unanswered" ? f.unanswered : f.bad_checksum))
            return bad(name + "=PID[,PID...], e.g. " + name + "=0x0C,0x0D");
        return "";
    }
    if (name == "short") {
        if (parts.size() != 2 || !number(parts[0], 0, 255, n) || !number(parts[1], 0, 7, m))
            return bad("short=PID:N with N data bytes from 0 to 7, e.g. short=0x05:1");
        f.short_frame[static_cast<int>(n)] = static_cast<int>(m);
        return "";
    }
    if (name == "late") {
        if (parts.size() != 2 || !number(parts[0], 0, 255, n) || !number(parts[1], 0, 10000, m))
            return bad("late=PID:MS with MS from 0 to 10000, e.g. late=0x0C:60");
        f.late_ms[static_cast<int>(n)] = static_cast<double>(m);
        return "";
    }
    if (name == "junk") {
        std::vector<uint8_t> junk;
        if (parts.size() != 2 || !number(parts[0], 0, 255, n) || !byte_list(parts[1], junk, 11))
            return bad("junk=PID:BYTE[,BYTE...], e.g. junk=0x0C:0x00,0xFF");
        f.junk_before[static_cast<int>(n)] = junk;
        return "";
    }
    if (name == "silent-after") {
        if (!number(arg, 0, 1000000, n))
            return bad("silent-after=N, the number of answers before the ECU falls silent");
        f.silent_after = static_cast<int>(n);
        return "";
    }
    if (name == "fail") {
        vv::Op op;
        bool ok = (parts.size() == 2 || parts.size() == 3) && op_named(parts[0], op) &&
                  number(parts.back(), 1, 0xFFFFFFFFL, st) &&
                  (parts.size() == 2 || number(parts[1], 1, 1000000, n));
        if (!ok)
            return bad("fail=OP:STATUS or fail=OP:NTH:STATUS, OP an adapter call such as "
                       "FT_Open, STATUS 1 or more, e.g. fail=FT_Read:3:4");
        f.calls.push_back(
            {op, parts.size() == 3 ? static_cast<int>(n) : 0, static_cast<FT_STATUS>(st)});
        return "";
    }
    return "--fault '" + spec + "': unknown fault (see --help)";
}

std::string parse_sim_options(int argc, const char *const *argv, SimOptions &out) {
    out = SimOptions{};
    out.config.vehicle = vv::default_vehicle();
    out.config.virtual_clock = false;
    out.config.announce = true;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--fast") {
            out.config.virtual_clock = true;
        } else if (a == "--vehicle") {
            if (!value(v))
                return "--vehicle needs a NAME (" + list_vehicles() + ") or a FILE";
            if (const vv::Vehicle *builtin = vv::find_vehicle(v)) {
                out.config.vehicle = *builtin;
                continue;
            }
            struct stat sb;
            if (stat(v.c_str(), &sb) != 0)
                return "--vehicle '" + v + "': no such vehicle (built in: " + list_vehicles() +
                       ") and no such file";
            try {
                out.config.vehicle = vv::load_vehicle_file(v);
            } catch (const vv::VehicleFileError &e) {
                return e.what();
            }
        } else if (a == "--fault") {
            if (!value(v))
                return "--fault needs a SPEC (see --help)";
            std::string err = apply_fault(v, out.config.faults);
            if (!err.empty())
                return err;
        } else if (a == "--trace" || a == "--vcd") {
            if (!value(v) || v.empty())
                return a + " needs a FILE";
            (a == "--trace" ? out.trace_file : out.vcd_file) = v;
        } else {
            return "unknown argument '" + a + "' (see --help)";
        }
    }
    return "";
}

std::string sim_usage() {
    return "usage: kelvara-sim [--vehicle NAME|FILE] [--fault SPEC]... [--fast] [--trace FILE] "
           "[--vcd FILE]\n"
           "       kelvara-sim --help | --version\n"
           "Runs kelvara against the virtual vehicle; no car is attached.\n"
           "  --vehicle NAME|FILE  a built-in vehicle (" +
           list_vehicles() + ") or a vehicle file (JSON); default " + vv::default_vehicle().name +
           "\n"
           "  --fault SPEC         inject a fault, repeatable: no-device, silent-ecu, echo-lost,\n"
           "                       no-inv-addr, sync=0xNN, inv-addr=0xNN, "
           "key-bytes=0xNN,0xNN[,...],\n"
           "                       bad-checksum=PID[,PID...], unanswered=PID[,PID...], "
           "short=PID:N,\n"
           "                       late=PID:MS, junk=PID:0xNN[,0xNN...], silent-after=N,\n"
           "                       fail=OP:STATUS or fail=OP:NTH:STATUS (OP an adapter call such\n"
           "                       as FT_Open; NTH counts from 1)\n"
           "  --fast               run on a virtual clock: the run takes milliseconds\n"
           "  --trace FILE         write the byte trace (who sent what, when) after the run\n"
           "  --vcd FILE           write the K-line level over time as a Value Change Dump\n"
           "  --help, --version\n"
           "Exit status: the program's (0 or 1); 2 for a bad argument or vehicle file.\n";
}
