// SPDX-License-Identifier: MIT
// test_scan_collector.cpp - the answers to one request, cut into frames and
// checked: bad frames reported and never used, a line held low shown as an
// error, two ECUs kept apart.
#include "collector.h"

#include "collected.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>

using kelvara_test::collect;
using kelvara_test::Collected;
using kscan::Collector;
using kscan::Request;

namespace {

using Bytes = std::vector<uint8_t>;

// An answer frame 48 6B <ecu> <data> with its checksum (or a wrong one).
Bytes frame(uint8_t ecu, Bytes data, bool good = true) {
    // The header goes in front before the sum is taken, because the checksum covers it too. For
    // ECU 0x10 and data 41 0C 1A F8 the sum is 0x222, so the last byte is 0x22.
    data.insert(data.begin(), {0x48, 0x6B, ecu});
    const unsigned sum = std::accumulate(data.begin(), data.end(), 0u);
    // One more than the right sum always differs from it in the low byte, so a frame asked to be
    // bad can't pass by chance.
    data.push_back(static_cast<uint8_t>(good ? sum : sum + 1));
    return data;
}

// Parts joined into one group reach the collector with no silence between them, so it has to find
// the frame borders itself.
Bytes join(const std::vector<Bytes> &parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Request kRpm = {{0x01, 0x0C}, 4, {0x10}, 1};
// A length of 0 means unknown, so the silence has to end the frame, and no ECU is named as
// expected.
const Request kRpmUnknownLength = {{0x01, 0x0C}, 0, {}, 1};

} // namespace

TEST(Collector, FramesAreCheckedAndBadOnesNeverUsed) {
    const Bytes good = frame(0x10, {0x41, 0x0C, 0x1A, 0xF8});
    const struct Case {
        const char *what;
        Request req;
        std::vector<Bytes> groups;
        size_t frames;
        std::string error; // "" none; else a part of the one error
    } cases[] = {
        {"a good frame", kRpm, {good}, 1, ""},
        {"a bad checksum", kRpm, {frame(0x10, {0x41, 0x0C, 0x1A, 0xF8}, false)}, 0, "bad checksum"},
        {"the answer for another PID",
         kRpm,
         {frame(0x10, {0x41, 0x0D, 0x1A, 0xF8})},
         0,
         "an answer for PID 0x0D, not 0x0C"},
        {"another service",
         kRpm,
         {frame(0x10, {0x42, 0x0C, 0x1A, 0xF8})},
         0,
         "an answer of service 0x02, not 0x01"},
        {"short, then silence",
         kRpm,
         {frame(0x10, {0x41, 0x0C, 0x1A})},
         0,
         "7 bytes, not the 8 of this answer"},
        {"cut off in the header", kRpm, {{0x48, 0x6B, 0x10}}, 0, "cut short at 3 bytes"},
        {"refused", kRpm, {frame(0x10, {0x7F, 0x01, 0x12})}, 0, "refused service 0x01: code 0x12"},
        {"answer pending, then the answer", kRpm, {frame(0x10, {0x7F, 0x01, 0x78}), good}, 1, ""},
        {"answer pending, and nothing more",
         kRpm,
         {frame(0x10, {0x7F, 0x01, 0x78})},
         0,
         "ECU 0x10: said its answer was pending, and sent none"},
        {"answer pending for another service",
         kRpm,
         {frame(0x10, {0x7F, 0x03, 0x78})},
         0,
         "refused service 0x03: code 0x78"},
        {"stray bytes before the frame",
         kRpm,
         {join({{0x0B, 0x55}, good})},
         1,
         "2 stray bytes outside any frame: 0B 55"},
        {"a 0x48 that begins no header", kRpm, {join({{0x48, 0x00}, good})}, 1, "2 stray bytes"},
        // eleven 0x00 pass a checksum: a line held low is no ECU answering zeros
        {"a line held low", kRpm, {Bytes(11, 0x00)}, 0, "the K-line was held low: 11 bytes"},
        {"length unknown: the frame ends at the silence", kRpmUnknownLength, {good}, 1, ""},
        // 48 6B 10 41 and its checksum 0x04: no PID, though the checksum looks like one
        {"no PID, its checksum passing for PID 0x04",
         {{0x01, 0x04}, 0, {}, 1},
         {frame(0x10, {0x41})},
         0,
         "an answer without its PID"},
        {"length unknown: a short frame is still checked",
         kRpmUnknownLength,
         {frame(0x10, {0x41, 0x0C, 0x1A}, false)},
         0,
         "bad checksum"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Collected got = collect(c.req, c.groups);
        EXPECT_EQ(got.frames.size(), c.frames);
        if (c.frames == 1) {
            EXPECT_EQ(got.frames[0].second, (Bytes{0x41, 0x0C, 0x1A, 0xF8}));
        }
        if (c.error.empty()) {
            EXPECT_TRUE(got.errors.empty()) << got.errors.front().text();
        } else {
            ASSERT_EQ(got.errors.size(), 1u);
            EXPECT_NE(got.errors[0].text().find(c.error), std::string::npos)
                << got.errors[0].text();
        }
    }
}

// The services give each error to the ECU it names, so the name is a field,
// never read back out of the text; the line's own errors name none.
TEST(Collector, AnErrorNamesItsEcuAsAFieldAndTheLinesNone) {
    const struct Case {
        const char *what;
        std::vector<Bytes> groups;
        std::optional<uint8_t> ecu;
        const char *text; // how the error begins
    } cases[] = {
        {"a bad checksum",
         {frame(0x18, {0x41, 0x0C, 0x1A, 0xF8}, false)},
         0x18,
         "ECU 0x18: bad checksum"},
        {"a refusal", {frame(0x10, {0x7F, 0x01, 0x12})}, 0x10, "ECU 0x10: refused service 0x01"},
        {"pending, then nothing",
         {frame(0x28, {0x7F, 0x01, 0x78})},
         0x28,
         "ECU 0x28: said its answer was pending"},
        {"cut off in the header", {{0x48, 0x6B, 0x10}}, std::nullopt, "a frame cut short"},
        {"stray bytes", {{0x0B, 0x55}}, std::nullopt, "2 stray bytes"},
        {"a line held low", {Bytes(11, 0x00)}, std::nullopt, "the K-line was held low"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Collected got = collect(kRpm, c.groups);
        ASSERT_EQ(got.errors.size(), 1u);
        EXPECT_EQ(got.errors[0].ecu, c.ecu);
        EXPECT_EQ(got.errors[0].text().rfind(c.text, 0), 0u) << got.errors[0].text();
    }
}

TEST(Collector, TwoEcusAreKeptApartByTheirAddress) {
    const Bytes engine = frame(0x10, {0x41, 0x0D, 0x00});
    const Bytes gearbox = frame(0x18, {0x41, 0x0D, 0x21});
    const Request speed = {{0x01, 0x0D}, 3, {0x10, 0x18}, 1};
    struct Case {
        const char *what;
        std::vector<Bytes> groups;
        std::vector<uint8_t> order;
        size_t errors;
    };
    const Case cases[] = {
        {"each after a silence", {engine, gearbox}, {0x10, 0x18}, 0},
        {"the other one first", {gearbox, engine}, {0x18, 0x10}, 0},
        // P2 of 0 ms (key bytes 94 94): the known length cuts them apart
        {"back to back", {join({engine, gearbox})}, {0x10, 0x18}, 0},
        {"one of them garbled", {engine, frame(0x18, {0x41, 0x0D, 0x21}, false)}, {0x10}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Collector col(speed);
        for (const Bytes &g : c.groups)
            for (size_t i = 0; i < g.size(); i++)
                col.byte(g[i], i == 0);
        EXPECT_EQ(col.done(), c.errors == 0) << "done once each expected ECU has answered";
        col.end();
        EXPECT_EQ(col.answer().ecus(), c.order);
        EXPECT_EQ(col.answer().errors.size(), c.errors);
        if (!col.answer().of(0x18).empty()) {
            EXPECT_EQ(col.answer().of(0x18)[0], (Bytes{0x41, 0x0D, 0x21}));
        }
        EXPECT_EQ(col.answer().of(0x10)[0], (Bytes{0x41, 0x0D, 0x00}));
    }
}

TEST(Collector, DoneOnlyWhenEveryExpectedEcuSentEveryFrame) {
    Collector vin({{0x09, 0x02}, 7, {0x10}, 5});
    for (uint8_t n = 1; n <= 5; n++) {
        EXPECT_FALSE(vin.done()) << "after " << int(n - 1) << " frames";
        for (uint8_t b : frame(0x10, {0x49, 0x02, n, 0x41, 0x42, 0x43, 0x44}))
            vin.byte(b, false);
    }
    EXPECT_TRUE(vin.done());
    Collector unknown({{0x03}, 7, {}, 0}); // who answers, and how much, is unknown
    for (uint8_t b : frame(0x10, {0x43, 0x01, 0x33, 0, 0, 0, 0}))
        unknown.byte(b, false);
    EXPECT_FALSE(unknown.done()) << "only the silence ends such an answer";
}

TEST(Collector, ALineThatNeverFallsSilentIsCutOff) {
    Collector c(kRpmUnknownLength);
    for (size_t i = 0; i < 100000; i++)
        c.byte(0x48, false);
    EXPECT_TRUE(c.overflowed());
    c.end();
    EXPECT_TRUE(c.answer().frames.empty());
    // the stray bytes, the header begun last, and the cut: not one error a byte
    EXPECT_EQ(c.answer().errors.size(), 3u);
    EXPECT_NE(c.answer().errors.back().text().find("did not fall silent"), std::string::npos);
}
