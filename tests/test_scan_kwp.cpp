// SPDX-License-Identifier: MIT
// test_scan_kwp.cpp - kelvara-scan over ISO 14230-4 (KWP2000): the request
// frames, the collector's KWP2000 framing, and the session against a fake
// line that plays an ECU on a virtual clock: slow and fast init and their
// timing, the protocol choice, busy and pending answers, keep-alive and
// StopCommunication.
#include "collected.h"
#include "collector.h"
#include "kwp.h"
#include "kwp_ecu.h"
#include "scan_command.h"
#include "services.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <map>
#include <numeric>

using kelvara_test::Collected;
using kscan::Collector;
using kscan::Framing;
using kscan::Protocol;
using kscan::Request;
using kscan::Session;
using Bytes = std::vector<uint8_t>;

namespace {

// The sum runs in unsigned and the cast keeps its low byte, so the checksum is the sum modulo 256.
// For C1 33 F1 81 the sum is 0x266 and the result 0x66.
uint8_t sum8(const Bytes &b) {
    return static_cast<uint8_t>(std::accumulate(b.begin(), b.end(), 0u));
}

// Takes its bytes by value, so the caller's frame stays as it was and can be reused in the next
// case. With `good` false the last byte is one more than the true sum, modulo 256 (0xFF becomes
// 0x00), so it differs from the right one for every frame.
Bytes with_checksum(Bytes b, bool good = true) {
    const uint8_t cs = sum8(b);
    b.push_back(static_cast<uint8_t>(good ? cs : cs + 1));
    return b;
}

// An answer 80|len F1 <ecu> <data> <checksum>.
Bytes answer(uint8_t ecu, const Bytes &data, bool good = true) {
    // The length goes into the low six bits beside the address mode 0x80, so `data` must hold 1 to
    // 63 bytes: four bytes give 0x84. An empty `data` would leave 0x80, which announces a separate
    // length byte, and 64 bytes would set bit 6 and turn the mode into 0xC0.
    Bytes f = {static_cast<uint8_t>(0x80 | data.size()), 0xF1, ecu};
    f.insert(f.end(), data.begin(), data.end());
    return with_checksum(f, good);
}

// Joins the parts in order with nothing between them. The tests use it both to put a header before
// its data and to lay two whole frames back to back, where their lengths alone can cut them apart.
Bytes cat(const std::vector<Bytes> &parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// Expected frames are written without their checksum, which with_checksum adds, so each row shows
// the header form alone. The rows sit on the limits of the two length fields: 63 and 64 bytes for
// the six bits of the format byte, and 256, one more than a length byte can hold.
TEST(KwpFraming, RequestsCarryTheirLengthWhereTheEcuTakesIt) {
    // 64 is 0x40, the first length that does not fit in six bits, so the format byte keeps a
    // length of 0 (0xC0) and the value 64 moves to a fourth header byte.
    const Bytes long_data(64, 0x01);
    const struct {
        const char *what;
        Bytes data;
        uint8_t kb1;
        Bytes frame; // without the checksum; empty: no frame
    } cases[] = {
        {"service 01 PID 0C", {0x01, 0x0C}, 0xE9, {0xC2, 0x33, 0xF1, 0x01, 0x0C}},
        {"StartCommunication", {0x81}, 0xEF, {0xC1, 0x33, 0xF1, 0x81}},
        {"63 bytes fit the format byte", Bytes(63, 0x01), 0x6B,
         cat({{0xFF, 0x33, 0xF1}, Bytes(63, 1)})},
        {"64 bytes need the length byte", long_data, 0xEF,
         cat({{0xC0, 0x33, 0xF1, 64}, long_data})},
        {"an ECU without AL0", {0x01, 0x0C}, 0x02, {0xC0, 0x33, 0xF1, 0x02, 0x01, 0x0C}},
        {"nothing to send", {}, 0xE9, {}},
        {"more than a length byte holds", Bytes(256, 0x01), 0xEF, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A row that expects no frame is compared with an empty vector directly. Passed through
        // with_checksum it would become the single byte 0x00, the sum of nothing, and the row
        // could not match a refusal to build a frame.
        EXPECT_EQ(kscan::kwp_request(c.data, c.kb1),
                  c.frame.empty() ? Bytes{} : with_checksum(c.frame));
    }
    // the two frames of the protocol's own examples
    EXPECT_EQ(kscan::kwp_request({0x81}, 0xE9), (Bytes{0xC1, 0x33, 0xF1, 0x81, 0x66}));
    // C2 + 33 + F1 + 01 + 0C is 0x1F3, hence the last byte F3. The checksum is written out here,
    // so the expected bytes do not depend on the helper above.
    EXPECT_EQ(kscan::kwp_request({0x01, 0x0C}, 0xE9), (Bytes{0xC2, 0x33, 0xF1, 0x01, 0x0C, 0xF3}));
}

// Both predicates are asked about each pair, so a pair taken for the wrong protocol fails as well
// as one not recognised. The last three rows belong to neither: a KWP2000 first byte with a wrong
// second one, two ISO 9141-2 values mixed, and a KWP2000 pair in reverse order.
TEST(KwpFraming, KeyBytesNameTheProtocol) {
    const struct {
        uint8_t kb1, kb2;
        bool iso, kwp;
    } cases[] = {
        {0x08, 0x08, true, false},  {0x94, 0x94, true, false},  {0xE9, 0x8F, false, true},
        {0x6B, 0x8F, false, true},  {0x6D, 0x8F, false, true},  {0xEF, 0x8F, false, true},
        {0xE9, 0x08, false, false}, {0x08, 0x94, false, false}, {0x8F, 0xE9, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kb1) + " " + std::to_string(c.kb2));
        EXPECT_EQ(kscan::iso9141_key_bytes(c.kb1, c.kb2), c.iso);
        EXPECT_EQ(kscan::kwp_key_bytes(c.kb1, c.kb2), c.kwp);
    }
    EXPECT_EQ(kscan::negative_code_name(0x31), "request out of range");
    EXPECT_EQ(kscan::negative_code_name(0x99), "vehicle-maker specific code 0x99");
}

namespace {

// The collector over KWP2000 framing; `known`: the ECU of StartCommunication.
Collected collect(const Request &req, const std::vector<Bytes> &groups, uint8_t known = 0x00) {
    // With `known` left at 0x00 no ECU has been named by StartCommunication, and a frame whose
    // header carries no address is then reported under address 0x00.
    return kelvara_test::collect(req, groups, Framing::Kwp2000, known);
}

// The fields are the request's bytes, the number of data bytes in one answer, the ECUs expected to
// answer and the number of frames from each. The 4 here counts 41 0C A B without header or
// checksum, which is why an answer of three data bytes is turned down below.
const Request kRpm = {{0x01, 0x0C}, 4, {0x10}, 1}; // data 41 0C A B
// 0x41 is the service 0x01 plus 0x40, as in any positive answer, and 0C repeats the PID. These
// bytes are also what the collector hands back, stripped of header and checksum.
const Bytes kRpmData = {0x41, 0x0C, 0x1A, 0xF8};

} // namespace

// Each row feeds groups of bytes with a silence before each group, then compares what came out as
// frames and as errors. Accepted header forms all end in the same four data bytes, so only the
// address can differ between those rows.
TEST(KwpCollector, EveryHeaderFormIsTakenAndChecked) {
    // The helper builds 84 F1 10 41 0C 1A F8 E4, the very bytes that the next row but one writes
    // out by hand. Its 0x84 promises 3 header bytes, 4 data bytes and a checksum, 8 in all; the
    // row that drops the last two therefore expects a frame cut at 6 of 8.
    const Bytes good = answer(0x10, kRpmData);
    const struct Case {
        const char *what;
        std::vector<Bytes> groups;
        // The address that StartCommunication would have learned. It matters for the rows whose
        // header has no addresses: 04 or 00 04 followed by the data is given to 0x10 when that is
        // known and to 0x00 when it is not.
        uint8_t known;
        // Address and bare data of each accepted frame, in order of arrival. The comparison covers
        // all of it, so an extra frame, a lost one or two ECUs exchanged each fail the row.
        std::vector<std::pair<uint8_t, Bytes>> frames;
        std::string error; // "" none; else a part of the one error
    } cases[] = {
        {"length in the format byte", {good}, 0, {{0x10, kRpmData}}, ""},
        {"the protocol's example answer",
         {{0x84, 0xF1, 0x10, 0x41, 0x0C, 0x1A, 0xF8, 0xE4}},
         0,
         {{0x10, kRpmData}},
         ""},
        {"extra length byte",
         {with_checksum(cat({{0x80, 0xF1, 0x10, 0x04}, kRpmData}))},
         0,
         {{0x10, kRpmData}},
         ""},
        {"one-byte header, the ECU of StartCommunication",
         {with_checksum(cat({{0x04}, kRpmData}))},
         0x10,
         {{0x10, kRpmData}},
         ""},
        {"one-byte header, no ECU known",
         {with_checksum(cat({{0x04}, kRpmData}))},
         0,
         {{0x00, kRpmData}},
         ""},
        {"no addresses, extra length byte",
         {with_checksum(cat({{0x00, 0x04}, kRpmData}))},
         0x10,
         {{0x10, kRpmData}},
         ""},
        {"two ECUs back to back, cut by their lengths",
         {cat({good, answer(0x18, kRpmData)})},
         0,
         {{0x10, kRpmData}, {0x18, kRpmData}},
         ""},
        {"a bad checksum", {answer(0x10, kRpmData, false)}, 0, {}, "ECU 0x10: bad checksum"},
        {"not to the tester",
         {with_checksum(cat({{0x84, 0xF2, 0x10}, kRpmData}))},
         0,
         {},
         "stray bytes"},
        {"a request's address mode",
         {with_checksum(cat({{0xC4, 0xF1, 0x10}, kRpmData}))},
         0,
         {},
         "stray bytes"},
        {"the length of another answer",
         {answer(0x10, {0x41, 0x0C, 0x1A})},
         0,
         {},
         "3 data bytes, not the 4 of this answer"},
        {"cut short, then silence",
         {Bytes(good.begin(), good.end() - 2)},
         0,
         {},
         "a frame cut short at 6 bytes of its 8"},
        {"a line held low", {Bytes(12, 0x00)}, 0, {}, "the K-line was held low: 12 bytes of 0x00"},
        {"another PID",
         {answer(0x10, {0x41, 0x0D, 0x1A, 0xF8})},
         0,
         {},
         "an answer for PID 0x0D, not 0x0C"},
        {"refused, by name",
         {answer(0x10, {0x7F, 0x01, 0x12})},
         0,
         {},
         "refused service 0x01: code 0x12, sub-function not supported or invalid format"},
        {"refused, unknown code",
         {answer(0x10, {0x7F, 0x01, 0x99})},
         0,
         {},
         "code 0x99, vehicle-maker specific code 0x99"},
        {"a negative response of 2 bytes",
         {answer(0x10, {0x7F, 0x01})},
         0,
         {},
         "a negative response of 2 bytes"},
        {"pending, then the answer",
         {answer(0x10, {0x7F, 0x01, 0x78}), good},
         0,
         {{0x10, kRpmData}},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Collected got = collect(kRpm, c.groups, c.known);
        EXPECT_EQ(got.frames, c.frames);
        if (c.error.empty()) {
            // The text after `<<` is evaluated only when the check fails, that is when there is an
            // error to print. In a passing row front() is not called on the empty list.
            EXPECT_TRUE(got.errors.empty()) << got.errors.front().text();
        } else {
            // the first error says what; resynchronising may add a cut frame after it
            ASSERT_FALSE(got.errors.empty());
            // The search is for a part of the text, so a row may leave out the ECU prefix or the
            // wording around its subject.
            EXPECT_NE(got.errors[0].text().find(c.error), std::string::npos)
                << got.errors[0].text();
        }
    }
}

// Two answers that are well formed yet carry no data: a busy refusal, which the caller needs as a
// code in order to repeat the request, and a pending notice, which may be repeated up to a limit.
TEST(KwpCollector, RefusalsArePassedOnAndEndlessPendingIsBounded) {
    Collected busy = collect(kRpm, {answer(0x10, {0x7F, 0x01, 0x21})});
    // The refusal is kept as an address and a code beside the readable error, so a caller can act
    // on 0x21 without parsing text. The size is asserted first because the next lines index the
    // list.
    ASSERT_EQ(busy.refusals.size(), 1u);
    EXPECT_EQ(busy.refusals[0].ecu, 0x10);
    EXPECT_EQ(busy.refusals[0].code, 0x21);
    EXPECT_NE(busy.errors[0].text().find("busy, repeat the request"), std::string::npos);
    // a refusal of another service is no refusal of this request
    EXPECT_TRUE(collect(kRpm, {answer(0x10, {0x7F, 0x03, 0x21})}).refusals.empty());

    // Parentheses select the constructor that makes kMaxPending copies of one frame. The message
    // expected below says 10 times, so this also ties the constant to the text.
    std::vector<Bytes> pendings(kscan::Collector::kMaxPending, answer(0x10, {0x7F, 0x01, 0x78}));
    Collected endless = collect(kRpm, pendings);
    EXPECT_TRUE(endless.given_up);
    // Ten notices end in one error, not in one for each notice.
    ASSERT_EQ(endless.errors.size(), 1u);
    EXPECT_NE(endless.errors[0].text().find("pending 10 times in a row; given up"),
              std::string::npos);
    // one fewer, then the answer: still taken
    pendings.pop_back();
    // Nine pending notices followed by the data: the limit is reached at the tenth notice and not
    // before, so this answer still counts and `given_up` stays false.
    pendings.push_back(answer(0x10, kRpmData));
    Collected late = collect(kRpm, pendings);
    EXPECT_FALSE(late.given_up);
    EXPECT_EQ(late.frames.size(), 1u);
}

// Bytes arrive with no silence between them, so silence cannot end the answer and the collector
// has to stop by its own limit.
TEST(KwpCollector, ALineThatNeverFallsSilentIsCutOff) {
    Collector c(kRpm, Framing::Kwp2000);
    // Four times the limit is a backstop for the loop itself: if the collector did not report an
    // overflow the loop would still finish, and the check after it would fail instead of the test
    // hanging. The second argument `false` says that no silence came before the byte.
    for (size_t i = 0; i < 4 * Collector::kMaxBytes && !c.overflowed(); i++)
        c.byte(0x55, false);
    EXPECT_TRUE(c.overflowed());
    // end() closes the answer before its errors are read. Other errors about the 0x55 bytes may
    // come first, so the cut is looked for at the back of the list.
    c.end();
    EXPECT_NE(c.answer().errors.back().text().find("did not fall silent"), std::string::npos);
}

// ---- the session over a fake line ------------------------------------------

namespace {

// Ten bits to a byte (start, eight data, stop) at 10.4 bits per millisecond: about 0.96 ms on the
// line.
constexpr double kByteMs = 10 / 10.4;

// A K-line with one ECU at the other end, on a virtual clock (ms). It hears
// the tester's edges and bytes, echoes them, and answers: the five-baud
// address with `slow` (sync, key bytes; empty: silent), ~KB2 with 0xCC, and
// each whole KWP2000 request with what `ecu` returns (delay, frame).
class FakeLine : public kelvara::Adapter {
  public:
    // One change of the line's level as the tester drives it; `low` is the level after the change,
    // so true marks a falling edge. Consecutive entries alternate, because repeated break calls at
    // the same level are not recorded.
    struct Edge {
        bool low;
        double t;
    };
    // `t` is when the byte starts on the line, not when it ends; add kByteMs for its end.
    struct Written {
        double t;
        uint8_t byte;
    };
    using Answers = std::vector<std::pair<double, Bytes>>;

    // The line's clock in milliseconds. It moves in sleep_us and read only; write leaves it alone
    // and books the bytes at their future times, so the tester passes that time when it reads the
    // echo.
    double t = 0;
    double overshoot_ms = 0; // every sleep lasts this much longer
    Bytes slow;              // e.g. 55 E9 8F
    uint8_t confirm = 0xCC;  // the ECU's last wake-up byte: the address's complement
    // Receives a whole request with header and checksum, and returns frames with delays. Each
    // delay counts from the end of what precedes it: the request for the first frame, the previous
    // frame for the others. An empty list, or no function at all, makes a silent ECU.
    std::function<Answers(const Bytes &)> ecu;
    std::vector<Edge> edges;
    std::vector<Written> written;
    // Filled by hear() once a frame is complete. The ~KB2 of a slow init is taken out before that
    // and appears in `written` only.
    std::vector<Bytes> requests; // whole KWP2000 frames of the tester

    FT_STATUS list_devices(PVOID, PVOID, DWORD) override { return FT_OK; }
    FT_STATUS open(int, FT_HANDLE *h) override {
        *h = this;
        // Any handle that is not null will do; the other methods ignore it, since each FakeLine is
        // one device.
        return FT_OK;
    }
    // Accepted and ignored, like the two settings below it. Bytes cross this line as whole values
    // at a fixed 10400 baud, so a wrong rate or parity would not show in these tests.
    FT_STATUS set_baud_rate(FT_HANDLE, ULONG) override { return FT_OK; }
    FT_STATUS set_data_characteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS set_flow_control(FT_HANDLE, USHORT, UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS set_timeouts(FT_HANDLE, ULONG read_ms, ULONG) override {
        // Only the read timeout is kept, since it decides how far read() moves the clock when
        // nothing arrives. Writes here take no time and cannot time out.
        timeout_ = read_ms;
        return FT_OK;
    }
    FT_STATUS set_break_on(FT_HANDLE) override {
        // A second call while the line is already low changes nothing, so no edge is recorded
        // twice and the start of the pattern is not moved.
        if (!low_) {
            edges.push_back({true, t});
            low_ = true;
            // An address has ten bits of 200 ms, 2 s in all, and may fall several times. Falls
            // within 2100 ms of the first belong to the same address; a later one starts a new
            // pattern. The initial value of -1e9 makes the first fall of all count as a start.
            if (t - pattern_start_ > 2100)
                pattern_start_ = t; // a new address (2 s long) or wake-up pattern begins
        }
        return FT_OK;
    }
    FT_STATUS set_break_off(FT_HANDLE) override {
        if (!low_)
            return FT_OK;
        edges.push_back({false, t});
        low_ = false;
        // Booked at the moment of the rise, before any answer. The session has to drop these
        // zeros, or it would meet 0x00 where it expects the sync byte.
        rx_.emplace(t, 0x00); // the low time read as a byte with a framing error
        // Only a rise more than 1000 ms after the first fall can set off the sync. The 25 ms low
        // of a fast init does not come near it, so a test may set `slow` and still use the fast
        // init. `want_inv_` keeps the further rises of one address from booking the sync again.
        if (t - pattern_start_ > 1000 && !slow.empty() && !want_inv_) {
            // the address's last rise (at the stop bit, or at a last data
            // bit of 1): sync W1 after the stop bit, key bytes after W2
            double at = std::max(t, pattern_start_ + 1800) + 200 + 40;
            for (uint8_t b : slow) {
                rx_.emplace(at, b);
                at += 10;
            }
            // From here hear() looks out for the complement of the second key byte.
            want_inv_ = true;
        }
        return FT_OK;
    }
    FT_STATUS read(FT_HANDLE, PVOID buf, DWORD n, DWORD *got) override {
        // The timeout counts from the clock at the call and covers the whole read, not the gap
        // between bytes.
        const double deadline = t + timeout_;
        *got = 0;
        if (rx_.empty() || rx_.begin()->first > deadline) {
            // Nothing arrives in time: the clock jumps to the deadline and the read succeeds with
            // 0 bytes. This is how a wait for a silent ECU costs virtual time and no real time.
            t = deadline;
            return FT_OK;
        }
        // Moves forward to the first byte's arrival. The max matters for bytes that arrived while
        // the tester slept: they are read at once, and the clock does not go back to them.
        t = std::max(t, rx_.begin()->first);
        auto *out = static_cast<uint8_t *>(buf);
        // Hands over only what has arrived by now and does not wait to fill the buffer. A read for
        // 10 bytes during an answer may return one, and the caller has to read on.
        while (*got < n && !rx_.empty() && rx_.begin()->first <= t) {
            out[(*got)++] = rx_.begin()->second;
            rx_.erase(rx_.begin());
        }
        return FT_OK;
    }
    FT_STATUS write(FT_HANDLE, PVOID buf, DWORD n, DWORD *done) override {
        const auto *in = static_cast<const uint8_t *>(buf);
        for (DWORD i = 0; i < n; i++) {
            // Byte i ends after i + 1 byte times, so five bytes written at t = 0 end at about 4.8
            // ms. All times are taken from the same `t`, as write does not move the clock.
            const double end = t + kByteMs * (i + 1);
            written.push_back({t + kByteMs * i, in[i]});
            // The K-line is one wire, so the tester hears its own bytes. The echo is booked before
            // hear() can book an answer, and the session must take it off before it reads the
            // ECU's bytes.
            rx_.emplace(end, in[i]); // the echo
            hear(in[i], end);
        }
        *done = n;
        return FT_OK;
    }
    FT_STATUS close(FT_HANDLE) override { return FT_OK; }
    void sleep_us(DWORD us) override { t += us / 1000.0 + overshoot_ms; }
    // Rounded and not truncated, so that a time such as 0.7 ms, which has no exact binary form,
    // does not lose a nanosecond.
    int64_t now_ns() override { return static_cast<int64_t>(std::llround(t * 1e6)); }

    // The first byte time of each request the tester wrote, in order.
    std::vector<double> request_starts() const {
        // Finds a request by a format byte with both top bits set followed by the functional
        // address 0x33; in C1 33 F1 81 66 only the first byte fits. Requests to one ECU (81 28 F1
        // ...) are not found, so the result matches `requests` index by index only where all
        // requests are functional.
        std::vector<double> out;
        for (size_t i = 0; i < written.size(); i++)
            if ((written[i].byte & 0xC0) == 0xC0 && i + 1 < written.size() &&
                written[i + 1].byte == 0x33)
                out.push_back(written[i].t);
        return out;
    }

  private:
    void hear(uint8_t b, double end) {
        // The cast is needed because ~ works on int: ~0x8F is negative and equals no byte, while
        // its low byte 0x70 does. The size test guards slow[2] for a wake-up that sends fewer than
        // three bytes.
        if (want_inv_ && slow.size() == 3 && b == static_cast<uint8_t>(~slow[2])) {
            want_inv_ = false;
            // The confirmation ends the wake-up 30 ms after the complement. The return keeps that
            // byte out of `frame_`, where it would be taken for the format byte of the next
            // request and spoil its length.
            rx_.emplace(end + 30, confirm);
            return;
        }
        frame_.push_back(b);
        const size_t len = frame_[0] & 0x3F;
        // The total length, or 0 while it is still unknown. C1 holds a length of 1, so 3 + 1 + 1 =
        // 5 bytes; C0 holds none, so the fourth byte decides, and 64 there gives 4 + 64 + 1 = 69.
        // Both forms assume target and source addresses in the header; requests with a one-byte
        // header cannot be followed.
        const size_t want = len != 0 ? 3 + len + 1 : (frame_.size() >= 4 ? 4 + frame_[3] + 1 : 0);
        if (want == 0 || frame_.size() < want)
            return;
        // Recorded whether or not an ECU is there to answer, so tests can look at what was asked
        // of a silent car. The checksum is not verified here; tests compare the bytes.
        requests.push_back(frame_);
        const Bytes req = frame_;
        frame_.clear();
        if (!ecu)
            return;
        double at = end;
        // `at` runs on through the list, so delays add up. Pending notices with delays of 30, 1000
        // and 1000 ms come about a second apart and not together.
        for (const auto &[delay, f] : ecu(req)) {
            at += delay;
            for (uint8_t x : f) {
                rx_.emplace(at, x);
                at += kByteMs + 1; // P1 of a millisecond
            }
        }
    }

    unsigned timeout_ = 0;
    bool low_ = false, want_inv_ = false;
    double pattern_start_ = -1e9;
    // Sorted by time, and entries of equal time keep the order in which they were added. An echo,
    // a zero from a break and an answer may therefore be booked in any order and are still read as
    // they arrive.
    std::multimap<double, uint8_t> rx_; // what the tester will read, by arrival
    Bytes frame_;
};

// The data of a request frame (format byte with its length, 33 F1, data, checksum).
Bytes data_of(const Bytes &req) {
    // Drops a header of three bytes and the checksum. hear() passes on frames of at least five
    // bytes, so at least one byte is left and d[0] can be read. In a frame with a separate length
    // byte, that byte would come first in the result.
    return Bytes(req.begin() + 3, req.end() - 1);
}

// An ECU 0x10 that answers StartCommunication with KB1 EF, PIDs with two
// bytes, TesterPresent and StopCommunication.
FakeLine::Answers good_ecu(const Bytes &req) {
    // Looks at the data alone and answers whatever address the request was sent to. Tests that
    // need one misbehaving service wrap this function and pass the rest on to it.
    const Bytes d = data_of(req);
    switch (d[0]) {
    case 0x81:
        // 0xC1 is the positive answer to 0x81, followed by the two key bytes.
        return {{30, answer(0x10, {0xC1, 0xEF, 0x8F})}};
    case 0x01:
        return {{30, answer(0x10, {0x41, d[1], 0x1A, 0xF8})}};
    case 0x3E:
        return {{30, answer(0x10, {0x7E})}};
    case 0x82:
        return {{30, answer(0x10, {0xC2})}};
    default:
        // 0x11 is the code for a service not supported, so a request that a test did not foresee
        // is refused and does not end in silence.
        return {{30, answer(0x10, {0x7F, d[0], 0x11})}};
    }
}

// A session wired to its own fake line. Members are built in the order of declaration, so `line`
// must stay above `session`, whose constructor is given it.
struct Bench {
    explicit Bench(Protocol p, kscan::SessionTiming t = {}) : session(line, t, p) {
        line.ecu = good_ecu;
    }
    // Returns the first error, or an empty string once the session is awake; wake() is not tried
    // when the open failed. Tests set `line.ecu`, `line.slow` and the target before this call,
    // since the wake-up already uses them.
    std::string start() {
        std::string err = session.open();
        return err.empty() ? session.wake() : err;
    }
    FakeLine line;
    Session session;
};

const Request kRpmReq = {{0x01, 0x0C}, 4, {0x10}, 1};

} // namespace

// The wake-up pattern is timed from its falling edge to absolute deadlines:
// with every sleep 0.7 ms late, TiniL and TWuP stay within 1 ms.
TEST(KwpSession, FastInitKeepsItsPatternAndStartsCommunication) {
    // With 0.7 ms added to every sleep, errors would add up if each phase were slept relative to
    // the last one; the limits of 1 ms below hold only if the times are taken from the falling
    // edge.
    for (double overshoot : {0.0, 0.7}) {
        SCOPED_TRACE("overshoot " + std::to_string(overshoot));
        Bench b(Protocol::KwpFast);
        b.line.overshoot_ms = overshoot;
        ASSERT_EQ(b.start(), "");
        // One fall and one rise: the pattern alone, with no five-baud address before it.
        ASSERT_EQ(b.line.edges.size(), 2u);
        // The virtual clock starts at 0, so the time of the fall is itself the idle time before
        // the pattern.
        const double fall = b.line.edges[0].t;
        EXPECT_GE(fall, 300.0) << "W5 of idle first";
        EXPECT_NEAR(b.line.edges[1].t - fall, 25.0, 1.0) << "TiniL";
        ASSERT_FALSE(b.line.written.empty());
        EXPECT_NEAR(b.line.written[0].t - fall, 50.0, 1.0) << "TWuP";
        ASSERT_EQ(b.line.requests.size(), 1u);
        EXPECT_EQ(b.line.requests[0], (Bytes{0xC1, 0x33, 0xF1, 0x81, 0x66}));
        EXPECT_TRUE(b.session.kwp());
        EXPECT_EQ(b.session.init(), kscan::Init::Fast);
        EXPECT_EQ(b.session.kb1(), 0xEF);
        EXPECT_EQ(b.session.kb2(), 0x8F);
        EXPECT_EQ(b.session.ecu(), 0x10);
        kscan::Answer a = b.session.request(kRpmReq);
        EXPECT_TRUE(a.errors.empty()) << a.errors.front().text();
        EXPECT_EQ(a.of(0x10), (std::vector<Bytes>{kRpmData}));
        // Still the functional address 0x33, though StartCommunication was answered by 0x10: with
        // no target set, the learned address is used for naming the ECU and not for sending.
        EXPECT_EQ(b.line.requests.back(), (Bytes{0xC2, 0x33, 0xF1, 0x01, 0x0C, 0xF3}));
    }
}

// In each row the fake ECU misbehaves during the wake-up itself. The error has to name what came,
// the session must not be awake, and a request made all the same must return an error and not an
// empty answer. In the last row the answer is correct but starts 60 ms after the request, past the
// tester's wait, so it counts as none.
TEST(KwpSession, FastInitFailuresSayWhat) {
    const struct {
        const char *what;
        FakeLine::Answers answers;
        std::string error;
    } cases[] = {
        {"no answer", {}, "no answer to StartCommunication"},
        {"refused", {{30, answer(0x10, {0x7F, 0x81, 0x10})}}, "code 0x10, general reject"},
        {"ISO 9141-2 key bytes",
         {{30, answer(0x10, {0xC1, 0x08, 0x08})}},
         "key bytes 08 08: not KWP2000"},
        {"a bad checksum", {{30, answer(0x10, {0xC1, 0xEF, 0x8F}, false)}}, "bad checksum"},
        {"too late", {{60, answer(0x10, {0xC1, 0xEF, 0x8F})}}, "no answer to StartCommunication"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(Protocol::KwpFast);
        // Gives the same answers to whatever is asked. The capture by reference is sound because
        // `c` outlives the bench, which lives for one turn of the loop.
        b.line.ecu = [&](const Bytes &) { return c.answers; };
        const std::string err = b.start();
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_FALSE(b.session.awake());
        EXPECT_FALSE(b.session.request(kRpmReq).errors.empty());
    }
}

// The five-baud key bytes decide the protocol, and --protocol which are taken.
TEST(KwpSession, SlowInitTakesTheKeyBytesOfTheProtocolAsked) {
    // `slow` holds the sync byte and the two key bytes. The same key bytes appear under different
    // settings: E9 8F wakes the session under Auto and is an error under Iso9141, so the row
    // checks the choice and not only the recognition.
    const struct {
        Protocol p;
        Bytes slow;
        std::string error; // "" awake
        bool kwp;
    } cases[] = {
        {Protocol::Auto, {0x55, 0x08, 0x08}, "", false},
        {Protocol::Auto, {0x55, 0xE9, 0x8F}, "", true},
        {Protocol::Auto, {0x55, 0x12, 0x34}, "key bytes 12 34: neither ISO 9141-2", false},
        {Protocol::Iso9141, {0x55, 0x94, 0x94}, "", false},
        {Protocol::Iso9141, {0x55, 0xE9, 0x8F}, "key bytes E9 8F: not ISO 9141-2", false},
        {Protocol::KwpSlow, {0x55, 0x6B, 0x8F}, "", true},
        {Protocol::KwpSlow, {0x55, 0x08, 0x08}, "key bytes 08 08: not KWP2000", false},
        {Protocol::Auto, {0x54, 0xE9, 0x8F}, "sent 0x54 for its sync byte", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kscan::hex(c.slow) + " protocol " + std::to_string(static_cast<int>(c.p)));
        Bench b(c.p);
        b.line.slow = c.slow;
        const std::string err = b.start();
        if (!c.error.empty()) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_FALSE(b.session.awake());
            // Address 0x33 pulls the line low three times, its start bit included, which makes six
            // edges. A fast init after it would add two more. The fake ECU would have answered
            // that fast init, so a fallback could hide the wrong key bytes.
            EXPECT_EQ(b.line.edges.size(), 6u)
                << "the address alone: a wrong answer brings no fast init";
            continue;
        }
        ASSERT_EQ(err, "");
        EXPECT_EQ(b.session.kwp(), c.kwp);
        EXPECT_EQ(b.session.init(), kscan::Init::Slow);
        EXPECT_EQ(b.session.kb1(), c.slow[1]);
        // KB2 is the third byte of the wake-up. For 8F the tester has to send 70; for 08 it sends
        // F7.
        const uint8_t inv = static_cast<uint8_t>(~c.slow[2]);
        EXPECT_TRUE(std::any_of(b.line.written.begin(), b.line.written.end(),
                                [&](const FakeLine::Written &w) { return w.byte == inv; }))
            << "~KB2 sent";
        // Only the KWP2000 rows go on to a request, since the fake line follows no other framing.
        if (c.kwp) {
            kscan::Answer a = b.session.request(kRpmReq);
            EXPECT_EQ(a.of(0x10), (std::vector<Bytes>{kRpmData}));
            EXPECT_EQ(b.session.protocol_name(), "ISO 14230-4 (KWP2000)");
        }
    }
}

// Auto: no sync to the address, then the fast init, whose W5 of idle is
// already spent waiting for the sync.
TEST(KwpSession, AutoFallsBackToTheFastInitWhenNoEcuAnswersTheAddress) {
    // `slow` is left empty, so the address gets no sync, while good_ecu still answers
    // StartCommunication: a car that knows the fast init alone.
    Bench b(Protocol::Auto);
    ASSERT_EQ(b.start(), "");
    EXPECT_EQ(b.session.init(), kscan::Init::Fast);
    ASSERT_GE(b.line.edges.size(), 4u);
    const auto &e = b.line.edges;
    // Counted from the end: the last two edges are the fast pattern's fall and rise, and the one
    // before them is the rise into the address's stop bit.
    const double stop_bit = e[e.size() - 3].t, fall = e[e.size() - 2].t;
    EXPECT_GE(fall - stop_bit, 300.0);
    // The stop bit takes 200 ms and the wait for a sync 300 ms, 500 in all, with 5 ms to spare.
    // Another 300 ms of idle before the pattern would bring it to about 800.
    EXPECT_LT(fall - stop_bit, 500 + 5.0) << "no second W5 after the wait for the sync";
    EXPECT_NEAR(e.back().t - fall, 25.0, 1.0);
    // a silent car: both failures named
    Bench silent(Protocol::Auto);
    // Assigning nullptr empties the function; hear() then records the request and answers nothing.
    silent.line.ecu = nullptr;
    const std::string err = silent.start();
    EXPECT_NE(err.find("no ECU sent its sync byte"), std::string::npos) << err;
    EXPECT_NE(err.find("then the fast init failed: no answer to StartCommunication"),
              std::string::npos)
        << err;
}

TEST(KwpSession, BusyIsAskedAgainAndPendingWaitedForWithinBounds) {
    // busy once, then the answer
    Bench b(Protocol::KwpFast);
    int asked = 0;
    b.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
        // The order of the two tests matters: `asked` is raised only for service 0x01, so
        // StartCommunication during the wake-up does not use up the one busy answer.
        if (data_of(req)[0] == 0x01 && asked++ == 0)
            return {{30, answer(0x10, {0x7F, 0x01, 0x21})}};
        return good_ecu(req);
    };
    ASSERT_EQ(b.start(), "");
    kscan::Answer a = b.session.request(kRpmReq);
    EXPECT_EQ(a.of(0x10), (std::vector<Bytes>{kRpmData}));
    EXPECT_EQ(asked, 2);
    const auto starts = b.line.request_starts();
    ASSERT_GE(starts.size(), 3u);
    // Measured from the start of one request to the start of the next. The ECU's 30 ms and the 55
    // ms of P3min are the least that must lie between; the bytes of request and refusal come on
    // top.
    EXPECT_GE(starts.back() - starts[starts.size() - 2], 30 + 55.0) << "P3min after the refusal";

    // always busy: asked 1 + busy_repeats times, then reported
    Bench busy(Protocol::KwpFast);
    busy.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
        if (data_of(req)[0] == 0x01)
            return {{30, answer(0x10, {0x7F, 0x01, 0x21})}};
        return good_ecu(req);
    };
    ASSERT_EQ(busy.start(), "");
    kscan::Answer refused = busy.session.request(kRpmReq);
    EXPECT_TRUE(refused.frames.empty());
    ASSERT_FALSE(refused.errors.empty());
    EXPECT_NE(refused.errors[0].text().find("busy, repeat the request"), std::string::npos);
    // One StartCommunication, then three times the same request: the first try and two repeats.
    EXPECT_EQ(busy.line.requests.size(), 1u + 3u);

    // pending for 2 s (every second), then the answer, beyond P2max
    Bench late(Protocol::KwpFast);
    late.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
        if (data_of(req)[0] != 0x01)
            return good_ecu(req);
        const Bytes p = answer(0x10, {0x7F, 0x01, 0x78});
        // The delays add up, so the data comes a little after 2030 ms, far beyond the wait for an
        // ordinary answer. Each pending notice has to start that wait afresh, and the notices
        // themselves must leave no error behind.
        return {{30, p}, {1000, p}, {1000, answer(0x10, {0x41, 0x0C, 0x1A, 0xF8})}};
    };
    ASSERT_EQ(late.start(), "");
    kscan::Answer slow = late.session.request(kRpmReq);
    EXPECT_TRUE(slow.errors.empty()) << slow.errors.front().text();
    EXPECT_EQ(slow.of(0x10).size(), 1u);

    // pending for ever: given up after ten, not after the line's silence
    Bench endless(Protocol::KwpFast);
    endless.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
        if (data_of(req)[0] != 0x01)
            return good_ecu(req);
        // Fifty notices a second apart, with the first moved to 30 ms so that it falls within the
        // ordinary wait. Otherwise the request would end as unanswered before any pending notice
        // was seen.
        FakeLine::Answers p(50, {1000, answer(0x10, {0x7F, 0x01, 0x78})});
        p[0].first = 30;
        return p;
    };
    ASSERT_EQ(endless.start(), "");
    const double t0 = endless.session.now();
    kscan::Answer never = endless.session.request(kRpmReq);
    EXPECT_TRUE(never.frames.empty());
    ASSERT_FALSE(never.errors.empty());
    EXPECT_NE(never.errors[0].text().find("given up"), std::string::npos) << never.errors[0].text();
    // The tenth notice comes a little over 9 s after the request. Hearing out all fifty would take
    // more than 49 s, so the limit of 11 s tells giving up from waiting for silence.
    EXPECT_LT(endless.session.now() - t0, 11 * 1000.0);
}

