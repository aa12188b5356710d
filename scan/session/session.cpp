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
constexpr uint8_t kHeader[3] = {0x68, 0x6A, 0xF1}; // request: functional, to 0x6A, from 0xF1
constexpr double kBitMs = 200;                     // one bit at 5 baud
constexpr double kByteMs = 10 / 10.4;              // one byte at 10400 baud
constexpr double kW1MaxMs = 300;                   // end of the address's stop bit -> sync
constexpr double kW2MaxMs = 20;                    // sync -> KB1
constexpr double kW3MaxMs = 20;                    // KB1 -> KB2
constexpr double kW4MaxMs = 50;                    // ~KB2 -> ~address
constexpr double kEchoMs = 20; // the adapter hands its own byte back within this
constexpr unsigned kWriteTimeoutMs = 100;
constexpr double kStopStepMs = 100; // how long a wait may go on before a stop is seen
constexpr uint8_t kStartCommunication = 0x81, kStopCommunication = 0x82, kTesterPresent = 0x3E;

std::string hex2(uint8_t a, uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X %02X", a, b);
    return s;
}

// 5000 -> "5 s", 2500 -> "2500 ms"
std::string format_ms(unsigned ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string hex1(uint8_t a) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", a);
    return s;
}

} // namespace

Session::Session(kelvara::Adapter &adapter, const SessionTiming &timing, Protocol protocol)
    : a_(adapter), t_(timing), base_(timing), protocol_(protocol), lost_p3max_ms_(timing.p3max_ms) {
}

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
    return failed(Failure::Adapter, what + " (adapter status " + std::to_string(st) + ")");
}

// Every failure ends the session. Unless the line was merely silent, it
// counts as busy until now: the next wake-up keeps W5 from here, however
// fast the failure came (a call failing at once must not make a loop spin).
std::string Session::failed(Failure kind, std::string what) {
    awake_ = false;
    failure_ = kind;
    if (kind != Failure::NoAnswer)
        last_traffic_ = std::max(last_traffic_, now());
    return what;
}

// The line released, and nothing more sent: the user asked to stop.
std::string Session::stopped() {
    if (open_)
        (void)a_.set_break_off(h_);
    return failed(Failure::Stopped, "stopped during the wake-up");
}

// Waits until `t`, to the microsecond: never earlier (a minimum such as
// P3min), or with `at_most` never later (a maximum such as P4). A sleep cut
// short (a signal) goes on; `stoppable` sleeps in steps, and returns false
// once the stop flag is set.
bool Session::sleep_until(double t, bool at_most, bool stoppable) {
    for (;;) {
        if (stoppable && stop_set())
            return false;
        const double us = (t - now()) * 1000;
        double whole = at_most ? std::floor(us) : std::ceil(us);
        if (whole <= 0)
            return true;
        if (stoppable && stop_ != nullptr)
            whole = std::min(whole, kStopStepMs * 1000);
        a_.sleep_us(static_cast<DWORD>(whole));
    }
}

std::string Session::set_read_timeout(unsigned ms) {
    if (ms == read_timeout_ms_)
        return "";
    if (FT_STATUS st = a_.set_timeouts(h_, ms, kWriteTimeoutMs))
        return fail("the adapter refused a read time-out", st);
    read_timeout_ms_ = ms;
    return "";
}

// Reads up to n bytes until `deadline`; every wait blocks in the adapter. A
// read ends on a whole millisecond at or after the deadline (the time-out's
// unit), so a byte that arrives by the deadline is always taken.
std::string Session::read(uint8_t *buf, size_t n, double deadline, size_t &got, bool stoppable) {
    got = 0;
    while (got < n) {
        if (stoppable && stop_set())
            return stopped();
        double left = deadline - now();
        if (left <= 0)
            break;
        const bool step = stoppable && stop_ != nullptr && left > kStopStepMs;
        if (step)
            left = kStopStepMs;
        if (std::string err = set_read_timeout(static_cast<unsigned>(std::ceil(left)));
            !err.empty())
            return err;
        DWORD k = 0;
        if (FT_STATUS st = a_.read(h_, buf + got, static_cast<DWORD>(n - got), &k))
            return fail("reading from the adapter failed", st);
        if (k == 0 && stoppable && stop_set())
            return stopped(); // the read ended early for the stop, not for silence
        if (k == 0 && !step)
            break; // the time-out ran out
        got += k;
        if (k > 0)
            last_traffic_ = now();
    }
    return "";
}

