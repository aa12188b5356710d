// SPDX-License-Identifier: MIT
// test_kwp_diag.cpp - the virtual vehicle's ECUs on their own addresses with
// the diagnostic services of KWP2000 (ISO 14230-3), driven by raw adapter
// calls (kline_tester.h): the multi-ECU car's engine 0x10, transmission 0x18,
// ABS 0x28 and instruments 0x17.
#include "kline_tester.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kelvara_test::hex;
using kelvara_test::scan_config;
using kelvara_test::Tester;
using kelvara_test::with_sum;
using Bytes = std::vector<uint8_t>;

// A physical request to `ecu`: 80+len ecu F1, the message (checksum added
// when sent).
// (room made first: g++ 12 at -O3 warns falsely of an overflow when an
// initialised vector grows)
Bytes header_and(uint8_t fmt, uint8_t target, uint8_t source, const Bytes &msg) {
    Bytes f;
    f.reserve(3 + msg.size() + 1);
    f.push_back(fmt);
    f.push_back(target);
    f.push_back(source);
    f.insert(f.end(), msg.begin(), msg.end());
    return f;
}

Bytes to(uint8_t ecu, const Bytes &msg) {
    return header_and(static_cast<uint8_t>(0x80 | msg.size()), ecu, 0xF1, msg);
}

// The answer of `ecu` as the line carries it: 80+len F1 ecu, the message, checksum.
std::string from(uint8_t ecu, const Bytes &msg) {
    return hex(with_sum(header_and(static_cast<uint8_t>(0x80 | msg.size()), 0xF1, ecu, msg)));
}

// The engine, the transmission and the instruments wake at five baud; the
// ABS at a fast init. Returns the keys and the complement as "55 KB1 KB2 / ~".
std::string wake_5baud(Tester &t, uint8_t wire, uint8_t kb2 = 0x8F) {
    const std::string keys = t.five_baud(wire);
    if (keys.empty())
        return "";
    return keys + " / " + t.invert_kb2(kb2);
}

std::string fast(Tester &t, const Bytes &start) {
    return t.fast_init(25, 50, 300, with_sum(start));
}

} // namespace

