// SPDX-License-Identifier: MIT
// kw1281_tables.h - KW1281's tables as data: the measured-value formula
// types of a group reading (TYPE a b), the fault elaboration texts and the
// two forms of a fault code (its 5-digit number, and the J2012 form of the
// OBD range). Only formulas that independent descriptions agree on give a
// number; every other type is shown raw with its type, never guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kscan {

// How a value is shown.
enum class Kw1281Kind : uint8_t {
    Number, // a number and unit at full resolution (an ignition angle adds ATDC/BTDC)
    Text,   // words or characters: "cold", "map 2", "AB"
    Binary, // bits
    Time,   // hh:mm
    Raw,    // a type whose formula is unsure or unknown: its bytes, as they came
};
// "number", "text", "binary", "time", "raw"
const char *kw1281_kind_name(Kw1281Kind k);

// How many bytes a value takes in a group block after its TYPE byte.
enum class Kw1281Layout : uint8_t {
    Pair,    // a b
    Rest,    // everything to the end of the block
    Counted, // a count byte, then that many bytes
    Five,    // five bytes
};

struct Kw1281Type {
    uint8_t type;
    Kw1281Kind kind;
    const char *formula;  // in words, for people: "0.2*a*b"
    const char *unit;     // "" for none
    const char *quantity; // what it measures: "engine speed"; "" when the sources don't say
    int decimals = 0;     // what the resolution is worth in print
    // A number: none for bytes the formula has no value for (a division by 0).
    std::optional<double> (*number)(int a, int b) = nullptr;
    // A word: the text of a Text type, or the ATDC/BTDC beside an angle.
    const char *(*word)(int a, int b) = nullptr;
    Kw1281Layout layout = Kw1281Layout::Pair;
};

// The known types in type order, each once: every row the descriptions
// agree on, and the unsure ones (kind Raw) whose layout or name is known.
std::span<const Kw1281Type> kw1281_types();
const Kw1281Type *find_kw1281_type(int type); // nullptr for a type not listed

// One measured value. `bytes` holds what followed TYPE in the block (a b,
// or a longer value's bytes), so that nothing is lost whatever the kind.
struct Kw1281Value {
    uint8_t type = 0;
    Kw1281Kind kind = Kw1281Kind::Raw;
    std::optional<double> number = {}; // Number
    std::string unit = {};
    std::string quantity = {};
    // Text and Time: the text; Number: a word beside it (ATDC); Binary: the
    // bits of a and b; Raw: why there is no value when the type is known.
    std::string text = {};
    int decimals = 0;
    std::vector<uint8_t> bytes = {};
};

// TYPE a b as a value. A type not listed, or listed as unsure, is Raw.
Kw1281Value kw1281_value(uint8_t type, uint8_t a, uint8_t b);

// The characters of `bytes` as text: printable ASCII as it is, any other
// byte as '.', so that no byte from the wire reaches a terminal as a control.
std::string kw1281_ascii(std::span<const uint8_t> bytes);

// A value in words, for people: "812.0 rpm", "6.00 ° ATDC", "cold",
// "raw 0x19: 12 34".
std::string to_text(const Kw1281Value &v);

// ---- Fault codes ----

// The code as 5 decimal digits: 0x0526 -> "01318".
std::string kw1281_code_number(uint16_t code);

// Codes 0x4000-0x7FFF carry an OBD code: P/C/B/U in the top nibble, a digit
// 0-3 in bits 11-10 and three decimal digits in bits 9-0.
bool kw1281_obd_range(uint16_t code);
// That OBD code as J2012's two bytes (16683 -> 0x0299, P0299), for
// trouble_code() and the meanings; none outside the range, or where bits
// 9-0 exceed 999, which has no three-digit form.
std::optional<uint16_t> kw1281_obd_bytes(uint16_t code);
// The same as text: "P0299"; none where there is no form.
std::optional<std::string> kw1281_obd_code(uint16_t code);

// The elaboration byte: bit 7 intermittent, bits 0-6 the fault type.
constexpr bool kw1281_intermittent(uint8_t elaboration) {
    return (elaboration & 0x80) != 0;
}
constexpr int kw1281_fault_type(uint8_t elaboration) {
    return elaboration & 0x7F;
}
// "37-10" when intermittent, "37-00" otherwise.
std::string kw1281_elaboration_code(uint8_t elaboration);
// The text of a fault type (bits 0-6): "" for 0 and 35, which carry none;
// nullptr for a type no table names.
const char *kw1281_fault_type_text(int type);

// The entry that stands for "no faults stored": FF FF 88.
constexpr bool kw1281_no_faults_marker(uint16_t code, uint8_t elaboration) {
    return code == 0xFFFF && elaboration == 0x88;
}

} // namespace kscan
