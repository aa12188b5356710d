// SPDX-License-Identifier: MIT
// vehicle_file.h - vehicles described in JSON files.
//
// A vehicle file names the key bytes, the ECU's timing, and every supported
// PID with the bytes it answers, each byte group either fixed or a value that
// moves over time and is encoded as OBD-II encodes it, and optionally what
// the other services answer and further ECUs:
//
//   {
//     "name": "small",
//     "description": "small petrol car idling cold",
//     "key_bytes": ["0x08", "0x08"],
//     "ecu_address": "0x10",                     (optional, default 0x10)
//     "timing": { "w1_ms": 100, "p2_ms": 26 },   (optional, any Timing field)
//     "last_range": "0xE0",                      (optional)
//     "supports_pid_0x100": false,               (optional)
//     "pids": [
//       { "pid": "0x01", "bytes": ["0x00", "0x07", "0x65", "0x21"] },
//       { "pid": "0x0C", "fields": [
//           { "size": 2, "scale": 4,
//             "value": { "base": 1180, "slope": -6, "amplitude": 25, "rate": 2.3 } } ] }
//     ],
//     "stored_codes": ["P0133", "P0171"],       (optional: service $03)
//     "pending_codes": ["P0442"],               (optional: service $07)
//     "freeze_frame": { "code": "P0133",         (optional: service $02, frame 0)
//                       "pids": [ { "pid": "0x0C", "bytes": ["0x1A", "0xF8"] } ] },
//     "vin": "KVL9141LARGE00133",               (optional: service $09)
//     "calibration_ids": ["ID"], "cvns": ["0x1A2B3C4D"],
//     "in_use_tracking": [412, 1023, ...],      (optional: $09 InfoType 0x08, two a message)
//     "o2_tests": [ { "tid": "0x05", "sensor": "0x01", "value": 18,
//                     "min": 0, "max": 25 } ],  (optional: service $05)
//     "monitor_tests": [ { "tid": "0x02", "component": "0x11",
//                          "value": 672, "max": 600 } ],  (optional: service $06)
//     "test_maps": false,                       (optional: TID 0x00 refused)
//     "values_follow_clock": true,              (optional: time since the wake-up)
//     "ecus": [ { "ecu_address": "0x18", "p2_ms": 30, "pids": [...], ... } ],
//     "protocol": "kwp2000",                    (optional, default "iso9141")
//     "kwp": { "init": "both",                  (kwp2000 only: "slow", "fast", "both")
//              "answer_header": "length-byte",  ("format-length", "length-byte", "one-byte")
//              "fast_init": { "idle_min_ms": 300, "low_min_ms": 24, "low_max_ms": 26,
//                             "total_min_ms": 49, "total_max_ms": 51 } },
//     "diag": { "init": "both",                (kwp2000 only: its own address, ISO 14230-3)
//               "sessions": ["0x81", "0x86"], "needs_session": false,
//               "identification": { "0x90": "KVL14230MULTI0001", "0x94": ["0x01", "0x07"] },
//               "whole_table": true,           (option 0x80: option, length, record each)
//               "codes": [ { "code": "P0300", "status": "0x68" } ],
//               "local_ids": [ { "lid": "0x02", "fields": [...] } ],   (as a PID's)
//               "timing_access": true, "timing_limits": [0, 20, 0, 40, 0],
//               "refuse": { "0x14": "0x22" }, "pending": { "0x14": 2 } }
//   }
//
// A KW1281 ECU on its own address is the first ECU of "protocol": "kw1281"
// (key bytes 01 8A, and no emission services) or one of "ecus", with its
// section (see kelvara-sim(1) for every field):
//
//     "kw1281": { "baud": 9600, "identification": ["KV0907401B  1.9l R4 EDC "],
//                 "coding": 1015, "workshop_code": 2325,
//                 "codes": [ { "code": "0x465A", "elaboration": "0xA3" } ],
//                 "groups": [ { "group": 1, "values": [ { "type": 1, "a": 50, "b": 80 } ] } ] }
//
// An ECU with "diag" wakes on its own address: at five baud (7 bits, odd
// parity) or by a StartCommunication naming it, and answers in the header of
// the vehicle's answers. One of "ecus" with it takes only "description",
// "ecu_address", "p2_ms" and "diag", which may hold its own "key_bytes"; it
// never answers 0x33, which stays the first ECU's.
//
// A kwp2000 vehicle has key bytes KB1 8F with KB1 0xE9, 0x6B, 0x6D or 0xEF,
// and answers in a header form its KB1 announces (bit 1: the length byte,
// bit 2: the one-byte header); its further ECUs speak as it does. The fast
// init's windows default to low 23-27 ms, whole 48-52 ms, idle 55 ms.
//
// A field's value may also be a drive cycle, { "points": [[0, 800], [5,
// 800], [9, 2800], ...] }: linear between the [seconds, value] points, and
// starting again after the last. Each of "ecus" takes the fields of an ECU
// (address, PIDs, codes, freeze frame, information, test results) and its
// own P2.
//
// A field's value at t seconds is base + slope*t + amplitude*sin(rate*t +
// phase); its raw number is round((value + offset) * scale), clamped to its
// `size` bytes (or, with "signed": true, sent as two's complement), most
// significant byte first. Numbers may be written as JSON numbers or as
// "0x.." strings; each must lie in its field's range (timing 0 to 60000 ms,
// the value's numbers -1e9 to 1e9). Objects nest at most 32 deep, a key is
// given once per object, and control characters of the name and the
// description read as '?'.
#pragma once

#include "vehicle.h"

#include <stdexcept>
#include <string>

namespace vv {

// "FILE:LINE: FIELD: what is wrong"
class VehicleFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a vehicle from JSON text; `file` names it in errors. Any text gives
// a vehicle or a VehicleFileError, never another exception.
Vehicle parse_vehicle(const std::string &text, const std::string &file);
// Reads a vehicle file from disk: a regular file of at most this size.
constexpr size_t kMaxVehicleFileBytes = 4 << 20;
Vehicle load_vehicle_file(const std::string &path);

// `s` with bytes below 0x20, DEL and the C1 controls (U+0080 to U+009F) as
// '?': what comes from a file or a command line reaches a terminal only as
// text.
std::string printable(const std::string &s);

// The names of the built-in vehicles, "large, small".
std::string vehicle_names();
// A built-in vehicle by name, else a vehicle file. Returns "" or what is
// wrong, in a line: "'tractor': no such vehicle (built in: ...) and no such
// file", or the file's own error (FILE:LINE: field: reason).
std::string choose_vehicle(const std::string &name_or_file, Vehicle &out);

// kelvara-scan's vehicles of vehicles/scan/ ("drive", "two-ecus"): what its
// services need beyond the built-in ones, which kelvara-sim keeps as they are.
const std::vector<Vehicle> &scan_vehicles();
// The built-in names and those of scan_vehicles().
std::string scan_vehicle_names();
// As choose_vehicle(), with scan_vehicles() too.
std::string choose_scan_vehicle(const std::string &name_or_file, Vehicle &out);

} // namespace vv
