// SPDX-License-Identifier: MIT
// command_table.h - kelvara-scan's commands, one entry each: its name, its
// arguments and options, what it runs and how it is described. The usage
// text, the option checks and the man page's command list come from here or
// are checked against it, so a new command is one entry and its file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kscan {

struct Run;

enum class CommandArgs {
    None,   // takes no argument
    Pids,   // one or more service $01 PIDs in hexadecimal
    File,   // one file to read
    Lids,   // one or more KWP2000 local identifiers in hexadecimal
    Bytes,  // a request's bytes in hexadecimal
    Groups, // one or more KW1281 measured-value groups, 1 to 255
};

struct ScanOptions;

// How a run begins before the command runs. Obd: the wake-up (0x33, or the
// ECU of --ecu) and the discovery of the ECUs and their PIDs; OneEcu: the
// wake-up of the ECU of --ecu alone, which the command needs; Survey: none,
// the command wakes each address itself.
enum class Begin { Obd, OneEcu, Survey };

struct Command {
    std::string_view name;
    CommandArgs args;
    // The options of this command beside the common ones, without "--".
    std::vector<std::string_view> options;
    // Its line of the usage text after the name, "" for none.
    std::string_view synopsis;
    // What it does, in the usage text: lines of up to 56 characters.
    std::vector<std::string_view> summary;
    // It changes what the ECUs hold: refused without --yes, with this
    // sentence, and nothing is sent; empty for the commands that only read.
    std::string_view guard;
    // Reads and writes; returns the exit status.
    int (*run)(Run &);
    // A command that needs no cable (it reads a file): run instead of `run`,
    // before any cable is opened or ECU woken; returns the exit status.
    int (*offline)(const ScanOptions &) = nullptr;
    Begin begin = Begin::Obd;
};

const std::vector<Command> &commands();
const Command *find_command(std::string_view name);
// "info, dtc, freeze, tests, clear, dump, log, readiness or plot"
std::string command_names();

// The commands, in the files of cmd_*.cpp.
int run_info(Run &r);
int run_dtc(Run &r);
int run_freeze(Run &r);
int run_tests(Run &r);
int run_clear(Run &r);
int run_dump(Run &r);
int run_log(Run &r);
int run_lid_log(Run &r); // log --lid, when the run began
int run_readiness(Run &r);
int run_ecus(Run &r);
int run_ident(Run &r);
int run_codes(Run &r);
int run_clear_codes(Run &r);
int run_read(Run &r);
int run_raw(Run &r);
int run_groups(Run &r);
// ident, codes and clear-codes of an ECU that speaks KW1281 (cmd_kw1281.cpp)
int run_kw1281_ident(Run &r);
int run_kw1281_codes(Run &r);
int run_kw1281_clear_codes(Run &r);
int run_log_groups(Run &r);
int run_plot(const ScanOptions &opt);

} // namespace kscan