// The line silent for `ms` after its last byte (last_traffic_), to the
// microsecond. What it still brings is taken, into `c` when given, and moves
// the end on; bytes are listened for only up to `listen_ms` after the last
// one, a whole read time-out, and the rest is slept.
std::string Session::quiet(double ms, double listen_ms, bool stoppable, Collector *c,
                           size_t &zeros) {
    zeros = 0;
    size_t taken = 0;
    for (double before = last_traffic_; now() < last_traffic_ + listen_ms; before = last_traffic_) {
        uint8_t b = 0;
        size_t got = 0;
        if (std::string err = read(&b, 1, last_traffic_ + listen_ms, got, stoppable); !err.empty())
            return err;
        if (got == 0)
            break;
        zeros += b == 0x00 ? 1 : 0;
        if (c != nullptr)
            c->byte(b, last_traffic_ - before > t_.p1max_ms + kByteMs);
        if (++taken > Collector::kMaxBytes)
            return failed(Failure::Line,
                          zeros == taken ? "the K-line is held low: " + std::to_string(taken) +
                                               " bytes of 0x00 and no silence (a short to ground?)"
                                         : "the K-line did not fall silent: " +
                                               std::to_string(taken) + " bytes with no pause of " +
                                               std::to_string(std::lround(ms)) + " ms");
    }
    if (!sleep_until(last_traffic_ + ms, false, stoppable))
        return stopped();
    return "";
}

std::string Session::open() {
    if (open_)
        return "";
    if (FT_STATUS st = a_.open(0, &h_))
        return fail("the adapter could not be opened", st);
    open_ = true;
    last_traffic_ = now(); // what the line carried before is not known: idle from here
    FT_STATUS st = a_.set_baud_rate(h_, kBaud);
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
        stop_communication();
    (void)a_.set_break_off(h_); // never leave the K-line low
    (void)a_.close(h_);
    open_ = awake_ = false;
}

void Session::end_session() {
    if (!awake_)
        return;
    if (kwp_)
        stop_communication();
    awake_ = false;
}

// StopCommunication to every ECU of the session. Each that confirmed it is
// asleep from its answer on; the next wake-up needs only W5 after it unless
// an ECU did not confirm (it missed the request, or woke along unheard), or
// an ISO 9141-2 session lapses: those end their session only after P3max.
void Session::stop_communication() {
    const Answer a = request({{kStopCommunication}, 1, ecus_, 1});
    std::set<uint8_t> confirmed;
    for (const EcuFrame &f : a.frames)
        if (f.data.size() == 1 && f.data[0] == (kStopCommunication | 0x40))
            confirmed.insert(f.ecu);
    all_stopped_ = !confirmed.empty() && confirmed == ecus_ && doubtful_.empty() && !stray_;
}

// The address at 5 baud: start bit, 8 data bits LSB first, stop bit. Each
// edge falls on the first edge + k bits, on the adapter's clock, so that
// the sleeps' lateness does not add up over the 2 s. The stop bit is left on
// the line: the ECU's sync follows it.
std::string Session::send_5baud(uint8_t byte, double &first_edge) {
    if (stop_set())
        return stopped();
    if (FT_STATUS st = a_.set_break_on(h_)) {
        (void)a_.set_break_off(h_);
        return fail("the adapter could not hold the line low", st);
    }
    first_edge = now();
    bool low = true;
    for (int i = 1; i <= 9; i++) { // bit i: data bit i - 1, or the stop bit
        const bool bit_low = i < 9 && ((byte >> (i - 1)) & 1) == 0;
        if (bit_low == low)
            continue;
        if (!sleep_until(first_edge + i * kBitMs, false, true))
            return stopped();
        FT_STATUS st = bit_low ? a_.set_break_on(h_) : a_.set_break_off(h_);
        if (st != FT_OK) {
            (void)a_.set_break_off(h_);
            return fail("the adapter could not draw the address", st);
        }
        low = bit_low;
    }
    last_traffic_ = now(); // the rise to the stop bit
    return "";
}

