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
Bytes to(uint8_t ecu, const Bytes &msg) {
    Bytes f = {static_cast<uint8_t>(0x80 | msg.size()), ecu, 0xF1};
    f.insert(f.end(), msg.begin(), msg.end());
    return f;
}

// The answer of `ecu` as the line carries it: 80+len F1 ecu, the message, checksum.
std::string from(uint8_t ecu, const Bytes &msg) {
    Bytes f = {static_cast<uint8_t>(0x80 | msg.size()), 0xF1, ecu};
    f.insert(f.end(), msg.begin(), msg.end());
    return hex(with_sum(f));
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
