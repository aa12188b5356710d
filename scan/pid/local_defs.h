// SPDX-License-Identifier: MIT
// local_defs.h - what the bytes of a KWP2000 record read by local identifier
// (0x21) mean: a file of value definitions, read and checked, and each
// value taken out of a record's bytes.
//
// The file is UTF-8 text of one value a line, its fields apart by blanks:
//
//     # LID NAME          OFFSET LENGTH SCALE  ADD  UNIT SIGN     [BITS]
//     02    engine_speed  0      2      1      0    rpm  unsigned
//     02    coolant       2      1      1      -40  °C   unsigned
//     05    lamp          0      1      1      0    -    unsigned 7
//     05    mode          0      1      1      0    -    unsigned 0x0C
//
// LID: the local identifier in hexadecimal, 01 to FE (02 or 0x02); several
// lines may describe one record. NAME: 1 to 32 letters, digits, '_', '.' or
// '-', once per LID. OFFSET: the value's first byte in the record (the
// bytes after 61 LID), decimal from 0. LENGTH: 1 to 4 bytes, the first the
// most significant. SCALE and ADD: decimal numbers (1e-3 too); the value
// is raw * SCALE + ADD, SCALE not 0, each within 1e9. UNIT: one word, '-' for none. SIGN:
// signed (two's complement of the field, or of its bits) or unsigned. BITS,
// for flags and packed fields: one bit (7), a range of bits (4-7), or a
// mask (0x0C) of bits next to each other, bit 0 the field's least
// significant; the raw value is those bits, shifted down.
// '#' begins a comment line; blank lines are skipped; CR LF is taken.
// Limits: 64 KiB a file, 256 bytes a line, 1024 values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kscan {

struct LocalValue {
    uint8_t lid;
    std::string name;
    size_t offset;     // of its first byte in the record
    size_t length;     // 1 to 4 bytes, big-endian
    double scale, add; // value = raw * scale + add
    std::string unit;  // "" for none
    bool is_signed;
    uint32_t mask; // of the field's bits; all of them when no BITS was given
    int decimals;  // what the scale and add are worth in print
    size_t line;   // where the file defines it
};

struct LocalDefs {
    std::vector<LocalValue> values; // in the file's order
    std::string error;              // "FILE:LINE: ..." (or "FILE: ..."); empty when read
    // The values of one record, in the file's order.
    std::vector<const LocalValue *> of(uint8_t lid) const;
};

constexpr size_t kMaxDefsFileBytes = 64 * 1024;
constexpr size_t kMaxDefsLineBytes = 256;
constexpr size_t kMaxDefsValues = 1024;

// Reads definitions from their text; `name` goes in front of an error. On
// an error `values` is empty: a file is taken whole or not at all.
LocalDefs read_local_defs(std::string_view text, std::string_view name);
// The same of the file at `path` (a regular file, within the limit).
LocalDefs load_local_defs(const std::string &path);

// The value in a record's bytes; none when the record ends before its last
// byte ("not in the answer"): nothing past the end is read.
std::optional<double> local_value(const LocalValue &v, const std::vector<uint8_t> &record);
// A value as text with the definition's decimals ("780", "48.5").
std::string local_value_text(const LocalValue &v, double value);

} // namespace kscan
