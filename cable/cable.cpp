// SPDX-License-Identifier: MIT
// cable.cpp - see cable.h.
#include "cable.h"

#include "args.h"
#include "d2xx_adapter.h"
#ifdef KELVARA_HAVE_TTY
#include "tty_adapter.h"
#include "tty_ports.h"
#endif
#include "vehicle_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef KELVARA_HAVE_TTY
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

namespace kelvara {

// Turns a cable's text into a ready adapter in two steps: parse_cable() reads the text into a
// CableSpec without probing any port, then open_cable() checks what the spec names and builds the
// matching backend. Both hand back an empty string for success and a message for failure, so
// callers test the string before using the output.
const char *cable_specs() {
    return "sim, sim:NAME|FILE, tty:PATH, d2xx or d2xx:SERIAL";
}

std::string parse_cable(const std::string &text, CableSpec &out, Cars cars) {
    out = CableSpec{};
    // Only the first colon splits: "tty:/dev/a:b" gives kind "tty" and arg "/dev/a:b". Without a
    // colon, npos makes substr() take the whole text as the kind.
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const bool has_arg = colon != std::string::npos;
    const std::string arg = has_arg ? text.substr(colon + 1) : "";
    if (kind == "sim") {
        out.kind = CableSpec::Sim;
        if (!has_arg) {
            out.vehicle = vv::default_vehicle();
            return "";
        }
        // "sim:" with nothing after the colon also comes here, as an empty name, and does not get
        // the default car.
        return cars == Cars::Scan ? vv::choose_scan_vehicle(arg, out.vehicle)
                                  : vv::choose_vehicle(arg, out.vehicle);
    }
    if (kind == "tty") {
        out.kind = CableSpec::Tty;
        // Refuses both "tty" and "tty:", because an empty path in a spec means a search for the
        // first FTDI port.
        if (arg.empty())
            return kargs::quoted(text) +
                   ": tty: needs the PATH of a serial port, e.g. tty:/dev/ttyUSB0";
        out.path = arg;
        return "";
    }
    if (kind == "d2xx") {
        out.kind = CableSpec::D2xx;
        // "d2xx" alone passes with an empty serial; "d2xx:" is refused, so a forgotten number does
        // not quietly select the first device.
        if (has_arg && arg.empty())
            return kargs::quoted(text) +
                   ": d2xx: needs a SERIAL number, or none for the first device";
        out.serial = arg;
        return "";
    }
    return kargs::quoted(text) + " names no cable: use " + cable_specs();
}

CableSpec default_cable() {
    CableSpec spec;
    spec.kind = CableSpec::Tty;
    return spec;
}

namespace {

#ifdef KELVARA_HAVE_TTY
// "" when `path` is a terminal device other than our own terminal, or why it
// is no serial port. Its first call would fail anyway, with only a status.
std::string serial_port_problem(const std::string &path) {
    const std::string q = kargs::quoted(path);
    struct stat sb;
    // stat() follows symbolic links, so a link to a port is judged by its target.
    if (stat(path.c_str(), &sb) != 0)
        return "no serial port " + q + ": " + std::strerror(errno);
    if (!S_ISCHR(sb.st_mode))
        return q + " is not a serial port (not a character device)";
    // Device 5:0 is /dev/tty on Linux; it would pass the isatty() test below.
    if (major(sb.st_rdev) == 5 && minor(sb.st_rdev) == 0)
        return q + " is not a serial port (it is the controlling terminal)";
    // O_NOCTTY keeps the port from becoming our controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier. This descriptor serves the probe only.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "cannot open the serial port " + q + ": " + std::strerror(errno);
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    if (!terminal)
        return q + " is not a serial port (no terminal device)";
    return "";
}
#endif

} // namespace

std::string open_cable(const CableSpec &spec, const vv::Config &sim, Cable &out) {
    out = Cable{};
    switch (spec.kind) {
    case CableSpec::Sim: {
        vv::Config cfg = sim;
        cfg.vehicle = spec.vehicle;
        auto adapter = std::make_unique<vv::SimAdapter>(cfg);
        // Taken before the move empties the local pointer; it stays valid only while out.adapter
        // owns the object.
        out.sim = adapter.get();
        out.adapter = std::move(adapter);
        return "";
    }
    case CableSpec::Tty: {
#ifdef KELVARA_HAVE_TTY
        if (spec.path.empty()) {
            if (tty::find_port("/sys/class/tty", 0) < 0)
                return "no FTDI serial port found (no /dev/ttyUSB* of an FTDI chip). Name the "
                       "cable: --cable tty:/dev/ttyUSB0 (any USB serial K-line cable), --cable "
                       "d2xx (FTDI's library) or --cable sim (the virtual vehicle)";
            out.adapter = std::make_unique<TtyAdapter>();
            return "";
        }
        if (std::string problem = serial_port_problem(spec.path); !problem.empty())
            return problem;
        TtyAdapter::Places places;
        places.node = spec.path;
        out.adapter = std::make_unique<TtyAdapter>(places);
        return "";
#else
        return "tty: serial ports are supported on Linux only";
#endif
    }
    case CableSpec::D2xx: {
        auto adapter = std::make_unique<D2xxAdapter>(spec.serial);
        // On failure the local pointer destroys the adapter and `out` stays empty.
        if (!adapter->error().empty())
            return "d2xx: " + adapter->error() +
                   " (install FTDI's libftd2xx, or take the kernel's driver with tty:PATH)";
        out.adapter = std::move(adapter);
        return "";
    }
    }
    return "no such cable";
}

std::string open_cable(const std::string &text, const vv::Config &sim, Cable &out) {
    CableSpec spec;
    std::string err = parse_cable(text, spec);
    // Returns before `out` is reset, so a bad spec leaves the caller's Cable as it was.
    if (!err.empty())
        return err;
    return open_cable(spec, sim, out);
}

} // namespace kelvara