// The address is 7 bits and odd parity on the wire; the ECU ends the wake-up
// with the complement of that byte, parity bit included. Only the ECU named
// wakes: a TesterPresent to it is answered, to another ECU not.
TEST(KwpDiag, FiveBaudWakesTheEcuOfTheAddress) {
    const struct {
        const char *what;
        uint8_t wire;
        std::string wake;
        uint8_t ecu, other;
    } cases[] = {
        {"engine 0x10: one bit set, parity 0", 0x10, "55 E9 8F / EF", 0x10, 0x18},
        {"transmission 0x18: parity 1, 0x98", 0x98, "55 E9 8F / 67", 0x18, 0x10},
        {"instruments 0x17: parity 1, 0x97; its own key bytes", 0x97, "55 6B 8F / 68", 0x17, 0x10},
        {"transmission without its parity bit", 0x18, "", 0x18, 0x10},
        {"ABS 0x28: a fast init only", 0xA8, "", 0x28, 0x10},
        {"no ECU at 0x56", 0xD6, "", 0x56, 0x10},
        {"0x33: the engine, the OBD ECU", 0x33, "55 E9 8F / CC", 0x10, 0x18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tester t(scan_config("multi"));
        EXPECT_EQ(wake_5baud(t, c.wire), c.wake);
        const std::string answer = c.wake.empty() ? "" : from(c.ecu, {0x7E});
        EXPECT_EQ(t.ask(to(c.ecu, {0x3E})), answer);
        EXPECT_EQ(t.ask(to(c.other, {0x3E})), "") << "asleep";
    }
    // the facts' own example: 0x56 is D6 on the wire, and 29 comes back
    vv::Config cfg = scan_config("multi");
    auto moved = std::make_shared<vv::Vehicle>(*cfg.vehicle.more_ecus[2]);
    moved->ecu_address = 0x56;
    cfg.vehicle.more_ecus[2] = moved;
    Tester t(cfg);
    EXPECT_EQ(wake_5baud(t, 0xD6), "55 6B 8F / 29");
}

// StartCommunication after the wake-up pattern wakes the ECU it names, in
// each header form that ECU's key byte 1 takes; the others stay silent.
TEST(KwpDiag, FastInitWakesTheEcuNamed) {
    const struct {
        const char *what;
        Bytes start;
        std::string answer;
    } cases[] = {
        {"ABS, length in the format byte",
         {0x81, 0x28, 0xF1, 0x81},
         from(0x28, {0xC1, 0xEF, 0x8F})},
        {"ABS, a length byte", {0x80, 0x28, 0xF1, 0x01, 0x81}, from(0x28, {0xC1, 0xEF, 0x8F})},
        {"one-byte header: only the ABS's EF takes it",
         {0x01, 0x81},
         from(0x28, {0xC1, 0xEF, 0x8F})},
        {"engine", {0x81, 0x10, 0xF1, 0x81}, from(0x10, {0xC1, 0xE9, 0x8F})},
        {"engine: E9 takes no length byte", {0x80, 0x10, 0xF1, 0x01, 0x81}, ""},
        {"instruments: 6B takes a length byte",
         {0x80, 0x17, 0xF1, 0x01, 0x81},
         from(0x17, {0xC1, 0x6B, 0x8F})},
        {"transmission: five baud only", {0x81, 0x18, 0xF1, 0x81}, ""},
        {"functional: the engine's OBD side wakes at five baud only", {0xC1, 0x33, 0xF1, 0x81}, ""},
        {"no ECU at 0x29", {0x81, 0x29, 0xF1, 0x81}, ""},
        {"not from the tester", {0x81, 0x28, 0xF0, 0x81}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tester t(scan_config("multi"));
        EXPECT_EQ(fast(t, c.start), c.answer);
    }
}

// In a session, the requests of every form its key byte takes reach the
// ECU; another target, 0x33 (the ABS is no OBD ECU) and forms it does not
// take get silence.
TEST(KwpDiag, RequestsReachOnlyTheirTarget) {
    const struct {
        const char *what;
        Bytes frame; // with its checksum
        bool answered;
    } cases[] = {
        {"physical", with_sum({0x81, 0x28, 0xF1, 0x3E}), true},
        {"physical, a length byte", with_sum({0x80, 0x28, 0xF1, 0x01, 0x3E}), true},
        {"one-byte header", with_sum({0x01, 0x3E}), true},
        {"another ECU", with_sum({0x81, 0x10, 0xF1, 0x3E}), false},
        {"functional 0x33", with_sum({0xC1, 0x33, 0xF1, 0x3E}), false},
        {"a bad checksum", {0x81, 0x28, 0xF1, 0x3E, 0x00}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tester t(scan_config("multi"));
        ASSERT_NE(fast(t, {0x81, 0x28, 0xF1, 0x81}), "");
        t.sleep_ms(60);
        t.send(c.frame);
        EXPECT_EQ(t.read(256, 400), c.answered ? from(0x28, {0x7E}) : "");
        EXPECT_EQ(t.ask(to(0x28, {0x3E})), from(0x28, {0x7E})) << "and still in session";
    }
    // the engine (E9) takes neither the length byte nor the one-byte header;
    // as the OBD ECU it takes 0x33
    Tester t(scan_config("multi"));
    ASSERT_NE(wake_5baud(t, 0x10), "");
    EXPECT_EQ(t.ask({0x80, 0x10, 0xF1, 0x01, 0x3E}), "");
    EXPECT_EQ(t.ask({0x01, 0x3E}), "");
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x3E}), from(0x10, {0x7E}));
    EXPECT_EQ(t.ask({0xC2, 0x33, 0xF1, 0x01, 0x0D}), from(0x10, {0x41, 0x0D, 0x00}));
}

namespace {

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The answers one after the other, as read off the line.
std::string then(const std::string &a, const std::string &b) {
    return a.empty() ? b : b.empty() ? a : a + " " + b;
}

struct Step {
    const char *what;
    Bytes request; // the message, sent to the ECU of the run
    std::string answer;
};

void run_steps(Tester &t, uint8_t ecu, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.what) + ": " + hex(s.request));
        EXPECT_EQ(t.ask(to(ecu, s.request)), s.answer);
    }
}

const char kVin[] = "KVL14230MULTI0001";

} // namespace

