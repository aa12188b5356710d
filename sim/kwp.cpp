// SPDX-License-Identifier: MIT
// kwp.cpp - the ECU's side of ISO 14230-4 (KWP2000 on the K-line): the fast
// init, the frames in the header forms its key byte 1 announces, and the
// services beyond the emission ones (TesterPresent, StartCommunication,
// StopCommunication, negative responses). The slow init and the emission
// services are ISO 9141-2's (ecu.cpp).
//
// What an unsupported parameter gets: a $01 PID, a $02 PID or frame, a $09
// PID that the ECU does not support is not answered (SAE J1979: no answer, so
// that a functional request gets only the ECUs that have it), as on ISO
// 9141-2. A test of $05 or $06 that it does not have gets 7F <service> 12, on
// both protocols. A request of a known service with the wrong number of
// parameter bytes gets 7F <service> 12; a service the ECU does not know (and
// $05 or $06 without results), 7F <service> 11.
// A request without addresses (the one-byte header) is taken by every ECU,
// as a functional one; TesterPresent 3E 02 ("no response required") gets none.
//
// The wake-up pattern is read off the wire as the ECU's UART sees it: the low
// arrives as a 0x00 with a framing error (never a request byte), its falling
// edge and the line's idle time before it are noted, and the next byte's start
// bit ends the pattern; the low's length is the wire's, up to its rising edge.
#include "ecu.h"

#include <algorithm>

