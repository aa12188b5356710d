// SPDX-License-Identifier: MIT
// scan_pid.h - kelvara-scan's service $01/$02 PID definitions, as data: which
// bytes make each reading, its scale, offset, sign and unit, and the bits
// that name states. Decoding gives numbers with their units, not lines, so
// that text, csv and json are written from the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kscan {

// A number from one, two or four data bytes (byte 0 is A, most significant
// first): raw * scale + offset.
struct Scalar {
    std::string name;
    const char *unit; // "" for a plain count
    uint8_t byte;
    uint8_t size;
    double scale = 1;
    double offset = 0;
    int decimals = 0;       // what the resolution is worth in print
    bool is_signed = false; // two's complement
    uint8_t mask = 0xFF;    // a one-byte value: the bits that make it
    int not_used = -1;      // a raw value that means "not used", not a number
};

// One bit, its two states in words.
struct Flag {
    const char *name;
    uint8_t byte, mask;
    const char *set, *clear;
};

// A monitor: available (supported, or enabled this cycle) in one bit, and
// "not complete" in another (a set bit means the monitor has not completed).
struct Monitor {
    const char *name;
    uint8_t avail_byte, avail_mask;
    uint8_t incomplete_byte, incomplete_mask;
};

// A byte that names one of a few states.
struct Choice {
    uint8_t value;
    const char *meaning;
};
struct Enumeration {
    const char *name;
    uint8_t byte;
    std::vector<Choice> choices; // a value not listed reads "0xNN"
};

struct PidDef {
    uint8_t pid;
    const char *name;
    uint8_t bytes; // data bytes the PID answers
    std::vector<Scalar> values = {};
    std::vector<Enumeration> enums = {};
    std::vector<Flag> flags = {};
    std::vector<Monitor> monitors = {}; // always read
    // Bytes C and D by the ignition: byte B bit 3 set is compression ignition.
    std::vector<Monitor> spark = {}, compression = {};
    const char *unavailable = "not supported"; // a monitor whose availability bit is clear
    bool code = false;                         // a trouble code in A, B
    // Some PIDs carry optional bytes (a fuel trim of bank 3 or 4 behind bank
    // 1's or 2's): up to this many; the readings of absent bytes are left out.
    uint8_t max_bytes = 0;
};

// One reading of a PID: a number and its unit, or a state in words.
struct Reading {
    std::string name;
    std::optional<double> number = {}; // none: a state, or a value marked "not used"
    std::string unit = {};
    std::string state = {}; // a flag's, monitor's or choice's state; "not used"; a code
    int decimals = 0;
};

// The definitions, in PID order, each PID once.
const std::vector<PidDef> &pid_defs();
const PidDef *find_pid(int pid);

// The readings of `data`, the bytes after the PID; it must hold def.bytes.
std::vector<Reading> decode(const PidDef &def, std::span<const uint8_t> data);

// A reading's value in words, for people: "1194 rpm", "-1.00 Pa", "on".
std::string to_text(const Reading &r);

// A trouble code in its standard form: the two top bits of A are the letter
// (P, C, B, U), then a digit 0-3 and three hexadecimal digits. "" for 00 00,
// which is padding and no code.
std::string trouble_code(uint8_t a, uint8_t b);

// A generic meaning of a code given as its two bytes, where the project
// carries one (generic powertrain codes); nullptr elsewhere.
const char *code_meaning(uint16_t code);

} // namespace kscan
