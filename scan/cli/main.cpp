// SPDX-License-Identifier: MIT
// main.cpp - kelvara-scan: trouble codes, freeze frames, vehicle information
// and live logging over the K-line, ISO 9141-2 or ISO 14230-4 (KWP2000).
#include "cable.h"
#include "command_table.h"
#include "options.h"
#include "render.h"
#include "run.h"
#include "session.h"
#include "tty_adapter.h"
#include "tty_ports.h"
#include "vehicle_file.h"

// kelvara-sim's faults, for the virtual vehicle
#include "../../cli/options.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KELVARA_VERSION
#define KELVARA_VERSION "unknown"
#endif

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr, "kelvara-scan: %s\nTry 'kelvara-scan --help'.\n", what.c_str());
    return 2;
}

// A number of a fault: decimal, or 0x and hexadecimal; at most 3 digits.
bool fault_number(const std::string &x, int &out) {
    const bool is_hex = x.size() > 2 && x[0] == '0' && (x[1] == 'x' || x[1] == 'X');
    const std::string digits = is_hex ? x.substr(2) : x;
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of(is_hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
        return false;
    out = std::stoi(digits, nullptr, is_hex ? 16 : 10);
    return true;
}

// negative=SERVICE:CODE (7F SERVICE CODE instead of the answer), e.g.
// negative=3:0x22; pending-count=SERVICE:N (7F SERVICE 78 N times before the
// answer), e.g. pending-count=0x3E:3.
std::string apply_service_fault(const std::string &spec, vv::Faults &f) {
    const bool negative = spec.starts_with("negative=");
    const size_t from = spec.find('=') + 1, colon = spec.find(':');
    int svc = 0, n = 0;
    const bool ok = colon != std::string::npos &&
                    fault_number(spec.substr(from, colon - from), svc) &&
                    fault_number(spec.substr(colon + 1), n) && svc >= 1 && svc <= 0xFF &&
                    (negative ? n <= 0xFF : n >= 1 && n <= 100);
    if (!ok)
        return "--fault '" + spec + "': expected " +
               (negative ? "negative=SERVICE:CODE (each 0 to 255, e.g. 3:0x22)"
                         : "pending-count=SERVICE:N (N 1 to 100, e.g. 0x3E:3)");
    if (negative)
        f.negative[svc] = static_cast<uint8_t>(n);
    else
        f.pending_count[svc] = n;
    return "";
}

// kelvara-scan's own faults, then kelvara-sim's.
std::string apply_scan_fault(const std::string &spec, vv::Faults &f) {
    for (const char *name : {"vin-missing=", "bad-code-frame="}) {
        std::string prefix = name;
        if (!spec.starts_with(prefix))
            continue;
        const std::string v = spec.substr(prefix.size());
        const std::string bad = "--fault '" + spec + "': ";
        if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos)
            return bad + "expected " + prefix.append("N");
        const int n = std::stoi(v);
        if (prefix == "vin-missing=") {
            if (n < 1 || n > 5)
                return bad + "a VIN frame is numbered 1 to 5";
            f.vin_frames_missing.insert(n);
        } else {
            f.bad_code_frame = n;
        }
        return "";
    }
    if (spec.starts_with("pending=")) {
        // pending=SERVICE:MS, e.g. pending=4:2000
        const size_t colon = spec.find(':');
        const std::string svc = spec.substr(8, colon == std::string::npos ? 0 : colon - 8);
        const std::string ms = colon == std::string::npos ? "" : spec.substr(colon + 1);
        auto digits = [](const std::string &x) {
            return !x.empty() && x.size() <= 4 &&
                   x.find_first_not_of("0123456789") == std::string::npos;
        };
        if (!digits(svc) || !digits(ms) || std::stoi(svc) < 1 || std::stoi(svc) > 9)
            return "--fault '" + spec + "': expected pending=SERVICE:MS (service 2 to 9)";
        f.pending_ms[std::stoi(svc)] = std::stod(ms);
        return "";
    }
    if (spec.starts_with("negative=") || spec.starts_with("pending-count="))
        return apply_service_fault(spec, f);
    std::string err = apply_fault(spec, f);
    return err.empty() ? "" : "--fault '" + spec + "': " + err;
}