// The engine's services, each answer as the request's service + 0x40 and
// each refusal 7F <service> <code>; its codes carry their status bytes, the
// clearing is answered after two "pending" answers.
TEST(KwpDiag, EngineServices) {
    Tester t(scan_config("multi"));
    ASSERT_EQ(wake_5baud(t, 0x10), "55 E9 8F / EF");
    const std::string pending =
        then(from(0x10, {0x7F, 0x14, 0x78}), from(0x10, {0x7F, 0x14, 0x78}));
    const std::vector<Step> steps = {
        {"the VIN", {0x1A, 0x90}, from(0x10, cat({0x5A, 0x90}, text(kVin)))},
        {"a record", {0x1A, 0x97}, from(0x10, cat({0x5A, 0x97}, text("ENGINE16")))},
        {"the whole table: option, length, record",
         {0x1A, 0x80},
         from(0x10, cat(cat(cat(cat({0x5A, 0x80, 0x87, 9}, text("KV0261207")),
                                cat({0x8A, 6}, text("KVLSIM"))),
                            cat({0x90, 17}, text(kVin))),
                        cat({0x97, 8}, text("ENGINE16"))))},
        {"an option it has not", {0x1A, 0x9F}, from(0x10, {0x7F, 0x1A, 0x31})},
        {"no option", {0x1A}, from(0x10, {0x7F, 0x1A, 0x12})},
        {"stored codes (02, FF00)",
         {0x18, 0x02, 0xFF, 0x00},
         from(0x10, {0x58, 3, 0x03, 0x00, 0x68, 0x01, 0x71, 0x22, 0x16, 0x03, 0xE8})},
        {"stored codes (00, FFFF)",
         {0x18, 0x00, 0xFF, 0xFF},
         from(0x10, {0x58, 3, 0x03, 0x00, 0x68, 0x01, 0x71, 0x22, 0x16, 0x03, 0xE8})},
        {"all codes",
         {0x18, 0x03, 0xFF, 0x00},
         from(0x10,
              {0x58, 4, 0x03, 0x00, 0x68, 0x01, 0x71, 0x22, 0x04, 0x20, 0x40, 0x16, 0x03, 0xE8})},
        {"all codes, the other form",
         {0x18, 0x01, 0xFF, 0x00},
         from(0x10,
              {0x58, 4, 0x03, 0x00, 0x68, 0x01, 0x71, 0x22, 0x04, 0x20, 0x40, 0x16, 0x03, 0xE8})},
        {"which status bits: a form it has not",
         {0x18, 0xFF, 0xFF, 0x00},
         from(0x10, {0x7F, 0x18, 0x12})},
        {"present, not yet stored",
         {0x18, 0x11, 0xFF, 0x00},
         from(0x10, {0x58, 1, 0x04, 0x20, 0x40})},
        {"the chassis group: none", {0x18, 0x02, 0x40, 0x00}, from(0x10, {0x58, 0})},
        {"no group", {0x18, 0x02, 0x12, 0x34}, from(0x10, {0x7F, 0x18, 0x31})},
        {"a status form it has not", {0x18, 0x07, 0xFF, 0x00}, from(0x10, {0x7F, 0x18, 0x12})},
        {"too short", {0x18, 0x02}, from(0x10, {0x7F, 0x18, 0x12})},
        {"a local identifier of fixed bytes", {0x21, 0x05}, from(0x10, {0x61, 0x05, 1, 2, 3})},
        {"a local identifier it has not", {0x21, 0x09}, from(0x10, {0x7F, 0x21, 0x31})},
        {"default session", {0x10, 0x81}, from(0x10, {0x50, 0x81})},
        {"development session", {0x10, 0x86}, from(0x10, {0x50, 0x86})},
        {"programming: security needed", {0x10, 0x85}, from(0x10, {0x7F, 0x10, 0x33})},
        {"a mode it has not", {0x10, 0x92}, from(0x10, {0x7F, 0x10, 0x12})},
        {"a change of baud rate", {0x10, 0x81, 0x01}, from(0x10, {0x7F, 0x10, 0x22})},
        {"TesterPresent, answer wanted", {0x3E, 0x01}, from(0x10, {0x7E})},
        {"TesterPresent, no answer wanted", {0x3E, 0x02}, ""},
        {"TesterPresent, a bad sub-function", {0x3E, 0x03}, from(0x10, {0x7F, 0x3E, 0x12})},
        {"a service it has not", {0x23, 0x00, 0x10, 0x00, 0x04}, from(0x10, {0x7F, 0x23, 0x11})},
        {"no timing access", {0x83, 0x00}, from(0x10, {0x7F, 0x83, 0x11})},
        {"an emission service, physically", {0x01, 0x0D}, from(0x10, {0x41, 0x0D, 0x00})},
        {"clear one code", {0x14, 0x01, 0x71}, then(pending, from(0x10, {0x54, 0x01, 0x71}))},
        {"it is gone",
         {0x18, 0x03, 0xFF, 0x00},
         from(0x10, {0x58, 3, 0x03, 0x00, 0x68, 0x04, 0x20, 0x40, 0x16, 0x03, 0xE8})},
        {"clear a code it has not", {0x14, 0x01, 0x72}, from(0x10, {0x7F, 0x14, 0x31})},
        {"clear the powertrain group", {0x14, 0x00, 0x00}, then(pending, from(0x10, {0x54, 0, 0}))},
        {"none left", {0x18, 0x03, 0xFF, 0xFF}, from(0x10, {0x58, 0})},
        {"StopCommunication", {0x82}, from(0x10, {0xC2})},
        {"then asleep", {0x3E}, ""},
    };
    run_steps(t, 0x10, steps);
}

