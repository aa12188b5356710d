// SPDX-License-Identifier: MIT
// vehicle.h - the virtual vehicle: an FT232R K-line adapter on a simulated
// single-wire K-line, with an ISO 9141-2 or ISO 14230-4 (KWP2000) engine ECU
// at the other end.
//
// It is an adapter object of the program's adapter interface (sim_adapter.h),
// so the program runs against it exactly as against a cable; it is written
// from the protocol, not from the program. What it models:
//
//   - The wire, bit by bit: one line, low while any driver pulls it low (the
//     adapter's break, the adapter's UART, the ECU's UART), idle high. Every
//     receiver decodes the line itself, so the adapter hears its own bytes
//     (the echo), a break arrives as one 0x00 with a framing error, and bytes
//     sent at the same time collide as they would.
//   - The FT232R: UART at the baud rate set (8N1, 10 bit times a byte), a
//     receive queue that keeps every byte that arrives while the device is
//     open, FT_Read returning as soon as the wanted count is there or when the
//     read time-out has run out, both with FT_OK; FT_Write queueing the bytes
//     for the wire and returning at once.
//   - The ECU: samples the 5-baud address at 200 ms per bit and wakes only on
//     0x33; sends sync and key bytes after W1/W2/W3; accepts the inverted key
//     byte within a settable window and confirms with ~0x33; then answers
//     service $01 requests (header 68 6A F1, valid checksum, P3 idle before
//     the request) after P2 with bytes spaced by P1, headed 48 6B <address>.
//     Unsupported PIDs and broken requests get what a real ECU gives: silence.
//     After P3 max without a request it falls asleep again.
//   - The other emission services: stored and pending trouble codes ($03,
//     $07, three a frame), clearing them ($04), freeze frame 0 ($02),
//     oxygen sensor and on-board monitor test results ($05, $06, in the form
//     before CAN; a test it has not, 7F <service> 12) and vehicle
//     information ($09: VIN, calibration IDs, CVNs, in-use performance
//     tracking, each with its message count), and further
//     ECUs that wake with the first and answer the same functional requests,
//     each P2 after the one before.
//   - KWP2000 (ISO 14230-4), when the vehicle says so (struct Kwp): the slow
//     init as above with key bytes KB1 8F and ~address 0xCC, or the fast init
//     (the wake-up pattern, low TiniL then high until the StartCommunication
//     request C1 33 F1 81 66 at TWuP, within the vehicle's windows and after
//     its idle time), or both. Requests in every header form KB1 announces
//     (format byte with the length or an extra length byte, target and source
//     or none), answers in the one form the vehicle names; services $01-$09
//     as above, $3E TesterPresent, $81 StartCommunication, $82
//     StopCommunication (then asleep), 7F <service> 11 for others, and
//     negative answers as faults (7F <service> <code>, 0x78 N times).
//   - KWP2000 ECUs on their own addresses (struct KwpDiag): each woken by
//     its address at five baud or a StartCommunication naming it, with the
//     diagnostic services (sessions, identification, codes with status
//     bytes, clearing, local identifiers, timing parameters), refusals and
//     pending answers as its vehicle file gives them.
//   - KW1281 ECUs on their own addresses (struct Kw1281): each woken by its
//     address at five baud, answering 55 01 8A at its own bit rate (a tester
//     at another rate reads them garbled), then its identification and the
//     tester's blocks, byte by byte with complements, as its file says.
//   - Time: a virtual clock (sleeps and waits jump, a whole run costs
//     milliseconds) or the real clock (waits really block, for the demo).
//     The link's sleep is one of the adapter's operations, so its delays
//     pass on the same clock.
//   - Faults that tests set: see struct Faults.
//   - A trace of everything on the line and every adapter call, and the
//     line's history, when the run asks for them (Config).
//
// What it leaves out:
//   1. Electrical detail: rise times, thresholds, noise (noise is a fault, not
//      a model), the transceiver's own delay.
//   2. USB: no latency timer, no packet boundaries; bytes reach the queue at
//      the end of their stop bit.
//   3. Service $08 (control tests; a KWP2000 ECU refuses it with 7F 08 11, as
//      $05 and $06 where the vehicle has no results of them), timing
//      parameter changes ($83) but on an ECU whose file allows them, and the
//      CARB header mode (format bits 7-6 = 01). The fast init is checked on the wire's edges only,
//      not on its levels in between.
//   4. ECUs that wake on their own: further ECUs follow the first one's
//      wake-up and never send key bytes themselves.
//   5. Parity and other word lengths: the UART frames as 8N1 whatever is set.
#pragma once

