// SPDX-License-Identifier: MIT
// scan_pid.h - kelvara-scan's service $01/$02 PID definitions, as data: which
// bytes make each reading, its scale, offset, sign and unit, and the bits
// that name states. Decoding gives values, not lines: each reading carries a
// stable machine key and its kind beside its English label, at full
// resolution, so that text, csv and json are written from the same values
// and only to_text rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kscan {

// What a reading is, for a program reading it.
enum class Kind : uint8_t {
    Number,  // number and unit; no number when the ECU marks it "not used"
    Flag,    // one bit: flag
    Monitor, // a readiness monitor: monitor
    Choice,  // a byte naming one state: raw, and its meaning when known
    Code,    // a trouble code: raw, its two bytes
};
enum class MonitorState : uint8_t { Complete, Incomplete, NotSupported, Disabled };

// Stable lower-case names of the above for machine output: "number", "flag",
// "monitor", "choice", "code"; "complete", "incomplete", "not_supported",
// "disabled".
const char *kind_name(Kind k);
const char *monitor_state_name(MonitorState s);

// Which of the ECU's own maxima (PIDs 0x4F and 0x50) scales a number: the
// ratio's scales the wide-range sensors' ratios, and the commanded ratio
// unless the context says otherwise.
enum class Maximum : uint8_t {
    None,
    Ratio,
    CommandedRatio,
    O2Voltage,
    O2Current,
    ManifoldPressure,
    AirFlow,
};

// A number from one, two or four data bytes (byte 0 is A, most significant
// first): raw * scale + offset.
struct Scalar {
    std::string key; // lower snake case; an oxygen sensor's gets its location
    std::string name;
    const char *unit; // "" for a plain count
    uint8_t byte;
    uint8_t size;
    double scale = 1;
    double offset = 0;
    int decimals = 0;       // what the resolution is worth in print
    bool is_signed = false; // two's complement
    uint8_t mask = 0xFF;    // a one-byte value: the bits that make it
    int not_used = -1;      // a raw value that stands for a state, not a number
    const char *not_used_text = "not used";
    Maximum maximum = Maximum::None; // scaled by the ECU's maximum where it gives one
};

// One bit, its two states in words; the flag is true when the bit is set.
struct Flag {
    const char *key;
    const char *name;
    uint8_t byte, mask;
    const char *set, *clear;
};

// A monitor: available (supported, or enabled this cycle) in one bit, and
// "not complete" in another (a set bit means the monitor has not completed).
struct Monitor {
    const char *key;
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
    const char *key;
    const char *name;
    uint8_t byte;
    std::vector<Choice> choices; // a value not listed reads "0xNN"
};

struct PidDef {
    uint8_t pid;
    std::string name;
    uint8_t bytes; // data bytes the PID answers
    std::vector<Scalar> values = {};
    std::vector<Enumeration> enums = {};
    std::vector<Flag> flags = {};
    std::vector<Monitor> monitors = {}; // always read
    // Bytes C and D by the ignition: byte B bit 3 set is compression ignition.
    std::vector<Monitor> spark = {}, compression = {};
    // A monitor whose availability bit is clear: unsupported since the codes
    // were cleared (0x01), or disabled for this drive cycle (0x41).
    MonitorState unavailable = MonitorState::NotSupported;
    const char *code_key = nullptr; // a trouble code in A, B under this key
    // Some PIDs carry optional bytes (a fuel trim of bank 3 or 4 behind bank
    // 1's or 2's): up to this many; the readings of absent bytes are left out.
    uint8_t max_bytes = 0;
    // 1-8: the PID reads the oxygen sensor of that number in its range of
    // eight, whose location follows the ECU's layout (see DecodeContext).
    uint8_t o2_sensor = 0;
};

// Where the ECU's oxygen sensors are: PID 0x13's two banks of up to four
// (B1S1 B1S2 B1S3 B1S4 B2S1 ...) or PID 0x1D's four banks of two (B1S1 B1S2
// B2S1 B2S2 B3S1 ...). The narrow-band (0x14-0x1B) and both wide-range
// ranges (0x24-0x2B, 0x34-0x3B) follow it alike.
enum class O2Layout : uint8_t { TwoBanks, FourBanks };

// What the decoder must know of the ECU beyond one answer. The caller fills
// it from the ECU's support maps and its answers to 0x4F and 0x50 (learn);
// the default is an ECU with PID 0x13 and neither maximum.
struct DecodeContext {
    O2Layout o2 = O2Layout::TwoBanks;
    // PID 0x4F A-D: the maxima of the equivalence ratio, the wide-range
    // sensors' voltage (V) and current (mA), and manifold pressure (10 kPa);
    // PID 0x50 A: of mass air flow (10 g/s). 0 keeps the default scale.
    uint8_t max_ratio = 0, max_o2_voltage = 0, max_o2_current = 0, max_map = 0, max_maf = 0;
    // Whether the ratio's maximum scales the commanded ratio (0x44) too, as
    // well as the wide-range sensors' ratios.
    bool ratio_maximum_scales_commanded = true;
};