// The other ECUs' codes, groups and refusals: the transmission refuses to
// clear (conditions not correct), the ABS clears one group, then one code,
// then all ("FF00" and "FFFF" both mean all).
TEST(KwpDiag, CodesOfTheOtherEcus) {
    Tester tr(scan_config("multi"));
    ASSERT_EQ(wake_5baud(tr, 0x98), "55 E9 8F / 67");
    run_steps(tr, 0x18,
              {{"stored",
                {0x18, 0x02, 0xFF, 0x00},
                from(0x18, {0x58, 2, 0x07, 0x15, 0x61, 0x07, 0x30, 0x24})},
               {"clearing refused", {0x14, 0xFF, 0x00}, from(0x18, {0x7F, 0x14, 0x22})},
               {"nothing cleared",
                {0x18, 0x03, 0xFF, 0x00},
                from(0x18, {0x58, 2, 0x07, 0x15, 0x61, 0x07, 0x30, 0x24})},
               {"the identification", {0x1A, 0x94}, from(0x18, {0x5A, 0x94, 0x01, 0x07, 0x20})},
               {"no whole table", {0x1A, 0x80}, from(0x18, {0x7F, 0x1A, 0x31})}});
    Tester abs(scan_config("multi"));
    ASSERT_NE(fast(abs, {0x81, 0x28, 0xF1, 0x81}), "");
    run_steps(
        abs, 0x28,
        {{"all",
          {0x18, 0x03, 0xFF, 0xFF},
          from(0x28, {0x58, 3, 0x40, 0x35, 0x64, 0x40, 0x40, 0x24, 0xC1, 0x21, 0x21})},
         {"the network group", {0x18, 0x03, 0xC0, 0x00}, from(0x28, {0x58, 1, 0xC1, 0x21, 0x21})},
         {"clear the chassis group", {0x14, 0x40, 0x00}, from(0x28, {0x54, 0x40, 0x00})},
         {"left", {0x18, 0x03, 0xFF, 0x00}, from(0x28, {0x58, 1, 0xC1, 0x21, 0x21})},
         {"clear one code", {0x14, 0xC1, 0x21}, from(0x28, {0x54, 0xC1, 0x21})},
         {"none", {0x18, 0x03, 0xFF, 0x00}, from(0x28, {0x58, 0})},
         {"clear all, FFFF", {0x14, 0xFF, 0xFF}, from(0x28, {0x54, 0xFF, 0xFF})},
         {"a short clear", {0x14, 0xFF}, from(0x28, {0x7F, 0x14, 0x12})}});
}

