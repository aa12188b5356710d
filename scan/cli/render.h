// SPDX-License-Identifier: MIT
// render.h - what the commands' renderers share: the json document's
// envelope and its common objects (an ECU, a PID, a reading, a trouble
// code), csv's one number format, and text's columns. The output contract
// of kelvara-scan(1) is these shapes; scan/schema/ holds them as JSON Schema.
#pragma once

#include "current_data.h"
#include "kwp_ecu.h"
#include "run.h"
#include "trouble_codes.h"
#include "units.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kscan {

using json = nlohmann::ordered_json;

// The version of the documents' shapes: raised when a field changes its
// meaning or goes away (new fields do not raise it).
constexpr int kSchemaVersion = 1;

// {"schema": 1, "command": NAME, "protocol": {...} or null before a wake-up}
json document(const Run &r, std::string_view command);
// Writes `doc` with its "ecus" (each with its "problems") and the line's
// "problems" last; returns finish(r).
int write_document(Run &r, json doc);
// `j` indented by two spaces a level, but arrays of numbers and strings on
// one line each ("bytes": [26, 248]), so that a document stays readable.
std::string pretty(const json &j);
// {"address": 16, ...}: the start of an ECU's object.
json ecu_object(Address a);
// The ECU's object in `doc["ecus"]`, made at the end when new.
json &ecu_in(json &doc, Address a);

json reading_json(const Reading &rd);
// {"pid": 12, "name": ..., "bytes": [26, 248] or null, "readings": [...] or null}
json pid_json(const PidValue &v);
// {"code": "P0133", "bytes": [1, 51], "meaning": ... or null}
json code_json(uint16_t code, const char *meaning);
json byte_array(const std::vector<uint8_t> &bytes);
// KWP2000 identification records: [{"option", "name", "bytes", "text"}]
json ident_records_json(const std::vector<IdentRecord> &records);

// The values `defs` gives a record, as json: [{"name", "value", "unit"}],
// each value rounded to the decimals its definition shows, null where the
// record ends before it.
json local_values_json(const std::vector<const LocalValue *> &defs,
                       const std::vector<uint8_t> &record);

// A log's times: the wall clock (ms since the epoch), and a time of it in
// ISO 8601, UTC, to the millisecond.
double wall_ms();
std::string iso8601(double epoch_ms);

// A number in csv: the shortest form that reads back as the same double,
// whatever the command ("800", "0.005", "-1.25").
std::string csv_number(double v);
// A reading's value in csv: its number, or its state in words.
std::string csv_value(const Reading &rd);

// A PID's lines of text in units `u`:
// "  0x0C  Engine speed                            800.00 rpm"
std::vector<std::string> pid_lines(const PidValue &v, Units u);
// Its csv fields, a row a reading: pid, name, value, unit, note ("not read",
// "no definition" with the bytes as the value), key (last, so that the
// columns before it keep their places).
std::vector<std::vector<std::string>> pid_csv_rows(const PidValue &v, Units u);
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b);

// Text: `s` padded with spaces to `width`.
std::string pad(std::string s, size_t width);
// "P0133  oxygen sensor responds slowly, bank 1 sensor 1", meaning where known
std::string code_text(uint16_t code, const char *meaning);

} // namespace kscan