// Before a wake-up: once the ECU may have ended a lost session (P3max after
// the last request; at once when every ECU confirmed StopCommunication), W5
// of a silent line since its last byte, edge or failure.
std::string Session::idle_before_wake() {
    if (woken_before_ && !all_stopped_ && !sleep_until(last_request_ + lost_p3max_ms_, false, true))
        return stopped();
    size_t zeros = 0;
    std::string err = quiet(t_.w5_ms, std::max(0.0, t_.w5_ms - 1.0), true, nullptr, zeros);
    // an adapter that fails at once still waits W5 before the next try,
    // and that try W5 after this one
    if (!err.empty() && failure_ != Failure::Stopped) {
        if (!sleep_until(last_traffic_ + t_.w5_ms, false, true))
            return stopped();
        last_traffic_ = now();
    }
    return err;
}

std::string Session::wake() {
    failure_ = Failure::None;
    if (!open_)
        return failed(Failure::Adapter, "the adapter is not open");
    // a new session starts with the default windows; the lost one's P3max
    // is what the wait for its end still counts
    lost_p3max_ms_ = t_.p3max_ms;
    t_ = base_;
    awake_ = false;
    kwp_ = false;
    init_ = Init::None;
    ecu_ = 0;
    heard_keys_ = false;
    odd_sync_ = false;
    ecus_.clear();
    doubtful_.clear();
    stray_ = false;
    asked_ = Request{};
    if (protocol_ == Protocol::KwpFast)
        return fast_init();
    bool no_sync = false;
    std::string err = slow_init(no_sync);
    // Only silence sends Auto on to the fast init: an ECU that answered the
    // address wrongly is there, and its fault is reported as it is.
    if (!err.empty() && no_sync && protocol_ == Protocol::Auto) { // not AnySlow
        std::string fast = fast_init();
        if (!fast.empty())
            return err + "; then the fast init failed: " + fast;
        return "";
    }
    return err;
}

// The sync byte after the address whose first edge was at `first`: W1 to
// its start from the end of the stop bit, plus the byte itself. The
// address's lows come back as 0x00 first; more of them than it drew is a
// line that something else holds low. `no_sync`: no ECU answered.
std::string Session::read_sync(double first, size_t lows, bool &no_sync) {
    const double sync_by = first + 10 * kBitMs + kW1MaxMs + kByteMs;
    uint8_t b = 0;
    size_t got = 0, zeros = 0;
    for (;;) {
        if (std::string err = read(&b, 1, sync_by, got, true); !err.empty())
            return err;
        if (got == 0 || b != 0x00)
            break;
        zeros++;
    }
    // a sync at a fifth of the rate or less reads as 0x00 here: a KW1281
    // ECU at 1200 or 2400 baud, or a line held low
    odd_sync_ = got == 0 && zeros > lows;
    odd_sync_byte_ = 0x00;
    if (got == 0 && zeros > lows)
        return failed(Failure::Line, "the K-line is held low: " + std::to_string(zeros) +
                                         " bytes of 0x00 and no sync byte (a short to ground?)");
    if (got == 0) {
        no_sync = true;
        return failed(Failure::NoAnswer,
                      "no answer to the wake-up: no ECU sent its sync byte (is the ignition "
                      "on, the cable on pin 7?)");
    }
    if (b != kSync) {
        odd_sync_ = true;
        odd_sync_byte_ = b;
        return failed(Failure::Ecu, "the ECU sent " + hex1(b) + " for its sync byte, not 0x55");
    }
    return "";
}

