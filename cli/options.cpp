// SPDX-License-Identifier: MIT
// options.cpp - parsing kelvara-sim's command line. Every number is checked
// against its range; nothing is guessed.
#include "options.h"

#include "cable.h"
#include "vehicle_file.h"

#include <cctype>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

// Turns the command line into a SimOptions or an error text. options_error sets the defaults and
// walks the arguments, take_option separates each name from its value, and take_value stores the
// value, sending vehicles to parse_cable and faults to apply_fault. Faults are looked up in two
// tables, one of plain flags and one of kinds with their own parser, and collect in a single
// vv::Faults. An empty error text means success, and the first error ends the parse.
bool parse_number(const std::string &s, long lo, long hi, long &out) {
    // A bare "0x" does not count as hex, having no digit after the prefix; the leading-zero rule
    // below then refuses it.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const size_t from = hex ? 2 : 0;
    // "010" would be octal to some readers and decimal to others: neither
    if (s.size() == from || (!hex && s.size() > 1 && s[0] == '0'))
        return false;
    long v = 0;
    for (size_t i = from; i < s.size(); i++) {
        auto c = static_cast<unsigned char>(s[i]);
        // Signs and spaces are no digits, so "-1" and "+5" fail here. For hex, 'F' is lowered to
        // 'f' and gives 5 + 10 = 15.
        int d = std::isdigit(c) != 0           ? c - '0'
                : hex && std::isxdigit(c) != 0 ? std::tolower(c) - 'a' + 10
                                               : -1;
        if (d < 0)
            return false;
        // v is at most `hi` before each step, so `hi` must leave room in a long for one more
        // digit. With hi = 255, "300" goes 3, 30, 300 and is refused at the last digit.
        v = v * (hex ? 16 : 10) + d;
        if (v > hi)
            return false; // and no overflow past it
    }
    if (v < lo)
        return false;
    // Written only on success: callers pass uninitialised variables and may read them only after a
    // true result.
    out = v;
    return true;
}

