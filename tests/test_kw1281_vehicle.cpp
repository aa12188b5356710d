// SPDX-License-Identifier: MIT
// test_kw1281_vehicle.cpp - the virtual vehicle's KW1281 ECUs, driven by raw
// adapter calls: the baud rate, the break for the five-baud address, writes,
// and reads of echoes and complements. The driver here is no tester: it only
// moves bytes as the tests tell it.
#include "hex.h"
#include "sim_adapter.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kelvara_test::hex;

vv::Config kw_config(const std::string &car = "kw1281") {
    vv::Config cfg;
    EXPECT_EQ(vv::choose_scan_vehicle(car, cfg.vehicle), "");
    cfg.record_trace = true;
    return cfg;
}

uint8_t inv(uint8_t b) {
    return static_cast<uint8_t>(~b);
}

class Driver {
  public:
    explicit Driver(const vv::Config &cfg, ULONG baud) : sim_(cfg) {
        EXPECT_EQ(sim_.open(0, &h_), FT_OK);
        sim_.set_baud_rate(h_, baud);
        sim_.set_data_characteristics(h_, 8, 0, 0);
    }
    void baud(ULONG b) { sim_.set_baud_rate(h_, b); }
    void sleep_ms(double ms) { sim_.sleep_us(static_cast<DWORD>(std::lround(ms * 1000))); }
    std::vector<uint8_t> read(DWORD n, double timeout_ms) {
        sim_.set_timeouts(h_, static_cast<ULONG>(timeout_ms), 100);
        std::vector<uint8_t> buf(n);
        DWORD got = 0;
        EXPECT_EQ(sim_.read(h_, buf.data(), n, &got), FT_OK);
        buf.resize(got);
        return buf;
    }
    // One byte out, its echo off the queue.
    void put(uint8_t b) {
        DWORD written = 0;
        EXPECT_EQ(sim_.write(h_, &b, 1, &written), FT_OK);
        EXPECT_EQ(hex(read(1, 50)), hex({b})) << "the echo";
    }
    // The byte drawn with the break at five baud after `idle_ms` of idle
    // line; the lows the adapter hears as 0x00 are dropped.
    void five_baud(uint8_t wire, double idle_ms = 300) {
        sleep_ms(idle_ms);
        for (int i = 0; i < 10; i++) {
            const bool high = i == 9 || (i > 0 && ((wire >> (i - 1)) & 1) != 0);
            if (high)
                sim_.set_break_off(h_);
            else
                sim_.set_break_on(h_);
            sleep_ms(200);
        }
        for (uint8_t b : read(10, 0))
            EXPECT_EQ(b, 0x00);
    }
    // The address with odd parity, then 55 01 8A read at the adapter's rate.
    std::string wake(uint8_t address) {
        const int ones = __builtin_popcount(address);
        five_baud(static_cast<uint8_t>(ones % 2 == 1 ? address : address | 0x80));
        return hex(read(3, 1000));
    }
    // 0x75 `after_ms` after KB2.
    void answer_sync(double after_ms = 30) {
        sleep_ms(after_ms);
        put(0x75);
    }
    // An ECU block: each byte but the last complemented after `delay_ms`;
    // "" if it does not come.
    std::string block(double delay_ms = 2) {
        std::vector<uint8_t> got = read(1, 1500);
        if (got.empty())
            return "";
        const size_t len = got[0];
        while (got.size() < len + 1) {
            sleep_ms(delay_ms);
            put(inv(got.back()));
            const std::vector<uint8_t> b = read(1, 200);
            if (b.empty())
                return hex(got) + " ...";
            got.push_back(b[0]);
        }
        return hex(got);
    }
    // A tester block `pause_ms` after the ECU's: each byte, then its
    // complement read; "" or the first byte whose complement was wrong or
    // missing and what came instead, where it gives the block up.
    std::string send(std::vector<uint8_t> cnt_title_data, double pause_ms = 30) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(cnt_title_data.size() + 1)};
        b.insert(b.end(), cnt_title_data.begin(), cnt_title_data.end());
        sleep_ms(pause_ms);
        for (uint8_t x : b) {
            put(x);
            const std::vector<uint8_t> c = read(1, 100);
            if (c.size() != 1 || c[0] != inv(x))
                return hex({x}) + ":" + (c.empty() ? "-" : hex(c));
        }
        put(0x03);
        return "";
    }
    std::vector<vv::TraceEntry> trace() const { return sim_.trace(); }
    vv::SimAdapter::Held held() const { return sim_.held(); }
    // The ECU's changes of state, "await ~kb2 ready asleep".
    std::string states() const {
        std::string s;
        for (const vv::TraceEntry &e : sim_.trace())
            if (e.ev == vv::Ev::EcuState)
                s += (s.empty() ? "" : ", ") +
                     std::string(vv::ecu_state_name(static_cast<int>(e.value)));
        return s;
    }

  private:
    vv::SimAdapter sim_;
    FT_HANDLE h_{};
};