// TesterPresent before P3max, kept even by a negative answer; StopCommunication
// at a normal end, none after a session that was lost.
TEST(KwpSession, KeepAliveAndStopCommunication) {
    Bench b(Protocol::KwpFast);
    // Captured by reference, so the ECU changes its behaviour between the two idle periods within
    // one session.
    bool refuse = false;
    b.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
        if (data_of(req)[0] == 0x3E && refuse)
            return {{30, answer(0x10, {0x7F, 0x3E, 0x11})}};
        return good_ecu(req);
    };
    ASSERT_EQ(b.start(), "");
    EXPECT_EQ(b.session.idle(9000), "");
    refuse = true;
    EXPECT_EQ(b.session.idle(9000), "") << "a refusal of TesterPresent keeps the session";
    // The start times of the TesterPresent requests. Taking them by the same index from `requests`
    // and request_starts() works because each request in this test is functional.
    std::vector<double> present;
    for (size_t i = 0; i < b.line.requests.size(); i++)
        if (data_of(b.line.requests[i]) == Bytes{0x3E})
            present.push_back(b.line.request_starts()[i]);
    // Two in each idle period of 9 s. The refused ones count as well, since a refusal shows that
    // the ECU is still listening.
    EXPECT_EQ(present.size(), 4u);
    for (size_t i = 1; i < present.size(); i++)
        EXPECT_LT(present[i] - present[i - 1], 5000.0);
    EXPECT_EQ(b.line.requests.front(), (Bytes{0xC1, 0x33, 0xF1, 0x81, 0x66}));
    EXPECT_TRUE(b.session.awake());
    b.session.close();
    EXPECT_EQ(b.line.requests.back(), (Bytes{0xC1, 0x33, 0xF1, 0x82, 0x67}));

    Bench lost(Protocol::KwpFast);
    ASSERT_EQ(lost.start(), "");
    // Moves the line's clock by 6 s behind the session's back, past the 5 s of P3max. The fake ECU
    // would still answer, so the error expected next has to come from the session's own look at
    // the clock.
    lost.line.sleep_us(6'000'000); // no keep-alive: past P3max
    EXPECT_FALSE(lost.session.request(kRpmReq).errors.empty());
    // Counted after the failed request, so that only what close() sends could change it.
    const size_t before = lost.line.requests.size();
    lost.session.close();
    EXPECT_EQ(lost.line.requests.size(), before) << "no StopCommunication to a lost session";
}