namespace vv {

namespace {

constexpr uint8_t kFunctional = 0x33, kTester = 0xF1;
constexpr uint8_t kStartComm = 0x81, kStopComm = 0x82, kTesterPresent = 0x3E;
constexpr uint8_t kNegative = 0x7F, kNotSupported = 0x11, kBadFormat = 0x12;
constexpr uint8_t kAnswerBit = 0x40;
constexpr uint8_t kNoResponse = 0x02;     // TesterPresent's responseRequired = no
constexpr size_t kMaxFrame = 4 + 255 + 1; // format, target, source, length, data, checksum

// The bytes before the data: the format byte, target and source unless the
// address mode is 00, and the length byte when the format byte's length is 0.
size_t header_length(const std::vector<uint8_t> &frame) {
    size_t n = (frame[0] >> 6) == 0 ? 1 : 3;
    return (frame[0] & 0x3F) == 0 ? n + 1 : n;
}

// The whole frame's length once its header says it, else 0.
size_t frame_length(const std::vector<uint8_t> &frame) {
    if (frame.empty())
        return 0;
    const size_t header = header_length(frame);
    if (frame.size() < header)
        return 0;
    const size_t data = (frame[0] & 0x3F) != 0 ? frame[0] & 0x3F : frame[header - 1];
    return header + data + 1;
}

// The parameter bytes a service takes after its service byte; -1: 0 or 1
// (TesterPresent's optional sub-function), -2: a service not known here.
int parameters(uint8_t service) {
    switch (service) {
    case 0x01:
    case 0x06:
    case 0x09:
        return 1;
    case 0x02:
    case 0x05:
        return 2;
    case 0x03:
    case 0x04:
    case 0x07:
    case kStartComm:
    case kStopComm:
        return 0;
    case kTesterPresent:
        return -1;
    default:
        return -2;
    }
}

bool within(Nanos t, double lo_ms, double hi_ms) {
    return t >= from_ms(lo_ms) && t <= from_ms(hi_ms);
}

} // namespace

bool Ecu::slow_init() const {
    return !kwp() || cfg_.vehicle.kwp.init != KwpInit::Fast;
}

bool Ecu::fast_init() const {
    if (!kwp())
        return false;
    const bool own = self_.diag && self_.diag->init != KwpInit::Slow;
    return before_ != nullptr && self_.diag ? own : own || cfg_.vehicle.kwp.init != KwpInit::Slow;
}

// A byte while asleep (a wake-up pattern, then the StartCommunication
// request) or in a session.
void Ecu::kwp_byte(const Frame &f) {
    if (state_ == EcuState::Asleep) {
        if (!fast_init() || (before_ == nullptr && cfg_.faults.silent_ecu))
            return;
        if (f.framing_error) { // a low longer than a character: a wake-up pattern, perhaps
            const FastInit &fi = cfg_.vehicle.kwp.fast_init;
            wake_fall_ = f.start;
            const Nanos idle_since = line_.high_since(f.start); // -kNever: always idle
            wake_idle_ok_ =
                idle_since == -kNever || f.start - idle_since >= from_ms(fi.idle_min_ms);
            waking_ = false;
            frame_.clear();
            frame_gap_deadline_ = kNever;
            return;
        }
        if (!waking_) {
            if (wake_fall_ == kNever)
                return;
            const FastInit &fi = cfg_.vehicle.kwp.fast_init;
            const Nanos low = line_.high_again(wake_fall_) - wake_fall_;
            const Nanos total = f.start - wake_fall_;
            waking_ = wake_idle_ok_ && within(low, fi.low_min_ms, fi.low_max_ms) &&
                      within(total, fi.total_min_ms, fi.total_max_ms);
            wake_fall_ = kNever;
            if (!waking_)
                return; // outside the windows: silence, and asleep
            frame_.clear();
            frame_rejected_ = false;
        }
        kwp_collect(f);
        return;
    }
    if (frame_.empty()) {
        if (f.framing_error)
            return; // a break (a wake-up pattern in a session) is no request byte
        // a request that starts before P3 has passed is ignored
        frame_rejected_ = !keeps_p3(f.start);
    }
    kwp_collect(f);
}

void Ecu::kwp_collect(const Frame &f) {
    take_request_byte(f);
    if (frame_.size() == frame_length(frame_))
        kwp_request(f.done);
    else if (frame_.size() > kMaxFrame)
        frame_.clear();
}

// Whether the request in frame_ is one this ECU takes: a header form its KB1
// announces, addressed to it (functionally or physically) by the tester, a
// service byte, and the checksum.
bool Ecu::kwp_form_ok() const {
    // a further ECU speaks as the first, unless it wakes on its own
    const uint8_t kb1 = self_.diag ? self_.kb1 : cfg_.vehicle.kb1, fmt = frame_[0];
    const int mode = fmt >> 6;
    const size_t header = header_length(frame_);
    if (frame_rejected_ || mode == 1) // 01: CARB mode, not an ISO 14230 form
        return false;
    if ((mode == 0 && (kb1 & kKb1OneByteHeader) == 0) ||
        (mode != 0 && (kb1 & kKb1Addresses) == 0) ||
        ((fmt & 0x3F) != 0 && (kb1 & kKb1LengthInFormat) == 0) ||
        ((fmt & 0x3F) == 0 && (kb1 & kKb1LengthByte) == 0))
        return false;
    if (mode != 0) {
        const uint8_t target = frame_[1], source = frame_[2];
        // 0x33 reaches the OBD ECU, not a further one on its own address
        const bool obd = before_ == nullptr || !self_.diag;
        if (source != kTester || (mode == 3 && (target != kFunctional || !obd)) ||
            (mode == 2 && target != self_.ecu_address))
            return false;
    }
    const size_t n = frame_.size();
    return n > header + 1 && checksum(frame_, n - 1) == frame_[n - 1];
}

void Ecu::kwp_request(Nanos t) {
    const bool ok = kwp_form_ok();
    const std::vector<uint8_t> req(frame_.begin() + static_cast<long>(header_length(frame_)),
                                   frame_.end() - 1);
    const bool was_waking = waking_;
    const uint8_t fmt = frame_[0], target = frame_.size() > 1 ? frame_[1] : 0;
    frame_.clear();
    frame_gap_deadline_ = kNever;
    waking_ = false;
    if (!ok)
        return;
    if (state_ != EcuState::Asleep) {
        kwp_service(t, req);
        return;
    }
    // asleep: only StartCommunication after a wake-up pattern wakes it; the
    // further ECUs are woken by the first (follow()) and then answer it too
    if (!was_waking || req != std::vector<uint8_t>{kStartComm})
        return;
    if (self_.diag ? !diag_wakes(fmt, target) : before_ != nullptr)
        return;
    woke_ = t;
    kwp_respond(t, kStartComm,
                {{static_cast<uint8_t>(kStartComm | kAnswerBit), self_.kb1, self_.kb2}});
    if (faults().negative.count(kStartComm) == 0) // refused: it stays asleep
        set_state(t, EcuState::Ready);
}

void Ecu::kwp_service(Nanos t, const std::vector<uint8_t> &req) {
    if (self_.diag && diag_service(t, req))
        return;
    const uint8_t service = req[0];
    // $05 and $06 are services of the ECUs that have test results
    const bool no_results = (service == 0x05 && self_.o2_tests.empty()) ||
                            (service == 0x06 && self_.monitor_tests.empty());
    const int want = no_results ? -2 : parameters(service);
    const size_t given = req.size() - 1;
    if (want == -2) {
        kwp_respond(t, service, {{kNegative, service, kNotSupported}});
        return;
    }
    if (want == -1 ? given > 1 : given != static_cast<size_t>(want)) {
        kwp_respond(t, service, {{kNegative, service, kBadFormat}});
        return;
    }
    switch (service) {
    case 0x01:
        answer(t, req[1]);
        return;
    case kTesterPresent:
        if (given == 1 && req[1] == kNoResponse)
            return; // 3E 02: "no response required"
        kwp_respond(t, service, {{static_cast<uint8_t>(kTesterPresent | kAnswerBit)}});
        return;
    case kStartComm:
        kwp_respond(t, service,
                    {{static_cast<uint8_t>(kStartComm | kAnswerBit), self_.kb1, self_.kb2}});
        return;
    case kStopComm:
        kwp_respond(t, service, {{static_cast<uint8_t>(kStopComm | kAnswerBit)}});
        if (before_ == nullptr && faults().negative.count(kStopComm) == 0)
            sleep_at_ = last_tx_end_; // the session ends with the answer
        return;
    default:
        answer_service(t, req); // $02 to $07, $09
        return;
    }
}

// The answer to a service of KWP2000's own, after P2, or the negative
// response of a fault instead, or after the "pending" ones of a fault.
void Ecu::kwp_respond(Nanos t, uint8_t service, const Messages &msgs) {
    const Faults &fl = faults();
    if (fl.silent_after >= 0 && answers_ >= fl.silent_after)
        return;
    if (negative_fault(t, service))
        return;
    // not counted in answers_: the values move with the OBD answers alone, so
    // that a KWP2000 vehicle shows what its ISO 9141-2 twin shows
    Nanos at = answer_start(t) + from_ms(p2_ms(-1));
    if (msgs.front().front() != kNegative)
        at = pending_first(at, service);
    last_tx_end_ = send_messages(at, msgs, 0);
    last_activity_ = last_tx_end_;
}

} // namespace vv