// Wakes `address` (the driver at its rate) and takes the identification,
// each block ACKed, up to the ECU's ACK; returns the blocks, one a line, and
// sets `cnt` to the counter of the tester's next block.
std::string open_session(Driver &d, uint8_t address, uint8_t &cnt) {
    EXPECT_EQ(d.wake(address), "55 01 8A");
    d.answer_sync();
    std::string blocks;
    for (int i = 0; i < 10; i++) {
        const std::string b = d.block();
        blocks += b + "\n";
        if (b.size() < 8)
            break;
        cnt = static_cast<uint8_t>(std::stoi(b.substr(3, 2), nullptr, 16) + 1);
        if (b.substr(6, 2) == "09")
            break;
        EXPECT_EQ(d.send({cnt, 0x09}), "");
    }
    return blocks;
}

} // namespace

// The sync at the ECU's own rate reads 55 01 8A; at another rate it is
// garbled. A wrong parity, an address too soon after traffic and the
// ignition off get no answer, a 0x75 at the wrong rate the sync again.
TEST(Kw1281Vehicle, SyncAtItsOwnRate) {
    const struct {
        uint8_t address;
        ULONG baud;
        bool readable;
    } cases[] = {
        {0x01, 9600, true},  {0x01, 10400, false}, {0x01, 4800, false}, {0x03, 4800, true},
        {0x17, 10400, true}, {0x17, 9600, false},  {0x56, 1200, true},  {0x56, 2400, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex({c.address}) + " at " + std::to_string(c.baud));
        Driver d(kw_config(), c.baud);
        const std::string got = d.wake(c.address);
        if (c.readable)
            EXPECT_EQ(got, "55 01 8A");
        else
            EXPECT_NE(got, "55 01 8A");
    }
    Driver d(kw_config(), 9600);
    d.five_baud(0x81); // 0x01 with even parity
    EXPECT_EQ(hex(d.read(3, 1000)), "");
    EXPECT_EQ(d.states(), "");
    // a 0x75 at the wrong rate is not understood: the sync again
    Driver fast(kw_config(), 9600);
    EXPECT_EQ(fast.wake(0x01), "55 01 8A");
    fast.baud(10400);
    fast.answer_sync();
    fast.baud(9600);
    EXPECT_EQ(hex(fast.read(3, 1000)), "55 01 8A");
    // the line must have been idle before the address
    for (const double idle : {100.0, 300.0}) {
        Driver late(kw_config(), 9600);
        late.put(0x00); // traffic, from which the idle time counts
        late.five_baud(0x01, idle);
        EXPECT_EQ(hex(late.read(3, 1000)), idle < 300 ? "" : "55 01 8A") << idle << " ms";
    }
    // the ignition off
    vv::Config off = kw_config();
    off.faults.silent_ecu = true;
    Driver silent(off, 9600);
    EXPECT_EQ(silent.wake(0x01), "");
    EXPECT_EQ(silent.wake(0x03), "66 E6 06"); // the ABS answers, at 4800 baud
    EXPECT_EQ(silent.states(), "await ~kb2");
}

