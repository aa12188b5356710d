// SPDX-License-Identifier: MIT
// scan_options.cpp - see scan_options.h. GNU long options: --opt=VALUE or --opt VALUE,
// anywhere on the line; "--" ends them.
#include "scan_options.h"

#include "args.h"
#include "command_table.h"
#include "faults.h"
#include "kwp_ecu.h"
#include "readiness.h"
#include "services.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <string_view>

namespace kscan {

namespace {

// Address 0x33 calls every OBD ECU on the line at once. address() refuses it as the value of one
// ECU and all_addresses() leaves it out of a survey. It is a long because it is compared with the
// long that number_option fills in.
constexpr long kFunctionalAddress = 0x33;

// Reads a length of time in seconds, with or without a fraction, into out, and returns false
// unless the whole text is one number above 0 and at most 7 days (604800). On false, out may
// already have been written, so the caller must look at the result first.
bool seconds(const std::string &s, double &out) {
    // Letting only digits and points through keeps out what strtod would otherwise accept: signs,
    // leading blanks, exponents such as 1e3, inf and nan.
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    // strtod reports a number out of range through errno and does not clear it on success, so an
    // old value would make a good number fail.
    errno = 0;
    char *end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The test of end catches text that passes the filter but is not one number: for 1.2.3 strtod
    // stops at the second point, and for a lone point it reads nothing.
    return errno == 0 && *end == '\0' && out > 0 && out <= 7 * 86400;
}

// A PID in hexadecimal, as OBD-II writes them: 0C or 0x0C.
std::string pid(const std::string &s, int &out) {
    // The prefix is cut only when something follows it. A bare 0x keeps its x and is refused below
    // as not hexadecimal.
    std::string h = s.size() > 2 && (s.starts_with("0x") || s.starts_with("0X")) ? s.substr(2) : s;
    if (h.empty() || h.size() > 2 ||
        h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return kargs::quoted(s) + " is no PID: give it in hexadecimal, 0C or 0x0C";
    // The text is one or two hexadecimal digits by now, so strtol cannot fail and the result lies
    // in 0x00 to 0xFF.
    out = static_cast<int>(std::strtol(h.c_str(), nullptr, 16));
    // PIDs 0x00, 0x20, 0x40 and so on up to 0xE0 answer with a bit map of the PIDs that follow
    // them. 0x2C leaves 0x0C here and passes; 0x40 leaves 0 and is refused.
    if (out % 0x20 == 0)
        return "PID " + kargs::quoted(s) + " is a map of supported PIDs, not a value to log";
    return "";
}

// An ECU address: the shared number grammar, seven bits as the five-baud
// wake-up carries them, and neither the OBD functional address nor the
// tester's own.
std::string address(const std::string &opt, const std::string &v, uint8_t &out) {
    // Workshop lists name addresses by two hex digits ("address 17" is 0x17):
    // digits that read otherwise in decimal would wake the wrong ECU.
    if (v.size() >= 2 && v.size() <= 3 &&
        std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Both readings are worked out so that the message can offer each. For 17 they are 0x17
        // and, from decimal, 0x11. Base 10 is given outright, so a leading zero does not turn the
        // number octal.
        const long as_hex = std::strtol(v.c_str(), nullptr, 16),
                   as_dec = std::strtol(v.c_str(), nullptr, 10);
        std::vector<std::string> ways;
        if (as_hex >= 0x01 && as_hex <= 0x7F)
            ways.push_back(hex_byte(static_cast<unsigned>(as_hex)) + " as workshop lists name it");
        // Where both readings agree, as for 08, the address is offered once.
        if (as_dec >= 0x01 && as_dec <= 0x7F && as_dec != as_hex)
            ways.push_back(hex_byte(static_cast<unsigned>(as_dec)) + " for " + v + " in decimal");
        // Two or three plain digits are refused if either reading is an address, even when both
        // agree. With neither in range, as for 200, the text goes on to number_option for the
        // usual range message. A single digit never comes here, since it means the same in both
        // bases.
        if (!ways.empty())
            return opt + " " + kargs::quoted(v) +
                   ": write an ECU address in hexadecimal: " + ways[0] +
                   (ways.size() > 1 ? ", or " + ways[1] : "");
    }
    long n = 0;
    if (std::string err = kargs::number_option(opt, v, 0x01, 0x7F, n); !err.empty())
        return err + " (an ECU address of seven bits, e.g. 0x10)";
    // This has to come after the range check, because 0x33 lies inside 0x01 to 0x7F and would
    // otherwise pass as an ordinary ECU.
    if (n == kFunctionalAddress)
        return opt + " 0x33 is the OBD functional address, not one ECU's: leave " + opt + " out";
    // The value is 0x01 to 0x7F here, so an accepted address is never 0. The checks further down
    // rely on that: they read an ecu of 0 as no --ecu given.
    out = static_cast<uint8_t>(n);
    return "";
}

// "0x10,0x18,0x28" or "all"
std::string address_list(const std::string &opt, const std::string &v, std::vector<uint8_t> &out) {
    // The word all must be the whole value; within a list it is read as an address and goes
    // through address() like the rest.
    if (v == "all") {
        out = all_addresses();
        return "";
    }
    size_t from = 0;
    for (;;) {
        // For the last item comma is npos, and the count comma - from is then so large that substr
        // stops at the end of the text. After a trailing comma, from equals the length, which
        // substr allows, and the item is empty.
        const size_t comma = v.find(',', from);
        uint8_t a = 0;
        if (std::string err = address(opt, v.substr(from, comma - from), a); !err.empty())
            return err;
        // The numbers are compared, not their spelling, so 0x1a and 0x1A count as the same
        // address. The message quotes the item as it was typed.
        for (uint8_t b : out)
            if (b == a)
                return opt + " names " + kargs::quoted(v.substr(from, comma - from)) + " twice";
        out.push_back(a);
        if (comma == std::string::npos)
            return "";
        from = comma + 1;
    }
}

// A byte of a raw request in hexadecimal: 1A or 0x1A.
std::string hex_byte_arg(const std::string &s, int &out) {
    // The same reading of two hexadecimal digits as pid() and lid(), but with no value reserved: a
    // request may hold 00 to FF.
    std::string h = s.size() > 2 && (s.starts_with("0x") || s.starts_with("0X")) ? s.substr(2) : s;
    if (h.empty() || h.size() > 2 ||
        h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return kargs::quoted(s) + " is no byte: give it in hexadecimal, 1A or 0x1A";
    out = static_cast<int>(std::strtol(h.c_str(), nullptr, 16));
    return "";
}

// A KW1281 measured-value group: 1 to 255 in the shared number grammar.
std::string group(const std::string &s, int &out) {
    // The name is passed without dashes because this also reads the plain arguments of a command.
    // check_command() puts the dashes in front when the text came from --group.
    long n = 0;
    if (std::string err = kargs::number_option("group", s, 1, 255, n); !err.empty())
        return err;
    out = static_cast<int>(n);
    return "";
}

// A local identifier in hexadecimal, 01 to FE: 02 or 0x02.
std::string lid(const std::string &s, int &out) {
    std::string h = s.size() > 2 && (s.starts_with("0x") || s.starts_with("0X")) ? s.substr(2) : s;
    if (h.empty() || h.size() > 2 ||
        h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return kargs::quoted(s) + " is no local identifier: give it in hexadecimal, 02 or 0x02";
    out = static_cast<int>(std::strtol(h.c_str(), nullptr, 16));
    // One or two digits can spell 00 to FF, so only the two ends need refusing to leave 01 to FE.
    if (out == 0x00 || out == 0xFF)
        return "local identifier " + kargs::quoted(s) + " is reserved: use 01 to FE";
    return "";
}

// The comparison is exact and minds the case: FAST is not fast.
bool one_of(const std::string &v, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), v) != names.end();
}

// A KW1281 rate: the shared number grammar, and one of the rates ECUs use.
std::string take_baud(const std::string &opt, const std::string &v, unsigned &out) {
    long n = 0;
    std::string err = kargs::number_option(opt, v, 1200, 10400, n);
    // The range alone would let through rates such as 5000, so the value must also be one of the
    // five. Testing err first keeps number_option's own message when the text was no number in
    // range.
    if (err.empty() && n != 1200 && n != 2400 && n != 4800 && n != 9600 && n != 10400)
        err = opt + " " + kargs::quoted(v) + ": a KW1281 rate, 1200, 2400, 4800, 9600 or 10400";
    out = static_cast<unsigned>(n);
    return err;
}

// Walks the command line once, storing option values in o and the other arguments in positional.
// What depends on the command is put aside in given and group_text, since options may stand before
// the command; check_command() reads them once the walk is over. Both args and o are references
// and must outlive the parser.
struct Parser {
    const std::vector<std::string> &args;
    // A member and not a local of run(), because value() moves it on when it takes the next
    // argument as an option's value.
    size_t i = 0;
    ScanOptions &o;
    // The command itself is the first entry and its arguments follow, so a size below 2 means a
    // command without arguments.
    std::vector<std::string> positional;
    // Used as a set: the keys are option names without their dashes, and the mapped strings stay
    // empty.
    std::map<std::string, std::string> given; // command options seen, for the check after
    kargs::Repeats seen;                      // every option, for the rule against repeats
    // Unset means that --group was not given.
    std::optional<std::string> group_text;    // --group, for clear-codes or log

    // The value of an option that takes one: "=v" or the next argument.
    std::string value(const std::string &name, const std::string &inline_value, bool has_inline,
                      const char *what, std::string &v) {
        if (has_inline) {
            v = inline_value;
        } else if (i + 1 < args.size()) {
            // Stepping i here keeps run() from seeing the value again as an argument. The next
            // argument is taken whatever it looks like, so in --output --fast the file is named
            // --fast.
            v = args[++i];
        } else {
            return "--" + name + " needs " + what;
        }
        // Catches both --output= and an empty next argument, so a take function never gets an
        // empty value.
        if (v.empty())
            return "--" + name + " needs " + what;
        return "";
    }

    // A flag: --NAME, with no value.
    std::string flag(const std::string &name, bool has_inline, bool &b) {
        if (has_inline)
            return "--" + name + " takes no value";
        b = true;
        return "";
    }

    // An option with a value: reads it, then `take` checks and keeps it.
    std::string valued(const std::string &name, const std::string &inl, bool has_inline) {
        // One row of the table: the words that follow "needs" when the value is missing, and the
        // function that checks the value and stores it.
        struct Valued {
            const char *what;
            // "" or the whole message, "--NAME ..." included
            std::function<std::string(const std::string &)> take;
        };
        const std::string opt = "--" + name;
        // Built anew for each option and not static, because its functions refer to this call's
        // opt and to this parser. They are called before valued() returns, so those references
        // hold.
        const std::map<std::string, Valued> table = {
            {"cable",
             {"a SPEC (sim, sim:NAME|FILE, tty:PATH, d2xx, d2xx:SERIAL)",
              [&](auto &v) {
                  o.cable = v;
                  return std::string();
              }}},
            {"fault",
             {"a SPEC",
              [&](auto &v) {
                  // The text is kept beside the parsed set; parse_scan_options() looks at this
                  // list to tell whether a fault was asked for.
                  o.faults.push_back(v);
                  return vv::parse_fault(v, vv::FaultTool::Scan, o.fault_set);
              }}},
            {"format",
             {"text, csv or json",
              [&](auto &v) {
                  std::string err = take_format(v);
                  // take_format() leaves the option's name out of its message, so it is put in
                  // front here.
                  return err.empty() ? err : opt + " " + err;
              }}},
            {"protocol",
             {"auto, iso9141, kwp-slow, kwp-fast or kw1281",
              [&](auto &v) {
                  if (!one_of(v, {"auto", "iso9141", "kwp-slow", "kwp-fast", "kw1281"}))
                      return opt + " " + kargs::quoted(v) +
                             ": use auto, iso9141, kwp-slow, kwp-fast or kw1281";
                  o.protocol = v;
                  return std::string();
              }}},
            {"timing",
             {"default or fast",
              [&](auto &v) {
                  if (!one_of(v, {"default", "fast"}))
                      return opt + " " + kargs::quoted(v) + ": use default or fast";
                  o.fast_timing = v == "fast";
                  return std::string();
              }}},
            {"ecu",
             {"an ADDR (e.g. 0x10)",
              [&](auto &v) {
                  uint8_t a = 0;
                  std::string err = address(opt, v, a);
                  o.ecu = a;
                  return err;
              }}},
            {"addresses",
             {"a LIST (0x10,0x18) or all",
              [&](auto &v) { return address_list(opt, v, o.addresses); }}},
            {"init",
             {"slow, fast or both",
              [&](auto &v) {
                  if (!one_of(v, {"slow", "fast", "both"}))
                      return opt + " " + kargs::quoted(v) + ": use slow, fast or both";
                  o.init = v;
                  return std::string();
              }}},
            {"baud",
             {"a RATE (1200, 2400, 4800, 9600 or 10400)",
              [&](auto &v) { return take_baud(opt, v, o.baud); }}},
            {"p4", {"MS, 0 to 20", [&](auto &v) { return take_ms(opt, v, 20, o.p4_ms); }}},
            {"interval", {"MS", [&](auto &v) { return take_ms(opt, v, 3600000, o.interval_ms); }}},
            {"count",
             {"N", [&](auto &v) { return kargs::number_option(opt, v, 1, 1000000000, o.count); }}},
            {"duration",
             {"S",
              [&](auto &v) {
                  return seconds(v, o.duration_s) ? std::string()
                                                  : opt + " " + kargs::quoted(v) +
                                                        ": give seconds, more than 0 (e.g. 30 "
                                                        "or 2.5)";
              }}},
            {"rule",
             {"2001 or 1996",
              [&](auto &v) {
                  if (find_rule(v) == nullptr)
                      return opt + " " + kargs::quoted(v) +
                             ": use 2001 (model years 2001 and later) or 1996 (1996 to 2000)";
                  o.rule = v;
                  return std::string();
              }}},
            {"output",
             {"a FILE",
              [&](auto &v) {
                  o.output = v;
                  return std::string();
              }}},
            {"units",
             {"metric or imperial",
              [&](auto &v) {
                  const std::optional<Units> u = units_named(v);
                  if (!u)
                      return opt + " " + kargs::quoted(v) + ": use metric or imperial";
                  o.units = *u;
                  return std::string();
              }}},
            {"defs",
             {"a FILE",
              [&](auto &v) {
                  if (v.empty())
                      return opt + ": give a file";
                  o.defs = v;
                  return std::string();
              }}},
            {"group",
             {"a GROUP (clear-codes: all, powertrain, chassis, body, network or HEX; log: a "
              "KW1281 group, 1 to 255)",
              [&](auto &v) {
                  group_text = v; // what it is depends on the command, read after
                  return std::string();
              }}},
            {"codes",
             {"a FILE",
              [&](auto &v) {
                  if (v.empty())
                      return opt + ": give a file";
                  o.codes = v;
                  return std::string();
              }}},
        };
        auto it = table.find(name);
        // An unknown name is refused before value() runs, so the argument after it is not
        // consumed.
        if (it == table.end())
            return "unknown option " + kargs::quoted(opt);
        // These are the options with a value that only some commands take. A new one must be added
        // here as well as to the command's own list, or it would be accepted and pass unnoticed
        // with every command. --yes and --lid are noted in option().
        if (name == "interval" || name == "count" || name == "duration" || name == "rule" ||
            name == "addresses" || name == "init" || name == "defs" || name == "group")
            given[name] = "";
        std::string v;
        if (std::string err = value(name, inl, has_inline, it->second.what, v); !err.empty())
            return err;
        return it->second.take(v);
    }

    // A group of ClearDiagnosticInformation by its name, or its two bytes
    // (a group or one code's number) in hexadecimal: 4000 or 0x4000.
    std::string take_group(const std::string &opt, const std::string &v) {
        // The top two bits of a trouble code's number choose its letter, P, C, B or U, which is
        // why the four groups lie 0x4000 apart.
        static const std::map<std::string, uint16_t> named = {
            {"powertrain", 0x0000}, {"chassis", 0x4000}, {"body", 0x8000}, {"network", 0xC000}};
        // All is kept as no group. start_kw1281() refuses clear-codes when a group is set, so
        // --group all still works with a KW1281 ECU.
        if (v == "all") {
            o.group.reset();
            return "";
        }
        if (auto it = named.find(v); it != named.end()) {
            o.group = it->second;
            return "";
        }
        const std::string h =
            v.size() > 2 && (v.starts_with("0x") || v.starts_with("0X")) ? v.substr(2) : v;
        // Up to four digits fit the 16 bits of the group. Fewer are taken as a small number: 1 is
        // 0x0001, not 0x1000.
        if (h.empty() || h.size() > 4 ||
            h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return opt + " " + kargs::quoted(v) +
                   ": use all, powertrain, chassis, body, network or two bytes in hexadecimal "
                   "(0x4000)";
        o.group = static_cast<uint16_t>(std::strtol(h.c_str(), nullptr, 16));
        return "";
    }

    // Sets the output format by name and leaves it as it was when the name is unknown. The message
    // starts at the quoted value; the caller adds the option.
    std::string take_format(const std::string &v) {
        static const std::map<std::string, Format> formats = {
            {"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};
        auto f = formats.find(v);
        if (f == formats.end())
            return kargs::quoted(v) + ": use text, csv or json";
        o.format = f->second;
        return "";
    }

    // Reads whole milliseconds from 0 to max, both included. out is written only on success, so a
    // refused value leaves the default in place.
    static std::string take_ms(const std::string &opt, const std::string &v, long max,
                               unsigned &out) {
        long n = 0;
        std::string err = kargs::number_option(opt, v, 0, max, n);
        if (err.empty())
            out = static_cast<unsigned>(n);
        return err;
    }

    // Handles one argument that begins with two dashes, which the caller has checked. It splits
    // name from value, refuses a repeat, and sends flags to flag() and the rest to valued().
    std::string option(const std::string &arg) {
        // The first equals sign splits, so a value may hold more of them: --output=a=b names the
        // file a=b.
        const size_t eq = arg.find('=');
        const std::string name =
            arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        // Kept apart from the text so that --output= (an empty value, refused) differs from
        // --output, which takes the next argument.
        const bool has_inline = eq != std::string::npos;
        const std::string inl = has_inline ? arg.substr(eq + 1) : "";
        // The name is entered with its dashes and without its value, so --p4=5 and --p4 10 count
        // as the same option.
        if (std::string err = seen.once("--" + name); !err.empty())
            return err;
        if (name == "help")
            return flag(name, has_inline, o.help);
        if (name == "version")
            return flag(name, has_inline, o.version);
        if (name == "fast")
            return flag(name, has_inline, o.fast);
        if (name == "quiet")
            return flag(name, has_inline, o.quiet);
        // Noted in given like the command options with a value, so that check_command() refuses
        // --yes or --lid where the command does not list it.
        if (name == "yes") {
            given[name] = "";
            return flag(name, has_inline, o.yes);
        }
        if (name == "lid") {
            given[name] = "";
            return flag(name, has_inline, o.lid_log);
        }
        return valued(name, inl, has_inline);
    }

    // Sorts the arguments into options and positional ones and stops at the first error. It does
    // not judge the command, which may come after its options.
    std::string run() {
        bool options_end = false;
        for (i = 0; i < args.size(); i++) {
            const std::string &a = args[i];
            // The first double dash is dropped and everything after it is positional, even when it
            // starts with a dash. A second one is then an ordinary argument.
            if (!options_end && a == "--") {
                options_end = true;
            } else if (!options_end && a.starts_with("--")) {
                // A lone dash is shorter than two characters, fails the next test and ends up
                // positional.
                if (std::string err = option(a); !err.empty())
                    return err;
            } else if (!options_end && a.size() > 1 && a[0] == '-') {
                if (a == "-h") {
                    // Entered under the long name, so -h together with --help is a repeat.
                    if (std::string err = seen.once("--help"); !err.empty())
                        return err;
                    o.help = true;
                    continue;
                }
                return "unknown option " + kargs::quoted(a) + " (options are long: --help)";
            } else {
                positional.push_back(a);
            }
        }
        return "";
    }
};

// The arguments after the command: each read by `one` into `out`.
template <class T>
std::string each_argument(const Parser &p, std::string (*one)(const std::string &, int &),
                          std::vector<T> &out) {
    // Starts at 1 because entry 0 is the command. Values are added to what out already holds: log
    // --group 3 4 5 has stored 3 from the option, then appends 4 and 5.
    for (size_t k = 1; k < p.positional.size(); k++) {
        int v = 0;
        if (std::string err = one(p.positional[k], v); !err.empty())
            return err;
        // The readers passed in give at most 0xFF, so the value fits a byte.
        out.push_back(static_cast<T>(v));
    }
    return "";
}

// The bytes of a raw request; one that changes the ECU is sent only with --yes.
std::string check_request(const Parser &p, ScanOptions &o) {
    // At least one byte is required, which is what allows raw[0] to be read further down.
    if (p.positional.size() < 2)
        return o.command + " needs the bytes of a request in hexadecimal, e.g. " + o.command +
               " 1A 90";
    if (std::string err = each_argument(p, hex_byte_arg, o.raw); !err.empty())
        return err;
    if (o.raw.size() > 63)
        return o.command + " sends at most 63 bytes, not " + std::to_string(o.raw.size());
    // The first byte of a request is its service, and it alone decides whether --yes is needed.
    if (changes_the_ecu(o.raw[0]) && !o.yes)
        return "service " + hex_byte(o.raw[0]) +
               " changes what the ECU holds or does; nothing was sent. Add --yes to send it.";
    return "";
}

// log's PIDs, or with --lid its local identifiers, or with --group its
// KW1281 groups, and the options that go with each.
std::string check_log_arguments(const Parser &p, ScanOptions &o) {
    const bool none = p.positional.size() < 2;
    if (!o.lid_log && !o.defs.empty())
        return o.command + " --defs says what local identifiers hold: it needs --lid";
    if (o.lid_log && o.log_groups)
        return o.command + " --lid and --group exclude each other";
    // start() begins both forms as a session with one ECU, so an address is needed here although
    // plain log can do without one.
    if ((o.lid_log || o.log_groups) && o.ecu == 0)
        return o.command + (o.lid_log ? " --lid reads one ECU: give its address, e.g. --ecu 0x28"
                                      : " --group reads one KW1281 ECU: give its address, e.g. "
                                        "--ecu 0x01");
    // --group has already brought one group, so further arguments are optional with it. PIDs and
    // local identifiers come only as arguments.
    if (none && !o.log_groups)
        return o.lid_log ? o.command + " --lid needs the local identifiers to sample, e.g. " +
                               o.command + " --lid 02 04"
                         : o.command + " needs the PIDs to sample, e.g. " + o.command + " 0C 0D";
    if (std::string err = o.lid_log      ? each_argument(p, lid, o.lids)
                          : o.log_groups ? each_argument(p, group, o.groups)
                                         : each_argument(p, pid, o.pids);
        !err.empty())
        return err;
    // A value of 0 or more means the option was given, since both refuse 0 and less; unset they
    // are negative.
    if (o.count >= 0 && o.duration_s >= 0)
        return "--count and --duration exclude each other";
    return "";
}

// Checks the arguments after the command by the kind its table entry names, and stores them in the
// matching field of o. The result is empty when they fit, else the whole message.
std::string check_arguments(const Parser &p, const Command &cmd, ScanOptions &o) {
    const bool none = p.positional.size() < 2;
    switch (cmd.args) {
    case CommandArgs::None:
        return none ? ""
                    : kargs::quoted(o.command) + " takes no argument, not " +
                          kargs::quoted(p.positional[1]);
    case CommandArgs::Bytes:
        return check_request(p, o);
    case CommandArgs::Lids:
        if (none)
            return o.command + " needs the local identifiers to read, e.g. " + o.command + " 01 02";
        return each_argument(p, lid, o.lids);
    case CommandArgs::Groups:
        if (none)
            return o.command + " needs the groups to read, e.g. " + o.command + " 1 2";
        return each_argument(p, group, o.groups);
    case CommandArgs::File:
        // Any count but two ends here. If it is not none there are at least three entries, so
        // positional[2] exists for the message.
        if (p.positional.size() != 2)
            return none ? o.command + " needs a file, e.g. " + o.command + " log.csv"
                        : o.command + " reads one file, not also " + kargs::quoted(p.positional[2]);
        o.file = p.positional[1];
        return "";
    case CommandArgs::Pids:
        break;
    }
    return check_log_arguments(p, o);
}

// Checks what depends on the command: first that it exists, then that the given options belong to
// it, then how they combine, and last its arguments. --group must be settled before the later
// checks, because log_groups decides whether kw1281 is allowed and how log's arguments are read.
std::string check_command(Parser &p, ScanOptions &o) {
    if (p.positional.empty())
        return "no command given: " + command_names() + " (see --help)";
    o.command = p.positional[0];
    const Command *cmd = find_command(o.command);
    if (cmd == nullptr)
        return "unknown command " + kargs::quoted(o.command) + ": use " + command_names();
    // The map runs in order of name, so with several misplaced options the first by the alphabet
    // is reported, not the first typed.
    for (const auto &[name, unused] : p.given) {
        bool fits = false;
        for (std::string_view opt : cmd->options)
            fits = fits || opt == name;
        if (!fits)
            return "--" + name + " is not an option of " + kargs::quoted(o.command);
    }
    // --group: the group of codes clear-codes clears, or log's first KW1281 group
    if (p.group_text && o.command == "log") {
        // Stored before the arguments are read, so this group comes first in the list.
        int g = 0;
        if (std::string err = group(*p.group_text, g); !err.empty())
            return "--" + err;
        o.log_groups = true;
        o.groups.push_back(g);
    } else if (p.group_text) {
        if (std::string err = p.take_group("--group", *p.group_text); !err.empty())
            return err;
    }
    if (cmd->begin == Begin::OneEcu && o.ecu == 0)
        return o.command + " reads one ECU: give its address, e.g. --ecu 0x10";
    // log --group passes although its table entry does not begin with one ECU. The survey is let
    // through here to get its own message below, which points to --init.
    if (o.protocol == "kw1281" && cmd->begin != Begin::OneEcu && !o.log_groups &&
        cmd->begin != Begin::Survey)
        return "--protocol kw1281 reads one ECU (ident, codes, clear-codes, groups or log "
               "--group), not " +
               o.command;
    if (cmd->begin == Begin::Survey && o.ecu != 0)
        return o.command + " wakes every address in turn: use --addresses, not --ecu";
    // the survey finds each ECU's protocol by its key bytes: one given would
    // pass over the ECUs of the others, as if they were not there
    if (cmd->begin == Begin::Survey && o.protocol != "auto")
        return o.command + " finds each ECU's protocol by its key bytes: choose its wake-ups "
                           "with --init slow|fast|both, not --protocol";
    // An ecu of 0 stands for the functional address, where no single ECU could be asked for its
    // windows. It also rules out fast timing for the survey, which has just refused --ecu.
    if (o.fast_timing && o.ecu == 0)
        return "--timing fast sets the windows of one KWP2000 ECU: give its address, e.g. --ecu "
               "0x28";
    return check_arguments(p, *cmd, o);
}

} // namespace

// Fills out from the arguments and returns an empty string, or the message for the first thing
// wrong. After an error out may be partly filled, so it should not be used.
std::string parse_scan_options(const std::vector<std::string> &args, ScanOptions &out) {
    out = ScanOptions{};
    // The members are set in the order they are declared. The parser writes straight into out, so
    // out must be reset before this and not after.
    Parser p{args, 0, out, {}, {}, {}, {}};
    if (std::string err = p.run(); !err.empty())
        return err;
    // Help and version need no command, so its checks are skipped. The options themselves have
    // been read by now: --help next to an unknown option is still an error.
    if (out.help || out.version)
        return "";
    if (std::string err = check_command(p, out); !err.empty())
        return err;
    // Checked after all options are read, since --cable may come after --fast. The colon in the
    // prefix keeps a name that merely starts with sim from passing.
    if (out.fast && !(out.cable == "sim" || out.cable.starts_with("sim:")))
        return "--fast runs the virtual vehicle on its own clock: it needs --cable sim or sim:NAME";
    if (!out.faults.empty() && !(out.cable == "sim" || out.cable.starts_with("sim:")))
        return "--fault needs the virtual vehicle: --cable sim or sim:NAME";
    return "";
}

namespace {

// The faults of the table that only kelvara-scan takes, as lines of --help.
std::string scan_faults() {
    // text gathers the finished lines and line the one being filled; the indent of 21 matches the
    // column of the option descriptions in scan_usage().
    std::string text, line;
    for (const vv::FaultDef &f : vv::fault_table()) {
        if (!f.scan_only)
            continue;
        const std::string item = std::string(f.form) + ",";
        // Counts the indent, the line, a space and the new item against 80 columns. With 40
        // characters in line, an item of 18 makes exactly 80 and stays; one of 19 starts a new
        // line. An empty line takes its item whatever the length.
        if (!line.empty() && 21 + line.size() + 1 + item.size() > 80) {
            text += std::string(21, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    // The last item's comma becomes the bracket that closes the one opened in the --fault text of
    // scan_usage(). The table must hold at least one scan_only entry for line to have a last
    // character.
    line.back() = ')';
    return text + std::string(21, ' ') + line + "\n";
}

} // namespace

// The list is made at the first call and lives until the program ends, so the reference may be
// kept.
const std::vector<uint8_t> &default_survey_addresses() {
    // a KW1281 engine, the J2178-style engine, transmission and ABS
    // addresses, and one maker's stability control
    static const std::vector<uint8_t> list = {0x01, 0x10, 0x11, 0x12, 0x18, 0x28, 0x29};
    return list;
}

// The seven-bit addresses from 0x01 to 0x7F without 0x33, 126 in all, in rising order.
std::vector<uint8_t> all_addresses() {
    std::vector<uint8_t> all;
    for (unsigned a = 0x01; a <= 0x7F; a++)
        if (a != kFunctionalAddress)
            all.push_back(static_cast<uint8_t>(a));
    return all;
}

// Builds the text of --help. The commands come from the command table, while the options are
// written out by hand, so a changed range, rate or name above must be changed here too.
std::string scan_usage() {
    std::string list;
    for (const Command &c : commands()) {
        std::string head = "  ";
        head += c.name;
        if (!c.synopsis.empty()) {
            head += ' ';
            head += c.synopsis;
        }
        // The first summary line shares its row with the command if there is room; the others are
        // indented under it. A command without summary lines would not be listed, since its name
        // is written inside this loop.
        for (size_t i = 0; i < c.summary.size(); i++) {
            std::string line = i == 0 ? head : "";
            // Descriptions start after 21 characters. A head of 20 still leaves one space; a
            // longer one gets a row to itself and the summary starts on the next.
            if (line.size() > 20) {
                list += line + "\n";
                line.clear();
            }
            // Pads a short head, or an empty line, with spaces to the full width.
            line.resize(21, ' ');
            list += line + std::string(c.summary[i]) + "\n";
        }
    }
    return "usage: kelvara-scan [--cable SPEC] [--fast] [--format text|csv|json] [--p4 MS]\n"
           "                    [--protocol auto|iso9141|kwp-slow|kwp-fast|kw1281]\n"
           "                    [--baud RATE] [--output FILE]\n"
           "                    [--quiet] [--codes FILE] [--units metric|imperial]\n"
           "                    [--ecu ADDR [--timing default|fast]] COMMAND [ARGS]\n"
           "       kelvara-scan --help | --version\n"
           "\n"
           "Reads trouble codes, freeze frames, vehicle information and live data from a car\n"
           "over the K-line: ISO 9141-2 or ISO 14230-4 (KWP2000); one ECU at a time over\n"
           "KW1281.\n"
           "\n"
           "Commands:\n" +
           list +
           "\n"
           "Options:\n"
           "  --cable SPEC       sim, sim:NAME|FILE (the virtual vehicle), tty:PATH (a USB\n"
           "                     serial K-line cable), d2xx or d2xx:SERIAL (FTDI's library);\n"
           "                     default: the first FTDI serial port\n"
           "  --fast             the virtual vehicle on its virtual clock (sim cables only)\n"
           "  --format FORMAT    text (default), csv or json (log: one object a line)\n"
           "  --output FILE      write there instead of standard output ('-': standard output)\n"
           "  --quiet            no progress on standard error\n"
           "  --units U          metric (default) or imperial (°F, mph, psi, inHg, lb/min)\n"
           "                     in text and csv; json is always metric\n"
           "  --codes FILE       trouble code meanings that add to or override the built-in\n"
           "                     ones (default: ~/.config/kelvara/codes.txt, if it exists)\n"
           "  --p4 MS            time between the bytes of a request, 0 to 20 (default 5)\n"
           "  --protocol P       auto (default: the five-baud wake-up, which tells ISO 9141-2\n"
           "                     from KWP2000 by the key bytes, then KWP2000's fast init if\n"
           "                     no ECU answered), iso9141, kwp-slow (five-baud, KWP2000\n"
           "                     key bytes only), kwp-fast (KWP2000's fast init only) or\n"
           "                     kw1281 (one ECU of --ecu by KW1281 alone; auto wakes it\n"
           "                     too when the five-baud wake-up heard it)\n"
           "  --baud RATE        a KW1281 ECU's rate: 1200, 2400, 4800, 9600 or 10400\n"
           "                     (default: each tried, 10400 first)\n"
           "  --ecu ADDR         wake this one ECU by its address (seven bits, e.g. 0x10)\n"
           "                     instead of the OBD functional address 0x33\n"
           "  --timing T         default, or fast (KWP2000, with --ecu): the shortest windows\n"
           "                     the ECU takes (AccessTimingParameter), set back at the end;\n"
           "                     a refusal keeps the default timing\n"
           "  --fault SPEC       a fault of the virtual vehicle (as kelvara-sim --fault, and\n" +
           scan_faults() +
           "  --help, --version\n"
           "\n"
           "Exit status: 0 all read, 1 a failure on the line or the car, 2 bad usage,\n"
           "130 stopped by Ctrl-C (a log without --count or --duration: 0).\n";
}

} // namespace kscan
