// SPDX-License-Identifier: MIT
// session.cpp - see session.h.
#include "session.h"

#include "kwp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

constexpr uint8_t kAddress = 0x33; // OBD functional address, sent at 5 baud
constexpr uint8_t kSync = 0x55;
constexpr uint8_t kInvAddress = 0xCC;
constexpr uint8_t kHeader[3] = {0x68, 0x6A, 0xF1}; // request: functional, to 0x6A, from 0xF1
constexpr unsigned kBitMs = 200;                   // one bit at 5 baud
constexpr double kByteMs = 10 / 10.4;              // one byte at 10400 baud
constexpr unsigned kW1MaxMs = 300;                 // stop bit -> sync
constexpr unsigned kKeyBytesMs = 20 + 20 + 2;      // W2max + W3max + the two bytes
constexpr unsigned kW4Ms = 30;                     // KB2 -> ~KB2 and ~KB2 -> ~address: 25-50
constexpr unsigned kW4MaxMs = 50;
constexpr unsigned kEchoMs = 20; // the adapter hands its own byte back within this
constexpr unsigned kWriteTimeoutMs = 100;
constexpr double kP3MaxMs = 5000; // the ECU ends a session this long after the last request
constexpr uint8_t kStartCommunication = 0x81, kStopCommunication = 0x82, kTesterPresent = 0x3E;

std::string hex2(uint8_t a, uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X %02X", a, b);
    return s;
}

std::string hex1(uint8_t a) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", a);
    return s;
}

} // namespace

Session::Session(kelvara::Adapter &adapter, const SessionTiming &timing, Protocol protocol)
    : a_(adapter), t_(timing), protocol_(protocol) {}

double Session::now() const {
    return static_cast<double>(a_.now_ns()) / 1e6;
}

std::string Session::protocol_name() const {
    return kwp_ ? "ISO 14230-4 (KWP2000)" : "ISO 9141-2";
}

Session::~Session() {
    close();
}

std::string Session::fail(const std::string &what, FT_STATUS st) {
    awake_ = false;
    return what + " (adapter status " + std::to_string(st) + ")";
}

// Waits until `t`, to the microsecond: never earlier (a minimum such as
// P3min), or with `at_most` never later (a maximum such as P4).
void Session::sleep_until(double t, bool at_most) {
    const double us = (t - now()) * 1000;
    const double whole = at_most ? std::floor(us) : std::ceil(us);
    if (whole > 0)
        a_.sleep_us(static_cast<DWORD>(whole));
}

std::string Session::set_read_timeout(unsigned ms) {
    if (ms == read_timeout_ms_)
        return "";
    if (FT_STATUS st = a_.set_timeouts(h_, ms, kWriteTimeoutMs))
        return fail("the adapter refused a read time-out", st);
    read_timeout_ms_ = ms;
    return "";
}

// Reads up to n bytes until `deadline`; every wait blocks in the adapter.
std::string Session::read(uint8_t *buf, size_t n, double deadline, size_t &got) {
    got = 0;
    while (got < n) {
        const double left = deadline - now();
        if (left <= 0)
            break;
        if (std::string err = set_read_timeout(static_cast<unsigned>(std::ceil(left)));
            !err.empty())
            return err;
        DWORD k = 0;
        if (FT_STATUS st = a_.read(h_, buf + got, static_cast<DWORD>(n - got), &k))
            return fail("reading from the adapter failed", st);
        if (k == 0)
            break; // the time-out ran out
        got += k;
        last_traffic_ = now();
    }
    return "";
}