// Local identifiers follow the vehicle file's values over the time since
// the wake-up: the engine's speed (two bytes, 780 +- 25) moves.
TEST(KwpDiag, LocalIdentifiersMove) {
    Tester t(scan_config("multi"));
    ASSERT_NE(wake_5baud(t, 0x10), "");
    std::vector<int> speeds;
    for (int i = 0; i < 4; i++) {
        const std::string a = t.ask(to(0x10, {0x21, 0x02}));
        ASSERT_EQ(a.size(), 3 * 9u - 1) << a; // 85 F1 10 61 02 hi lo temp cs
        ASSERT_EQ(a.substr(0, 14), "85 F1 10 61 02");
        const int speed =
            std::stoi(a.substr(15, 2), nullptr, 16) * 256 + std::stoi(a.substr(18, 2), nullptr, 16);
        EXPECT_GE(speed, 755);
        EXPECT_LE(speed, 805);
        speeds.push_back(speed);
        t.sleep_ms(700);
    }
    EXPECT_GT(*std::max_element(speeds.begin(), speeds.end()),
              *std::min_element(speeds.begin(), speeds.end()))
        << "the value moves";
}

// The instruments refuse all but 0x10, 0x3E and 0x82 until a session is
// started, and again after a new wake-up.
TEST(KwpDiag, TheInstrumentsNeedASession) {
    Tester t(scan_config("multi"));
    ASSERT_EQ(wake_5baud(t, 0x97), "55 6B 8F / 68");
    const std::vector<Step> steps = {
        {"identification, no session", {0x1A, 0x90}, from(0x17, {0x7F, 0x1A, 0x22})},
        {"codes, no session", {0x18, 0x02, 0xFF, 0x00}, from(0x17, {0x7F, 0x18, 0x22})},
        {"a service it has not, no session",
         {0x23, 0x00, 0x10, 0x00, 0x04},
         from(0x17, {0x7F, 0x23, 0x22})},
        {"TesterPresent", {0x3E}, from(0x17, {0x7E})},
        {"a session it has not", {0x10, 0x86}, from(0x17, {0x7F, 0x10, 0x12})},
        {"still refused", {0x21, 0x06}, from(0x17, {0x7F, 0x21, 0x22})},
        {"its session", {0x10, 0x89}, from(0x17, {0x50, 0x89})},
        {"identification", {0x1A, 0x90}, from(0x17, cat({0x5A, 0x90}, text(kVin)))},
        {"the date record", {0x1A, 0x9B}, from(0x17, {0x5A, 0x9B, 0x20, 0x26, 0x11, 0x05})},
        {"codes",
         {0x18, 0x02, 0xFF, 0x00},
         from(0x17, {0x58, 2, 0x90, 0x00, 0x22, 0xC1, 0x00, 0x61})},
        {"StopCommunication", {0x82}, from(0x17, {0xC2})},
    };
    run_steps(t, 0x17, steps);
    ASSERT_EQ(fast(t, {0x80, 0x17, 0xF1, 0x01, 0x81}), from(0x17, {0xC1, 0x6B, 0x8F}));
    EXPECT_EQ(t.ask(to(0x17, {0x1A, 0x90})), from(0x17, {0x7F, 0x1A, 0x22})) << "a new link";
}

namespace {

// A request `idle_ms` after the last answer, its bytes `gap_ms` apart; what
// answers it within 400 ms.
// With `expect` bytes, the read ends as soon as they are in.
std::string ask_spaced(Tester &t, const Bytes &frame, double idle_ms, double gap_ms,
                       DWORD expect = 256) {
    t.sleep_ms(idle_ms);
    const Bytes bytes = with_sum(frame);
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i > 0)
            t.sleep_ms(gap_ms);
        t.send({bytes[i]});
    }
    return t.read(expect, 400);
}

// The time from the end of the tester's last byte to the ECU's first answer
// byte after it, in ms.
double last_p2(const Tester &t) {
    constexpr double kChar = 10 / 10.4;
    double request_end = 0, answer = -1;
    for (const auto &e : t.trace()) {
        if (e.ev == vv::Ev::TesterByte) {
            request_end = vv::to_ms(e.t) + kChar;
            answer = -1;
        }
        if (e.ev == vv::Ev::EcuByte && answer < 0)
            answer = vv::to_ms(e.t);
    }
    return answer - request_end;
}

} // namespace

