// SPDX-License-Identifier: MIT
// cable.cpp - see cable.h.
#include "cable.h"

#include "d2xx_adapter.h"
#ifdef KELVARA_HAVE_TTY
#include "tty_adapter.h"
#endif
#include "vehicle_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kelvara {

// Turns a cable spec into an adapter object in two steps: parse_cable splits the text and fills a
// CableSpec, then open_cable switches on its kind and builds the matching adapter. The overload
// that takes text chains the two and stops at the first error. Errors travel as strings, and an
// empty one means success.
const char *cable_specs() {
    return "sim, sim:NAME|FILE, tty:PATH, d2xx or d2xx:SERIAL";
}

// Only the first ':' splits, so "tty:/dev/a:b" keeps "/dev/a:b" as its argument. On an error `out`
// may already carry the kind; check the returned string before using it.
std::string parse_cable(const std::string &text, CableSpec &out) {
    out = CableSpec{};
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
        return vv::choose_vehicle(arg, out.vehicle);
    }
    if (kind == "tty") {
        out.kind = CableSpec::Tty;
        if (arg.empty())
            return "'" + text + "': tty: needs the PATH of a serial port, e.g. tty:/dev/ttyUSB0";
        struct stat sb;
        if (stat(arg.c_str(), &sb) != 0)
            return "'" + text + "': " + std::strerror(errno);
        if (!S_ISCHR(sb.st_mode))
            return "'" + text + "': not a serial port (no character device)";
        out.path = arg;
        return "";
    }
    if (kind == "d2xx") {
        out.kind = CableSpec::D2xx;
        // Plain "d2xx" leaves the serial empty, which stands for the first device; "d2xx:" with
        // nothing after it is refused rather than read the same way.
        if (has_arg && arg.empty())
            return "'" + text + "': d2xx: needs a SERIAL number, or none for the first device";
        out.serial = arg;
        return "";
    }
    return "'" + text + "' names no cable: use " + cable_specs();
}

std::string open_cable(const CableSpec &spec, const vv::Config &sim, Cable &out) {
    out = Cable{};
    switch (spec.kind) {
    case CableSpec::Sim: {
        vv::Config cfg = sim;
        cfg.vehicle = spec.vehicle;
        auto adapter = std::make_unique<vv::SimAdapter>(cfg);
        // Taken before the move below empties `adapter`. It owns nothing and is valid only while
        // out.adapter holds the object.
        out.sim = adapter.get();
        out.adapter = std::move(adapter);
        return "";
    }
    case CableSpec::Tty: {
#ifdef KELVARA_HAVE_TTY
        TtyAdapter::Places places;
        places.node = spec.path;
        out.adapter = std::make_unique<TtyAdapter>(places);
        return "";
#else
        return "tty: serial ports are supported on Linux only";
#endif
    }
    case CableSpec::D2xx: {
        // The constructor reports failure through error(), so the object is handed over only after
        // that check.
        auto adapter = std::make_unique<D2xxAdapter>(spec.serial);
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
    if (!err.empty())
        return err;
    return open_cable(spec, sim, out);
}

} // namespace kelvara
