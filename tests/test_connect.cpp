// SPDX-License-Identifier: MIT
// Start-up and connection: every failure prints exactly its lines and ends
// the run with status 1; the five-baud wake-up draws 0x33 bit by bit.
#include "kline.h"
#include "sim_run.h"

#include <gtest/gtest.h>

using namespace kelvara_test;
using vv::CallFault;
using vv::Op;

namespace {

// The search for the adapter comes before this line, so a failed search prints none of it, while a
// failed open or set-up call comes after it.
const std::string kOpen = "USB device 'VKL00033' open...\n";
// Must stay below kOpen: strings at namespace scope in one file are constructed in the order of
// their definitions.
const std::string kConnect = kOpen + "Connect to vehicle...\n";
// Left open after code= so that a case adds its number and the bracket. A failed read or write
// puts its own status there, for example 4; silence, wrong bytes and a failed break call all give
// 18.
const std::string kNoResponse = "ERROR: Not response a vehicle (usb='VKL00033',code=";

// One way for the start-up to fail. The setup alters a healthy configuration, and out is the
// complete text expected, so one extra or missing line fails the case.
struct FailCase {
    const char *name;
    std::function<void(vv::Config &)> setup;
    std::string out; // after the banner
};

// Reads of the handshake, picked out by what they ask and what came before.
CallFault sync_read(FT_STATUS st) {
    // The second field says which matching call fails and the third is the status it returns. With
    // no further condition this is the first read of the run, the first one waiting for the sync
    // byte.
    return {Op::Read, 1, st};
}
CallFault key_read(FT_STATUS st) {
    // The 4 limits the match to reads that ask for four bytes. The key byte read is the first of
    // those, however many sync reads ran before it.
    return {Op::Read, 1, st, 4};
}
CallFault echo_read(FT_STATUS st) {
    // The last 1 starts the count after the first write, which is ~kw2, so read number 1 is the
    // one that takes its echo.
    return {Op::Read, 1, st, 0, 1};
}
CallFault inv_addr_read(FT_STATUS st) {
    // Counted from the same write: read number 1 takes the echo, and number 2 asks for the
    // inverted address.
    return {Op::Read, 2, st, 0, 1};
}

std::vector<FailCase> fail_cases() {
    // Turns one call fault into a setup function. The inner lambda holds f by value because it
    // runs after the parameter is gone.
    auto call = [](CallFault f) { return [f](vv::Config &c) { c.faults.calls.push_back(f); }; };
    return {
        {"no adapter", [](vv::Config &c) { c.faults.no_device = true; },
         "ERROR: Not found FT232R USB UART device (code=2)\n"},
        {"listing fails", call({Op::ListDevices, 1, FT_IO_ERROR}),
         "ERROR: Not found FT232R USB UART device (code=4)\n"},
        {"open fails", call({Op::Open, 1, FT_DEVICE_NOT_OPENED}),
         kOpen + "ERROR: USB: FT_Open('VKL00033')=3\n"},
        {"baud rate fails", call({Op::SetBaudRate, 1, FT_IO_ERROR}),
         kOpen + "ERROR: USB: FT_SetBaudRate('VKL00033',10400)=4\n"},
        {"data characteristics fail", call({Op::SetDataCharacteristics, 1, FT_INVALID_HANDLE}),
         kOpen + "ERROR: USB: FT_SetDataCharacteristics('VKL00033',8BIT,1STOP,NON_PARITY)=1\n"},
        {"flow control fails", call({Op::SetFlowControl, 1, FT_IO_ERROR}),
         kOpen + "ERROR: USB: FT_SetFlowControl('VKL00033',NONE)=4\n"},
        {"time-outs fail", call({Op::SetTimeouts, 1, FT_OTHER_ERROR}),
         kOpen + "ERROR: USB: FT_SetTimeouts('VKL00033',P2_MAX,P2_MAX)=18\n"},
        {"silent ECU", [](vv::Config &c) { c.faults.silent_ecu = true; },
         kConnect + "iso9141_init: sync recv time out rc=18\n" + kNoResponse + "18)\n"},
        {"wrong sync byte", [](vv::Config &c) { c.faults.sync = 0x54; },
         kConnect + "iso9141_init: sync recv time out rc=18\n" + kNoResponse + "18)\n"},
        {"first break call fails", call({Op::SetBreakOn, 1, FT_IO_ERROR}),
         kConnect + "iso9141_init: sync recv time out rc=18\n" + kNoResponse + "18)\n"},
        {"sync read fails", call(sync_read(FT_IO_ERROR)),
         kConnect + "iso9141_init: sync recv err rc=4\n" + kNoResponse + "4)\n"},
        {"key byte read fails", call(key_read(FT_IO_ERROR)),
         kConnect + "iso9141_init: keyword recv err rc=4\n" + kNoResponse + "4)\n"},
        {"no key bytes", [](vv::Config &c) { c.faults.key_bytes = std::vector<uint8_t>{}; },
         kConnect + "iso9141_init: keyword recv err l=0\n" + kNoResponse + "18)\n"},
        {"one key byte", [](vv::Config &c) { c.faults.key_bytes = std::vector<uint8_t>{0x08}; },
         kConnect + "iso9141_init: keyword recv err l=1\n" + kNoResponse + "18)\n"},
        {"three key bytes",
         [](vv::Config &c) {
             // The key byte read asks for four bytes although two are expected, so surplus bytes
             // show up in l.
             c.faults.key_bytes = std::vector<uint8_t>{0x08, 0x08, 0x08};
         },
         kConnect + "iso9141_init: keyword recv err l=3\n" + kNoResponse + "18)\n"},
        {"four key bytes",
         [](vv::Config &c) {
             // The first two bytes are a valid pair, but that does not help: with l=4 the answer
             // is refused.
             c.faults.key_bytes = std::vector<uint8_t>{0x94, 0x94, 1, 2};
         },
         kConnect + "iso9141_init: keyword recv err l=4\n" + kNoResponse + "18)\n"},
        {"~kw2 write fails", call({Op::Write, 1, FT_IO_ERROR}),
         kConnect + "iso9141_init: ~kw2 send err rc=4\n" + kNoResponse + "4)\n"},
        {"~kw2 echo read fails", call(echo_read(FT_IO_ERROR)),
         kConnect + "iso9141_init: ~kw2 dummy recv err rc=4\n" + kNoResponse + "4)\n"},
        {"inverted address read fails", call(inv_addr_read(FT_DEVICE_NOT_OPENED)),
         kConnect + "iso9141_init: ~addrrecv err rc=3\n" + kNoResponse + "3)\n"},
        {"inverted address wrong", [](vv::Config &c) { c.faults.inv_addr = 0x33; },
         kConnect + "iso9141_init: ERR: ~addr=33 l=1\n" + kNoResponse + "18)\n"},
        // nothing read: c still holds the echo of ~kw2
        {"no inverted address after 08 08", [](vv::Config &c) { c.faults.no_inv_addr = true; },
         kConnect + "iso9141_init: ERR: ~addr=f7 l=0\n" + kNoResponse + "18)\n"},
        {"no inverted address after 94 94",
         [](vv::Config &c) {
             // Swaps in the vehicle whose key bytes are 94 94, so the byte left in c is ~0x94 =
             // 0x6B and not ~0x08 = 0xF7.
             c.vehicle = *vv::find_vehicle("large");
             c.faults.no_inv_addr = true;
         },
         kConnect + "iso9141_init: ERR: ~addr=6b l=0\n" + kNoResponse + "18)\n"},
        // no echo either: c still holds the ~kw2 that was written
        {"no inverted address and no echo",
         [](vv::Config &c) {
             c.faults.no_inv_addr = true;
             c.faults.echo_lost = true;
         },
         kConnect + "iso9141_init: ERR: ~addr=f7 l=0\n" + kNoResponse + "18)\n"},
        {"key bytes 08 94",
         [](vv::Config &c) {
             // Any two key bytes complete the handshake, so Connected! is printed first and the
             // choice of protocol fails after it. The first byte goes on top: 0x08 then 0x94 gives
             // 0x0894.
             c.faults.key_bytes = std::vector<uint8_t>{0x08, 0x94};
         },
         kConnect + "Connected!\nERROR: Unknown protocol. keyword=0x0894\n"},
        {"key bytes 94 08",
         [](vv::Config &c) {
             c.faults.key_bytes = std::vector<uint8_t>{0x94, 0x08};
         },
         kConnect + "Connected!\nERROR: Unknown protocol. keyword=0x9408\n"},
        {"key bytes 08 00",
         [](vv::Config &c) {
             // A first byte of 0x08 is not enough to select a protocol: the second byte counts as
             // well.
             c.faults.key_bytes = std::vector<uint8_t>{0x08, 0x00};
         },
         kConnect + "Connected!\nERROR: Unknown protocol. keyword=0x0800\n"},
    };
}

} // namespace