// The ABS reads out its limits and the windows in force, takes new windows
// within its limits and then holds the tester to them: a request before P3
// min or with bytes closer than P4 min is not taken, it answers at P2 min or
// later, and it stays awake up to the new P3 max.
TEST(KwpDiag, TheAbsHoldsTheTesterToTheWindowsSet) {
    Tester t(scan_config("multi"));
    ASSERT_NE(fast(t, {0x81, 0x28, 0xF1, 0x81}), "");
    run_steps(
        t, 0x28,
        {{"the limits", {0x83, 0x00}, from(0x28, {0xC3, 0x00, 0x00, 0x14, 0x00, 0x28, 0x00})},
         {"the defaults in force",
          {0x83, 0x02},
          from(0x28, {0xC3, 0x02, 0x32, 0x02, 0x6E, 0x14, 0x0A})},
         {"P2 max beyond the limit",
          {0x83, 0x03, 0x32, 0x15, 0x6E, 0x14, 0x0A},
          from(0x28, {0x7F, 0x83, 0x31})},
         {"P2 min above P2 max",
          {0x83, 0x03, 0xFF, 0x02, 0x6E, 0x14, 0x0A},
          from(0x28, {0x7F, 0x83, 0x31})},
         {"values missing", {0x83, 0x03, 0x32, 0x02}, from(0x28, {0x7F, 0x83, 0x12})},
         {"a parameter set it has not", {0x83, 0x05}, from(0x28, {0x7F, 0x83, 0x12})},
         // P2 50-100 ms, P3 100 ms to 10 s, P4 from 10 ms
         {"new windows", {0x83, 0x03, 0x64, 0x04, 0xC8, 0x28, 0x14}, from(0x28, {0xC3, 0x03})}});
    EXPECT_NEAR(last_p2(t), 30, 0.01) << "the answer setting them still in the old windows";
    const Bytes present = to(0x28, {0x3E});
    const struct {
        const char *what;
        double idle_ms, gap_ms;
        bool answered;
    } cases[] = {
        {"bytes back to back: closer than P4 min", 110, 0, false},
        {"within the windows", 110, 12, true},
        {"6 s of idle: within the new P3 max", 6000, 12, true},
        {"9.5 s of idle", 9500, 12, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ask_spaced(t, present, c.idle_ms, c.gap_ms),
                  c.answered ? from(0x28, {0x7E}) : "");
        if (c.answered) {
            EXPECT_NEAR(last_p2(t), 50, 0.01) << "P2 min";
        }
    }
    // P3 counts from the end of the answer: read just that, then 60 ms
    ASSERT_EQ(ask_spaced(t, present, 110, 12, 5), from(0x28, {0x7E}));
    EXPECT_EQ(ask_spaced(t, present, 60, 12), "") << "before P3 min";
    EXPECT_EQ(ask_spaced(t, present, 110, 12, 5), from(0x28, {0x7E}));
    EXPECT_EQ(ask_spaced(t, present, 101, 12), from(0x28, {0x7E})) << "just after P3 min";
    EXPECT_EQ(ask_spaced(t, to(0x28, {0x83, 0x02}), 110, 12),
              from(0x28, {0xC3, 0x02, 0x64, 0x04, 0xC8, 0x28, 0x14}));
    EXPECT_EQ(ask_spaced(t, to(0x28, {0x83, 0x01}), 110, 12), from(0x28, {0xC3, 0x01}));
    EXPECT_EQ(t.ask(present), from(0x28, {0x7E})) << "the defaults again: back to back is fine";
    // past the new P3 max it is asleep
    EXPECT_EQ(ask_spaced(t, to(0x28, {0x83, 0x03, 0x64, 0x04, 0xC8, 0x28, 0x14}), 60, 0),
              from(0x28, {0xC3, 0x03}));
    EXPECT_EQ(ask_spaced(t, present, 10600, 12), "");
}