// The whole dialogue of the engine: identification with the ACK handshake,
// keep-alive, fault codes, groups, and the end.
TEST(Kw1281Vehicle, EngineSession) {
    Driver d(kw_config(), 9600);
    uint8_t cnt = 0;
    EXPECT_EQ(open_session(d, 0x01, cnt),
              "1B 01 F6 4B 56 30 39 30 37 34 30 31 42 20 20 31 2E 39 6C "
              "20 52 34 20 45 44 43 20 03\n"
              "07 03 F6 47 30 30 30 03\n"
              "0B 05 F6 53 47 20 44 30 39 20 20 03\n"
              "08 07 F6 00 07 EE 09 15 03\n"
              "03 09 09 03\n");
    EXPECT_EQ(cnt, 0x0A);
    EXPECT_EQ(d.send({cnt, 0x09}), ""); // keep-alive
    EXPECT_EQ(d.block(), "03 0B 09 03");
    EXPECT_EQ(d.send({0x0C, 0x07}), "");
    EXPECT_EQ(d.block(), "0C 0D FC 02 0A 1E 05 26 A5 46 5A A3 03");
    EXPECT_EQ(d.send({0x0E, 0x09}), "");
    EXPECT_EQ(d.block(), "03 0F 09 03");
    EXPECT_EQ(d.send({0x10, 0x29, 0x03}), ""); // an empty group
    EXPECT_EQ(d.block(), "03 11 09 03");
    EXPECT_EQ(d.send({0x12, 0x29, 0x63}), ""); // a group it lacks
    EXPECT_EQ(d.block(), "03 13 0A 03");
    EXPECT_EQ(d.send({0x14, 0x29, 0x01}), "");
    const std::string g = d.block();
    EXPECT_EQ(g.substr(0, 9), "0F 15 E7 ") << g;
    EXPECT_EQ(d.send({0x16, 0x06}), "");
    EXPECT_EQ(d.block(), ""); // no answer: the session is over
    EXPECT_EQ(d.states(), "await ~kb2, ready, asleep");
}

namespace {

// One ECU at 9600 baud: a small fixture whose settings the tests change.
vv::Config one_ecu(const std::string &more = "") {
    vv::Config cfg;
    cfg.vehicle = vv::parse_vehicle(
        R"({"name": "t", "protocol": "kw1281", "key_bytes": ["0x01", "0x8A"],
            "ecu_address": "0x01",
            "kw1281": {"baud": 9600, "identification": ["KVL TEST"],
                       "timing": {"byte_pause_ms": 10}, )" +
            more + R"("clear": "ack"}})",
        "t.json");
    cfg.record_trace = true;
    return cfg;
}

// Wakes the fixture and takes the LEN of its first block.
std::string first_len(Driver &d) {
    EXPECT_EQ(d.wake(0x01), "55 01 8A");
    d.answer_sync();
    return hex(d.read(1, 1000));
}

} // namespace

// The ECU waits for each complement within its window: a strict ECU starts
// the block over from LEN (same counter) when it is late or missing, a
// lenient one waits as long as its idle timeout; too many restarts end it.
TEST(Kw1281Vehicle, LateComplementStartsTheBlockOver) {
    const struct {
        bool strict;
        double after_ms; // < 0: none
        const char *next;
    } cases[] = {
        {false, 2, "01"}, {false, 300, "01"}, {false, -1, "0B"}, {true, 2, "01"},
        {true, 45, "01"}, {true, 55, "0B"},   {true, -1, "0B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.strict ? "strict" : "lenient") + ", " +
                     std::to_string(c.after_ms) + " ms");
        vv::Config cfg = one_ecu();
        cfg.vehicle.kw1281->strict = c.strict;
        Driver d(cfg, 9600);
        ASSERT_EQ(first_len(d), "0B");
        if (c.after_ms >= 0) {
            d.sleep_ms(c.after_ms);
            d.put(0xF4);
        }
        EXPECT_EQ(hex(d.read(1, 1500)), c.next);
    }
    // no complement at all: LEN once and three times again, then asleep
    vv::Config cfg = one_ecu();
    cfg.vehicle.kw1281->strict = true;
    Driver d(cfg, 9600);
    ASSERT_EQ(first_len(d), "0B");
    EXPECT_EQ(hex(d.read(10, 1000)), "0B 0B 0B");
    EXPECT_EQ(d.states(), "await ~kb2, ready, asleep");
}

