// SPDX-License-Identifier: MIT
// main.cpp - kelvara-scan: trouble codes, freeze frames, vehicle information
// and live logging over the K-line, ISO 9141-2 or ISO 14230-4 (KWP2000).
#include "args.h"
#include "cable.h"
#include "command_table.h"
#include "render.h"
#include "run.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifndef KELVARA_VERSION
// Turns a checked command line into one scan and its exit status. Options are parsed first, the
// output file is opened next, then the fault and cable specs become an adapter, and a session on
// that adapter is opened and woken before the ECUs are discovered and the command runs. Failures
// travel as strings, where an empty one means success, so each step is skipped once an earlier one
// has filled err. Bad usage exits with 2 and a failed cable, session or discovery with 1;
// otherwise the command's own status is returned.
#define KELVARA_VERSION "unknown"
#endif

namespace {

// Written by the signal handler and handed to the command by address in kscan::Run. A volatile
// sig_atomic_t is what a handler may portably store to while the main flow reads it.
volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr, "kelvara-scan: %s\nTry 'kelvara-scan --help'.\n", what.c_str());
    return 2;
}

// The cable of --cable, or the first FTDI serial port. `usage` tells a bad
// spec (exit 2) from a cable that is not there or not usable (exit 1).
std::string make_cable(const kscan::ScanOptions &opt, kelvara::Cable &cable, bool &usage) {
    usage = true;
    vv::Config cfg;
    cfg.virtual_clock = opt.fast;
    cfg.faults = opt.fault_set;
    kelvara::CableSpec spec = kelvara::default_cable();
    if (!opt.cable.empty())
        if (std::string err = kelvara::parse_cable(opt.cable, spec, kelvara::Cars::Scan);
            !err.empty())
            return "--cable " + err;
    usage = false;
    return kelvara::open_cable(spec, cfg, cable);
}

void catch_stop() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop; // no SA_RESTART: a blocked wait returns early
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The file of a sim:FILE cable, "" for any other cable.
std::string vehicle_file_of(const std::string &cable) {
    if (!cable.starts_with("sim:"))
        return "";
    return cable.substr(4);
}