// KB1 within W2 of the sync, KB2 within W3 of KB1, each to its start, and
// whether they name a protocol this session may speak; `kwp` which.
std::string Session::read_key_bytes(bool &kwp) {
    uint8_t kb[2] = {0, 0};
    size_t keys = 0, got = 0;
    for (double most : {kW2MaxMs, kW3MaxMs}) {
        if (std::string err = read(&kb[keys], 1, last_traffic_ + most + kByteMs, got, true);
            !err.empty())
            return err;
        if (got == 0)
            break;
        keys++;
    }
    if (keys < 2)
        return failed(Failure::Ecu,
                      "the ECU sent " + std::to_string(keys) + " of its two key bytes");
    kb1_ = kb[0];
    kb2_ = kb[1];
    heard_keys_ = true;
    const bool iso = iso9141_key_bytes(kb[0], kb[1]);
    kwp = kwp_key_bytes(kb[0], kb[1]);
    if (protocol_ == Protocol::Iso9141 && !iso)
        return failed(Failure::Ecu,
                      "key bytes " + hex2(kb[0], kb[1]) + ": not ISO 9141-2 (08 08 or 94 94)" +
                          (kwp ? ", but KWP2000: try --protocol kwp-slow or auto" : ""));
    if (protocol_ == Protocol::KwpSlow && !kwp)
        return failed(Failure::Ecu,
                      "key bytes " + hex2(kb[0], kb[1]) +
                          ": not KWP2000 (E9, 6B, 6D or EF, then 8F)" +
                          (iso ? ", but ISO 9141-2: try --protocol iso9141 or auto" : ""));
    if (!iso && !kwp)
        return failed(Failure::Ecu, "key bytes " + hex2(kb[0], kb[1]) +
                                        ": neither ISO 9141-2 (08 08 or 94 94) nor KWP2000 "
                                        "(E9, 6B, 6D or EF, then 8F)");
    kb1_ = kb[0];
    kb2_ = kb[1];
    return "";
}

// The five-baud wake-up, after W5 of idle. `no_sync`: no ECU answered.
std::string Session::slow_init(bool &no_sync) {
    no_sync = false;
    if (std::string err = idle_before_wake(); !err.empty())
        return err;
    // 0x33 goes out as it is, eight bits (ISO 9141-2); an ECU's own address
    // as seven bits and odd parity, and it confirms with that byte's complement
    const uint8_t wire = target_ == 0x00 ? kAddress : five_baud_byte(target_);
    const uint8_t confirm = static_cast<uint8_t>(~wire);
    double first = 0;
    if (std::string err = send_5baud(wire, first); !err.empty())
        return err;
    if (std::string err = read_sync(first, five_baud_lows(wire), no_sync); !err.empty())
        return err;
    bool kwp = false;
    if (std::string err = read_key_bytes(kwp); !err.empty())
        return err;
    if (!sleep_until(last_traffic_ + t_.w4_ms, false, true))
        return stopped();
    uint8_t inv = static_cast<uint8_t>(~kb2_);
    if (std::string err = send_request({inv}); !err.empty())
        return err;
    // the ECU's W4 from the end of ~KB2, which its echo marks
    uint8_t b = 0;
    size_t got = 0;
    if (std::string err = read(&b, 1, last_traffic_ + kW4MaxMs + kByteMs, got, true); !err.empty())
        return err;
    if (got == 0)
        return failed(Failure::Ecu, "the ECU did not confirm the wake-up with " + hex1(confirm));
    if (b != confirm)
        return failed(Failure::Ecu,
                      "the ECU confirmed the wake-up with " + hex1(b) + ", not " + hex1(confirm));
    kwp_ = kwp;
    ecu_ = target_; // what the ECU's frames without addresses come from
    init_ = Init::Slow;
    awake_ = woken_before_ = true;
    all_stopped_ = false;
    last_request_ = now();
    return "";
}