// 0x75 within W4: a strict ECU takes it 25-50 ms after KB2 and otherwise
// sends 55 01 8A again; a lenient one takes 5-500 ms.
TEST(Kw1281Vehicle, MistimedSyncAnswerRepeatsTheSync) {
    const struct {
        bool strict;
        double after_ms;
        const char *next;
    } cases[] = {
        {true, 30, "0B"},  {true, 10, "55 01 8A"}, {true, 60, "55 01 8A"}, {false, 10, "0B"},
        {false, 60, "0B"}, {false, 400, "0B"},     {false, 1, "55 01 8A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.strict ? "strict" : "lenient") + ", " +
                     std::to_string(c.after_ms) + " ms");
        vv::Config cfg = one_ecu();
        cfg.vehicle.kw1281->strict = c.strict;
        Driver d(cfg, 9600);
        EXPECT_EQ(d.wake(0x01), "55 01 8A");
        d.answer_sync(c.after_ms);
        EXPECT_EQ(hex(d.read(c.next[2] == ' ' ? 3 : 1, 1000)), c.next);
    }
    // no 0x75 at all: the sync three times, then asleep
    Driver d(one_ecu(), 9600);
    EXPECT_EQ(d.wake(0x01), "55 01 8A");
    EXPECT_EQ(hex(d.read(10, 2000)), "55 01 8A 55 01 8A");
    EXPECT_EQ(d.states(), "await ~kb2, asleep");
    // KB2 without its parity bit: either complement is taken
    for (const int answer : {0xF5, 0x75}) {
        vv::Config cfg = one_ecu();
        cfg.vehicle.kb2 = 0x0A;
        Driver d0a(cfg, 9600);
        EXPECT_EQ(d0a.wake(0x01), "55 01 0A");
        d0a.sleep_ms(30);
        d0a.put(static_cast<uint8_t>(answer));
        EXPECT_EQ(hex(d0a.read(1, 1000)), "0B") << answer;
    }
}

// Silence from the tester: under the idle timeout the keep-alive goes on,
// over it the session ends and the ECU listens for its address again. A
// strict ECU does not hear a block that starts less than 25 ms after its own.
TEST(Kw1281Vehicle, IdleTimeoutEndsTheSession) {
    Driver d(kw_config(), 9600);
    uint8_t cnt = 0;
    open_session(d, 0x01, cnt);
    d.sleep_ms(900);
    EXPECT_EQ(d.send({cnt, 0x09}, 0), "");
    EXPECT_EQ(d.block(), "03 0B 09 03");
    d.sleep_ms(1100);
    EXPECT_EQ(d.send({0x0C, 0x09}, 0), "03:-");
    EXPECT_EQ(d.block(), "");
    EXPECT_EQ(d.states(), "await ~kb2, ready, asleep");
    EXPECT_EQ(d.wake(0x01), "55 01 8A");

    Driver radio(kw_config(), 1200);
    open_session(radio, 0x56, cnt);
    EXPECT_EQ(radio.send({cnt, 0x09}, 10), "03:-");
    EXPECT_EQ(radio.send({cnt, 0x09}, 30), "");
    EXPECT_EQ(radio.block(), "03 09 09 03");
}

