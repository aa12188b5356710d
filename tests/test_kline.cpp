// SPDX-License-Identifier: MIT
// One request and one response on the virtual line: what goes out, when,
// and what a frame of each size gives back.
#include "kline.h"
#include "sim_run.h"

#include <gtest/gtest.h>

using namespace kelvara_test;
using vv::Op;

namespace {

// An open adapter on a line whose ECU stays asleep: what reaches the
// adapter is only what a test injects and the adapter's own echo.
class Bench : public ::testing::Test {
  protected:
    // Sets up a new virtual line, so a test can call it again for each case and start with an
    // empty log. The ASSERTs leave only this function when they fail, not the test that called it.
    void open(std::vector<vv::CallFault> faults = {}, bool echo_lost = false) {
        vv::Config cfg = vehicle_config();
        cfg.faults.silent_ecu = true;
        cfg.faults.calls = std::move(faults);
        cfg.faults.echo_lost = echo_lost;
        vv::configure(cfg);
        ASSERT_EQ(FT_Open(0, &fd), FT_OK);
        // Sets the read time-out that a response shorter than eleven bytes has to wait out.
        ASSERT_EQ(FT_SetTimeouts(fd, P2_MAX, P2_MAX), FT_OK);
    }
    // Null until open() has run, so each test calls that first.
    FT_HANDLE fd = nullptr;
};

// What the tester did, as one string: sleeps, each write with its bytes,
// each read with the count it got, and a failed call with its status.
std::string tester_log() {
    // Calls other than reads and writes are left out, so the set-up in open() leaves no mark. Each
    // entry ends with a semicolon and a space, the last one too, and the expected strings must do
    // the same.
    std::string s;
    for (const auto &e : vv::trace()) {
        if (e.ev == vv::Ev::Sleep) {
            s += "sleep " + std::to_string(e.value) + "; ";
        } else if (e.ev == vv::Ev::Call && (e.op == Op::Write || e.op == Op::Read)) {
            s += e.op == Op::Write ? "write " : "read ";
            // A failed call shows its status in place of bytes or count, as in "read -> 4".
            if (e.status != FT_OK)
                s += "-> " + std::to_string(e.status);
            else
                s += e.op == Op::Write ? hex(e.data) : std::to_string(e.value);
            s += "; ";
        }
    }
    return s;
}

} // namespace

using Send = Bench;

TEST_F(Send, FramesHeaderMessageAndChecksumInThreeTimedGroups) {
    // The checksum covers the header as well: 68 + 6A + F1 = 0x1C3, so message 01 00 gives 0x1C4
    // and sends C4, and 01 0C gives 0x1D0 and sends D0. Three FF add 0x2FD, which makes 0x4C0 and
    // sends C0.
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{0x01, 0x00},
         "sleep 55000; write 68 6A F1; read 3; sleep 5000; write 01 00; read 2; "
         "sleep 5000; write C4; read 1; "},
        {{0x01, 0x0C},
         "sleep 55000; write 68 6A F1; read 3; sleep 5000; write 01 0C; read 2; "
         "sleep 5000; write D0; read 1; "},
        // the sum passes 255: only its low 8 bits go out
        {{0xFF, 0xFF, 0xFF},
         "sleep 55000; write 68 6A F1; read 3; sleep 5000; write FF FF FF; "
         "read 3; sleep 5000; write C0; read 1; "},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> &msg = c.first;
        SCOPED_TRACE(hex(msg));
        open();
        // Starts as an error, so the FT_OK expected below can only come from the call.
        FT_STATUS rc = FT_OTHER_ERROR;
        std::string out = captured([&] { rc = iso9141_send_msg(fd, msg.data(), msg.size()); });
        EXPECT_EQ(rc, FT_OK);
        EXPECT_EQ(out, "");
        EXPECT_EQ(tester_log(), c.second);
    }
}

