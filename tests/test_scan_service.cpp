// SPDX-License-Identifier: MIT
// test_scan_service.cpp - the service layer's decoding of multi-frame
// answers: trouble codes three a frame, numbered $09 messages, the VIN; and
// the verdict of readiness by its rule.
#include "readiness.h"
#include "trouble_codes.h"
#include "vehicle_info.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

} // namespace

// After the service byte 0x43 each frame holds three codes of two bytes, high byte first: 01 33
// gives 0x0133. A pair of 00 00 is padding wherever it stands, so codes after it still count. In
// the last case the 0x43 at the sixth byte is data, half of code 0x4300, and must not be taken for
// another header.
TEST(MultiFrame, CodesThreeAFramePaddingLeftOut) {
    const struct Case {
        const char *what;
        std::vector<Bytes> frames;
        // The codes keep the order of the frames and of the pairs within them.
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
        // A frame of nothing but padding has to give an empty list, not one code 0x0000.
        EXPECT_EQ(kscan::codes_of(c.frames), c.codes);
    }
}

TEST(MultiFrame, VinFromFiveNumberedFrames) {
    // "KVL9141LARGE00133" behind three bytes of padding
    const std::string chars = std::string(3, '\0') + "KVL9141LARGE00133";
    // Builds message n of the five by cutting four characters out of the 20: n = 1 takes offsets 0
    // to 3, the three zeros and "K", and n = 5 takes offsets 16 to 19, "0133". n must stay within
    // 1 to 5, or the index leaves the string; the cases with other numbers write their bytes out.
    auto msg = [&](uint8_t n) {
        Bytes m = {0x49, 0x02, n};
        for (size_t i = 0; i < 4; i++)
            m.push_back(static_cast<uint8_t>(chars[static_cast<size_t>(n - 1u) * 4 + i]));
        return m;
    };
    const struct Case {
        const char *what;
        std::vector<Bytes> frames;
        // Just one of the two is filled in each case. The last case is message 5 with its third
        // character zeroed: a zero passes as padding before the VIN but not inside it.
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
        // Starts non-empty so that a failing call is seen to clear it; otherwise an old VIN could
        // be taken for the one just read.
        std::string vin = "stale";
        std::string err = kscan::assemble_vin(c.frames, vin);
        EXPECT_EQ(vin, c.vin);
        if (c.error.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // Only a part of the text is compared, so the wording around it may change without
            // breaking the test.
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
    }
}

TEST(MultiFrame, NumberedMessagesOfUnknownCountMustHaveNoHole) {
    Bytes out;
    // A count of 0 means the number of messages is not known beforehand, so the highest number
    // received has to stand for it.
    EXPECT_EQ(kscan::join_numbered({{0x49, 0x06, 1, 0x1A, 0x2B, 0x3C, 0x4D}}, 0, out), "");
    EXPECT_EQ(out, (Bytes{0x1A, 0x2B, 0x3C, 0x4D}));
    // Message 2 alone proves there are at least two, hence "message 1 of 2". out still holds the
    // four bytes of the call before, which makes the check that it is emptied a real one.
    EXPECT_NE(kscan::join_numbered({{0x49, 0x04, 2, 1, 2, 3, 4}}, 0, out).find("message 1 of 2"),
              std::string::npos);
    EXPECT_TRUE(out.empty()) << "nothing half-joined is handed out";
}

// Numbered messages with holes: the part that came, none where a message is
// missing, and the numbers missing; a message that is itself wrong is an
// error.
TEST(MultiFrame, NumberedMessagesKeepThePartThatCame) {
    using Opt = std::vector<std::optional<uint8_t>>;
    // Marks a byte that did not arrive, which keeps it apart from a received 0x00.
    const auto n = std::nullopt;
    const struct Case {
        const char *what;
        std::vector<Bytes> frames;
        size_t count;
        // Four entries for each message expected, so later bytes keep their position behind a
        // hole: message 2 alone gives four empty entries, then 5, 6, 7, 8.
        Opt bytes;
        std::vector<size_t> missing;
        std::string error;
    } cases[] = {
        {"whole", {{0x49, 0x06, 1, 1, 2, 3, 4}}, 1, {1, 2, 3, 4}, {}, ""},
        {"the last short of the count",
         {{0x49, 0x06, 1, 1, 2, 3, 4}},
         2,
         {1, 2, 3, 4, n, n, n, n},
         {2},
         ""},
        {"a hole without a count",
         {{0x49, 0x04, 2, 5, 6, 7, 8}},
         0,
         {n, n, n, n, 5, 6, 7, 8},
         {1},
         ""},
        {"none of a count", {}, 1, {n, n, n, n}, {1}, ""},
        {"none without a count", {}, 0, {}, {}, "no message"},
        {"past the count", {{0x49, 0x06, 3, 1, 2, 3, 4}}, 2, {}, {}, "out of 1 to 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opt bytes;
        std::vector<size_t> missing;
        const std::string err = kscan::collect_numbered(c.frames, c.count, bytes, missing);
        if (c.error.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(bytes, c.bytes);
            EXPECT_EQ(missing, c.missing);
        } else {
            // Where an error is expected only its text is checked, not what bytes and missing
            // hold.
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
    }
}

TEST(Readiness, TheVerdictFollowsTheLampAndTheRulesAllowance) {
    using kscan::MonitorState;
    using kscan::Verdict;
    // find_rule gives a null pointer for a key it does not know, as for "2000" below, so only
    // existing keys may be dereferenced like this.
    const kscan::ReadinessRule &y2001 = *kscan::find_rule("2001"),
                               &y1996 = *kscan::find_rule("1996");
    // Compares addresses: the default has to be the very same rule object, not an equal copy.
    EXPECT_EQ(&kscan::default_rule(), &y2001);
    EXPECT_EQ(kscan::find_rule("2000"), nullptr);
    // a readiness of `incomplete` incomplete and two complete monitors, one
    // not supported (which never counts)
    auto of = [](bool mil, int incomplete) {
        kscan::Readiness r;
        r.reports = true;
        r.lamp = kscan::LampStatus{mil, mil ? 1 : 0};
        for (int i = 0; i < incomplete; i++)
            r.monitors.push_back({"m", "m", MonitorState::Incomplete, std::nullopt});
        // Complete in its third field and Incomplete in its fourth: the expected "0 of 2" holds
        // only if judge counts by the third.
        r.monitors.push_back({"c", "c", MonitorState::Complete, MonitorState::Incomplete});
        r.monitors.push_back({"c", "c", MonitorState::Complete, std::nullopt});
        // Stays out of the total too: with two incomplete monitors the reason says "2 of 4", not
        // "2 of 5".
        r.monitors.push_back({"n", "n", MonitorState::NotSupported, MonitorState::Disabled});
        return r;
    };
    const struct Case {
        bool mil;
        int incomplete;
        // The rules differ at two incomplete monitors: "2001" allows one and refuses, "1996"
        // allows two and passes. A lit lamp refuses under either, even with none incomplete.
        const kscan::ReadinessRule *rule;
        Verdict verdict;
        const char *reason;
    } cases[] = {
        {false, 0, &y2001, Verdict::Ready, "lamp off, 0 of 2 supported monitors incomplete"},
        {false, 1, &y2001, Verdict::Ready, "1 of 3 supported monitors incomplete, at most 1"},
        {false, 2, &y2001, Verdict::NotReady, "2 incomplete monitors, at most 1 allowed"},
        {false, 2, &y1996, Verdict::Ready, "2 of 4 supported monitors incomplete, at most 2"},
        {false, 3, &y1996, Verdict::NotReady, "3 incomplete monitors, at most 2 allowed"},
        {true, 0, &y1996, Verdict::NotReady, "lamp on"},
        {true, 3, &y2001, Verdict::NotReady, "lamp on; 3 incomplete monitors"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rule->key) + " " + c.reason);
        kscan::Readiness r = of(c.mil, c.incomplete);
        // Writes verdict and reason into r, so each case builds a fresh one.
        kscan::judge(r, *c.rule);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
    // without PID 0x01's answer no verdict, and an ECU without the PID has none
    kscan::Readiness unread;
    // Differs from the default-made one below only in this flag, which is what separates Unknown
    // from None.
    unread.reports = true;
    kscan::judge(unread, y1996);
    EXPECT_EQ(unread.verdict, Verdict::Unknown);
    kscan::Readiness none;
    kscan::judge(none, y1996);
    EXPECT_EQ(none.verdict, Verdict::None);
    // the vehicle's: any not ready decides, then any unknown; none reports none
    kscan::Readiness ready = of(false, 0), not_ready = of(true, 0);
    // overall combines verdicts already reached, so each ECU's readiness is judged before it is
    // passed in.
    kscan::judge(ready, y2001);
    kscan::judge(not_ready, y2001);
    EXPECT_EQ(kscan::overall({{0x10, ready}, {0x18, none}}), Verdict::Ready);
    EXPECT_EQ(kscan::overall({{0x10, ready}, {0x18, unread}}), Verdict::Unknown);
    // The deciding ECU stands second here, so taking the first entry's verdict would fail.
    EXPECT_EQ(kscan::overall({{0x10, unread}, {0x18, not_ready}}), Verdict::NotReady);
    EXPECT_EQ(kscan::overall({{0x18, none}}), Verdict::None);
}