std::string Session::open() {
    if (open_)
        return "";
    if (FT_STATUS st = a_.open(0, &h_))
        return fail("the adapter could not be opened", st);
    open_ = true;
    last_traffic_ = now(); // what the line carried before is not known: idle from here
    FT_STATUS st = a_.set_baud_rate(h_, 10400);
    if (st == FT_OK)
        st = a_.set_data_characteristics(h_, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    if (st == FT_OK)
        st = a_.set_flow_control(h_, FT_FLOW_NONE, 0, 0);
    if (st != FT_OK)
        return fail("the adapter refused 10400 baud 8N1", st);
    return set_read_timeout(t_.p2max_ms);
}

void Session::close() {
    if (!open_)
        return;
    if (awake_ && kwp_) // a session that ends normally; a lost one is gone already
        (void)request({{kStopCommunication}, 1, ecus_, 1});
    (void)a_.set_break_off(h_); // never leave the K-line low
    (void)a_.close(h_);
    open_ = awake_ = false;
}

// The address at 5 baud: start bit, 8 data bits LSB first, stop bit. The
// stop bit is left on the line: the ECU's sync follows it.
std::string Session::send_5baud(uint8_t byte) {
    bool low = true;
    if (FT_STATUS st = a_.set_break_on(h_))
        return fail("the adapter could not hold the line low", st);
    a_.sleep_us(kBitMs * 1000);
    for (int i = 0; i <= 8; i++) {
        const bool bit_low = i < 8 && ((byte >> i) & 1) == 0; // i == 8: the stop bit
        if (bit_low != low) {
            FT_STATUS st = bit_low ? a_.set_break_on(h_) : a_.set_break_off(h_);
            if (st != FT_OK) {
                (void)a_.set_break_off(h_);
                return fail("the adapter could not draw the address", st);
            }
            low = bit_low;
        }
        if (i < 8)
            a_.sleep_us(kBitMs * 1000);
    }
    last_traffic_ = now(); // the rise to the stop bit
    return "";
}

std::string Session::wake() {
    if (!open_)
        return "the adapter is not open";
    // After a session that was lost, the ECU may still hold it open: it ends
    // P3max after the last request.
    if (woken_before_)
        sleep_until(last_request_ + kP3MaxMs);
    awake_ = false;
    kwp_ = false;
    init_ = Init::None;
    ecu_ = 0;
    ecus_.clear();
    if (protocol_ == Protocol::KwpFast)
        return fast_init();
    bool no_sync = false;
    std::string err = slow_init(no_sync);
    // Only silence sends Auto on to the fast init: an ECU that answered the
    // address wrongly is there, and its fault is reported as it is.
    if (!err.empty() && no_sync && protocol_ == Protocol::Auto) {
        std::string fast = fast_init();
        if (!fast.empty())
            return err + "; then the fast init failed: " + fast;
        return "";
    }
    return err;
}

// The five-baud wake-up, after W5 of idle. `no_sync`: no ECU answered.
std::string Session::slow_init(bool &no_sync) {
    no_sync = false;
    a_.sleep_us(t_.w5_ms * 1000);
    if (std::string err = send_5baud(kAddress); !err.empty())
        return err;
    // the breaks of the address come back as 0x00; then the sync
    const double sync_by = now() + kBitMs + kW1MaxMs;
    uint8_t b = 0;
    size_t got = 0;
    do {
        if (std::string err = read(&b, 1, sync_by, got); !err.empty())
            return err;
    } while (got == 1 && b == 0x00);
    if (got == 0) {
        no_sync = true;
        return "no answer to the wake-up: no ECU sent its sync byte (is the ignition on, the "
               "cable on pin 7?)";
    }
    if (b != kSync)
        return "the ECU sent " + hex1(b) + " for its sync byte, not 0x55";
    uint8_t kb[2] = {0, 0};
    if (std::string err = read(kb, 2, now() + kKeyBytesMs, got); !err.empty())
        return err;
    if (got < 2)
        return "the ECU sent " + std::to_string(got) + " of its two key bytes";
    const bool iso = iso9141_key_bytes(kb[0], kb[1]), kwp = kwp_key_bytes(kb[0], kb[1]);
    if (protocol_ == Protocol::Iso9141 && !iso)
        return "key bytes " + hex2(kb[0], kb[1]) + ": not ISO 9141-2 (08 08 or 94 94)" +
               (kwp ? ", but KWP2000: try --protocol kwp-slow or auto" : "");
    if (protocol_ == Protocol::KwpSlow && !kwp)
        return "key bytes " + hex2(kb[0], kb[1]) + ": not KWP2000 (E9, 6B, 6D or EF, then 8F)" +
               (iso ? ", but ISO 9141-2: try --protocol iso9141 or auto" : "");
    if (!iso && !kwp)
        return "key bytes " + hex2(kb[0], kb[1]) +
               ": neither ISO 9141-2 (08 08 or 94 94) nor KWP2000 (E9, 6B, 6D or EF, then 8F)";
    kb1_ = kb[0];
    kb2_ = kb[1];
    a_.sleep_us(kW4Ms * 1000);
    uint8_t inv = static_cast<uint8_t>(~kb2_);
    if (std::string err = send_request({inv}); !err.empty())
        return err;
    if (std::string err = read(&b, 1, now() + kW4MaxMs + 2 * kByteMs, got); !err.empty())
        return err;
    if (got == 0)
        return "the ECU did not confirm the wake-up with 0xCC";
    if (b != kInvAddress)
        return "the ECU confirmed the wake-up with " + hex1(b) + ", not 0xCC";
    kwp_ = kwp;
    init_ = Init::Slow;
    awake_ = woken_before_ = true;
    last_rx_ = last_request_ = now();
    return "";
}

// The line idle for W5 since its last traffic (a wait already spent counts),
// the wake-up pattern low for TiniL and high for the rest of TWuP, then
// StartCommunication. Both edges are timed from the falling edge, on
// absolute deadlines, so that one sleep's overshoot does not add to the next.
std::string Session::fast_init() {
    sleep_until(last_traffic_ + t_.w5_ms);
    if (FT_STATUS st = a_.set_break_on(h_))
        return fail("the adapter could not hold the line low", st);
    const double fall = now();
    sleep_until(fall + t_.tinil_ms);
    if (FT_STATUS st = a_.set_break_off(h_)) {
        (void)a_.set_break_off(h_);
        return fail("the adapter could not release the line after the wake-up pattern", st);
    }
    // The low time comes back as a 0x00 (or nothing): read it now, so that
    // the echo of the request does not meet it; the read ends well before
    // TWuP, whose end is a sleep to the microsecond.
    constexpr double kDrainMarginMs = 10;
    uint8_t drained[16];
    size_t got = 0;
    do {
        if (std::string err =
                read(drained, sizeof drained, fall + t_.twup_ms - kDrainMarginMs, got);
            !err.empty())
            return err;
    } while (got > 0);
    sleep_until(fall + t_.twup_ms);
    last_traffic_ = now();
    const std::vector<uint8_t> start = kwp_request({kStartCommunication}, kKb1Al0);
    const Request req{{kStartCommunication}, 3, {}, 1}; // C1 KB1 KB2
    if (std::string err = send_request(start); !err.empty())
        return err;
    const double sent = last_rx_ = now();
    Collector c(req, Framing::Kwp2000);
    std::string err = collect(c);
    const Answer &a = c.answer();
    if (!err.empty())
        return err;
    if (a.frames.empty()) {
        if (!a.errors.empty())
            return "no good answer to StartCommunication: " + a.errors.front();
        return "no answer to StartCommunication (C1 33 F1 81 66) after the fast init";
    }
    const EcuFrame &f = a.frames.front();
    if (!kwp_key_bytes(f.data[1], f.data[2]))
        return "ECU " + hex1(f.ecu) + " answered StartCommunication with key bytes " +
               hex2(f.data[1], f.data[2]) + ": not KWP2000 (E9, 6B, 6D or EF, then 8F)";
    kb1_ = f.data[1];
    kb2_ = f.data[2];
    ecu_ = f.ecu;
    ecus_.insert(f.ecu);
    kwp_ = true;
    init_ = Init::Fast;
    awake_ = woken_before_ = true;
    last_request_ = sent;
    return "";
}

// The bytes one by one, each read back as its echo, P4 apart; with P4 0 all
// at once. P4 runs from the end of a byte on the line, which is its write
// plus one character, not from its echo: that comes later by the cable's
// latency (a millisecond or more over USB).
std::string Session::send_request(const std::vector<uint8_t> &frame) {
    const size_t groups = t_.p4_ms == 0 ? 1 : frame.size();
    const size_t each = t_.p4_ms == 0 ? frame.size() : 1;
    double byte_end = 0;
    request_start_ = now();
    for (size_t g = 0; g < groups; g++) {
        if (g > 0)
            sleep_until(byte_end + t_.p4_ms, true);
        byte_end = now() + kByteMs * static_cast<double>(each);
        std::vector<uint8_t> out(frame.begin() + static_cast<long>(g * each),
                                 frame.begin() + static_cast<long>((g + 1) * each));
        DWORD written = 0;
        if (FT_STATUS st = a_.write(h_, out.data(), static_cast<DWORD>(out.size()), &written);
            st != FT_OK || written != out.size())
            return fail("writing to the adapter failed", st);
        std::vector<uint8_t> echo(out.size());
        size_t got = 0;
        if (std::string err =
                read(echo.data(), echo.size(),
                     now() + kEchoMs + kByteMs * static_cast<double>(echo.size()), got);
            !err.empty())
            return err;
        if (got < echo.size()) {
            awake_ = false;
            return "no echo of the request: the cable does not hear the K-line";
        }
        if (echo != out) {
            // another sender on the line: let it finish, the session goes on
            Collector drain(Request{{0x00}, 0, {}, 1});
            (void)collect(drain);
            return "the echo of the request differs from what was sent (a collision on the line)";
        }
    }
    return "";
}

std::string Session::collect(Collector &c) {
    bool gap = false;
    double quiet_since = now();
    for (;;) {
        uint8_t b = 0;
        size_t got = 0;
        const unsigned silence = c.pending() ? t_.p2_pending_ms : t_.p2max_ms;
        const double deadline = quiet_since + (gap ? silence : t_.p1max_ms);
        if (std::string err = read(&b, 1, deadline, got); !err.empty()) {
            c.end();
            return err;
        }
        if (got == 1) {
            c.byte(b, gap);
            gap = false;
            quiet_since = last_rx_ = now();
            if (c.done() || c.overflowed())
                break;
        } else if (!gap) {
            gap = true; // P1max of silence: whatever frame was open has ended
        } else {
            break; // P2max of silence: the answers are over
        }
    }
    c.end();
    return "";
}

// Over KWP2000 a busy ECU (0x21, "repeat the request") is asked again after
// P3min, up to busy_repeats times; the last answer is the one that counts.
Answer Session::request(const Request &req) {
    Answer a = request_once(req);
    for (unsigned n = 0; kwp_ && awake_ && n < t_.busy_repeats; n++) {
        const bool busy = std::any_of(a.refusals.begin(), a.refusals.end(),
                                      [](const Refusal &r) { return r.code == kCodeBusy; });
        if (!busy)
            break;
        a = request_once(req);
    }
    return a;
}

Answer Session::request_once(const Request &req) {
    Answer none;
    if (!awake_) {
        none.errors.push_back("no session: the ECU is not awake");
        return none;
    }
    if (now() - last_request_ >= kP3MaxMs) {
        awake_ = false;
        none.errors.push_back("the session ended: no request for P3max (5 s)");
        return none;
    }
    sleep_until(last_rx_ + t_.p3min_ms);
    std::vector<uint8_t> frame;
    if (kwp_) {
        frame = kwp_request(req.msg, kb1_);
        if (frame.empty()) {
            none.errors.push_back("a request of " + std::to_string(req.msg.size()) +
                                  " bytes: no KWP2000 frame carries it");
            return none;
        }
    } else {
        // byte by byte: g++ 12 at -O3 warns falsely of an overflow when the
        // message is inserted after the header
        frame.assign(kHeader, kHeader + 3);
        for (uint8_t b : req.msg)
            frame.push_back(b);
        unsigned sum = 0;
        for (uint8_t b : frame)
            sum += b;
        frame.push_back(static_cast<uint8_t>(sum));
    }
    if (std::string err = send_request(frame); !err.empty()) {
        none.errors.push_back(err);
        return none;
    }
    last_request_ = last_rx_ = now();
    Collector c(req, kwp_ ? Framing::Kwp2000 : Framing::Iso9141, ecu_);
    std::string err = collect(c);
    Answer a = c.answer();
    for (const EcuFrame &f : a.frames)
        ecus_.insert(f.ecu);
    for (const Refusal &r : a.refusals)
        ecus_.insert(r.ecu);
    if (!err.empty())
        a.errors.push_back(err);
    return a;
}

std::string Session::idle(double ms, const volatile std::sig_atomic_t *stop) {
    constexpr double kStep = 100; // how soon a stop is seen
    const double until = now() + ms;
    for (;;) {
        if (stop != nullptr && *stop != 0)
            return "";
        const double keep_alive = last_request_ + t_.keep_alive_ms;
        if (awake_ && keep_alive < until && now() >= keep_alive) {
            // over KWP2000 any answer keeps the session, a refusal too
            Answer a = kwp_ ? request({{kTesterPresent}, 0, ecus_, 1})
                            : request({{0x01, 0x00}, 6, ecus_, 1});
            if (a.frames.empty() && (!kwp_ || a.refusals.empty()))
                return a.errors.empty() ? "no answer to the keep-alive request" : a.errors.front();
            continue;
        }
        const double next = std::min(awake_ ? std::min(keep_alive, until) : until, now() + kStep);
        if (now() >= until)
            return "";
        sleep_until(next);
    }
}

} // namespace kscan