// An ECU that confirmed StopCommunication is asleep: the next wake-up waits
// W5 after its answer. One that did not confirm may keep its session until
// P3max after the last request, and the wake-up waits that long.
TEST(KwpSession, AfterAConfirmedStopTheNextWakeUpWaitsOnlyW5) {
    for (bool confirms : {true, false}) {
        SCOPED_TRACE(confirms);
        Bench b(Protocol::KwpFast);
        b.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
            // Silence to StopCommunication alone; the StartCommunication of the second wake-up is
            // answered in both turns of the loop.
            if (data_of(req) == Bytes{0x82} && !confirms)
                return {};
            return good_ecu(req);
        };
        ASSERT_EQ(b.start(), "");
        b.session.end_session();
        const double stop_at = b.line.request_starts().back();
        ASSERT_EQ(data_of(b.line.requests.back()), Bytes{0x82});
        ASSERT_EQ(b.session.wake(), "");
        double pattern = -1; // the second wake-up pattern's falling edge
        // The loop keeps the last falling edge it meets, which belongs to the second wake-up, as
        // the first pattern was drawn before the stop.
        for (const FakeLine::Edge &e : b.line.edges)
            if (e.low)
                pattern = e.t;
        if (confirms) {
            EXPECT_GE(pattern - stop_at, 300.0);
            // `stop_at` is the start of the stop request. Its five bytes, the ECU's 30 ms and the
            // five bytes of the answer take about 45 ms before W5 begins, so the fall is due near
            // 345 ms; the 100 ms leave room for that.
            EXPECT_LT(pattern - stop_at, 300.0 + 100.0) << "W5 after the answer, no more";
        } else {
            EXPECT_GE(pattern - stop_at, 5000.0);
        }
    }
}