// The titles beyond the engine's: further identification announced by bit
// 7 of the first character, the no-fault marker, the three answers to
// clearing, the NAK before the end, a wrong counter and an unknown title.
TEST(Kw1281Vehicle, EachEcuAnswersItsTitles) {
    uint8_t cnt = 0;
    Driver kombi(kw_config(), 10400);
    const std::string ident = open_session(kombi, 0x17, cnt);
    EXPECT_EQ(ident.substr(0, 12), "22 01 F6 CB ") << ident; // 'K' | 0x80
    EXPECT_NE(ident.find("\n08 07 F6 00 0A F4 30 39 03\n"), std::string::npos) << ident;
    EXPECT_EQ(kombi.send({cnt, 0x00}), "");
    EXPECT_EQ(kombi.block(), "14 0B F6 4B 56 4C 31 32 38 31 4B 57 30 30 30 30 30 30 31 37 03");
    EXPECT_EQ(kombi.send({0x0C, 0x09}), "");
    EXPECT_EQ(kombi.block().substr(0, 9), "11 0D F6 ");
    EXPECT_EQ(kombi.send({0x0E, 0x09}), "");
    EXPECT_EQ(kombi.block(), "03 0F 09 03");
    EXPECT_EQ(kombi.send({0x10, 0x07}), "");
    EXPECT_EQ(kombi.block(), "06 11 FC FF FF 88 03");
    EXPECT_EQ(kombi.send({0x12, 0x09}), "");
    EXPECT_EQ(kombi.block(), "03 13 09 03");
    EXPECT_EQ(kombi.send({0x15, 0x09}), ""); // a counter skipped
    EXPECT_EQ(kombi.block(), "03 16 0A 03");
    EXPECT_EQ(kombi.send({0x17, 0x01, 0x10, 0x00, 0x00}), ""); // read RAM: not here
    EXPECT_EQ(kombi.block(), "03 18 0A 03");
    EXPECT_EQ(kombi.send({0x19, 0x05}), ""); // nothing to clear: ACK
    EXPECT_EQ(kombi.block(), "03 1A 09 03");

    // the engine keeps what is still present, and says so
    Driver engine(kw_config(), 9600);
    open_session(engine, 0x01, cnt);
    EXPECT_EQ(engine.send({cnt, 0x05}), "");
    EXPECT_EQ(engine.block(), "06 0B FC 46 5A A3 03");
    EXPECT_EQ(engine.send({0x0C, 0x09}), "");
    EXPECT_EQ(engine.block(), "03 0D 09 03");
    EXPECT_EQ(engine.send({0x0E, 0x07}), "");
    EXPECT_EQ(engine.block(), "06 0F FC 46 5A A3 03");

    // ABS refuses, and keeps its codes
    Driver abs(kw_config(), 4800);
    open_session(abs, 0x03, cnt);
    EXPECT_EQ(abs.send({cnt, 0x05}), "");
    EXPECT_EQ(abs.block(), "03 09 0A 03");
    EXPECT_EQ(abs.send({0x0A, 0x07}), "");
    EXPECT_EQ(abs.block(), "09 0B FC 01 1B 1D 01 22 9B 03");

    // the radio: a text group, and a NAK before it drops the link
    Driver radio(kw_config(), 1200);
    open_session(radio, 0x56, cnt);
    EXPECT_EQ(radio.send({cnt, 0x29, 0x01}), "");
    EXPECT_EQ(radio.block(), "1A 09 E7 3F 4B 56 4C 20 52 41 44 49 4F 20 20 20 46 4D 31 20 31 30 31 "
                             "2E 37 30 03");
    EXPECT_EQ(radio.send({0x0A, 0x06}), "");
    EXPECT_EQ(radio.block(), "03 0B 0A 03");
    EXPECT_EQ(radio.send({0x0C, 0x09}), "03:-");
    EXPECT_EQ(radio.states(), "await ~kb2, ready, asleep");
}

// A group's values move with the time since the wake-up; the fixed ones
// stay.
TEST(Kw1281Vehicle, GroupValuesMove) {
    Driver d(kw_config(), 9600);
    uint8_t cnt = 0;
    open_session(d, 0x01, cnt);
    std::vector<std::string> reads;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(d.send({cnt, 0x29, 0x01}), "");
        reads.push_back(d.block());
        ASSERT_EQ(reads.back().size(), 16u * 3 - 1) << reads.back();
        EXPECT_EQ(reads.back().substr(36), "10 FF 25 03"); // the bit field
        d.sleep_ms(200);
        EXPECT_EQ(d.send({static_cast<uint8_t>(cnt + 2), 0x09}), "");
        EXPECT_EQ(d.block().substr(6, 2), "09");
        cnt = static_cast<uint8_t>(cnt + 4);
    }
    EXPECT_NE(reads[0].substr(9, 27), reads[3].substr(9, 27)) << reads[0] << "\n" << reads[3];
}

// The faults a vehicle file may set: a wrong complement, a counter that
// skips a value, a block started over although it went well.
TEST(Kw1281Vehicle, FaultsTheFileSets) {
    {
        // the 2nd tester byte: the counter of the first ACK
        Driver d(one_ecu(R"("faults": {"wrong_complement": 2}, )"), 9600);
        EXPECT_EQ(d.wake(0x01), "55 01 8A");
        d.answer_sync();
        EXPECT_EQ(d.block(), "0B 01 F6 4B 56 4C 20 54 45 53 54 03");
        EXPECT_EQ(d.send({0x02, 0x09}), "02:FC");
    }
    {
        Driver d(one_ecu(R"("faults": {"counter_skip": 2}, )"), 9600);
        EXPECT_EQ(d.wake(0x01), "55 01 8A");
        d.answer_sync();
        EXPECT_EQ(d.block(), "0B 01 F6 4B 56 4C 20 54 45 53 54 03");
        EXPECT_EQ(d.send({0x02, 0x09}), "");
        EXPECT_EQ(d.block(), "03 04 09 03");
        EXPECT_EQ(d.send({0x05, 0x09}), ""); // the ECU goes on from its own
        EXPECT_EQ(d.block(), "03 06 09 03");
    }
    {
        Driver d(one_ecu(R"("faults": {"restart_block": 1}, )"), 9600);
        EXPECT_EQ(d.wake(0x01), "55 01 8A");
        d.answer_sync();
        EXPECT_EQ(hex(d.read(1, 1000)), "0B");
        d.sleep_ms(2);
        d.put(0xF4);
        EXPECT_EQ(d.block(), "0B 01 F6 4B 56 4C 20 54 45 53 54 03");
    }
}