// The line idle for W5 since its last traffic (a wait already spent counts),
// the wake-up pattern low for TiniL and high for the rest of TWuP, then
// StartCommunication. Both edges are timed from the falling edge, on
// absolute deadlines, so that one sleep's overshoot does not add to the next.
std::string Session::fast_init() {
    if (std::string err = idle_before_wake(); !err.empty())
        return err;
    if (stop_set())
        return stopped();
    if (FT_STATUS st = a_.set_break_on(h_)) {
        (void)a_.set_break_off(h_);
        return fail("the adapter could not hold the line low", st);
    }
    const double fall = now();
    if (!sleep_until(fall + t_.tinil_ms, false, true))
        return stopped();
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
                read(drained, sizeof drained, fall + t_.twup_ms - kDrainMarginMs, got, true);
            !err.empty())
            return err;
    } while (got > 0);
    if (!sleep_until(fall + t_.twup_ms, false, true))
        return stopped();
    last_traffic_ = now();
    const std::vector<uint8_t> start =
        kwp_request({kStartCommunication}, kKb1Al0 | kKb1Hb1, target_);
    // C1 KB1 KB2, from the target alone when there is one
    const Request req{{kStartCommunication},
                      3,
                      target_ == 0x00 ? std::set<uint8_t>{} : std::set<uint8_t>{target_},
                      1};
    if (std::string err = send_request(start); !err.empty())
        return err;
    const double sent = now();
    Collector c(req, Framing::Kwp2000);
    std::string err = collect(c);
    const Answer &a = c.answer();
    if (!err.empty())
        return err;
    if (a.frames.empty()) {
        if (!a.errors.empty())
            return failed(Failure::Ecu,
                          "no good answer to StartCommunication: " + a.errors.front().text());
        return failed(Failure::NoAnswer,
                      "no answer to StartCommunication (" + hex(start) + ") after the fast init");
    }
    const EcuFrame &f = a.frames.front();
    if (!kwp_key_bytes(f.data[1], f.data[2]))
        return failed(Failure::Ecu,
                      "ECU " + hex1(f.ecu) + " answered StartCommunication with key bytes " +
                          hex2(f.data[1], f.data[2]) + ": not KWP2000 (E9, 6B, 6D or EF, then 8F)");
    kb1_ = f.data[1];
    kb2_ = f.data[2];
    ecu_ = f.ecu;
    ecus_.insert(f.ecu);
    kwp_ = true;
    init_ = Init::Fast;
    awake_ = woken_before_ = true;
    all_stopped_ = false;
    last_request_ = sent;
    asked_ = req;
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
        if (got < echo.size())
            return failed(Failure::Line, "no echo of the request: the cable does not hear the "
                                         "K-line, or the line is held low");
        if (echo != out) {
            const bool low =
                std::all_of(echo.begin(), echo.end(), [](uint8_t b) { return b == 0x00; });
            // another sender on the line: let it finish, the session goes on
            Collector drain(Request{{0x00}, 0, {}, 1});
            (void)collect(drain);
            if (low)
                return failed(Failure::Line, "the K-line is held low: the request came back "
                                             "as 0x00");
            failure_ = Failure::Line;
            return "the echo of the request differs from what was sent (a collision on the "
                   "line)";
        }
    }
    return "";
}

// Whether the wait for the answers may end before the line falls silent:
// once every expected ECU has answered, and only when no other ECU of this
// session has sent a frame that could not be used, nor bytes come that no
// ECU can be named for. Such an ECU may not be known for what it answers:
// it is given P2max after the others, so that its answer is heard.
bool Session::may_stop_early(const Collector &c) const {
    if (!c.done() || stray_ || c.unattributed())
        return false;
    const std::set<uint8_t> &expect = asked_.expect;
    auto expected = [&](uint8_t ecu) { return expect.count(ecu) != 0; };
    return std::all_of(doubtful_.begin(), doubtful_.end(), expected) &&
           std::all_of(c.doubtful().begin(), c.doubtful().end(), expected);
}

void Session::note(const Collector &c) {
    doubtful_.insert(c.doubtful().begin(), c.doubtful().end());
    stray_ = stray_ || c.unattributed();
    for (const EcuFrame &f : c.answer().frames)
        ecus_.insert(f.ecu);
    for (const Refusal &r : c.answer().refusals)
        ecus_.insert(r.ecu);
}