// A command over KWP2000 as over ISO 9141-2: info names the protocol, the
// init and the key bytes, and the ECU's one-byte-header answers are given to
// the ECU of StartCommunication.
TEST(KwpSession, InfoNamesTheProtocolTheInitAndTheKeyBytes) {
    for (kscan::Format format : {kscan::Format::Text, kscan::Format::Csv, kscan::Format::Json}) {
        SCOPED_TRACE(static_cast<int>(format));
        Bench b(Protocol::Auto);
        // Answers to services 01 and 09 come with a header of one byte, which holds the length and
        // no address. The session has to supply 0x10 from StartCommunication, whose answer still
        // comes from good_ecu with a full header.
        b.line.ecu = [](const Bytes &req) -> FakeLine::Answers {
            const Bytes d = data_of(req);
            // maps of PIDs 01 and 09 with nothing supported, one-byte headers
            if ((d[0] == 0x01 || d[0] == 0x09) && d[1] == 0x00) {
                Bytes data = {static_cast<uint8_t>(d[0] + 0x40), 0x00};
                if (d[0] == 0x09)
                    data.push_back(0x01);
                // The first bit of the map stands for PID 01, so 0x80 makes service 01 report just
                // that PID, and the check on `pids` below expects {0x01}. The map of service 09 is
                // all zeros.
                data.insert(data.end(), {d[0] == 0x01 ? uint8_t{0x80} : uint8_t{0}, 0, 0, 0});
                Bytes f = {static_cast<uint8_t>(data.size())};
                f.insert(f.end(), data.begin(), data.end());
                return {{30, with_checksum(f)}};
            }
            // The first value byte holds the lamp in bit 7 and the number of codes in the other
            // bits; 0x00 gives the "off, 0 stored codes" of the text output.
            if (d[0] == 0x01 && d[1] == 0x01) // lamp off, no codes
                return {{30, with_checksum({0x06, 0x41, 0x01, 0x00, 0x07, 0xE5, 0x00})}};
            return good_ecu(req);
        };
        ASSERT_EQ(b.start(), "");
        kscan::ScanOptions opt;
        opt.format = format;
        opt.command = "info";
        const kelvara_test::Printed p = kelvara_test::run_command(b.session, opt);
        ASSERT_TRUE(p.discovered);
        ASSERT_EQ(p.ecus.list().size(), 1u);
        EXPECT_EQ(p.ecus.list()[0].address, 0x10);
        EXPECT_EQ(p.ecus.list()[0].pids, (std::set<int>{0x01}));
        EXPECT_EQ(p.status, 0) << (p.problems.empty() ? "" : p.problems.front());
        const std::string &text = p.text;
        // Indexed by the value of the format, so the entries must keep the order text, csv, json.
        // The json form gives the key bytes in decimal: 239 is 0xEF and 143 is 0x8F.
        const char *want[] = {
            "Protocol      ISO 14230-4 (KWP2000), fast init, key bytes EF 8F\nECU 0x10\n"
            "  PIDs        01\n  Lamp        off, 0 stored codes\n",
            ",protocol,ISO 14230-4 (KWP2000),read\n,key_bytes,EF 8F,read\n,init,fast,read\n",
            "\"name\": \"ISO 14230-4 (KWP2000)\",\n    \"id\": \"kwp2000\",\n    \"init\": "
            "\"fast\",\n    \"key_bytes\": [239, 143]"};
        EXPECT_NE(text.find(want[static_cast<int>(format)]), std::string::npos) << text;
        b.session.close();
        EXPECT_EQ(data_of(b.line.requests.back()), Bytes{0x82});
    }
}