// Runs the whole program once per entry of fail_cases(). The checks are EXPECTs, so one failing
// case does not hide the ones after it.
TEST(Connect, EachFailurePrintsItsLinesAndExitsOne) {
    for (const FailCase &fc : fail_cases()) {
        SCOPED_TRACE(fc.name);
        // Built anew for each case: setup can append to the list of call faults, and a fault left
        // from an earlier case would strike again.
        vv::Config cfg = vehicle_config();
        fc.setup(cfg);
        RunResult r = run_program(cfg);
        EXPECT_EQ(r.out, kBanner + fc.out);
        EXPECT_EQ(r.status, 1);
        // a failure leaves the adapter to the end of the process
        EXPECT_TRUE(calls_of(r.trace, Op::Close).empty());
    }
}

// The last trace entry is expected at 6852 ms: 2 ms idle, ten address bits of 200 ms, then 97 * 50
// = 4850 ms of waiting. One read more or less would shift it by 50 ms, far beyond the tolerance of
// 1 ms.
TEST(Connect, SilentEcuIsGivenUpAfterExactlyOneHundredSyncReads) {
    vv::Config cfg = vehicle_config();
    cfg.faults.silent_ecu = true;
    RunResult r = run_program(cfg);
    EXPECT_EQ(calls_of(r.trace, Op::Read).size(), 100u);
    EXPECT_TRUE(calls_of(r.trace, Op::Write).empty());
    // three breaks heard as 0x00 come at once, then 97 reads wait 50 ms each
    EXPECT_NEAR(vv::to_ms(r.trace.back().t), 2002 + 97 * 50, 1);
}