#include "backend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vv {

using Nanos = int64_t; // time since the world began
constexpr Nanos kNever = INT64_MAX;
constexpr Nanos from_ms(double ms) {
    return static_cast<Nanos>(ms * 1e6 + (ms >= 0 ? 0.5 : -0.5));
}
constexpr double to_ms(Nanos t) {
    return static_cast<double>(t) / 1e6;
}

// The ECU's timing, ISO 9141-2 names; every value can be changed by a test.
struct Timing {
    double w1_ms = 100;           // end of the address byte -> sync (60..300)
    double w2_ms = 10;            // sync -> key byte 1 (5..20)
    double w3_ms = 5;             // between key bytes (0..20)
    double w4_ms = 30;            // ~key byte 2 -> ~address (25..50)
    double w4_accept_min_ms = 25; // earliest ~key byte 2 after key byte 2
    // Latest ~key byte 2 still accepted. ISO says 50 ms; ECUs in the field
    // are lenient, and a tester that waits out a 4-byte key read plus 25 ms
    // sends it about 58 ms after fast key bytes.
    double w4_accept_max_ms = 100;
    double p1_ms = 1;        // between the ECU's bytes (0..20)
    double p2_ms = -1;       // request end -> answer; < 0: 26 for 08 08, 4 for 94 94
    double p3_min_ms = 55;   // idle before a request is accepted
    double p3_max_ms = 5000; // idle after which the ECU falls asleep
    double p4_max_ms = 20;   // a longer gap between request bytes drops the frame
    // ISO-strict: the tester is held to ISO's own windows, whatever the
    // lenient values above say: ~KB2 25 to 50 ms after KB2, 5 (KWP2000: 0)
    // to 20 ms between request bytes, and P3min (55 ms) after the last byte of any
    // ECU before a request; outside them, silence. Off by default, as ECUs
    // in the field are lenient and kelvara's own W4 needs them to be.
    bool strict = false;
};

// One supported PID and its data bytes as a function of the seconds since
// the ECU woke up, counted in answers (see ecu.cpp); the number of bytes is
// the PID's own.
struct PidSignal {
    int pid;
    std::function<std::vector<uint8_t>(double)> data;
};

// Freeze frame 0: the code that stored it and the service $01 data bytes of
// each PID it holds, as they were at that moment.
struct FreezeFrame {
    uint16_t code = 0;
    std::vector<std::pair<int, std::vector<uint8_t>>> pids;
};

// Service $05: the result of one oxygen sensor test, the sensor as a bit laid
// out as PID 0x13 (or 0x1D), and its limits where the test has them.
struct O2Test {
    uint8_t tid = 0, sensor = 0, value = 0;
    std::optional<std::pair<uint8_t, uint8_t>> limits; // min, max
};

// Service $06 in the form before CAN: one test of one component (0x00-0x7F),
// its value and one limit, a minimum or a maximum.
struct MonitorTest {
    uint8_t tid = 0, component = 0;
    uint16_t value = 0, limit = 0;
    bool limit_is_max = false;
};

// ISO 14230-4 (KWP2000): how the ECU is woken, and the header of its answers.
enum class Protocol { Iso9141, Kwp2000, Kw1281 };
enum class KwpInit { Slow, Fast, Both };
enum class KwpHeader {
    FormatLength, // 80+len F1 <ECU>: the length in the format byte (AL0)
    LengthByte,   // 80 F1 <ECU> len: an additional length byte (AL1)
    OneByte,      // len: the format byte alone, no addresses (HB0)
};
// KB1's bits (ISO 14230-2): the header forms the ECU takes.
constexpr uint8_t kKb1LengthInFormat = 0x01, kKb1LengthByte = 0x02, kKb1OneByteHeader = 0x04,
                  kKb1Addresses = 0x08;
// The fast init's windows: the line idle high at least idle_min before the
// falling edge, low for TiniL in [low_min, low_max], and the start bit of the
// StartCommunication request TWuP after the falling edge, in [total_min,
// total_max]. The default is lenient, as ECUs in the field are.
struct FastInit {
    double idle_min_ms = 55; // P3 min after the last traffic
    double low_min_ms = 23, low_max_ms = 27;
    double total_min_ms = 48, total_max_ms = 52;
};
struct Kwp {
    KwpInit init = KwpInit::Slow;
    KwpHeader answer_header = KwpHeader::FormatLength;
    FastInit fast_init;
};