// Bit 7 is set when the seven address bits hold an even number of ones: 0x56 has four and becomes
// 0xD6. `lows` counts the separate times the line is low, start bit included and least significant
// bit first. 0xD6 is sent as 0 1 1 0 1 0 1 1, so the start bit merges with the first 0 and two
// more lows follow: 3.
TEST(KwpAddressing, TheFiveBaudAddressCarriesOddParity) {
    const struct {
        uint8_t address, wire;
        size_t lows;
    } cases[] = {
        {0x01, 0x01, 2},                  // one bit set: parity 0
        {0x10, 0x10, 2}, {0x56, 0xD6, 3}, // four bits set: parity 1 (the ECU confirms with 0x29)
        {0x11, 0x91, 3}, {0x7F, 0x7F, 2}, // seven bits set
        {0x28, 0xA8, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kscan::hex({c.address}));
        EXPECT_EQ(kscan::five_baud_byte(c.address), c.wire);
        EXPECT_EQ(kscan::five_baud_lows(c.wire), c.lows);
    }
    // 0x33 has four bits set and still goes out without a parity bit, unlike the ECU addresses
    // above.
    EXPECT_EQ(kscan::five_baud_lows(0x33), 3u) << "the functional address, sent as it is";
    EXPECT_EQ(static_cast<uint8_t>(~kscan::five_baud_byte(0x56)), 0x29);
}