TEST(Connect, SyncByteOnTheHundredthReadStillConnects) {
    // 3 breaks heard as 0x00, then 96 empty reads of 50 ms: the sync comes
    // with the 100th read, and the 101st read is the key bytes'
    vv::Config cfg = vehicle_config();
    // After 96 empty waits 4800 ms have passed, so a sync byte at 4810 ms falls in the 97th wait,
    // and 3 + 97 makes that read number 100.
    cfg.vehicle.timing.w1_ms = 96 * 50 + 10;
    RunResult r = run_program(cfg);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Connected!\nProtocol is ISO-9141(P2=25ms)\n"), std::string::npos);
    // The first write is ~kw2, sent once the key bytes are in, so its time parts the sync and key
    // byte reads from all later ones.
    auto first_write = calls_of(r.trace, Op::Write).front().t;
    size_t reads = 0;
    for (const auto &e : calls_of(r.trace, Op::Read))
        reads += e.t < first_write;
    EXPECT_EQ(reads, 101u);

    // One wait later: the 97th wait, which is read 100, ends at 4850 ms, so a sync byte at 4860 ms
    // comes too late.
    cfg.vehicle.timing.w1_ms = 97 * 50 + 10;
    r = run_program(cfg);
    EXPECT_EQ(r.out, kBanner + kConnect + "iso9141_init: sync recv time out rc=18\n" + kNoResponse +
                         "18)\n");
}