// An ECU on its own address speaking the diagnostic services of KWP2000
// (ISO 14230-3) with physical addressing: woken by its address at five baud
// (7 bits and odd parity) or by a fast init whose StartCommunication names
// it, silent to other targets and, unless it is the OBD ECU, to 0x33.
struct DiagCode {
    uint16_t code = 0; // two bytes as in the emission services: 0x0300 is P0300
    // Its status byte, one layout of the two in use: bits 0-3 the symptom,
    // bit 4 test not complete, bits 5-6 storage (01 stored, 10 present but
    // not stored, 11 present and stored), bit 7 the lamp.
    uint8_t status = 0;
};
struct LocalId {
    uint8_t lid = 0;
    std::function<std::vector<uint8_t>(double)> data; // seconds since the wake-up
};
// The windows of AccessTimingParameter, each in its own unit of the request:
// P2min 0.5 ms, P2max 25 ms, P3min 0.5 ms, P3max 250 ms, P4min 0.5 ms.
struct TimingWindows {
    uint8_t p2_min = 0x32, p2_max = 0x02, p3_min = 0x6E, p3_max = 0x14, p4_min = 0x0A;
};
struct KwpDiag {
    KwpInit init = KwpInit::Both; // how it is woken at its own address
    // StartDiagnosticSession's modes it takes; with needs_session, every
    // service but 0x10, 0x3E and 0x82 is refused (7F <service> 22) until one
    // of them is started.
    std::vector<uint8_t> sessions = {0x81};
    bool needs_session = false;
    // ReadECUIdentification: option -> record; 0x80 (all of them) if whole_table.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> ident;
    bool whole_table = false;
    std::vector<DiagCode> codes;
    std::vector<LocalId> locals;
    // AccessTimingParameter: refused (7F 83 11) unless timing_access; the
    // widest windows a tester may set (TPI 0) and the defaults.
    bool timing_access = false;
    TimingWindows limits{0x00, 0xF0, 0x00, 0xFF, 0x00};
    std::map<uint8_t, uint8_t> refuse; // service -> 7F <service> <code>, always
    std::map<uint8_t, int> pending;    // service -> 7F <service> 78 this many times first
};

// A KW1281 ECU on its own address: woken by the address at five baud (7
// bits, odd parity), it answers 55 01 8A at its own bit rate, then talks in
// blocks LEN CNT TITLE DATA 03 whose bytes the receiver complements.
struct Kw1281Fault {
    uint16_t code = 0;       // 256*hi + lo; 0x4000-0x7FFF are OBD codes
    uint8_t elaboration = 0; // bit 7: intermittent
    bool stays = false;      // still present: clearing leaves it stored
};
struct Kw1281Group {
    uint8_t number = 0;
    // The data of its 0xE7 answer at t seconds since the wake-up (TYPE a b
    // each, or 0x3F and text); empty: the group exists but shows nothing (ACK).
    std::function<std::vector<uint8_t>(double)> data;
};
enum class Kw1281Clear { Ack, List, Refuse }; // the answer to 0x05
struct Kw1281Timing {
    double idle_before_ms = 300; // the line high before the address's start bit
    double w1_ms = 300;          // the address's end -> 0x55
    double w2_ms = 10;           // 0x55 -> KB1
    double w3_ms = 5;            // KB1 -> KB2
    // ~KB2 (0x75) accepted this long after KB2; outside, 55 01 8A again.
    // < 0: 5-500 ms, a strict ECU's 25-50 ms.
    double w4_min_ms = -1, w4_max_ms = -1;
    double resync_ms = 20;          // a mistimed or wrong 0x75 -> 55 01 8A again
    double complement_delay_ms = 5; // a tester byte -> its complement
    double byte_pause_ms = 5;       // the tester's complement -> the ECU's next byte
    double block_pause_ms = 10;     // the tester's 0x03 (or 0x75) -> the ECU's block
    // The wait for the tester's complement of an ECU byte, and for its next
    // byte inside a block; < 0: the idle timeout, a strict ECU's 50 and 100 ms.
    double complement_window_ms = -1, byte_timeout_ms = -1;
    double idle_timeout_ms = 1000; // no tester block this long: the session ends
    // The tester's least pause between the ECU's last byte and its block;
    // < 0: none, a strict ECU's 25 ms. A block that starts earlier is not heard.
    double tester_pause_ms = -1;
};
struct Kw1281 {
    int baud = 9600; // 1200, 2400, 4800, 9600 or 10400
    bool strict = false;
    Kw1281Timing timing;
    int retries = 3;    // restarts of a block before the session ends
    int sync_tries = 3; // 55 01 8A at most this often, then asleep again
    // Identification: ASCII blocks (0xF6, the split is the ECU's), the coding
    // block 00 C1 C2 W1 W2 if it has coding, and further identification
    // (title 0x00), which bit 7 of the first character announces.
    std::vector<std::string> ident;
    std::optional<std::pair<uint16_t, uint32_t>> coding; // coding, workshop code
    std::vector<std::string> more_ident;
    std::vector<Kw1281Fault> faults; // none: FF FF 88
    size_t faults_per_block = 4;
    Kw1281Clear clear = Kw1281Clear::Ack;
    std::vector<Kw1281Group> groups; // any other group: NAK
    bool nak_on_end = false;         // a NAK before it drops the link on 0x06
    // Faults, each counted from the wake-up (0: never): the n-th tester byte
    // gets a wrong complement, the n-th ECU block skips a counter value, the
    // n-th ECU block is started over from LEN after its first byte.
    int wrong_complement = 0, counter_skip = 0, restart_block = 0;
};