// The answers, each byte waited for P1max after the one before and the
// answers P2max (P2* while one is pending) after the last byte, both to the
// start of the next byte: it arrives one byte time after it starts. The
// wait begins at the end of the request, which its echo marks.
std::string Session::collect(Collector &c) {
    bool gap = false;
    for (;;) {
        uint8_t b = 0;
        size_t got = 0;
        const double silence = !gap ? t_.p1max_ms : c.pending() ? t_.p2_pending_ms : t_.p2max_ms;
        if (std::string err = read(&b, 1, last_traffic_ + silence + kByteMs, got); !err.empty()) {
            c.end();
            note(c);
            return err;
        }
        if (got == 1) {
            c.byte(b, gap);
            gap = false;
            if (c.overflowed() || may_stop_early(c))
                break;
        } else if (!gap) {
            gap = true; // P1max of silence: whatever frame was open has ended
        } else {
            break; // P2max of silence: the answers are over
        }
    }
    c.end();
    note(c);
    return "";
}

// Over KWP2000 a busy ECU (0x21, "repeat the request") is asked again after
// P3min, up to busy_repeats times; the last answer is the one that counts.
Answer Session::request(const Request &req) {
    failure_ = Failure::None;
    Answer a = request_once(req);
    for (unsigned n = 0; kwp_ && awake_ && n < t_.busy_repeats; n++) {
        const bool busy = std::any_of(a.refusals.begin(), a.refusals.end(),
                                      [](const Refusal &r) { return r.code == kCodeBusy; });
        if (!busy)
            break;
        a = request_once(req);
    }
    if (failure_ == Failure::None && a.frames.empty())
        failure_ = a.errors.empty() ? Failure::NoAnswer : Failure::Ecu;
    return a;
}

Answer Session::request_once(const Request &req) {
    Answer none;
    if (!awake_) {
        none.errors.push_back(
            {std::nullopt, failed(Failure::Asleep, "no session: the ECU is not awake")});
        return none;
    }
    if (now() - last_request_ >= t_.p3max_ms) {
        none.errors.push_back(
            {std::nullopt, failed(Failure::Asleep, "the session ended: no request for P3max (" +
                                                       format_ms(t_.p3max_ms) + ")")});
        return none;
    }
    std::vector<uint8_t> frame;
    if (kwp_) {
        frame = kwp_request(req.msg, kb1_, target_);
        if (frame.empty()) {
            none.errors.push_back({std::nullopt, "a request of " + std::to_string(req.msg.size()) +
                                                     " bytes: no KWP2000 frame carries it"});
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
    // P3min after the last byte of any ECU. Within it, no answer to the
    // request before may start later than P2max after the byte before: what
    // comes is listened for that long, and reported, not taken for an echo.
    const Framing framing = kwp_ ? Framing::Kwp2000 : Framing::Iso9141;
    Collector late(asked_, framing, ecu_);
    size_t zeros = 0;
    std::string err = quiet(t_.p3min_ms, std::min<double>(t_.p2max_ms + kByteMs, t_.p3min_ms - 1.0),
                            false, &late, zeros);
    late.end();
    note(late);
    std::vector<AnswerError> before;
    for (const EcuFrame &f : late.answer().frames)
        before.push_back({f.ecu, "an answer to the request before, heard after its answers were "
                                 "taken (" +
                                     hex(f.data) + "); not used"});
    // the line's problem before this request, whoever sent it
    for (const AnswerError &e : late.answer().errors)
        before.push_back({std::nullopt, "before the request: " + e.text()});
    if (!err.empty()) {
        none.errors = before;
        none.errors.push_back({std::nullopt, err});
        return none;
    }
    asked_ = req;
    if (err = send_request(frame); !err.empty()) {
        none.errors = before;
        none.errors.push_back({std::nullopt, err});
        return none;
    }
    last_request_ = now();
    Collector c(req, framing, ecu_);
    err = collect(c);
    Answer a = c.answer();
    a.errors.insert(a.errors.begin(), before.begin(), before.end());
    if (!err.empty())
        a.errors.push_back({std::nullopt, err});
    return a;
}

std::string Session::idle(double ms, const volatile std::sig_atomic_t *stop) {
    failure_ = Failure::None;
    if (stop == nullptr)
        stop = stop_;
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
                return a.errors.empty() ? "no answer to the keep-alive request"
                                        : a.errors.front().text();
            failure_ = Failure::None;
            continue;
        }
        const double next = std::min(awake_ ? std::min(keep_alive, until) : until, now() + kStep);
        if (now() >= until)
            return "";
        sleep_until(next);
    }
}

} // namespace kscan