// Each of the three groups is one write and one read of its echo. Fault number 1, 2 or 3 therefore
// picks the header, the message or the checksum, and the log must end at the failing call.
TEST_F(Send, EachFailingTransferPrintsItsLineAndStopsTheFrame) {
    struct Case {
        vv::CallFault fault;
        std::string line, log;
    };
    const std::string head = "sleep 55000; write 68 6A F1; ";
    const std::string data = "sleep 5000; write 01 00; ";
    const Case cases[] = {
        {{Op::Write, 1, FT_IO_ERROR},
         "iso9141_send: haed send err rc=4\n",
         "sleep 55000; write -> 4; "},
        {{Op::Read, 1, FT_IO_ERROR}, "iso9141_send: haed dmyrcv err rc=4\n", head + "read -> 4; "},
        {{Op::Write, 2, FT_DEVICE_NOT_OPENED},
         "iso9141_send: data send err rc=3\n",
         head + "read 3; sleep 5000; write -> 3; "},
        {{Op::Read, 2, FT_IO_ERROR},
         "iso9141_send: data dmyrcv err rc=4\n",
         head + "read 3; " + data + "read -> 4; "},
        {{Op::Write, 3, FT_INVALID_HANDLE},
         "iso9141_send: csum send err rc=1\n",
         head + "read 3; " + data + "read 2; sleep 5000; write -> 1; "},
        {{Op::Read, 3, FT_IO_ERROR},
         "iso9141_send: csum dmyrcv err rc=4\n",
         head + "read 3; " + data + "read 2; sleep 5000; write C4; read -> 4; "},
    };
    const uint8_t msg[] = {0x01, 0x00};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        open({c.fault});
        FT_STATUS rc = FT_OK;
        std::string out = captured([&] { rc = iso9141_send_msg(fd, msg, 2); });
        // The adapter's status is handed up unchanged, not turned into a general error.
        EXPECT_EQ(rc, c.fault.status);
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(tester_log(), c.log);
    }
}

// The echo reads return FT_OK with 0 bytes. Only their status counts, so all three groups still go
// out with the same pauses.
TEST_F(Send, MissingEchoIsNoFailure) {
    open({}, /*echo_lost=*/true);
    const uint8_t msg[] = {0x01, 0x00};
    EXPECT_EQ(iso9141_send_msg(fd, msg, 2), FT_OK);
    EXPECT_EQ(tester_log(), "sleep 55000; write 68 6A F1; read 0; sleep 5000; write 01 00; "
                            "read 0; sleep 5000; write C4; read 0; ");
}