struct Vehicle {
    std::string name;
    std::string description;
    uint8_t kb1 = 0x08, kb2 = 0x08;
    uint8_t ecu_address = 0x10;
    Protocol protocol = Protocol::Iso9141; // further ECUs speak the first one's
    Kwp kwp;                               // for Protocol::Kwp2000
    std::vector<PidSignal> pids;           // the range PIDs 0x00, 0x20, ... are derived
    // The last range PID answered; the ranges up to it are chained (bit 0 of D
    // set) even where no PID beyond them is supported. -1: only what pids need.
    int last_range = -1;
    bool supports_pid_0x100 = false; // bit 0 of D in the answer for PID 0xE0
    Timing timing;

    // What the ECU answers beyond service $01. Codes are their two bytes
    // (0x0133 is P0133); service $04 clears codes, freeze frame and lamp.
    std::vector<uint16_t> stored_codes, pending_codes;
    std::optional<FreezeFrame> freeze;
    std::string vin;                          // service $09 PID 0x02, "" for none
    std::vector<std::string> calibration_ids; // PID 0x04, up to 16 characters each
    std::vector<uint32_t> cvns;               // PID 0x06, one for each calibration ID
    // PID 0x08, in-use performance tracking: its counters in order, two a
    // message; empty for none
    std::vector<uint16_t> in_use_tracking;
    // Test results: no service $05 or $06 where there are none; with
    // test_maps false, TID 0x00 (which tests there are) is refused.
    std::vector<O2Test> o2_tests;
    std::vector<MonitorTest> monitor_tests;
    bool test_maps = true;
    // Values follow the time since the wake-up instead of the count of
    // answers: a drive cycle that a log shows moving at its own pace.
    bool values_follow_clock = false;
    // Further ECUs: their own address, PIDs, codes and information (their key
    // bytes and timing but P2 are this ECU's). They answer the functional
    // requests too, in this order, each P2 after the previous answer. Shared
    // and immutable: a vehicle is copied by value, its ECUs are not.
    std::vector<std::shared_ptr<const Vehicle>> more_ecus;
    // KWP2000 only: the ECU answers its own address with the diagnostic
    // services. The first ECU stays the OBD one (0x33 too); a further ECU
    // with it wakes on its own, with its own key bytes, not with the first.
    std::optional<KwpDiag> diag;
    // A KW1281 ECU on its own address instead of an OBD one: the first ECU
    // of a "kw1281" vehicle, or one of another vehicle's further ECUs.
    std::optional<Kw1281> kw1281;
};

// The built-in vehicles, from vehicles/*.json: "small" (PIDs 0x01-0x20, key
// bytes 08 08, the default) and "large" (every range chained to 0xE0, key
// bytes 94 94).
const std::vector<Vehicle> &vehicles();
const Vehicle *find_vehicle(const std::string &name);
const Vehicle &default_vehicle();

// The adapter's calls, by the names the program declares them under.
using Op = kelvara::AdapterOp;
inline const char *op_name(Op op) {
    return kelvara::adapter_op_name(op);
}

// The n-th matching call (1-based; 0: every one) of `op` fails with `status`
// and does nothing else. A call matches when it asks for `asking` bytes (0:
// any count) and comes after at least `after_writes` calls of FT_Write.
struct CallFault {
    Op op;
    int nth;
    FT_STATUS status;
    DWORD asking = 0;
    int after_writes = 0;
};

// Random trouble on the line, drawn per byte from `seed`.
struct Noise {
    double lost = 0;    // an ECU byte never reaches the line
    double added = 0;   // a stray byte follows an ECU byte
    double flipped = 0; // one bit of an ECU byte is inverted on the line
    double delayed = 0; // an ECU byte leaves up to `delay_max_ms` late
    double delay_max_ms = 30;
    double rx_flipped = 0;   // one bit of a byte is misread by the adapter
    double echo_late_ms = 0; // the adapter hands its own bytes over this late
    uint32_t seed = 1;
};