namespace {

// Empty parts are kept: "a,,b" gives three parts and "" gives one empty part. The result therefore
// has at least one element, which the use of parts.back() in the "fail" entry relies on.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// One or more bytes, none of them empty.
bool byte_list(const std::string &s, std::vector<uint8_t> &out, size_t max) {
    out.clear();
    for (const std::string &p : split(s, ',')) {
        long v;
        // The size is tested before the push, so `out` never grows past `max`. Empty parts fail in
        // parse_number, which is what refuses "", "1,,2" and a trailing comma. After a failure
        // `out` still holds the bytes read so far.
        if (!parse_number(p, 0, 255, v) || out.size() == max)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool pid_list(const std::string &s, std::set<int> &out) {
    std::vector<uint8_t> pids;
    if (!byte_list(s, pids, 256))
        return false;
    // Adds to the set instead of replacing it, so a repeated bad-checksum or unanswered fault
    // extends the earlier list. Nothing is inserted when any byte of the list is bad.
    out.insert(pids.begin(), pids.end());
    return true;
}

bool op_named(const std::string &s, vv::Op &out) {
    // Relies on the Op values running without gaps from 0 to Close; an operation placed after
    // Close would not be found by name.
    for (int i = 0; i <= static_cast<int>(vv::Op::Close); i++) {
        auto op = static_cast<vv::Op>(i);
        if (s == vv::op_name(op)) {
            out = op;
            return true;
        }
    }
    return false;
}

// One kind of --fault: its name, what its value looks like, and how it is
// taken; `take` returns false for a value it cannot take.
struct FaultKind {
    const char *name;
    const char *expected;
    // `arg` is everything after '=', and `parts` is that same text split at ':'. For late=0x0C:60
    // they are "0x0C:60" and {"0x0C", "60"}; an entry reads whichever suits its form.
    bool (*take)(const std::string &arg, const std::vector<std::string> &parts, vv::Faults &f);
};

bool take_pid_value(const std::vector<std::string> &parts, long max, long &pid, long &value) {
    // The count comes first because the && chain then keeps parts[1] from being read when there is
    // no second part.
    return parts.size() == 2 && parse_number(parts[0], 0, 255, pid) &&
           parse_number(parts[1], 0, max, value);
}

// A fault that is one byte sent instead of the right one.
template <std::optional<uint8_t> vv::Faults::*Member>
bool take_byte(const std::string &arg, const std::vector<std::string> &, vv::Faults &f) {
    // With the member as a template parameter, each instantiation is a plain function that fits
    // the table's `take` pointer, so sync and inv-addr share one body.
    long n;
    bool ok = parse_number(arg, 0, 255, n);
    if (ok)
        f.*Member = static_cast<uint8_t>(n);
    return ok;
}

// Faults that take no value.
const std::pair<const char *, bool vv::Faults::*> kFlagFaults[] = {
    {"no-device", &vv::Faults::no_device},
    {"silent-ecu", &vv::Faults::silent_ecu},
    {"echo-lost", &vv::Faults::echo_lost},
    {"no-inv-addr", &vv::Faults::no_inv_addr},
};

// Faults that take a value.
const FaultKind kFaultKinds[] = {
    {"sync", "sync=BYTE, e.g. sync=0x54", take_byte<&vv::Faults::sync>},
    {"inv-addr", "inv-addr=BYTE, e.g. inv-addr=0x33", take_byte<&vv::Faults::inv_addr>},
    {"key-bytes", "key-bytes=BYTE,BYTE[,...] (up to 8), e.g. key-bytes=0x08,0x94",
     [](const std::string &arg, const std::vector<std::string> &, vv::Faults &f) {
         // Read into a local first, so a list that fails midway leaves the earlier key bytes
         // alone. A second key-bytes fault replaces the first.
         std::vector<uint8_t> kb;
         bool ok = byte_list(arg, kb, 8);
         if (ok)
             f.key_bytes = kb;
         return ok;
     }},
    {"bad-checksum", "bad-checksum=PID[,PID...], e.g. bad-checksum=0x0C,0x0D",
     [](const std::string &arg, const std::vector<std::string> &, vv::Faults &f) {
         return pid_list(arg, f.bad_checksum);
     }},
    {"unanswered", "unanswered=PID[,PID...], e.g. unanswered=0x0C,0x0D",
     [](const std::string &arg, const std::vector<std::string> &, vv::Faults &f) {
         return pid_list(arg, f.unanswered);
     }},
    {"short", "short=PID:N with N data bytes from 0 to 7, e.g. short=0x05:1",
     [](const std::string &, const std::vector<std::string> &parts, vv::Faults &f) {
         long pid, n;
         bool ok = take_pid_value(parts, 7, pid, n);
         if (ok)
             f.short_frame[static_cast<int>(pid)] = static_cast<int>(n);
         return ok;
     }},
    {"late", "late=PID:MS with MS from 0 to 10000, e.g. late=0x0C:60",
     [](const std::string &, const std::vector<std::string> &parts, vv::Faults &f) {
         long pid, ms;
         bool ok = take_pid_value(parts, 10000, pid, ms);
         if (ok)
             f.late_ms[static_cast<int>(pid)] = static_cast<double>(ms);
         return ok;
     }},
    {"junk", "junk=PID:BYTE[,BYTE...], e.g. junk=0x0C:0x00,0xFF",
     [](const std::string &, const std::vector<std::string> &parts, vv::Faults &f) {
         long pid;
         std::vector<uint8_t> junk;
         // junk=0x0C:0x00,0xFF gives PID 12 and the bytes 0 and 255. At most 11 bytes are taken,
         // and a second ':' makes three parts and is refused.
         bool ok = parts.size() == 2 && parse_number(parts[0], 0, 255, pid) &&
                   byte_list(parts[1], junk, 11);
         if (ok)
             f.junk_before[static_cast<int>(pid)] = junk;
         return ok;
     }},
    {"silent-after", "silent-after=N, the number of answers before the ECU falls silent",
     [](const std::string &arg, const std::vector<std::string> &, vv::Faults &f) {
         long n;
         bool ok = parse_number(arg, 0, 1000000, n);
         if (ok)
             f.silent_after = static_cast<int>(n);
         return ok;
     }},
    {"fail",
     "fail=OP:STATUS or fail=OP:NTH:STATUS, OP an adapter call such as FT_Open, STATUS 1 or "
     "more, e.g. fail=FT_Read:3:4",
     [](const std::string &, const std::vector<std::string> &parts, vv::Faults &f) {
         vv::Op op;
         // Stays 0 when NTH is left out; a written NTH must be at least 1, so 0 marks the short
         // form.
         long nth = 0, st;
         // STATUS is the last part in both forms: FT_Read:3:4 gives nth 3 and status 4, FT_Read:4
         // gives nth 0 and status 4. The size test must stay first, since it guards the indexing.
         bool ok = (parts.size() == 2 || parts.size() == 3) && op_named(parts[0], op) &&
                   parse_number(parts.back(), 1, 0xFFFFFFFFL, st) &&
                   (parts.size() == 2 || parse_number(parts[1], 1, 1000000, nth));
         // Appended, so several fail faults can be given in one run.
         if (ok)
             f.calls.push_back({op, static_cast<int>(nth), static_cast<FT_STATUS>(st)});
         return ok;
     }},
};

} // namespace

namespace {

std::string expected(const std::string &spec, const std::string &what) {
    return "--fault '" + spec + "': expected " + what;
}

// Cuts at the first '=' only. Without one, substr(0, npos) makes the whole spec the name.
std::string fault_error(const std::string &spec, vv::Faults &faults) {
    size_t eq = spec.find('=');
    const std::string name = spec.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : spec.substr(eq + 1);
    for (const auto &[flag, member] : kFlagFaults) {
        if (name != flag)
            continue;
        // Tests for the '=' itself, not for a non-empty value, so "silent-ecu=" is refused too.
        if (eq != std::string::npos)
            return expected(spec, name + " without a value");
        faults.*member = true;
        return "";
    }
    for (const FaultKind &k : kFaultKinds) {
        if (name != k.name)
            continue;
        // A missing '=' and a value that `take` refuses end in the same message, which shows the
        // expected form.
        bool ok = eq != std::string::npos && k.take(arg, split(arg, ':'), faults);
        return ok ? "" : expected(spec, k.expected);
    }
    return "--fault '" + spec + "': unknown fault (see --help)";
}

} // namespace

// What is quoted from the arguments reaches the terminal only as text.
std::string apply_fault(const std::string &spec, vv::Faults &faults) {
    return vv::printable(fault_error(spec, faults));
}

namespace {

// An option that takes a value: sets it, or says what is wrong.
std::string take_value(const std::string &opt, const std::string &v, SimOptions &out) {
    if (opt == "--vehicle") {
        kelvara::CableSpec spec;
        // Goes through the cable parser so that --vehicle accepts exactly what a sim: cable does.
        // Only the first ':' splits there, so a file name may contain colons.
        std::string err = kelvara::parse_cable("sim:" + v, spec);
        if (!err.empty())
            return "--vehicle " + err;
        out.config.vehicle = spec.vehicle;
        // Set only when the value is no built-in name; main uses it to refuse an output that is
        // the same file as the vehicle file.
        out.vehicle_file = vv::find_vehicle(v) == nullptr ? v : "";
        return "";
    }
    if (opt == "--fault")
        return apply_fault(v, out.config.faults);
    // Catches an empty value such as "--trace="; an option with no value at all is answered by
    // missing_value.
    if (v.empty())
        return opt + " needs a FILE";
    (opt == "--trace" ? out.trace_file : out.vcd_file) = v;
    return "";
}

std::string missing_value(const std::string &opt) {
    if (opt == "--vehicle")
        return "--vehicle needs a NAME (" + vv::vehicle_names() + ") or a FILE";
    if (opt == "--fault")
        return "--fault needs a SPEC (see --help)";
    return opt + " needs a FILE";
}

} // namespace

namespace {

// argv[i], an option, with its value after '=' (--opt=VALUE) or in the next
// argument (--opt VALUE), past which `i` then moves.
std::string take_option(int argc, const char *const *argv, int &i, SimOptions &out,
                        std::set<std::string> &given) {
    std::string a = argv[i];
    std::optional<std::string> value;
    // Only the first '=' separates, so --fault=sync=0x54 gives "--fault" and "sync=0x54". A single
    // dash is not split: "-h=1" stays whole and ends as an unknown argument.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = a.substr(eq + 1);
        a.resize(eq);
    }
    // only --fault adds up; a second of any other would silently win
    const bool known = a == "--vehicle" || a == "--fault" || a == "--trace" || a == "--vcd" ||
                       a == "--help" || a == "-h" || a == "--version" || a == "--fast";
    // insert().second is false for a name already present. "-h" is stored as "--help", so giving
    // both counts as twice.
    if (known && a != "--fault" && !given.insert(a == "-h" ? "--help" : a).second)
        return a + " given twice";
    if (a == "--vehicle" || a == "--fault" || a == "--trace" || a == "--vcd") {
        if (!value && i + 1 >= argc)
            return missing_value(a);
        // ++i moves the caller's loop index, so the value is not read again as an option. The next
        // argument is taken whatever it looks like: "--trace --fast" names a file "--fast".
        return take_value(a, value ? *value : argv[++i], out);
    }
    // Unknown names with a value fall through to the last branch, which quotes argv[i] whole,
    // since `a` has been cut at '='.
    if (value && (a == "--help" || a == "--version" || a == "--fast"))
        return a + " takes no value";
    // Only records the request; parsing goes on, so a bad argument after --help is still an error.
    if (a == "--help" || a == "-h")
        out.help = true;
    else if (a == "--version")
        out.version = true;
    else if (a == "--fast")
        out.config.virtual_clock = true;
    else
        return "unknown argument '" + std::string(argv[i]) + "' (see --help)";
    return "";
}

std::string options_error(int argc, const char *const *argv, SimOptions &out) {
    // Defaults go in before the loop so that options can override them. An error leaves `out`
    // partly filled.
    out = SimOptions{};
    out.config.vehicle = vv::default_vehicle();
    out.config.virtual_clock = false;
    out.config.announce = true;
    std::set<std::string> given;
    for (int i = 1; i < argc; i++) {
        // What follows "--" would be operands, and kelvara-sim takes none.
        if (std::string(argv[i]) == "--")
            return i + 1 < argc
                       ? "unexpected argument '" + std::string(argv[i + 1]) + "' (see --help)"
                       : "";
        std::string err = take_option(argc, argv, i, out, given);
        if (!err.empty())
            return err;
    }
    return "";
}

} // namespace

std::string parse_sim_options(int argc, const char *const *argv, SimOptions &out) {
    return vv::printable(options_error(argc, argv, out));
}

// Vehicle names and the default come from the vv functions at each call, but the fault forms are
// typed by hand: a new entry in the fault tables needs its line here too.
std::string sim_usage() {
    return "usage: kelvara-sim [--vehicle NAME|FILE] [--fault SPEC]... [--fast] [--trace FILE] "
           "[--vcd FILE]\n"
           "       kelvara-sim --help | --version\n"
           "Runs kelvara against the virtual vehicle; no car is attached.\n"
           "  --vehicle NAME|FILE  a built-in vehicle (" +
           vv::vehicle_names() + ") or a vehicle file (JSON); default " +
           vv::default_vehicle().name +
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
           "An option's value may also follow it after '=', as in --vehicle=large; '--' ends\n"
           "the options.\n"
           "Exit status: the program's (0 or 1), and 1 when an output could not be written;\n"
           "2 for a bad argument, a bad vehicle file or an output file that cannot be opened.\n";
}