// The low four bits of KB1 say what the ECU takes: bit 0 a length in the format byte, bit 1 a
// length byte, bit 2 a one-byte header, bit 3 a header with addresses. 0x4A has bits 1 and 3, so
// the request is 80 28 F1 02 and the data; 0x45 has bits 0 and 2, so it is 02 and the data.
TEST(KwpAddressing, PhysicalRequestsTakeTheHeaderFormKb1Names) {
    const Bytes d = {0x1A, 0x90};
    const Bytes long_data(64, 0x02);
    const struct {
        const char *what;
        Bytes data;
        // A target of 0x00 means no single ECU: the request then goes to 0x33 with the mode bits
        // 0xC0 in place of 0x80.
        uint8_t kb1, target;
        Bytes frame; // without the checksum
    } cases[] = {
        {"TesterPresent to 0x10", {0x3E}, 0xE9, 0x10, {0x81, 0x10, 0xF1, 0x3E}},
        {"StartCommunication to 0x10", {0x81}, 0xEF, 0x10, {0x81, 0x10, 0xF1, 0x81}},
        {"addresses and the length in the format byte",
         d,
         0x6B,
         0x28,
         {0x82, 0x28, 0xF1, 0x1A, 0x90}},
        {"addresses and a length byte (no AL0)",
         d,
         0x4A,
         0x28,
         {0x80, 0x28, 0xF1, 0x02, 0x1A, 0x90}},
        {"one-byte header only", d, 0x45, 0x28, {0x02, 0x1A, 0x90}},
        {"no addresses, a length byte", d, 0x46, 0x28, {0x00, 0x02, 0x1A, 0x90}},
        {"both header forms: the addressed one", d, 0x6D, 0x28, {0x82, 0x28, 0xF1, 0x1A, 0x90}},
        {"64 bytes", long_data, 0xEF, 0x10, cat({{0x80, 0x10, 0xF1, 64}, long_data})},
        {"no target: functional", d, 0xEF, 0x00, {0xC2, 0x33, 0xF1, 0x1A, 0x90}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kscan::kwp_request(c.data, c.kb1, c.target), with_checksum(c.frame));
    }
    // The same frame with its checksum written out: 81 + 10 + F1 + 3E is 0x1C0, so the last byte
    // is C0.
    EXPECT_EQ(kscan::kwp_request({0x3E}, 0xE9, 0x10), (Bytes{0x81, 0x10, 0xF1, 0x3E, 0xC0}));
    EXPECT_EQ(kscan::kwp_request({0x81}, 0xE9, 0x10), (Bytes{0x81, 0x10, 0xF1, 0x81, 0x03}));
}

TEST(KwpAddressing, KeyBytesAndNegativeResponsesAreNamed) {
    // The names in brackets follow the bits of the first key byte: 6D adds the one-byte header to
    // what E9 offers, and 6B the separate length byte. A pair that fits no protocol is still named
    // by its bytes.
    const std::pair<Bytes, std::string> keys[] = {
        {{0x08, 0x08}, "ISO 9141-2"},
        {{0x94, 0x94}, "ISO 9141-2"},
        {{0x01, 0x8A}, "KW1281"},
        {{0xE9, 0x8F}, "KWP2000 (addressed header, length in the format byte)"},
        {{0x6D, 0x8F}, "KWP2000 (addressed header, one-byte header, length in the format byte)"},
        {{0x6B, 0x8F}, "KWP2000 (addressed header, length in the format byte, length byte)"},
        {{0x12, 0x34}, "unknown (key bytes 12 34)"},
    };
    for (const auto &[kb, name] : keys)
        EXPECT_EQ(kscan::key_bytes_protocol(kb[0], kb[1]), name);
    // Besides the named codes the table holds the edges of the ranges: 0x90 and 0xF9 for the
    // vehicle maker, 0xFA and 0xFE for the system supplier, and 0x85 and 0xFF as reserved.
    const std::pair<uint8_t, const char *> codes[] = {
        {0x10, "general reject"},
        {0x11, "service not supported"},
        {0x12, "sub-function not supported or invalid format"},
        {0x21, "busy, repeat the request"},
        {0x22, "conditions not correct or request sequence error"},
        {0x23, "routine not complete"},
        {0x31, "request out of range"},
        {0x33, "security access denied"},
        {0x35, "invalid key"},
        {0x36, "exceeded number of attempts"},
        {0x37, "required time delay not expired"},
        {0x40, "download not accepted"},
        {0x41, "improper download type"},
        {0x42, "cannot download to specified address"},
        {0x43, "cannot download number of bytes requested"},
        {0x50, "upload not accepted"},
        {0x51, "improper upload type"},
        {0x52, "cannot upload from specified address"},
        {0x53, "cannot upload number of bytes requested"},
        {0x71, "transfer suspended"},
        {0x72, "transfer aborted"},
        {0x74, "illegal address in block transfer"},
        {0x75, "illegal byte count in block transfer"},
        {0x76, "illegal block transfer type"},
        {0x77, "block transfer data checksum error"},
        {0x78, "response pending"},
        {0x79, "incorrect byte count during block transfer"},
        {0x80, "service not supported in the active diagnostic session"},
        {0x85, "reserved code 0x85"},
        {0x90, "vehicle-maker specific code 0x90"},
        {0xF9, "vehicle-maker specific code 0xF9"},
        {0xFA, "system-supplier specific code 0xFA"},
        {0xFE, "system-supplier specific code 0xFE"},
        {0xFF, "reserved code 0xFF"},
    };
    for (const auto &[code, name] : codes)
        EXPECT_EQ(kscan::negative_code_name(code), name) << kscan::hex({code});
}

