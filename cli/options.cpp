// SPDX-License-Identifier: MIT
// options.cpp - parsing kelvara-sim's command line. Every number is checked
// against its range; nothing is guessed.
#include "options.h"

#include "args.h"
#include "cable.h"
#include "faults.h"
#include "vehicle_file.h"

#include <optional>

// kelvara-sim takes the faults of its own run, not those of kelvara-scan's
// services.
std::string apply_fault(const std::string &spec, vv::Faults &faults) {
    return vv::parse_fault(spec, vv::FaultTool::Sim, faults);
}

namespace {

// An option that takes a value: sets it, or says what is wrong.
std::string take_value(const std::string &opt, const std::string &v, SimOptions &out) {
    // The caller passes only --vehicle, --fault, --trace or --vcd, so whatever is left after the
    // first two tests is one of the output files.
    if (opt == "--vehicle") {
        kelvara::CableSpec spec;
        // The cable parser does the work: a value of "large" is parsed as "sim:large". `out` is
        // touched only once that succeeds, so a bad vehicle leaves the default in place.
        std::string err = kelvara::parse_cable("sim:" + v, spec);
        if (!err.empty())
            return "--vehicle " + err;
        out.config.vehicle = spec.vehicle;
        // A value that names no built-in vehicle was read as a file, so its path is kept; a
        // built-in leaves "".
        out.vehicle_file = vv::find_vehicle(v) == nullptr ? v : "";
        return "";
    }
    if (opt == "--fault")
        return apply_fault(v, out.config.faults);
    // An empty value gets this far from "--trace=" or from an empty argument after --trace.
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
                        kargs::Repeats &given) {
    std::string a = argv[i];
    std::optional<std::string> value;
    // Only the first '=' splits, so "--fault=sync=0x10" gives "--fault" and "sync=0x10". The value
    // is copied before `a` is cut, which would lose it. "-h=1" is not split and ends up as an
    // unknown argument.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = a.substr(eq + 1);
        a.resize(eq);
    }
    const bool known = a == "--vehicle" || a == "--fault" || a == "--trace" || a == "--vcd" ||
                       a == "--help" || a == "-h" || a == "--version" || a == "--fast";
    // -h is counted under the name --help, so the two spellings are one option. This runs before
    // the value is looked at, so a complaint from here comes ahead of a missing value.
    if (known)
        if (std::string err = given.once(a == "-h" ? "--help" : a); !err.empty())
            return err;
    if (a == "--vehicle" || a == "--fault" || a == "--trace" || a == "--vcd") {
        // "--trace=" has a value, though an empty one, and so passes this test; only a bare option
        // at the end of the line is stopped.
        if (!value && i + 1 >= argc)
            return missing_value(a);
        // `i` is the caller's loop index: with --trace at 1 and its file at 2, it moves to 2 and
        // the loop goes on at 3. The next argument is taken whatever it looks like, so "--trace
        // --fast" names a file "--fast".
        return take_value(a, value ? *value : argv[++i], out);
    }
    if (value && (a == "--help" || a == "--version" || a == "--fast"))
        return a + " takes no value";
    if (a == "--help" || a == "-h")
        out.help = true;
    else if (a == "--version")
        out.version = true;
    else if (a == "--fast")
        out.config.virtual_clock = true;
    else
        return "unknown argument " + kargs::quoted(argv[i]) + " (see --help)";
    return "";
}

std::string options_error(int argc, const char *const *argv, SimOptions &out) {
    // Defaults come first and options overwrite them in turn; after an error `out` still holds
    // what the earlier arguments set.
    out = SimOptions{};
    out.config.vehicle = vv::default_vehicle();
    out.config.virtual_clock = false;
    out.config.announce = true;
    // One record serves the whole loop, since repeats are found across arguments.
    kargs::Repeats given;
    for (int i = 1; i < argc; i++) {
        // What follows "--" would be operands, and kelvara-sim takes none.
        if (std::string(argv[i]) == "--")
            return i + 1 < argc
                       ? "unexpected argument " + kargs::quoted(argv[i + 1]) + " (see --help)"
                       : "";
        std::string err = take_option(argc, argv, i, out, given);
        if (!err.empty())
            return err;
    }
    return "";
}

} // namespace

std::string parse_sim_options(int argc, const char *const *argv, SimOptions &out) {
    // Messages can carry raw argument text, so all of them pass through here, the one way out.
    return kargs::printable(options_error(argc, argv, out));
}

std::string sim_usage() {
    // The vehicle names and the default are asked for on each call, so the text follows the
    // vehicle table.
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