TEST(Connect, FailedBreakCallStopsTheAddressAtOnce) {
    vv::Config cfg = vehicle_config();
    // 0x33 goes out lowest bit first: the start bit is a break on, bit 0 is the first break off,
    // and bit 1 is the second, which fails.
    cfg.faults.calls.push_back({Op::SetBreakOff, 2, FT_IO_ERROR}); // bit 1
    RunResult r = run_program(cfg);
    // on, off, then the failing off: nothing more is drawn
    EXPECT_EQ(calls_of(r.trace, Op::SetBreakOn).size(), 1u);
    // The trace records the failed call too, so the count is 2 and not 1.
    EXPECT_EQ(calls_of(r.trace, Op::SetBreakOff).size(), 2u);
    EXPECT_EQ(r.status, 1);
}

// The control bytes 0x1B, 0x07 and 0x7F each come out as one question mark, while the non-ASCII
// letters stay as they are. An empty serial number leaves just the two quotes.
TEST(Connect, SerialNumberIsPrintedSafely) {
    struct Case {
        std::string serial, shown;
    };
    std::string full(64, 'S'); // fills the buffer: no NUL from the adapter
    const Case cases[] = {
        {"A50285BI", "A50285BI"},
        {"FT\x1b]0;pwned\x07X\x7f", "FT?]0;pwned?X?"},
        {"", ""},
        {full, std::string(63, 'S')},
        {"ünï", "ünï"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        vv::Config cfg = vehicle_config();
        cfg.serial = c.serial;
        // Failing at FT_Open ends the run early, with the name printed twice: in the opening line
        // and in the error.
        cfg.faults.calls.push_back({Op::Open, 1, FT_DEVICE_NOT_OPENED});
        RunResult r = run_program(cfg);
        EXPECT_EQ(r.out, kBanner + "USB device '" + c.shown + "' open...\nERROR: USB: FT_Open('" +
                             c.shown + "')=3\n");
    }
}

TEST(Connect, BothKeyByteSetsNameTheirProtocol) {
    const std::pair<const char *, const char *> cases[] = {
        {"small", "Protocol is ISO-9141(P2=25ms)\n"},
        {"large", "Protocol is ISO-9141(P2=0ms)\n"},
    };
    for (const auto &[vehicle, line] : cases) {
        SCOPED_TRACE(vehicle);
        RunResult r = run_program(vehicle_config(vehicle));
        // Only the beginning is compared, up to the end of the protocol line. 11 is the length of
        // Connected! with its newline.
        EXPECT_EQ(r.out.substr(0, kBanner.size() + kConnect.size() + 11 + strlen(line)),
                  kBanner + kConnect + "Connected!\n" + line);
        EXPECT_EQ(r.status, 0);
    }
}

// --- the five-baud wake-up on the line ---------------------------------------

TEST(FiveBaud, AddressIsTenBreakCallsEachFollowedBy200ms) {
    RunResult r = run_program(vehicle_config());
    std::vector<std::string> seen;
    // Set by a break call and cleared by the first sleep after it, so each call is paired with one
    // pause. The idle sleep before the start bit is left out, as no break call precedes it.
    bool counting = false;
    for (const auto &e : r.trace) {
        if (e.ev == vv::Ev::Call && (e.op == Op::SetBreakOn || e.op == Op::SetBreakOff)) {
            seen.push_back(e.op == Op::SetBreakOn ? "on" : "off");
            counting = true;
        } else if (counting && e.ev == vv::Ev::Sleep) {
            seen.push_back(std::to_string(e.value));
            counting = false;
        }
    }
    // 0x33 goes out as start 0, then 1 1 0 0 1 1 0 0, then stop 1. A 0 holds the line low with
    // break on, a 1 releases it with break off.
    const std::vector<std::string> want = {
        "on",  "200000", "off", "200000", "off", "200000", "on", "200000", "on",  "200000",
        "off", "200000", "off", "200000", "on",  "200000", "on", "200000", "off", "200000"};
    EXPECT_EQ(seen, want);
    auto sleeps = events_of(r.trace, vv::Ev::Sleep);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front().value, 2000); // idle before the start bit
}

