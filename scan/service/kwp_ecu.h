// SPDX-License-Identifier: MIT
// kwp_ecu.h - the KWP2000 services of one ECU reached by its address: the
// diagnostic session, ReadECUIdentification (0x1A), ReadDTCByStatus (0x18)
// and ClearDiagnosticInformation (0x14), each with typed results; every
// problem is kept with that ECU.
#pragma once

#include "services.h"

#include <optional>
#include <string>
#include <vector>

namespace kscan {

// StartDiagnosticSession 0x81 (the standard session). An ECU that knows
// no such service (0x11, 0x12) is already in it; any other refusal is a
// problem of the ECU, by name, and the run goes on: its services may still
// answer. False only when the ECU did not answer at all.
bool start_standard_session(Services &s, Address ecu);

// The name the protocol gives an identification option, nullptr for none.
const char *ident_option_name(uint8_t option);
// The options asked one by one when the whole table (0x80) is refused.
constexpr uint8_t kIdentFirst = 0x86, kIdentLast = 0x9F;

struct IdentRecord {
    uint8_t option;
    std::vector<uint8_t> bytes; // after 5A <option>
};

// The bytes as text when they are printable ASCII, padding of spaces, 0x00
// or 0xFF at the end left off; none when they are not (shown as hex).
std::optional<std::string> ident_text(const std::vector<uint8_t> &bytes);

// The whole table (0x80) split into records where it reads as a row of
// option, length and bytes (options 0x81 to 0xBF) to its last byte; none
// when it does not: its layout is then the ECU's own, shown as it came.
std::optional<std::vector<IdentRecord>> split_ident_table(const std::vector<uint8_t> &table);

struct Identification {
    bool answered = false; // the ECU gave at least one record
    // 0x80 was accepted: its records are the table's, or its one record
    // (option 0x80) the table as sent, with the VIN's own beside it
    bool whole_table = false;
    std::vector<IdentRecord> records;
    std::optional<std::string> vin; // option 0x90, as text
};

Identification read_identification(Services &s, Address ecu);

constexpr uint8_t kReadDtcsService = 0x18;

// A form of ReadDTCByStatus: 18 <status> <group hi> <group lo>.
struct DtcRequestForm {
    uint8_t status;
    uint16_t group;
};
// In the order tried until one is accepted: stored codes of group "all"
// in its two spellings, then the same with the status 0x00 that some
// ECUs take instead of 0x02. A refusal 0x12 or 0x31 moves on to the next.
const std::vector<DtcRequestForm> &dtc_request_forms();

// The status byte of a code, by the layout that splits it into a symptom
// (bits 0-3), a readiness bit (4), a storage state (bits 5-6) and the
// warning lamp (bit 7). ECUs differ on this layout: the raw byte is kept.
struct DtcStatus {
    uint8_t raw;
    std::string symptom; // "none", "above maximum", ..., "symptom 0x3"
    bool test_complete;  // bit 4 clear
    std::string storage; // "no fault", "stored, not present", ...
    bool lamp;           // bit 7
};
DtcStatus decode_dtc_status(uint8_t raw);

struct KwpCode {
    uint16_t code; // 0x0300 is P0300
    uint8_t status;
};

struct KwpCodes {
    DtcRequestForm form; // the form the ECU accepted
    bool complete = true;
    std::vector<KwpCode> codes;
};

// The codes of a 58 answer (58 n, then n entries of code and status);
// `complete` false when fewer entries came than n, or bytes to spare.
KwpCodes codes_of_58(const std::vector<uint8_t> &answer, std::string &problem);

// None when no form was accepted or the ECU did not answer.
std::optional<KwpCodes> read_kwp_codes(Services &s, Address ecu);

struct KwpClearOutcome {
    bool confirmed = false;         // 54 came
    std::optional<uint8_t> refusal; // or the last refusal's code
    std::optional<KwpCodes> after;  // the codes read again
};

// The groups ClearDiagnosticInformation names: each code's letter.
constexpr uint16_t kGroupPowertrain = 0x0000, kGroupChassis = 0x4000, kGroupBody = 0x8000,
                   kGroupNetwork = 0xC000;
// "powertrain" ... "network" for a group, "" for any other two bytes (a code).
const char *clear_group_name(uint16_t group);

// ClearDiagnosticInformation of group "all" (FF 00, then FF FF when that
// is refused as out of range or in a wrong form), or of the one group or
// code given, then the codes read back.
KwpClearOutcome clear_kwp_codes(Services &s, Address ecu,
                                std::optional<uint16_t> group = std::nullopt);

// ReadDataByLocalIdentifier (0x21) of each LID: its bytes after 61 <lid>,
// or the code of the ECU's refusal; neither when it did not answer.
struct LocalRecord {
    uint8_t lid;
    std::optional<std::vector<uint8_t>> bytes;
    std::optional<uint8_t> refusal;
};
std::vector<LocalRecord> read_local_ids(Services &s, Address ecu, const std::vector<int> &lids);

// AccessTimingParameter's five values, each in its own unit: P2min, P3min
// and P4min in 0.5 ms, P2max in 25 ms, P3max in 250 ms.
struct TimingValues {
    uint8_t p2min, p2max, p3min, p3max, p4min;
    bool operator==(const TimingValues &) const = default;
};
// The normal set: 25, 50, 55, 5000 and 5 ms.
constexpr TimingValues kDefaultTiming{0x32, 0x02, 0x6E, 0x14, 0x0A};

// The shortest windows within an ECU's limits (TPI 0: the lowest minimums
// and the highest maximums it takes): each minimum its lowest, P2max the
// first step at or above P2min, P3max the default's 5 s (or the ECU's
// highest, when lower). None when the limits leave no such window.
std::optional<TimingValues> shortest_windows(const TimingValues &limits);
// `base` with the tester's side of those windows: P2max and P3max as they
// are, P3min and P4 rounded up to whole ms (minimums the tester keeps), and
// the keep-alive well inside P3max.
SessionTiming timing_of(const TimingValues &w, SessionTiming base);

struct FastTiming {
    bool set = false;                    // the ECU took the windows; the session uses them
    std::optional<TimingValues> limits;  // of TPI 0
    std::optional<TimingValues> windows; // asked with TPI 3
    std::optional<uint8_t> refusal;      // the ECU's code, of TPI 0 or 3
};

// AccessTimingParameter: the ECU's limits (TPI 0), then the shortest
// windows within them (TPI 3); once the ECU takes them the session keeps
// them. Any refusal or a missing answer keeps the default timing, and is
// a problem of the ECU that says so.
FastTiming set_fast_timing(Services &s, Address ecu);

// Back to the ECU's default windows (TPI 1) and the session's own timing.
// Sent even after Ctrl-C, as StopCommunication is. "" or what went wrong
// (the session then keeps the windows it had).
std::string restore_default_timing(Session &session, Address ecu);

// The services `raw` sends only with --yes: they change what the ECU holds
// or does (a session, a reset, codes cleared, memory written, a routine).
bool changes_the_ecu(uint8_t service);

} // namespace kscan
