// SPDX-License-Identifier: MIT
// command_table.cpp - see command_table.h.
#include "command_table.h"

namespace kscan {

const std::vector<Command> &commands() {
    // Built on the first call and kept until the program ends, so references and pointers into it
    // stay valid. The entries are positional, in the order of Command's members: name, args,
    // options, synopsis, summary, guard, run, offline, begin. The last two may be left out and are
    // then nullptr and Begin::Obd; an entry that sets begin must therefore spell out the nullptr
    // for offline before it. plot is the reverse case: run is nullptr and offline is set, so a
    // caller has to look at offline before it calls run.
    static const std::vector<Command> table = {
        {"info",
         CommandArgs::None,
         {},
         "",
         {"protocol, key bytes, the ECUs and their PIDs, lamp, VIN,",
          "calibration IDs, verification numbers, in-use tracking"},
         "",
         run_info},
        {"dtc",
         CommandArgs::None,
         {},
         "",
         {"stored (service $03) and pending ($07) trouble codes"},
         "",
         run_dtc},
        {"freeze",
         CommandArgs::None,
         {},
         "",
         {"freeze frame 0 (service $02), decoded"},
         "",
         run_freeze},
        {"tests",
         CommandArgs::None,
         {},
         "",
         {"oxygen sensor ($05) and monitor ($06) test results,", "each against its limits"},
         "",
         run_tests},
        {"clear",
         CommandArgs::None,
         {"yes"},
         "--yes",
         {"clear codes, freeze frame and monitor status (service $04)"},
         "clear would erase the stored and pending trouble codes, the freeze frame and the "
         "monitor status of every ECU (service $04); nothing was sent. Add --yes to clear them.",
         run_clear},
        {"dump",
         CommandArgs::None,
         {},
         "",
         {"every supported service $01 PID once, decoded"},
         "",
         run_dump},
        {"log",
         CommandArgs::Pids,
         {"interval", "count", "duration"},
         "PID... [--interval MS] [--count N | --duration S]",
         {"sample the PIDs (hexadecimal: 0C or 0x0C) in turn"},
         "",
         run_log},
        {"readiness",
         CommandArgs::None,
         {"rule"},
         "[--rule 2001|1996]",
         {"each monitor since the codes were cleared and this drive",
          "cycle, the lamp, and the verdict of an inspection's rule:",
          "at most 1 incomplete monitor (2001: model years 2001",
          "and later, the default) or 2 (1996: 1996 to 2000)"},
         "",
         run_readiness},
        {"plot",
         CommandArgs::File,
         {},
         "LOG.csv [--output FILE.png|FILE.svg]",
         {"draw a log of 'log --format csv' with gnuplot, a panel",
          "per reading (no cable: it reads the file)"},
         "",
         nullptr,
         run_plot},
        {"ecus",
         CommandArgs::None,
         {"addresses", "init"},
         "[--addresses LIST|all] [--init slow|fast|both]",
         {"wake each address in turn (default 01,10,11,12,18,28,",
          "29; all: 01 to 7F), each ECU that answers with its",
          "protocol and, over KWP2000, its identification"},
         "",
         run_ecus,
         nullptr,
         Begin::Survey},
        {"ident",
         CommandArgs::None,
         {},
         "--ecu ADDR",
         {"KWP2000 identification of one ECU (0x1A), the VIN"},
         "",
         run_ident,
         nullptr,
         Begin::OneEcu},
        {"codes",
         CommandArgs::None,
         {},
         "--ecu ADDR",
         {"KWP2000 trouble codes of one ECU with their status (0x18)"},
         "",
         run_codes,
         nullptr,
         Begin::OneEcu},
        {"clear-codes",
         CommandArgs::None,
         {"yes", "group"},
         "--ecu ADDR --yes [--group all|powertrain|chassis|body|network|HEX]",
         {"clear one ECU's KWP2000 trouble codes (0x14), all or",
          "one group's (HEX: a group's or a code's two bytes),", "read again"},
         "clear-codes would erase the trouble codes of the ECU (ClearDiagnosticInformation "
         "0x14); nothing was sent. Add --yes to clear them.",
         run_clear_codes,
         nullptr,
         Begin::OneEcu},
        {"read",
         CommandArgs::Lids,
         {"defs"},
         "--ecu ADDR LID... [--defs FILE]",
         {"KWP2000 records of one ECU by local identifier (0x21,",
          "hexadecimal: 02 or 0x02), as raw bytes and, with",
          "--defs, their values (see the manual for the file)"},
         "",
         run_read,
         nullptr,
         Begin::OneEcu},
        {"raw",
         CommandArgs::Bytes,
         {"yes"},
         "--ecu ADDR HEX... [--yes]",
         {"one request of any service to one ECU (hexadecimal:",
          "1A 90), its answers as raw bytes; --yes for services", "that change the ECU"},
         "",
         run_raw,
         nullptr,
         Begin::OneEcu},
    };
    // The order of the entries carries meaning, since command_names() lists them in it. An entry
    // with a guard sentence also names "yes" among its options, as clear and clear-codes do; raw
    // takes "yes" without a guard, because only some of the services it can send need it.
    return table;
}

// Looks for the exact name, case included and without abbreviations. The pointer goes into the
// static table: it stays valid, and the caller does not own it.
const Command *find_command(std::string_view name) {
    for (const Command &c : commands())
        if (c.name == name)
            return &c;
    // Null is the answer for an unknown name, so the caller must test the result before using it.
    return nullptr;
}

// Joins the names of the table for a sentence, so a new entry shows up in it without any change
// here.
std::string command_names() {
    std::string s;
    const auto &all = commands();
    // The separator is chosen before each name: none before the first, " or " before the last, a
    // comma otherwise. With the 15 entries above, i = 0 gives "info", i = 1 gives ", dtc" and i =
    // 14 gives " or raw". Testing i == 0 first also means that a table of one entry would have no
    // separator.
    for (size_t i = 0; i < all.size(); i++)
        s += std::string(i == 0                ? ""
                         : i + 1 == all.size() ? " or "
                                               : ", ") +
             std::string(all[i].name);
    return s;
}

} // namespace kscan