TEST_F(Send, MessageLongerThanTheEchoSinkIsRefusedBeforeAnythingHappens) {
    open();
    const uint8_t msg[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(iso9141_send_msg(fd, msg, 9), FT_OTHER_ERROR);
    // Even the 55 ms pause before the header is not taken.
    EXPECT_EQ(tester_log(), "");
    // Eight bytes is the longest message accepted, so this and the nine above mark both sides of
    // the limit.
    EXPECT_EQ(iso9141_send_msg(fd, msg, 8), FT_OK);
}

using Recv = Bench;

TEST_F(Recv, FrameOfEachSize) {
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        FT_STATUS rc;
        std::vector<uint8_t> data; // handed back
        std::string line;
    };
    // The last byte is the checksum of all before it, as in 6B + 10 = 7B. Three header bytes and
    // the checksum are taken off, so eleven bytes hand back seven. Two to four bytes with a right
    // checksum succeed with no data, while fewer than two count as a time-out.
    const Case cases[] = {
        {"nothing", {}, FT_OTHER_ERROR, {}, "iso9141_recv: read time out rc=18 len=0\n"},
        {"one byte", {0x48}, FT_OTHER_ERROR, {}, "iso9141_recv: read time out rc=18 len=1\n"},
        {"two bytes", {0x5A, 0x5A}, FT_OK, {}, ""},
        {"three bytes", {0x6B, 0x10, 0x7B}, FT_OK, {}, ""},
        {"four bytes", answer_frame({}), FT_OK, {}, ""},
        {"five bytes", answer_frame({0x41}), FT_OK, {0x41}, ""},
        {"nine bytes",
         answer_frame({0x41, 0x0C, 0x1A, 0xF8, 0x00}),
         FT_OK,
         {0x41, 0x0C, 0x1A, 0xF8, 0x00},
         ""},
        {"ten bytes",
         answer_frame({0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13}),
         FT_OK,
         {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13},
         ""},
        {"eleven bytes",
         answer_frame({0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x77}),
         FT_OK,
         {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x77},
         ""},
        {"bad checksum", answer_frame({0x41, 0x0C, 0x1A, 0xF8}, false), FT_OTHER_ERROR, {}, ""},
        // the sum passes 255 and is compared on its low 8 bits
        {"sum 0x1C4", {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}, FT_OK, {0x01, 0x00}, ""},
        // nothing but the checksum is tested: any header, service or PID
        {"any header", {0x00, 0x00, 0x00, 0x7F, 0x7F}, FT_OK, {0x7F}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        vv::inject_ecu_bytes(c.frame);
        // Seven bytes is the most a response hands back; the other eight are there to catch writes
        // past it.
        uint8_t data[7 + 8];
        // With a fill of 0xA5, a byte changed beyond len shows up. After a failure len is 0, so
        // the whole buffer must be untouched.
        std::fill(std::begin(data), std::end(data), 0xA5);
        // A value that no case expects, so the call has to set the length itself, on failure too.
        size_t len = 99;
        FT_STATUS rc = FT_OK;
        std::string out = captured([&] { rc = iso9141_recv_response(fd, data, &len); });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(out, c.line);
        // An ASSERT, because the lines below use len as a bound into data.
        ASSERT_EQ(len, c.data.size());
        EXPECT_EQ(std::vector<uint8_t>(data, data + len), c.data);
        for (size_t i = len; i < sizeof data; i++)
            ASSERT_EQ(data[i], 0xA5) << "byte " << i << " written past the response";
    }
}

TEST_F(Recv, ShortFrameWaitsOutTheReadTimeOut) {
    open();
    // Three data bytes make a frame of seven, short of the eleven that would end the read early.
    vv::inject_ecu_bytes(answer_frame({0x41, 0x0D, 0x32}));
    uint8_t data[7];
    size_t len = 0;
    vv::Nanos t0 = vv::now();
    EXPECT_EQ(iso9141_recv_response(fd, data, &len), FT_OK);
    // The virtual clock allows an exact comparison: the wait is the full P2_MAX, counted from the
    // start of the call.
    EXPECT_EQ(vv::now() - t0, vv::from_ms(P2_MAX));

    // eleven bytes end the read as soon as they are there
    open();
    vv::inject_ecu_bytes(answer_frame({0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x77}));
    t0 = vv::now();
    EXPECT_EQ(iso9141_recv_response(fd, data, &len), FT_OK);
    EXPECT_LT(vv::now() - t0, vv::from_ms(25));
}

// The first frame has 8 bytes and the second 7, so one read takes the first frame and three bytes
// of the second. The first ten bytes add up to 0x2F7, and F7 does not match the 10 in the
// checksum's place.
TEST_F(Recv, TwoFramesInOneWindowAreOneFrameOfTheFirstElevenBytes) {
    open();
    std::vector<uint8_t> first = answer_frame({0x41, 0x0C, 0x1A, 0xF8});
    std::vector<uint8_t> second = answer_frame({0x41, 0x0D, 0x32});
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    vv::inject_ecu_bytes(both); // 15 bytes, all within 50 ms
    uint8_t data[7];
    size_t len = 0;
    // 48 6B 10 41 0C 1A F8 22 48 6B 10: the last of these is no checksum
    EXPECT_EQ(iso9141_recv_response(fd, data, &len), FT_OTHER_ERROR);
    EXPECT_EQ(len, 0u);
    // and the four bytes after the eleventh are the next read's first
    uint8_t rest[8];
    // What stays queued is the rest of the second frame, 41 0D 32 and its checksum 43. A failed
    // response does not empty the queue.
    DWORD l = 0;
    ASSERT_EQ(FT_Read(fd, rest, sizeof rest, &l), FT_OK);
    EXPECT_EQ(std::vector<uint8_t>(rest, rest + l),
              std::vector<uint8_t>(both.begin() + 11, both.end()));
}

// A read that fails has its own message, without the byte count of the time-out line, and its
// status is passed on.
TEST_F(Recv, FailedReadPrintsItsStatus) {
    open({{Op::Read, 1, FT_IO_ERROR}});
    uint8_t data[7] = {};
    size_t len = 99;
    FT_STATUS rc = FT_OK;
    std::string out = captured([&] { rc = iso9141_recv_response(fd, data, &len); });
    EXPECT_EQ(rc, FT_IO_ERROR);
    EXPECT_EQ(out, "iso9141_recv: read err rc=4\n");
    EXPECT_EQ(len, 0u);
}
