// SPDX-License-Identifier: MIT
// cable.h - choosing the cable at run time: a spec names a backend, the
// factory gives its adapter object.
//
//   sim              the virtual vehicle, its default car
//   sim:NAME|FILE    the virtual vehicle, a built-in car or a vehicle file
//   tty:PATH         a USB serial K-line cable on the kernel's driver
//   (none)           the first FTDI serial port (default_cable())
//   d2xx             the first FT232R through the vendor's libftd2xx
//   d2xx:SERIAL      the FT232R with that serial number
//
// Whichever cable is named, the object is device 0 of its backend to whoever
// uses it: kelvara's flow asks for adapter 0 and gets that cable.
#pragma once

#include "backend.h"
#include "sim_adapter.h"
#include "vehicle.h"

#include <memory>
#include <string>

namespace kelvara {

struct CableSpec {
    enum Kind { Sim, Tty, D2xx } kind = Sim;
    vv::Vehicle vehicle; // Sim: the car
    std::string path;    // Tty: the node, "" for the first FTDI serial port
    std::string serial;  // D2xx: the device's serial number, "" for the first
};

// The built-in cars a sim cable may name: kelvara's, or kelvara-scan's too
// (two ECUs, KWP2000, a drive cycle).
enum class Cars { Kelvara, Scan };

// Reads a spec: its form and the car it names. Returns "" and fills `out`,
// or what is wrong, in a line that quotes the cable spec (a vehicle file's
// own error for a bad file). Nothing is opened here: what is at a tty: path
// is a matter of the machine, found when the cable is opened.
std::string parse_cable(const std::string &text, CableSpec &out, Cars cars = Cars::Kelvara);

// The cable when none is named: the first FTDI serial port.
CableSpec default_cable();

struct Cable {
    std::unique_ptr<Adapter> adapter;
    vv::SimAdapter *sim = nullptr; // the same object, when it is the virtual vehicle
};

// Makes the object. `sim` gives the virtual vehicle's faults, clock and
// serial number; its car is the one the cable spec names. Returns "" or
// what is wrong with the machine: no such port, a path that is no serial
// port (named, with the reason), no FTDI port at all, no vendor library.
std::string open_cable(const CableSpec &spec, const vv::Config &sim, Cable &out);
std::string open_cable(const std::string &text, const vv::Config &sim, Cable &out);

// The line that lists the specs, for errors and --help.
const char *cable_specs();

} // namespace kelvara