TEST(KwpDiag, BadDiagSectionsNameTheLineAndTheField) {
    auto car = [](const std::string &diag, const std::string &ecus = "") {
        return "{\n  \"name\": \"t\",\n  \"protocol\": \"kwp2000\",\n  \"key_bytes\": [\"0xE9\", "
               "\"0x8F\"],\n  \"pids\": [],\n  \"diag\": " +
               diag + (ecus.empty() ? "" : ",\n  \"ecus\": [" + ecus + "]") + "\n}\n";
    };
    const struct {
        std::string text, error;
    } cases[] = {
        {"{\n  \"name\": \"t\",\n  \"key_bytes\": [8, 8],\n  \"pids\": [],\n  \"diag\": {}\n}",
         "t.json:5: diag: only for \"protocol\": \"kwp2000\""},
        {car(R"({"init": "medium"})"),
         "t.json:6: diag.init: must be \"slow\", \"fast\" or \"both\""},
        {car(R"({"sessions": ["0x85"]})"), "diag.sessions[0]: 0x85 (programming) needs security"},
        {car(R"({"sessions": ["0x10"]})"),
         "diag.sessions[0]: must be a whole number from 129 to 254"},
        {car(R"({"identification": {"0x7F": "A"}})"),
         "diag.identification.0x7F: the name must be a byte from 0x81 to 0xBF"},
        {car(R"({"identification": {"0x90": "two words"}})"),
         "diag.identification.0x90: must be 1 to 61 printable ASCII characters"},
        {car(R"({"identification": {"0x90": []}})"), "diag.identification.0x90: must be a text"},
        {car(R"({"whole_table": true})"), "diag.whole_table: needs \"identification\" records"},
        {car(R"({"identification": {"0x90": ")" + std::string(30, 'A') + R"(", "0x91": ")" +
             std::string(30, 'B') + R"("}, "whole_table": true})"),
         "diag.whole_table: the whole table (66 bytes) does not fit in one answer (63)"},
        {car(R"({"codes": [{"code": "P0300"}]})"), "diag.codes[0]: needs \"code\" and \"status\""},
        {car(R"({"codes": [{"code": "P0300", "status": 1}, {"code": "P0300", "status": 2}]})"),
         "diag.codes[1].code: this code is listed twice"},
        {car(R"({"local_ids": [{"lid": "0xFF", "bytes": [1]}]})"),
         "diag.local_ids[0].lid: must be"},
        {car(R"({"local_ids": [{"lid": "0x02"}]})"),
         "diag.local_ids[0]: needs either \"bytes\" or \"fields\""},
        {car(R"({"timing_limits": [0, 20, 0, 40, 0]})"),
         "diag.timing_limits: needs \"timing_access\": true"},
        {car(R"({"timing_access": true, "timing_limits": [0, 1, 0, 40, 0]})"),
         "diag.timing_limits: the limits must take the default windows"},
        {car(R"({"refuse": {"0x14": "0x78"}})"),
         "diag.refuse.0x14: must be a negative response code other than"},
        {car(R"({"pending": {"0x14": 11}})"),
         "diag.pending.0x14: must be a whole number from 1 to 10"},
        {car(R"({"key_bytes": ["0xEF", "0x8F"]})"), "diag.key_bytes: unknown field"},
        {car("{}", R"({"ecu_address": "0x18", "diag": {"key_bytes": ["0x08", "0x8F"]}})"),
         "ecus[0].diag.key_bytes[0]: KWP2000 key byte 1 must be"},
        {car("{}", R"({"ecu_address": "0x18", "pids": [], "diag": {}})"),
         "ecus[0].pids: an ECU with \"diag\" answers no emission services"},
        {car("{}", R"({"ecu_address": "0x98", "diag": {}})"),
         "ecus[0].ecu_address: a five-baud address has 7 bits"},
        {car("{}", R"({"ecu_address": "0x33", "diag": {"init": "fast"}})"),
         "ecus[0].ecu_address: 0x33 and 0xF1 are the functional and the tester's addresses"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::string err;
        try {
            vv::parse_vehicle(c.text, "t.json");
        } catch (const vv::VehicleFileError &e) {
            err = e.what();
        }
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // a fast-init ECU may have any address
    EXPECT_NO_THROW(vv::parse_vehicle(
        car("{}", R"({"ecu_address": "0x98", "diag": {"init": "fast"}})"), "t.json"));
}