struct Faults {
    bool no_device = false;                          // nothing on the USB bus
    std::vector<CallFault> calls;                    // adapter calls that fail
    bool echo_lost = false;                          // the transceiver does not hear the adapter
    bool silent_ecu = false;                         // ignition off: no answer to the address
    std::optional<uint8_t> sync;                     // sent instead of 0x55
    std::optional<std::vector<uint8_t>> key_bytes;   // sent instead of kb1 kb2
    std::optional<uint8_t> inv_addr;                 // sent instead of 0xCC
    bool no_inv_addr = false;                        // ~kb2 accepted, no confirmation
    std::set<int> bad_checksum;                      // answers of these PIDs
    std::map<int, int> short_frame;                  // PID -> data bytes actually sent
    std::set<int> unanswered;                        // supported, but never answered
    std::map<int, std::vector<uint8_t>> junk_before; // bytes sent ahead of the answer
    std::map<int, double> late_ms;                   // PID -> P2 of its answer
    std::map<int, std::vector<uint8_t>> raw_answer;  // PID -> the whole answer, as is
    int silent_after = -1;            // the ECU stops answering after this many answers
    std::set<int> vin_frames_missing; // service $09 VIN frames (1-5) never sent
    // service $09 InfoType -> its numbered messages never sent
    std::map<int, std::set<int>> info_frames_missing;
    int bad_code_frame = 0; // this frame (1-based) of a $03/$07 answer: bad checksum
    std::map<int, double>
        pending_ms; // service -> "answer pending" (7F 78) first, the answer this late
    // Both protocols, every service ($01 too), the first ECU:
    // service -> 7F 78 this many times, each P2 (or pending_ms) before the next
    // and the answer: for a tester's limit of pending answers
    std::map<int, int> pending_count;
    std::map<int, uint8_t> negative; // service -> 7F <service> <code> instead of the answer
    // The ECU whose answers the faults above touch (0: the first); the
    // wake-up's faults are always the first ECU's, which answers it.
    uint8_t ecu = 0;
    Noise noise;
};

struct Config {
    Vehicle vehicle;
    Faults faults;
    bool virtual_clock = true;
    bool announce = false;           // say on stderr that no car is attached
    std::string serial = "VKL00033"; // 64 characters or more: written without NUL
    uint32_t seed = 1;               // for the vehicle's moving values
    // What the run keeps to be read afterwards. Left off, the world holds
    // what its vehicle and faults need, however long it runs.
    bool record_trace = false; // every call and byte, for trace()
    bool record_line = false;  // the line's whole history, for vcd()
};

// Replaces the process-wide world (line, adapter, ECU, clock, trace) with a
// new one: the simulated adapter that the global adapter functions serve
// while no other object is chosen. Until the first call, the world is the
// default vehicle on the real clock.
void configure(const Config &config);
const Config &config();

// The current time of the world's clock.
Nanos now();

enum class Ev {
    Call,       // an adapter call returned: op, status, value = count, data
    Sleep,      // the link's sleep: value = microseconds asked
    BreakOn,    // the adapter pulls the line low
    BreakOff,   // and releases it
    TesterByte, // the adapter starts sending `byte`
    EcuByte,    // the ECU starts sending `byte`
    AdapterRx,  // a byte reached the adapter's receive queue (framing_error if so)
    EcuRx,      // the ECU's UART received a byte
    EcuState,   // the ECU changed state: value = new state (see ecu_state_name)
};

struct TraceEntry {
    Nanos t;
    Ev ev;
    Op op = Op::ListDevices;
    FT_STATUS status = FT_OK;
    int64_t value = 0;
    uint8_t byte = 0;
    bool framing_error = false;
    std::vector<uint8_t> data = {}; // Call: the bytes written, or read
};

// Everything that happened, in time order (empty unless Config::record_trace).
std::vector<TraceEntry> trace();
// The same as text, one line each, for failing tests and for people.
std::string trace_text();
std::string trace_text(const std::vector<TraceEntry> &entries);
const char *ecu_state_name(int state);
// The line so far as a Value Change Dump: signals kline (the wire), tester and
// ecu (what each side drives), 1 µs steps ("" unless Config::record_line).
std::string vcd();

// Test bench: the ECU's UART sends these bytes now, spaced by P1, whatever
// its state (for framing tests without an ECU).
void inject_ecu_bytes(const std::vector<uint8_t> &bytes);

} // namespace vv
