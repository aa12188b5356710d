// SPDX-License-Identifier: MIT
// test_scan_service.cpp - the service layer's decoding of multi-frame
// answers: trouble codes three a frame, numbered $09 messages, the VIN.
#include "trouble_codes.h"
#include "vehicle_info.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

} // namespace

TEST(MultiFrame, CodesThreeAFramePaddingLeftOut) {
    const struct Case {
        const char *what;
        std::vector<Bytes> frames;
        std::vector<uint16_t> codes;
    } cases[] = {
        {"none: one frame of padding", {{0x43, 0, 0, 0, 0, 0, 0}}, {}},
        {"one", {{0x43, 0x01, 0x33, 0, 0, 0, 0}}, {0x0133}},
        {"three", {{0x43, 0x01, 0x33, 0x01, 0x71, 0x04, 0x20}}, {0x0133, 0x0171, 0x0420}},
        {"four: a second frame, padded",
         {{0x43, 0x01, 0x33, 0x01, 0x71, 0x04, 0x20}, {0x43, 0xC1, 0x00, 0, 0, 0, 0}},
         {0x0133, 0x0171, 0x0420, 0xC100}},
        {"padding between codes", {{0x43, 0x01, 0x33, 0, 0, 0x43, 0x00}}, {0x0133, 0x4300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kscan::codes_of(c.frames), c.codes);
    }
}

TEST(MultiFrame, VinFromFiveNumberedFrames) {
    // "KVL9141LARGE00133" behind three bytes of padding
    const std::string chars = std::string(3, '\0') + "KVL9141LARGE00133";
    auto msg = [&](uint8_t n) {
        Bytes m = {0x49, 0x02, n};
        for (size_t i = 0; i < 4; i++)
            m.push_back(static_cast<uint8_t>(chars[static_cast<size_t>(n - 1u) * 4 + i]));
        return m;
    };
    const struct Case {
        const char *what;
        std::vector<Bytes> frames;
        std::string vin, error;
    } cases[] = {
        {"in order", {msg(1), msg(2), msg(3), msg(4), msg(5)}, "KVL9141LARGE00133", ""},
        {"out of order", {msg(3), msg(1), msg(5), msg(2), msg(4)}, "KVL9141LARGE00133", ""},
        {"one missing", {msg(1), msg(2), msg(4), msg(5)}, "", "message 3 of 5 is missing"},
        {"one repeated",
         {msg(1), msg(2), msg(2), msg(3), msg(4), msg(5)},
         "",
         "message 2 came twice"},
        {"numbered past five",
         {msg(1), msg(2), msg(3), msg(4), msg(5), {0x49, 0x02, 6, 0, 0, 0, 0}},
         "",
         "message number 6 out of 1 to 5"},
        {"numbered 0", {{0x49, 0x02, 0, 0, 0, 0, 0}}, "", "message number 0"},
        {"a short message", {msg(1), {0x49, 0x02, 2, 0x41}}, "", "a message of 4 bytes"},
        {"none", {}, "", "message 1 of 5 is missing"},
        {"a byte that is no character",
         {msg(1), msg(2), msg(3), msg(4), {0x49, 0x02, 5, 0x30, 0x31, 0x00, 0x33}},
         "",
         "byte 0x00 is no character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string vin = "stale";
        std::string err = kscan::assemble_vin(c.frames, vin);
        EXPECT_EQ(vin, c.vin);
        if (c.error.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
    }
}

TEST(MultiFrame, NumberedMessagesOfUnknownCountMustHaveNoHole) {
    Bytes out;
    EXPECT_EQ(kscan::join_numbered({{0x49, 0x06, 1, 0x1A, 0x2B, 0x3C, 0x4D}}, 0, out), "");
    EXPECT_EQ(out, (Bytes{0x1A, 0x2B, 0x3C, 0x4D}));
    EXPECT_NE(kscan::join_numbered({{0x49, 0x04, 2, 1, 2, 3, 4}}, 0, out).find("message 1 of 2"),
              std::string::npos);
    EXPECT_TRUE(out.empty()) << "nothing half-joined is handed out";
}