TEST(KwpCodes, TheRequestFormsTheStatusByteAndTheAnswer) {
    // Status byte and group of each form, in the order in which they are tried. The order is part
    // of the check: an ECU that takes several forms is read by the first of them.
    const std::vector<std::pair<uint8_t, uint16_t>> order = {
        {0x02, 0xFF00}, {0x02, 0xFFFF}, {0x00, 0xFF00}, {0x00, 0xFFFF}};
    std::vector<std::pair<uint8_t, uint16_t>> forms;
    for (const kscan::DtcRequestForm &f : kscan::dtc_request_forms())
        forms.emplace_back(f.status, f.group);
    EXPECT_EQ(forms, order);

    // The low four bits give the symptom, bit 4 a test not completed, bits 5 and 6 the storage and
    // bit 7 the lamp. 0xE2 is 1110 0010: symptom 2, test complete, present and stored, lamp on.
    // 0x13 has a symptom without a name and is shown by its number.
    const struct {
        uint8_t raw;
        const char *symptom, *storage;
        bool complete, lamp;
    } statuses[] = {
        {0x00, "none", "no fault", true, false},
        {0x28, "invalid signal", "stored, not present", true, false},
        {0x41, "above maximum", "present, not stored", true, false},
        {0xE2, "below minimum", "present and stored", true, true},
        {0x74, "no signal", "present and stored", false, false},
        {0x13, "symptom 0x03", "no fault", false, false},
    };
    for (const auto &c : statuses) {
        SCOPED_TRACE(kscan::hex({c.raw}));
        const kscan::DtcStatus st = kscan::decode_dtc_status(c.raw);
        EXPECT_EQ(st.raw, c.raw);
        EXPECT_EQ(st.symptom, c.symptom);
        EXPECT_EQ(st.storage, c.storage);
        EXPECT_EQ(st.test_complete, c.complete);
        EXPECT_EQ(st.lamp, c.lamp);
    }

    // After 58 comes the number of codes, then three bytes for each: two of code and one of
    // status. When the count and the bytes disagree, the whole entries are kept and `complete` is
    // false: 58 02 03 00 28 promises two codes and yields 0300 with status 28.
    const struct {
        Bytes answer;
        std::vector<std::pair<uint16_t, uint8_t>> codes;
        bool complete;
    } answers[] = {
        {{0x58, 0x00}, {}, true},
        {{0x58, 0x02, 0x03, 0x00, 0x28, 0x16, 0x03, 0xE0}, {{0x0300, 0x28}, {0x1603, 0xE0}}, true},
        {{0x58, 0x02, 0x03, 0x00, 0x28}, {{0x0300, 0x28}}, false},       // one entry short
        {{0x58, 0x01, 0x03, 0x00, 0x28, 0x16}, {{0x0300, 0x28}}, false}, // a byte to spare
        {{0x58}, {}, false},
    };
    for (const auto &c : answers) {
        SCOPED_TRACE(kscan::hex(c.answer));
        std::string problem;
        const kscan::KwpCodes got = kscan::codes_of_58(c.answer, problem);
        std::vector<std::pair<uint16_t, uint8_t>> codes;
        for (const kscan::KwpCode &k : got.codes)
            codes.emplace_back(k.code, k.status);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(got.complete, c.complete);
        // A problem text is set exactly when the answer is not complete, so the caller can report
        // it without losing the codes that were read.
        EXPECT_EQ(problem.empty(), c.complete) << problem;
    }
}

TEST(KwpIdent, RecordsAreTextOnlyWhenPrintable) {
    // Padding at the end (spaces, 00, FF) is cut off, so 30 33 47 20 20 00 FF reads as 03G. A
    // control byte among the letters, or nothing left after the cut, means no text, and the record
    // is then shown by its bytes.
    const std::pair<Bytes, std::optional<std::string>> cases[] = {
        {{'W', 'V', 'W', '1', '2'}, "WVW12"}, {{'0', '3', 'G', ' ', ' ', 0x00, 0xFF}, "03G"},
        {{0x01, 0x02}, std::nullopt},         {{'A', 0x07, 'B'}, std::nullopt},
        {{0x00, 0x00}, std::nullopt},         {{}, std::nullopt},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(kscan::ident_text(bytes), text) << kscan::hex(bytes);
    // the whole table split where it reads as option, length, bytes to its end
    const struct {
        // Each record is an option, a length and that many bytes, and the split is taken only if
        // it comes out even. 87 03 'A' 'B' promises three bytes and has two, so nothing is split.
        // A record of length 0 is allowed and keeps its option.
        Bytes table;
        std::vector<std::pair<uint8_t, Bytes>> records; // empty: kept whole
    } tables[] = {
        {{0x87, 0x02, 'A', 'B', 0x90, 0x01, 'V'}, {{0x87, {'A', 'B'}}, {0x90, {'V'}}}},
        {{0x9B, 0x00}, {{0x9B, {}}}},
        {{0x87, 0x03, 'A', 'B'}, {}},  // a record longer than the table
        {{0x87, 0x01, 'A', 0x90}, {}}, // a last option without its length
        {{0x41, 0x01, 'A'}, {}},       // no option
        {{0x80, 0x01, 'A'}, {}},       // the table inside itself
        {{}, {}},
    };
    for (const auto &c : tables) {
        SCOPED_TRACE(kscan::hex(c.table));
        const auto split = kscan::split_ident_table(c.table);
        // Checks both directions, so a table that should stay whole fails the row if it is split,
        // and the other way round. No row expects a split into zero records, which is why an empty
        // list can stand for none.
        ASSERT_EQ(split.has_value(), !c.records.empty());
        if (!split)
            continue;
        std::vector<std::pair<uint8_t, Bytes>> got;
        for (const kscan::IdentRecord &r : *split)
            got.emplace_back(r.option, r.bytes);
        EXPECT_EQ(got, c.records);
    }
    EXPECT_STREQ(kscan::ident_option_name(0x90), "VIN");
    EXPECT_STREQ(kscan::ident_option_name(0x9B), "calibration date");
    // An option without a name gives a null pointer and not an empty string, so a caller has to
    // test for it before printing.
    EXPECT_EQ(kscan::ident_option_name(0x9E), nullptr);
}

namespace {

// An ECU at 0x28 woken by its address, five-baud or fast: the standard
// session, identification by options (the whole table refused), codes in
// the third form only, clearing of group FF FF only.
FakeLine::Answers ecu_28(const Bytes &req, bool &cleared) {
    // The top two bits of the format byte are the address mode: 0x82 >> 6 is 2, physical, while a
    // functional 0xC2 gives 3. Anything functional or meant for another address gets silence, so a
    // session that forgot its target would fail to wake this ECU.
    const bool physical = req[0] >> 6 == 2 && req[1] == 0x28;
    if (!physical)
        return {};
    const Bytes d = data_of(req);
    auto ok = [](const Bytes &data) { return FakeLine::Answers{{30, answer(0x28, data)}}; };
    auto no = [&](uint8_t code) {
        return FakeLine::Answers{{30, answer(0x28, {0x7F, d[0], code})}};
    };
    switch (d[0]) {
    case 0x81:
        return ok({0xC1, 0xE9, 0x8F});
    case 0x10:
        return ok({0x50, 0x81});
    case 0x1A:
        if (d[1] == 0x90)
            return ok(cat({{0x5A, 0x90},
                           Bytes{'W', 'V', 'W', 'Z', 'Z', 'Z', '1', 'J', 'Z', '3', 'W', '3', '8',
                                 '6', '7', '5', '2'}}));
        if (d[1] == 0x9B)
            return ok({0x5A, 0x9B, 0x20, 0x26, 0x12, 0x01});
        // Option 0x80, the whole table, is refused with a different code from an option that is
        // merely absent, so the reader has to go on to single options after either.
        return no(d[1] == 0x80 ? 0x12 : 0x31);
    case 0x18:
        // d holds 18, the status byte and the two group bytes. Forms with status 02 fail the first
        // test; 00 FF 00 passes both and 00 FF FF fails the second. Two refusals therefore come
        // before the codes.
        if (d[1] != 0x00 || d[3] != 0x00)
            return no(0x12);
        return cleared ? ok({0x58, 0x00}) : ok({0x58, 0x02, 0x03, 0x00, 0x28, 0x16, 0x03, 0xE0});
    case 0x14:
        // Clearing group FF 00 is refused and FF FF accepted, so the first group byte need not be
        // looked at.
        if (d[2] != 0xFF)
            return no(0x31);
        // Kept by the caller through the reference, so the code list read after the clearing is
        // empty.
        cleared = true;
        return ok({0x54, 0xFF, 0xFF});
    case 0x3E:
        return ok({0x7E});
    case 0x82:
        return ok({0xC2});
    default:
        return no(0x11);
    }
}

// The address the tester drew at five baud, read back from its edges: the
// bit at the middle of each 200 ms after the first falling edge.
uint8_t drawn_address(const std::vector<FakeLine::Edge> &edges) {
    // Needs the address to be the first thing drawn on the line, since it counts from edges[0].
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; bit++) {
        // The first 200 ms are the start bit, so bit 0 is sampled at 300 ms and bit 7 at 1700. The
        // last edge at or before that point gives the level. For 0xA8 the line rises at 800 ms, so
        // bit 3, sampled at 900, is the first 1.
        const double mid = edges[0].t + 200.0 * (bit + 1) + 100;
        bool low = false;
        for (const FakeLine::Edge &e : edges)
            if (e.t <= mid)
                low = e.low;
        byte = static_cast<uint8_t>(byte | (low ? 0 : 1) << bit);
    }
    return byte;
}

} // namespace