// The cable of --cable, or the first FTDI serial port. `usage` tells a bad
// spec (exit 2) from a cable that is not there (exit 1).
std::string make_cable(const kscan::ScanOptions &opt, kelvara::Cable &cable, bool &usage) {
    usage = true;
    vv::Config cfg;
    cfg.virtual_clock = opt.fast;
    for (const std::string &f : opt.faults)
        if (std::string err = apply_scan_fault(f, cfg.faults); !err.empty())
            return err;
    kelvara::CableSpec spec;
    if (opt.cable.empty()) {
        usage = false;
        if (kelvara::tty::find_port("/sys/class/tty", 0) < 0)
            return "no FTDI serial port found (no /dev/ttyUSB* of an FTDI chip). Name the cable: "
                   "--cable tty:/dev/ttyUSB0 (any USB serial K-line cable), --cable d2xx "
                   "(FTDI's library) or --cable sim (the virtual vehicle)";
        cable.adapter = std::make_unique<kelvara::TtyAdapter>();
        return "";
    }
    std::string err;
    if (opt.cable.starts_with("sim:")) {
        spec.kind = kelvara::CableSpec::Sim;
        err = vv::choose_scan_vehicle(opt.cable.substr(4), spec.vehicle);
        if (!err.empty())
            err = "--cable '" + opt.cable + "': " + err;
    } else {
        err = kelvara::parse_cable(opt.cable, spec);
        if (!err.empty())
            err = "--cable " + err;
    }
    if (!err.empty())
        return err;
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
int open_output(const kscan::ScanOptions &opt, std::string &err) {
    if (opt.output.empty() || opt.output == "-")
        return STDOUT_FILENO;
    struct stat out_sb, vehicle_sb;
    const std::string vehicle = vehicle_file_of(opt.cable);
    if (!vehicle.empty() && stat(opt.output.c_str(), &out_sb) == 0 &&
        stat(vehicle.c_str(), &vehicle_sb) == 0 && out_sb.st_dev == vehicle_sb.st_dev &&
        out_sb.st_ino == vehicle_sb.st_ino) {
        err = "--output '" + opt.output + "' is the vehicle file: it would be overwritten";
        return -1;
    }
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // blocking the run before it starts; it is cleared again for the writes
    const int fd =
        ::open(opt.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        err = "--output '" + opt.output + "': " +
              (errno == ENXIO ? std::string("a FIFO that nobody reads") : std::strerror(errno));
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    kscan::ScanOptions opt;
    if (std::string err = kscan::parse_scan_options({argv + 1, argv + argc}, opt); !err.empty())
        return usage_error(vv::printable(err));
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
    kelvara::Cable cable;
    bool usage = false;
    if (std::string err = make_cable(opt, cable, usage); !err.empty()) {
        if (usage)
            return usage_error(err);
        std::fprintf(stderr, "kelvara-scan: %s\n", err.c_str());
        return 1;
    }
    std::string out_err;
    const int fd = open_output(opt, out_err);
    if (fd < 0)
        return usage_error(out_err);
    // a closed pipe is a failed write, reported, not a silent death
    std::signal(SIGPIPE, SIG_IGN);
    kscan::SessionTiming timing;
    timing.p4_ms = opt.p4_ms;
    const kscan::Protocol protocol = opt.protocol == "iso9141"    ? kscan::Protocol::Iso9141
                                     : opt.protocol == "kwp-slow" ? kscan::Protocol::KwpSlow
                                     : opt.protocol == "kwp-fast" ? kscan::Protocol::KwpFast
                                                                  : kscan::Protocol::Auto;
    kscan::Session session(*cable.adapter, timing, protocol);
    kscan::Sink out(fd);
    kscan::Progress progress(STDERR_FILENO, !opt.quiet);
    kscan::Run run(session, opt, out, progress, &g_stop);
    run.failure = session.open();
    // after the port's own handlers: Ctrl-C ends a command with what was read
    // written whole, and anything else as the port's handlers do
    catch_stop();
    int status = 1;
    if (run.failure.empty() && kscan::start(run)) {
        status = command->run(run);
    } else if (run.json()) {
        // the document of a run that could not begin, carrying why
        status = command->run(run);
    } else {
        progress.message("kelvara-scan: " + run.failure);
        status = g_stop != 0 ? 130 : 1;
    }
    session.close();
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && status == 0) {
        std::fprintf(stderr, "kelvara-scan: closing '%s': %s\n", opt.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return status;
}