// --output FILE, opened only once everything else was checked: never the
// vehicle file itself, never a wait for a FIFO's reader. Returns the
// descriptor, or -1 with `err` set.
int open_output(const kscan::ScanOptions &opt, std::string &err, bool &created) {
    created = false;
    if (opt.output.empty() || opt.output == "-")
        return STDOUT_FILENO;
    struct stat out_sb, vehicle_sb;
    const std::string vehicle = vehicle_file_of(opt.cable);
    if (!vehicle.empty() && stat(opt.output.c_str(), &out_sb) == 0 &&
        stat(vehicle.c_str(), &vehicle_sb) == 0 && out_sb.st_dev == vehicle_sb.st_dev &&
        out_sb.st_ino == vehicle_sb.st_ino) {
        err = "--output " + kargs::quoted(opt.output) +
              " is the vehicle file: it would be overwritten";
        return -1;
    }
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // blocking the run before it starts; it is cleared again for the writes.
    // O_EXCL first: only a file this run made is removed again if it fails.
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(opt.output.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(opt.output.c_str(), kFlags | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        err = "--output " + kargs::quoted(opt.output) + ": " +
              (errno == ENXIO ? std::string("a FIFO that nobody reads") : std::strerror(errno));
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The user's meanings (--codes, else the default file), read before
// anything is opened: a bad file is bad usage, told here, and nothing is sent.
bool load_codes(const kscan::ScanOptions &opt, kscan::CodeFile &codes) {
    const std::string codes_path = opt.codes.empty() ? kscan::default_codes_path() : opt.codes;
    if (codes_path.empty())
        return true;
    codes = kscan::load_code_file(codes_path);
    // a default file that does not exist is simply not used
    if (!codes.error.empty() && !(codes.missing && opt.codes.empty())) {
        std::fprintf(stderr, "kelvara-scan: %s\n", kargs::printable(codes.error).c_str());
        return false;
    }
    return true;
}

kscan::Protocol protocol_of(const std::string &name) {
    return name == "iso9141"    ? kscan::Protocol::Iso9141
           : name == "kwp-slow" ? kscan::Protocol::KwpSlow
           : name == "kwp-fast" ? kscan::Protocol::KwpFast
                                : kscan::Protocol::Auto;
}

// --defs read before the car is woken; false (told) when the file is bad.
bool load_defs(const kscan::ScanOptions &opt, kscan::LocalDefs &defs) {
    if (opt.defs.empty())
        return true;
    defs = kscan::load_local_defs(opt.defs);
    if (defs.error.empty())
        return true;
    std::fprintf(stderr, "kelvara-scan: %s\n", kargs::printable(defs.error).c_str());
    return false;
}

// The run's status once the output is closed: a failed close fails the run.
int close_output(const kscan::ScanOptions &opt, int fd, bool created, int status) {
    // a run that failed before writing a byte leaves no empty file it made
    struct stat sb;
    if (created && status != 0 && fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 0)
        (void)::unlink(opt.output.c_str());
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && status == 0) {
        std::fprintf(stderr, "kelvara-scan: closing %s: %s\n", kargs::quoted(opt.output).c_str(),
                     std::strerror(errno));
        return 1;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    kscan::ScanOptions opt;
    if (std::string err = kscan::parse_scan_options({argv + 1, argv + argc}, opt); !err.empty())
        return usage_error(kargs::printable(err));
    if (opt.help) {
        std::fputs(kscan::scan_usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("kelvara-scan %s\n", KELVARA_VERSION);
        return 0;
    }
    const kscan::Command *command = kscan::find_command(opt.command);
    if (!command->guard.empty() && !opt.yes) {
        std::fprintf(stderr, "kelvara-scan: %s\n", std::string(command->guard).c_str());
        return 2;
    }
    if (command->offline != nullptr) {
        // Ctrl-C ends its helper (gnuplot) and lets it remove its temporary files
        catch_stop();
        const int status = command->offline(opt);
        return g_stop != 0 ? 130 : status;
    }
    kscan::CodeFile codes;
    if (!load_codes(opt, codes))
        return 2;
    // a bad definition file is bad usage too, told before the car is woken
    kscan::LocalDefs defs;
    if (!load_defs(opt, defs))
        return 2;
    kelvara::Cable cable;
    bool usage = false;
    if (std::string err = kargs::printable(make_cable(opt, cable, usage)); !err.empty()) {
        if (usage)
            return usage_error(err);
        std::fprintf(stderr, "kelvara-scan: %s\n", err.c_str());
        return 1;
    }
    std::string out_err;
    bool created = false;
    const int fd = open_output(opt, out_err, created);
    if (fd < 0)
        return usage_error(out_err);
    // a closed pipe is a failed write, reported, not a silent death
    std::signal(SIGPIPE, SIG_IGN);
    kscan::SessionTiming timing;
    timing.p4_ms = opt.p4_ms;
    kscan::Session session(*cable.adapter, timing, protocol_of(opt.protocol));
    session.set_stop(&g_stop); // a stop ends even a wake-up at once
    kscan::Sink out(fd);
    kscan::Progress progress(STDERR_FILENO, !opt.quiet);
    kscan::Run run(session, opt, out, progress, &g_stop);
    run.codes = std::move(codes.entries);
    run.defs = std::move(defs);
    run.failure = session.open();
    // after the port's own handlers: Ctrl-C ends a command with what was read
    // written whole, and anything else as the port's handlers do
    catch_stop();
    int status = 1;
    // a json run that could not begin still writes its document, carrying why
    if ((run.failure.empty() && kscan::start(run)) || run.json()) {
        status = command->run(run);
    } else {
        progress.message("kelvara-scan: " + run.failure);
        status = g_stop != 0 ? 130 : 1;
    }
    if (!kscan::end_timing(run) && status == 0)
        status = 1;
    run.end();
    session.close();
    return close_output(opt, fd, created, status);
}