// One ECU after another on the one line: the traffic of a session does not
// hide the next five-baud address from the ECUs asleep, and two ECUs can be
// in session at once, each answering only its own requests.
TEST(KwpDiag, EcusOneAfterAnotherAndSideBySide) {
    Tester t(scan_config("multi"));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(wake_5baud(t, 0x10), "55 E9 8F / EF");
        for (int i = 0; i < 12; i++)
            ASSERT_EQ(t.ask(to(0x10, {0x3E})), from(0x10, {0x7E})) << i;
        ASSERT_EQ(t.ask(to(0x10, {0x82})), from(0x10, {0xC2}));
        ASSERT_EQ(wake_5baud(t, 0x98), "55 E9 8F / 67");
        ASSERT_EQ(t.ask(to(0x18, {0x82})), from(0x18, {0xC2}));
    }
    ASSERT_EQ(wake_5baud(t, 0x97), "55 6B 8F / 68");
    ASSERT_EQ(fast(t, {0x81, 0x28, 0xF1, 0x81}), from(0x28, {0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(t.ask(to(0x17, {0x3E})), from(0x17, {0x7E}));
    EXPECT_EQ(t.ask(to(0x28, {0x3E})), from(0x28, {0x7E}));
}

// The engine's fault memory is one: clearing all codes (or the powertrain's)
// with 0x14 clears what the emission services show, and service $04 what
// 0x18 shows.
TEST(KwpDiag, OneFaultMemoryForBothServices) {
    const Bytes stored_obd = {0xC1, 0x33, 0xF1, 0x03}, clear_obd = {0xC1, 0x33, 0xF1, 0x04};
    const std::string none = from(0x10, {0x43, 0, 0, 0, 0, 0, 0});
    {
        Tester t(scan_config("multi"));
        ASSERT_NE(wake_5baud(t, 0x10), "");
        ASSERT_EQ(t.ask(stored_obd), from(0x10, {0x43, 0x03, 0x00, 0x01, 0x71, 0, 0}));
        ASSERT_NE(t.ask(to(0x10, {0x14, 0x01, 0x71})), "");
        EXPECT_EQ(t.ask(stored_obd), from(0x10, {0x43, 0x03, 0x00, 0x01, 0x71, 0, 0}))
            << "one code cleared: the emission services' list stays";
        ASSERT_NE(t.ask(to(0x10, {0x14, 0xFF, 0x00})), "");
        EXPECT_EQ(t.ask(stored_obd), none);
    }
    {
        // a group: the chassis codes are none of the emission services',
        // the powertrain's are all of them
        Tester t(scan_config("multi"));
        ASSERT_NE(wake_5baud(t, 0x10), "");
        ASSERT_NE(t.ask(to(0x10, {0x14, 0x40, 0x00})), "");
        EXPECT_EQ(t.ask(stored_obd), from(0x10, {0x43, 0x03, 0x00, 0x01, 0x71, 0, 0}));
        ASSERT_NE(t.ask(to(0x10, {0x14, 0x00, 0x00})), "");
        EXPECT_EQ(t.ask(stored_obd), none);
    }
    Tester t(scan_config("multi"));
    ASSERT_NE(wake_5baud(t, 0x10), "");
    ASSERT_EQ(t.ask(clear_obd), from(0x10, {0x44}));
    EXPECT_EQ(t.ask(to(0x10, {0x18, 0x03, 0xFF, 0x00})), from(0x10, {0x58, 0}));
    EXPECT_EQ(t.ask(stored_obd), none);
}

// The faults of a run touch the ECU they name, on its own address too; the
// wake-up's stay the first ECU's.
TEST(KwpDiag, FaultsOfTheEcuNamed) {
    vv::Config cfg = scan_config("multi");
    cfg.faults.ecu = 0x28;
    cfg.faults.negative[0x1A] = 0x21;
    cfg.faults.pending_count[0x21] = 1;
    cfg.faults.inv_addr = 0x00;
    Tester t(cfg);
    ASSERT_EQ(fast(t, {0x81, 0x28, 0xF1, 0x81}), from(0x28, {0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(t.ask(to(0x28, {0x1A, 0x87})), from(0x28, {0x7F, 0x1A, 0x21}));
    const std::string lid = t.ask(to(0x28, {0x21, 0x04}));
    EXPECT_EQ(lid.substr(0, 23), from(0x28, {0x7F, 0x21, 0x78}) + " 86")
        << lid; // then 86 F1 28 61 04 ...
    Tester e(cfg);
    EXPECT_EQ(wake_5baud(e, 0x10), "55 E9 8F / 00") << "the wake-up's fault is the first ECU's";
    EXPECT_EQ(e.ask(to(0x10, {0x1A, 0x97})), from(0x10, cat({0x5A, 0x97}, text("ENGINE16"))));
}