// What a vehicle file may not say of a KW1281 ECU, each error naming the
// line and the field.
TEST(Kw1281Vehicle, BadFilesNameTheLineAndTheField) {
    auto car = [](const std::string &section, const std::string &top = "",
                  const std::string &ident = "[\"KVL\"]") {
        return "{\n  \"name\": \"t\", \"protocol\": \"kw1281\",\n  \"key_bytes\": [\"0x01\", "
               "\"0x8A\"],\n" +
               top + "  \"kw1281\": {\"identification\": " + ident + section + "}\n}";
    };
    const struct {
        std::string text, error;
    } cases[] = {
        {car(", \"baud\": 9000"), "t.json:4: kw1281.baud: must be 1200, 2400, 4800, 9600 or 10400"},
        {car("", "  \"key_bytes\": [\"0x01\", \"0x8F\"],\n"), "key_bytes"},
        {car("", "  \"pids\": [],\n"),
         "t.json:4: pids: a KW1281 ECU answers no emission services, so it takes no \"pids\""},
        {car("", "  \"ecu_address\": \"0x81\",\n"),
         "t.json:4: ecu_address: a five-baud address has 7 bits (0x00 to 0x7F)"},
        {"{\n  \"name\": \"t\", \"protocol\": \"kw1281\",\n  \"key_bytes\": [\"0x01\", "
         "\"0x0B\"]\n}",
         "t.json:3: key_bytes[1]: KW1281 key byte 2 must be 0x8A (or 0x0A, without its parity "
         "bit)"},
        {"{\n  \"name\": \"t\", \"protocol\": \"kw1281\",\n  \"key_bytes\": [\"0x01\", "
         "\"0x8A\"]\n}",
         "needs its \"kw1281\" section"},
        {car("", "", "[]"), "kw1281.identification: must be a list of 1 to 8 texts"},
        {car(", \"coding\": 4"), "needs both \"coding\" and \"workshop_code\", or neither"},
        {car(", \"coding\": 40000, \"workshop_code\": 1"), "kw1281.coding: must be"},
        {car(", \"more_identification\": [\"A\", \"B\", \"C\", \"D\"]"),
         "kw1281.more_identification: must be a list of 1 to 3 texts"},
        {car(", \"codes\": [{\"code\": 65535, \"elaboration\": 0}]"), "kw1281.codes[0].code"},
        {car(", \"codes\": [{\"code\": 1}]"), "needs \"code\" and \"elaboration\""},
        {car(", \"clear\": \"maybe\""), "kw1281.clear: must be \"ack\", \"list\" or \"refuse\""},
        {car(", \"groups\": [{\"group\": 1, \"values\": [], \"text\": \"A\"}]"),
         "needs either \"values\" (TYPE a b, up to 4) or \"text\""},
        {car(", \"groups\": [{\"group\": 1, \"values\": []}, {\"group\": 1, \"values\": []}]"),
         "kw1281.groups[1].group: this group is listed twice"},
        {car(", \"groups\": [{\"group\": 2, \"values\": [{\"type\": 1, \"a\": 1, \"b\": {\"size\": "
             "2, \"value\": 3}}]}]"),
         "kw1281.groups[0].values[0].b.size: must be 1: a value's byte"},
        {car(", \"groups\": [{\"group\": 2, \"values\": [{\"type\": 1, \"a\": 1, \"b\": 1}, "
             "{\"type\": 1, \"a\": 1, \"b\": 1}, {\"type\": 1, \"a\": 1, \"b\": 1}, {\"type\": 1, "
             "\"a\": 1, \"b\": 1}, {\"type\": 1, \"a\": 1, \"b\": 1}]}]"),
         "must be a list of up to 4 values"},
        {car("", "", "[\"" + std::string(253, 'A') + "\"]"),
         "kw1281.identification[0]: must be 1 to 252 printable ASCII characters"},
        {car(", \"timing\": {\"idle_before_ms\": 2000}"), "kw1281.timing.idle_before_ms"},
        {car(", \"timing\": {\"w4_min_ms\": 30}"), "needs both w4_min_ms and w4_max_ms"},
        {car(", \"timing\": {\"w5_ms\": 30}"), "kw1281.timing.w5_ms: unknown field"},
        {car(", \"faults\": {\"wrong_complement\": 0}"), "kw1281.faults.wrong_complement"},
        {car(", \"faults\": {\"lost\": 1}"), "kw1281.faults.lost"},
        {car("", "  \"ecus\": [{\"ecu_address\": \"0x17\", \"pids\": []}],\n"),
         "every ECU of a KW1281 vehicle needs its \"kw1281\" section"},
        {"{\n  \"name\": \"t\", \"key_bytes\": [8, 8], \"pids\": [],\n  \"kw1281\": "
         "{\"identification\": [\"KVL\"]}\n}",
         "t.json:3: kw1281: only for \"protocol\": \"kw1281\""},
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
    // a further ECU of another vehicle may be one, with its own key bytes
    vv::Config multi;
    ASSERT_EQ(vv::choose_scan_vehicle("kw1281", multi.vehicle), "");
    ASSERT_EQ(multi.vehicle.more_ecus.size(), 3u);
    EXPECT_EQ(multi.vehicle.more_ecus[0]->kw1281->baud, 4800);
    EXPECT_EQ(hex({multi.vehicle.more_ecus[0]->kb1, multi.vehicle.more_ecus[0]->kb2}), "01 8A");
}

// A session that goes on holds no more of the line than a short one, and
// letting go of the line's history changes nothing of it.
TEST(Kw1281Vehicle, LongSessionsHoldWhatTheyNeed) {
    // every block of the session and its moment, and what the world holds
    auto run = [](bool record_line, int reads) {
        vv::Config cfg = kw_config();
        cfg.record_line = record_line;
        Driver d(cfg, 9600);
        uint8_t cnt = 0;
        open_session(d, 0x01, cnt);
        std::string blocks;
        for (int i = 0; i < reads; i++) {
            EXPECT_EQ(d.send({cnt, 0x29, 0x02}), "");
            blocks += d.block() + "\n";
            cnt = static_cast<uint8_t>(cnt + 2);
        }
        return std::make_tuple(blocks, vv::trace_text(d.trace()), d.held().line);
    };
    const auto [short_blocks, short_trace, short_held] = run(false, 20);
    const auto [long_blocks, long_trace, long_held] = run(false, 400);
    const auto [kept_blocks, kept_trace, kept_held] = run(true, 400);
    EXPECT_EQ(long_blocks.substr(long_blocks.size() - 48, 9), "0F 29 E7 ") << long_blocks;
    EXPECT_EQ(long_blocks, kept_blocks);
    EXPECT_EQ(long_trace, kept_trace);
    EXPECT_LE(long_held, 2 * short_held) << short_held << " intervals after the short session";
    EXPECT_GT(kept_held, 10 * long_held);
}

// Fault codes come in blocks of the file's count, each ACKed, then the ACK.
TEST(Kw1281Vehicle, FaultCodesSplitIntoBlocks) {
    Driver d(one_ecu(R"("faults_per_block": 2, "codes": [
        {"code": 1, "elaboration": 2}, {"code": 3, "elaboration": 4},
        {"code": 5, "elaboration": 6}, {"code": 7, "elaboration": 8},
        {"code": 9, "elaboration": 10}], )"),
             9600);
    EXPECT_EQ(d.wake(0x01), "55 01 8A");
    d.answer_sync();
    EXPECT_EQ(d.block().substr(0, 8), "0B 01 F6");
    EXPECT_EQ(d.send({0x02, 0x09}), "");
    EXPECT_EQ(d.block(), "03 03 09 03");
    EXPECT_EQ(d.send({0x04, 0x07}), "");
    EXPECT_EQ(d.block(), "09 05 FC 00 01 02 00 03 04 03");
    EXPECT_EQ(d.send({0x06, 0x09}), "");
    EXPECT_EQ(d.block(), "09 07 FC 00 05 06 00 07 08 03");
    EXPECT_EQ(d.send({0x08, 0x09}), "");
    EXPECT_EQ(d.block(), "06 09 FC 00 09 0A 03");
    EXPECT_EQ(d.send({0x0A, 0x09}), "");
    EXPECT_EQ(d.block(), "03 0B 09 03");
}