TEST(FiveBaud, WrittenBackByteIsTheInvertedSecondKeyByte) {
    // The complements are ~0x08 = 0xF7 and ~0x94 = 0x6B.
    const std::pair<const char *, uint8_t> cases[] = {{"small", 0xF7}, {"large", 0x6B}};
    for (const auto &[vehicle, inverted] : cases) {
        SCOPED_TRACE(vehicle);
        RunResult r = run_program(vehicle_config(vehicle));
        // Bits drawn with the break are not recorded as tester bytes, so the first entry is the
        // first byte written.
        auto sent = events_of(r.trace, vv::Ev::TesterByte);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().byte, inverted);
        // after waiting out the 4-byte key read and 25 ms more
        auto sleeps = events_of(r.trace, vv::Ev::Sleep);
        // Index 0 is the 2 ms idle and 1 to 10 are the address bits, so 11 is the first sleep
        // after the address. A sleep added earlier would shift this index.
        EXPECT_EQ(sleeps[11].value, 25000);
    }
}

TEST(FiveBaud, TopBitIsSentAsAnyOther) {
    vv::configure(vehicle_config());
    FT_HANDLE fd = nullptr;
    ASSERT_EQ(FT_Open(0, &fd), FT_OK);
    const unsigned char b = 0x80;
    EXPECT_EQ(send_5baud(fd, &b, 1), FT_OK);
    std::string seen;
    for (const auto &e : vv::trace())
        if (e.ev == vv::Ev::Call && (e.op == Op::SetBreakOn || e.op == Op::SetBreakOff))
            seen += e.op == Op::SetBreakOn ? '0' : '1';
    EXPECT_EQ(seen, "0000000011"); // start, bits 0..6 low, bit 7 high, stop
    // With a length of zero there is no byte to draw, and the call still succeeds.
    EXPECT_EQ(send_5baud(fd, &b, 0), FT_OK);
}

TEST(FiveBaud, EcuWakesOnlyOnItsAddress) {
    // the ECU samples each bit in its middle: any other byte leaves it asleep
    for (unsigned char addr : std::initializer_list<unsigned char>{0x32, 0x73, 0xB3, 0x33}) {
        // The three wrong addresses differ from 0x33 in a single bit each: bit 0, bit 6 and bit 7.
        SCOPED_TRACE(addr);
        vv::configure(vehicle_config());
        FT_HANDLE fd = nullptr;
        ASSERT_EQ(FT_Open(0, &fd), FT_OK);
        ASSERT_EQ(send_5baud(fd, &addr, 1), FT_OK);
        // Room for the three 0x00 that the lows leave, the sync byte and two key bytes, six in
        // all.
        unsigned char got[8];
        DWORD l = 0;
        adapter_usleep(400000); // W1 is at most 300 ms, on the world's clock
        ASSERT_EQ(FT_Read(fd, got, sizeof got, &l), FT_OK);
        // The sync byte is looked for at any position because the 0x00 of the lows come before it.
        bool synced = false;
        for (DWORD i = 0; i < l; i++)
            synced = synced || got[i] == 0x55;
        EXPECT_EQ(synced, addr == 0x33);
    }
}

TEST(FiveBaud, EcuEnforcingIsoW4WithFastKeyBytesDoesNotConnect) {
    // ~kw2 leaves 50 + 25 ms after the sync byte, about 58 ms after fast key
    // bytes: an ECU holding to ISO's 50 ms stays silent
    vv::Config cfg = vehicle_config();
    // Only the ECU's limit changes. The tester keeps its schedule, so ~kw2 comes too late and c
    // still holds its echo, F7.
    cfg.vehicle.timing.w4_accept_max_ms = 50;
    RunResult r = run_program(cfg);
    EXPECT_EQ(r.out,
              kBanner + kConnect + "iso9141_init: ERR: ~addr=f7 l=0\n" + kNoResponse + "18)\n");
    // slower key bytes bring the same schedule inside the window
    cfg.vehicle.timing.w2_ms = 20;
    // The key bytes now end about 20 + 15 ms and two characters of 0.96 ms after the sync byte,
    // some 37 ms. With ~kw2 leaving at 75 ms the gap is about 38 ms, below the limit of 50.
    cfg.vehicle.timing.w3_ms = 15;
    EXPECT_EQ(run_program(cfg).status, 0);
}