TEST(KwpAddressing, AnEcuIsWokenByItsAddressAndAskedPhysically) {
    for (Protocol p : {Protocol::KwpSlow, Protocol::KwpFast}) {
        SCOPED_TRACE(p == Protocol::KwpSlow ? "five-baud" : "fast init");
        Bench b(p);
        bool cleared = false;
        b.line.ecu = [&](const Bytes &req) { return ecu_28(req, cleared); };
        // Set in both turns of the loop. The fast pattern's rise comes 25 ms after its fall, too
        // early to set off the sync, so these bytes are used by the five-baud turn alone.
        b.line.slow = {0x55, 0xE9, 0x8F};
        b.line.confirm = static_cast<uint8_t>(~0xA8); // 0x28 with its parity bit
        // The target has to be set before start(): it decides the address drawn on the line, the
        // byte expected as confirmation and the header of each request.
        b.session.set_target(0x28);
        ASSERT_EQ(b.start(), "");
        if (p == Protocol::KwpSlow) {
            EXPECT_EQ(drawn_address(b.line.edges), 0xA8);
        } else {
            EXPECT_EQ(b.line.requests.front(), kscan::kwp_request({0x81}, 0xE9, 0x28));
        }
        EXPECT_EQ(b.session.ecu(), 0x28);
        kscan::Problems problems;
        kscan::Services s(b.session, problems);
        EXPECT_TRUE(kscan::start_standard_session(s, 0x28));
        // With a target set the requests are physical: 0x28 stands where 0x33 did, and the mode
        // bits are 0x80.
        EXPECT_EQ(b.line.requests.back(), (with_checksum({0x82, 0x28, 0xF1, 0x10, 0x81})));

        const kscan::Identification id = kscan::read_identification(s, 0x28);
        // The ECU refuses option 0x80, so the two records were read one option at a time.
        EXPECT_FALSE(id.whole_table);
        ASSERT_EQ(id.records.size(), 2u);
        EXPECT_EQ(id.records[0].option, 0x90);
        EXPECT_EQ(id.vin, "WVWZZZ1JZ3W386752");
        EXPECT_EQ(id.records[1].bytes, (Bytes{0x20, 0x26, 0x12, 0x01}));

        std::optional<kscan::KwpCodes> codes = kscan::read_kwp_codes(s, 0x28);
        ASSERT_TRUE(codes);
        // Status 00 with group FF00 is the third form in the list; the first two were refused on
        // the way.
        EXPECT_EQ(codes->form.status, 0x00);
        EXPECT_EQ(codes->form.group, 0xFF00);
        ASSERT_EQ(codes->codes.size(), 2u);
        EXPECT_EQ(codes->codes[1].code, 0x1603);
        EXPECT_EQ(codes->codes[1].status, 0xE0);

        // Clears and then reads the codes again: `after` holds that second list, so success rests
        // on the ECU's memory as well as on its confirmation.
        const kscan::KwpClearOutcome o = kscan::clear_kwp_codes(s, 0x28);
        EXPECT_TRUE(o.confirmed);
        ASSERT_TRUE(o.after);
        EXPECT_TRUE(o.after->codes.empty());
        // The refusals met while trying forms, options and groups are part of the search and must
        // not be reported as problems of the ECU.
        EXPECT_TRUE(problems.empty()) << problems.ecu(0x28).front();
        b.session.close();
        EXPECT_EQ(b.line.requests.back(), (with_checksum({0x81, 0x28, 0xF1, 0x82})));
    }
}

TEST(KwpAddressing, AWrongConfirmationOrARefusedSessionIsNamed) {
    Bench b(Protocol::KwpSlow);
    b.line.slow = {0x55, 0xE9, 0x8F};
    b.line.confirm = 0xCC; // the complement of 0x33, not of 0x28's 0xA8
    b.session.set_target(0x28);
    const std::string err = b.start();
    // 0x57 is the complement of 0xA8, the address with its parity bit. A confirmation for 0x33
    // means that the ECU heard another address, so the wake-up fails.
    EXPECT_NE(err.find("confirmed the wake-up with 0xCC, not 0x57"), std::string::npos) << err;

    Bench r(Protocol::KwpFast);
    bool cleared = false;
    r.line.ecu = [&](const Bytes &req) -> FakeLine::Answers {
        if (data_of(req)[0] == 0x10)
            return {{30, answer(0x28, {0x7F, 0x10, 0x22})}};
        return ecu_28(req, cleared);
    };
    r.session.set_target(0x28);
    ASSERT_EQ(r.start(), "");
    kscan::Problems problems;
    kscan::Services s(r.session, problems);
    // The result says whether the ECU answered, not whether it agreed: a refused session is noted
    // as one problem, and the work with the ECU can go on.
    EXPECT_TRUE(kscan::start_standard_session(s, 0x28)) << "it answered";
    ASSERT_EQ(problems.ecu(0x28).size(), 1u);
    EXPECT_NE(problems.ecu(0x28)[0].find("code 0x22, conditions not correct"), std::string::npos)
        << problems.ecu(0x28)[0];
}

namespace {

struct Survey {
    int status;
    std::string text;
};

// `ecus` over the fake line, its output read back.
Survey survey(Bench &b, const kscan::ScanOptions &opt, const volatile std::sig_atomic_t *stop) {
    // -1 is no exit status of the command, so a run that did not get as far as the command cannot
    // be taken for a success.
    Survey s{-1, ""};
    FILE *tmp = std::tmpfile();
    if (tmp == nullptr)
        return s;
    kscan::Sink out(fileno(tmp));
    kscan::Progress quiet(-1, false);
    if (b.session.open().empty()) {
        kscan::Run run(b.session, opt, out, quiet, stop, true);
        s.status = kscan::find_command("ecus")->run(run);
    }
    // The sink wrote through the descriptor of the same file and left its position at the end, so
    // the file has to be rewound before it is read.
    std::rewind(tmp);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;)
        s.text.append(buf, n);
    // A file from tmpfile() is deleted when it is closed, so the text has to be copied out first.
    std::fclose(tmp);
    return s;
}

} // namespace

// Each address woken in turn, W5 of idle before each, each ECU's session
// ended before the next; an ECU of a protocol the tester does not speak
// named by its key bytes; a stop ends the survey with what was found.
TEST(KwpSurvey, EachAddressInTurnAndWhatAnswered) {
    kscan::ScanOptions opt;
    opt.command = "ecus";
    opt.init = "fast";
    // Only 0x28 is played by ecu_28. The silent addresses on either side show that the survey goes
    // on after no answer and that it ends the session of 0x28 before the next wake-up.
    opt.addresses = {0x10, 0x28, 0x29};
    {
        Bench b(Protocol::Auto);
        bool cleared = false;
        b.line.ecu = [&](const Bytes &req) { return ecu_28(req, cleared); };
        const Survey s = survey(b, opt, nullptr);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.text, "ECU 0x28: KWP2000 (addressed header, length in the format byte), fast "
                          "init, key bytes E9 8F\n"
                          "  0x90 VIN: WVWZZZ1JZ3W386752\n"
                          "  0x9B calibration date: hex 20 26 12 01\n"
                          "1 ECU answered, of 3 addresses woken\n");
        std::vector<uint8_t> started;
        bool stopped_28 = false;
        for (const Bytes &r : b.line.requests) {
            if (data_of(r) == Bytes{0x81})
                started.push_back(r[1]);
            // The comparison is with the whole frame, so only a StopCommunication sent to 0x28
            // itself sets the flag. The requests are walked in the order sent, and the flag must
            // be set by the time one for 0x29 appears.
            stopped_28 = stopped_28 || r == with_checksum({0x81, 0x28, 0xF1, 0x82});
            if (r[1] == 0x29) {
                EXPECT_TRUE(stopped_28) << "0x28's session ended before 0x29 is woken";
            }
        }
        EXPECT_EQ(started, (std::vector<uint8_t>{0x10, 0x28, 0x29}));
        // each wake-up pattern W5 after the line's last traffic
        for (const FakeLine::Edge &e : b.line.edges) {
            if (!e.low)
                continue;
            // The end of the last byte the tester wrote before this edge. For the first pattern
            // there is none, and -1e9 lets the check pass.
            double last = -1e9;
            for (const FakeLine::Written &w : b.line.written)
                if (w.t < e.t)
                    last = std::max(last, w.t + kByteMs);
            EXPECT_GE(e.t - last, 300.0 - 1.0);
        }
    }
    {
        Bench b(Protocol::Auto);
        // A sync with the key bytes 01 8A: KW1281, which the fake line wakes up with but does not
        // speak any further.
        b.line.slow = {0x55, 0x01, 0x8A};
        kscan::ScanOptions slow = opt;
        slow.init = "slow";
        slow.addresses = {0x01};
        const Survey s = survey(b, slow, nullptr);
        // the KW1281 wake-up that follows hears no block after 0x75: the
        // ECU is listed as heard, not spoken, and that is a problem
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.text, "ECU 0x01: KW1281, slow init, key bytes 01 8A (not spoken by "
                          "kelvara-scan)\n1 ECU answered, of 1 address woken\n");
    }
    {
        Bench b(Protocol::Auto);
        bool cleared = false;
        // The type a signal handler may write to, and the one the command polls; here the fake ECU
        // sets it, which puts the stop at an exact point of the exchange.
        volatile std::sig_atomic_t stop = 0;
        b.line.ecu = [&](const Bytes &req) {
            if (data_of(req) == Bytes{0x82})
                stop = 1; // Ctrl-C as 0x28's session ends
            return ecu_28(req, cleared);
        };
        const Survey s = survey(b, opt, &stop);
        // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program ended by Ctrl-C.
        // What was found before the stop is still printed, with 0x10 and 0x28 counted as woken and
        // 0x29 not.
        EXPECT_EQ(s.status, 130);
        EXPECT_NE(s.text.find("ECU 0x28: KWP2000"), std::string::npos) << s.text;
        EXPECT_NE(s.text.find("of 2 addresses woken"), std::string::npos) << s.text;
        for (const Bytes &r : b.line.requests)
            EXPECT_NE(r[1], 0x29) << "nothing sent after the stop";
    }
}
