// SPDX-License-Identifier: MIT
// cable.h - choosing the cable at run time: a spec names a backend, the
// factory gives its adapter object.
//
//   sim              the virtual vehicle, its default car
//   sim:NAME|FILE    the virtual vehicle, a built-in car or a vehicle file
//   tty:PATH         a USB serial K-line cable on the kernel's driver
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
    std::string path;    // Tty: the node
    std::string serial;  // D2xx: the device's serial number, "" for the first
};

// Reads a spec. Returns "" and fills `out`, or what is wrong, in a line
// that quotes the cable spec (a vehicle file's own error for a bad file).
std::string parse_cable(const std::string &text, CableSpec &out);

struct Cable {
    std::unique_ptr<Adapter> adapter;
    vv::SimAdapter *sim = nullptr; // the same object, when it is the virtual vehicle
};

// Makes the object. `sim` gives the virtual vehicle's faults, clock and
// serial number; its car is the one the cable spec names. Returns "" or
// what is wrong.
std::string open_cable(const CableSpec &spec, const vv::Config &sim, Cable &out);
std::string open_cable(const std::string &text, const vv::Config &sim, Cable &out);

// The line that lists the specs, for errors and --help.
const char *cable_specs();

} // namespace kelvara
