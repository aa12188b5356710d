// SPDX-License-Identifier: MIT
// faults.cpp - see faults.h.
#include "faults.h"

#include "args.h"

namespace vv {

namespace {

// Narrows to the low 8 bits without a check. The table gives each argument passed here the range 0
// to 255, so a row that feeds it a wider range would lose the upper bits silently.
uint8_t byte(long v) {
    return static_cast<uint8_t>(v);
}

// Turns a whole list argument into bytes, in the order they were written; used for the rows whose
// fault is a byte sequence.
std::vector<uint8_t> bytes(const std::vector<long> &v) {
    std::vector<uint8_t> out;
    out.reserve(v.size());
    for (long b : v)
        out.push_back(byte(b));
    return out;
}

constexpr long kByte = 255;
// For rows that take exactly one byte: max_items stays 1, so the text is not split at commas.
const FaultArg kByteArg{"BYTE", 0, kByte};
const FaultArg kPidArg{"PID", 0, kByte};

// Builds one row per fault. The args and the apply function of a row belong together: v[i] holds
// what args[i] took, so reordering the arguments means changing the indices in the lambda too. The
// lambdas index without checks and rely on take_args having filled each vector that is not
// optional. They must stay free of captures, as apply is a plain function pointer.
std::vector<FaultDef> make_table() {
    using V = const FaultValues &;
    return {
        {"no-device",
         "no-device",
         {},
         "nothing on the USB bus: no adapter is found",
         "no-device",
         false,
         [](V, Faults &f) { f.no_device = true; }},
        {"silent-ecu",
         "silent-ecu",
         {},
         "ignition off: the ECU does not answer the wake-up",
         "silent-ecu",
         false,
         [](V, Faults &f) { f.silent_ecu = true; }},
        {"echo-lost",
         "echo-lost",
         {},
         "the transceiver does not hear the adapter: no echo",
         "echo-lost",
         false,
         [](V, Faults &f) { f.echo_lost = true; }},
        {"no-inv-addr",
         "no-inv-addr",
         {},
         "the ECU accepts the inverted key byte but never confirms with ~address",
         "no-inv-addr",
         false,
         [](V, Faults &f) { f.no_inv_addr = true; }},
        {"sync",
         "sync=BYTE",
         {kByteArg},
         "the ECU sends BYTE instead of the sync byte 0x55",
         "sync=0x54",
         false,
         [](V v, Faults &f) { f.sync = byte(v[0][0]); }},
        {"inv-addr",
         "inv-addr=BYTE",
         {kByteArg},
         "the ECU confirms with BYTE instead of 0xCC",
         "inv-addr=0x33",
         false,
         [](V v, Faults &f) { f.inv_addr = byte(v[0][0]); }},
        {"key-bytes",
         "key-bytes=BYTE,BYTE[,...]",
         {{"BYTE", 0, kByte, 8}},
         "the ECU sends these key bytes instead of the vehicle's own",
         "key-bytes=0x08,0x94",
         false,
         [](V v, Faults &f) { f.key_bytes = bytes(v[0]); }},
        {"bad-checksum",
         "bad-checksum=PID[,PID...]",
         {{"PID", 0, kByte, 256}},
         "answers for these PIDs carry a wrong checksum",
         "bad-checksum=0x0C,0x0D",
         false,
         [](V v, Faults &f) { f.bad_checksum.insert(v[0].begin(), v[0].end()); }},
        {"unanswered",
         "unanswered=PID[,PID...]",
         {{"PID", 0, kByte, 256}},
         "the ECU reports these PIDs as supported but never answers them",
         "unanswered=0x0C,0x0D",
         false,
         [](V v, Faults &f) { f.unanswered.insert(v[0].begin(), v[0].end()); }},
        {"short",
         "short=PID:N",
         {kPidArg, {"N", 0, 7}},
         "the answer for PID carries only N data bytes",
         "short=0x05:1",
         false,
         [](V v, Faults &f) {
             // Keyed by PID, so a second spec for the same PID replaces the first: short=0x05:1
             // and then short=0x05:3 leaves 3.
             f.short_frame[static_cast<int>(v[0][0])] = static_cast<int>(v[1][0]);
         }},
        {"late",
         "late=PID:MS",
         {kPidArg, {"MS", 0, 10000}},
         "the answer for PID comes MS milliseconds after the request",
         "late=0x0C:60",
         false,
         [](V v, Faults &f) {
             f.late_ms[static_cast<int>(v[0][0])] = static_cast<double>(v[1][0]);
         }},
        {"junk",
         "junk=PID:BYTE[,BYTE...]",
         {kPidArg, {"BYTE", 0, kByte, 11}},
         "these bytes go out ahead of the answer for PID",
         "junk=0x0C:0x00,0xFF",
         false,
         [](V v, Faults &f) { f.junk_before[static_cast<int>(v[0][0])] = bytes(v[1]); }},
        {"silent-after",
         "silent-after=N",
         {{"N", 0, 1000000}},
         "the ECU falls silent after N answers",
         "silent-after=3",
         false,
         [](V v, Faults &f) { f.silent_after = static_cast<int>(v[0][0]); }},
        {"fail",
         "fail=OP:STATUS or fail=OP:NTH:STATUS",
         {{"OP", 0, 0, 1, false, true}, {"NTH", 1, 1000000, 1, true}, {"STATUS", 1, 0xFFFFFFFFL}},
         "every call of the adapter operation OP, or only its NTH, returns STATUS",
         "fail=FT_Read:3:4",
         false,
         [](V v, Faults &f) {
             // NTH starts at 1, which leaves 0 free to mean that it was left out. fail=FT_Read:3:4
             // stores 3 and status 4, while fail=FT_Read:4 stores 0 and status 4. Entries are
             // appended, so several specs for one operation are all kept.
             f.calls.push_back({static_cast<Op>(v[0][0]),
                                v[1].empty() ? 0 : static_cast<int>(v[1][0]),
                                static_cast<FT_STATUS>(v[2][0])});
         }},
        {"vin-missing",
         "vin-missing=N",
         {{"N", 1, 5}},
         "VIN frame N is never sent",
         "vin-missing=3",
         true,
         [](V v, Faults &f) { f.vin_frames_missing.insert(static_cast<int>(v[0][0])); }},
        {"bad-code-frame",
         "bad-code-frame=N",
         {{"N", 1, 99}},
         "frame N of a trouble code answer has a bad checksum",
         "bad-code-frame=1",
         true,
         [](V v, Faults &f) { f.bad_code_frame = static_cast<int>(v[0][0]); }},
        {"pending",
         "pending=SERVICE:MS",
         {{"SERVICE", 2, 9}, {"MS", 0, 9999}},
         "the ECU first says its answer to SERVICE is pending, and answers MS later",
         "pending=4:2000",
         true,
         [](V v, Faults &f) {
             f.pending_ms[static_cast<int>(v[0][0])] = static_cast<double>(v[1][0]);
         }},
        {"pending-count",
         "pending-count=SERVICE:N",
         {{"SERVICE", 1, kByte}, {"N", 1, 100}},
         "the ECU says N times that its answer to SERVICE is pending, then answers",
         "pending-count=0x3E:3",
         true,
         [](V v, Faults &f) {
             f.pending_count[static_cast<int>(v[0][0])] = static_cast<int>(v[1][0]);
         }},
        {"negative",
         "negative=SERVICE:CODE",
         {{"SERVICE", 1, kByte}, {"CODE", 0, kByte}},
         "the ECU answers 7F SERVICE CODE instead",
         "negative=3:0x22",
         true,
         [](V v, Faults &f) { f.negative[static_cast<int>(v[0][0])] = byte(v[1][0]); }},
    };
}

// Keeps empty pieces: n separators give n + 1 parts, so "1,,2" becomes "1", "" and "2", and an
// empty string gives one empty part. The callers can therefore count parts to check the form.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// Tries the operations from 0 up to Op::Close, so one placed after Close in the enum would not be
// found. The match is exact, and out is left alone when nothing fits.
bool op_named(const std::string &s, long &out) {
    for (int i = 0; i <= static_cast<int>(Op::Close); i++)
        if (s == op_name(static_cast<Op>(i))) {
            out = i;
            return true;
        }
    return false;
}

// One argument's text into its numbers; false for what it cannot take.
bool take_arg(const FaultArg &a, const std::string &text, std::vector<long> &out) {
    // An operation name is looked up instead of parsed, so lo, hi and max_items play no part for
    // it.
    if (a.op) {
        long op = 0;
        if (!op_named(text, op))
            return false;
        out.push_back(op);
        return true;
    }
    // Only a list is split; for a single number the text goes to parse_number whole, commas
    // included.
    const std::vector<std::string> items =
        a.max_items > 1 ? split(text, ',') : std::vector<std::string>{text};
    if (items.size() > a.max_items)
        return false;
    for (const std::string &item : items) {
        long n = 0;
        // A bad item can leave earlier ones in out. That does no harm because parse_fault drops
        // all values after a failure.
        if (!kargs::parse_number(item, a.lo, a.hi, n))
            return false;
        out.push_back(n);
    }
    return true;
}

// The arguments of `value`, split at ':'; an optional argument may be left
// out (then its vector stays empty).
bool take_args(const FaultDef &def, const std::string &value, FaultValues &values) {
    const std::vector<std::string> parts = split(value, ':');
    const size_t n = def.args.size();
    size_t optional = 0;
    for (const FaultArg &a : def.args)
        optional += a.optional ? 1 : 0;
    // Optional arguments are given all together or not at all. For fail, n is 3 with one optional,
    // so 3 parts or 2 parts pass; any other number is refused.
    if (parts.size() != n && parts.size() + optional != n)
        return false;
    const bool all = parts.size() == n;
    // One empty vector per argument up front, so a skipped argument keeps its place and later ones
    // keep their index.
    values.assign(n, {});
    // Counts the parts used, apart from i: for FT_Read:4, NTH is skipped and STATUS at index 2
    // takes part 1.
    size_t p = 0;
    for (size_t i = 0; i < n; i++) {
        if (def.args[i].optional && !all)
            continue;
        if (!take_arg(def.args[i], parts[p++], values[i]))
            return false;
    }
    return true;
}

std::string arg_range(const FaultArg &a) {
    if (a.op)
        return "OP an adapter call such as FT_Open";
    std::string s = std::string(a.name) + " " + kargs::range_text(a.lo, a.hi);
    if (a.max_items > 1)
        s += ", up to " + std::to_string(a.max_items);
    return s;
}

} // namespace

// Built on the first call and kept for the rest of the run, so references to its rows stay valid.
const std::vector<FaultDef> &fault_table() {
    static const std::vector<FaultDef> table = make_table();
    return table;
}

// Joins with commas and a final "and": three arguments read "A, B and C", two read "A and B". A
// fault without arguments gives an empty string.
std::string fault_ranges(const FaultDef &def) {
    std::string s;
    for (size_t i = 0; i < def.args.size(); i++)
        s += (i == 0 ? "" : i + 1 == def.args.size() ? " and " : ", ") + arg_range(def.args[i]);
    return s;
}

std::string parse_fault(const std::string &spec, FaultTool tool, Faults &faults) {
    const std::string head = "--fault " + kargs::quoted(spec) + ": ";
    const size_t eq = spec.find('=');
    // Without a '=', eq is npos and the whole spec is the name.
    const std::string name = spec.substr(0, eq);
    for (const FaultDef &def : fault_table()) {
        // A scan-only fault given to the other tool is passed over and ends in the unknown fault
        // message below.
        if (name != def.name || (def.scan_only && tool != FaultTool::Scan))
            continue;
        // A flag refuses even an empty value: "no-device=" is an error, since the '=' alone
        // counts.
        if (def.args.empty()) {
            if (eq != std::string::npos)
                return head + "expected " + (name + " without a value");
            def.apply({}, faults);
            return "";
        }
        FaultValues values;
        // The test for npos has to come first, because eq + 1 would wrap to 0 and the name would
        // be read as the value.
        if (eq == std::string::npos || !take_args(def, spec.substr(eq + 1), values))
            return head + "expected " + def.form + ", " + fault_ranges(def) + ", e.g. " +
                   def.example;
        // Reached only once every argument was taken, so a refused spec leaves faults unchanged.
        def.apply(values, faults);
        return "";
    }
    return head + "unknown fault (see --help)";
}

} // namespace vv