// The layout of an ECU that supports PID 0x13 and/or 0x1D: four banks only
// when it supports 0x1D and not 0x13 (J1979 lets an ECU support one).
O2Layout o2_layout(bool supports_13, bool supports_1d);
// An answer of PID 0x4F or 0x50 (the data bytes after the PID) into `ctx`;
// false, and nothing changed, for another PID or too few bytes.
bool learn(DecodeContext &ctx, int pid, std::span<const uint8_t> data);
// "B1S1" ... "B4S2": the location of sensor 1-8 of a range under `layout`.
std::string o2_location(O2Layout layout, int sensor);

// One reading of a PID. `name`, `number`, `unit`, `state` and `decimals` are
// what people see (to_text); the rest is for a program.
struct Reading {
    std::string name;
    std::optional<double> number = {}; // a number at full resolution; none: a state
    std::string unit = {};
    std::string state = {}; // in words: a flag's, monitor's or choice's state; "not used"; a code
    int decimals = 0;
    std::string key = {};
    Kind kind = Kind::Number;
    // A number: its raw count (masked; two's complement as read); a choice:
    // its byte; a code: its two bytes, A high.
    uint32_t raw = 0;
    bool flag = false;                                 // a flag: its bit is set
    MonitorState monitor = MonitorState::NotSupported; // a monitor
    bool known = true;   // a choice: its byte is one the table names (state its meaning)
    bool scaled = false; // a number scaled by the ECU's own maximum
};

// The definitions, in PID order, each PID once.
const std::vector<PidDef> &pid_defs();
const PidDef *find_pid(int pid);

// The readings of `data`, the bytes after the PID; none unless it holds
// def.bytes.
std::vector<Reading> decode(const PidDef &def, std::span<const uint8_t> data,
                            const DecodeContext &ctx = {});

// A reading's value in words, for people: "1194 rpm", "-1.00 Pa", "on".
std::string to_text(const Reading &r);

// A trouble code in its standard form: the two top bits of A are the letter
// (P, C, B, U), then a digit 0-3 and three hexadecimal digits. "" for 00 00,
// which is padding and no code.
std::string trouble_code(uint8_t a, uint8_t b);
// The reverse: "P0101" (letter and digits in either case) as its two bytes;
// none for anything else.
std::optional<uint16_t> parse_trouble_code(std::string_view text);

// ---- Meanings of trouble codes (code_meanings.cpp) ----
//
// A file of meanings, the built-in one (share/kelvara/codes.txt) and a
// user's alike, is UTF-8 text of one entry a line:
//
//     # a comment: '#' as the first character of a line (after blanks)
//     P0101   mass or volume air flow circuit, range or performance
//     p1234   a maker's code; the letter and digits in either case
//
// A code (a letter P, C, B or U, a digit 0-3 and three hexadecimal digits),
// blanks, then its meaning: the rest of the line, blanks around it dropped.
// There is no quoting: quotes and '#' within a meaning are its text. Blank
// lines are skipped; a line may end in CR LF. A code given twice in one file
// is an error; a user's file overrides the built-in meanings code by code.
// Limits: 1 MiB a file, 200 bytes a meaning.

struct CodeEntry {
    uint16_t code; // as its two bytes
    std::string meaning;
};
struct CodeFile {
    std::vector<CodeEntry> entries; // in code order, each code once
    std::string error;              // "FILE:LINE: ..." (or "FILE: ..."); empty when read
    bool missing = false;           // the error is that there is no such file
};
constexpr size_t kMaxCodeFileBytes = 1 << 20;
constexpr size_t kMaxMeaningBytes = 200;

// Reads a file of meanings from its text; `name` goes in front of an error.
// On an error, `entries` is empty: a file is taken whole or not at all.
CodeFile read_code_file(std::string_view text, std::string_view name);

// Reads the file at `path`, its name in front of an error: one that cannot
// be opened, is no regular file (a FIFO or a device is not waited on), or
// is larger than the limit, as well as one whose text is bad. A path that
// names no file sets `missing`, so that a default path can be passed over.
CodeFile load_code_file(const std::string &path);

// A word of a bad line of a data file, fit to be quoted in an error: at most
// 16 bytes, anything unprintable as '?'.
std::string quoted_word(std::string_view word);
// Whether `s` is well-formed UTF-8 (overlong forms and surrogates are not
// told apart, as no terminal is harmed by them).
bool utf8_well_formed(std::string_view s);

// The text of a regular file of at most `limit` bytes (a little more is read
// to tell a larger one): "" or the error, the path in front. `missing`, when
// given, is set where no file has that name.
std::string read_text_file(const std::string &path, size_t limit, std::string &text,
                           bool *missing = nullptr);

// The built-in file as compiled in, and its entries.
std::string_view builtin_code_text();
const std::vector<CodeEntry> &builtin_codes();

// The meaning of a code given as its two bytes: the user's entries first,
// then the built-in ones; nullptr where neither has one. The pointer lives as
// long as `user`.
const char *code_meaning(uint16_t code, const std::vector<CodeEntry> &user);
const char *code_meaning(uint16_t code); // the built-in meanings alone

// Where a user's own file is looked for by default: $XDG_CONFIG_HOME/kelvara/
// codes.txt, or ~/.config/kelvara/codes.txt when XDG_CONFIG_HOME is unset,
// empty or relative (as the XDG base directories say); "" without either.
// The two-argument form takes the variables' values (nullptr when unset).
std::string default_codes_path();
std::string default_codes_path(const char *xdg_config_home, const char *home);

} // namespace kscan
