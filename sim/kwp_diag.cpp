// SPDX-License-Identifier: MIT
// kwp_diag.cpp - an ECU on its own address with the diagnostic services of
// KWP2000 (ISO 14230-3): woken by its address at five baud or by a
// StartCommunication that names it, then StartDiagnosticSession,
// ReadECUIdentification, ReadDiagnosticTroubleCodesByStatus,
// ClearDiagnosticInformation, ReadDataByLocalIdentifier, TesterPresent,
// StopCommunication and AccessTimingParameter, and 7F <service> <code> where
// a request cannot be served.
//
// Which reading it follows where sources differ: the status byte of its codes
// is the file's, sent as is (the layout with the symptom in bits 0-3 and the
// storage state in bits 5-6 decides which codes a status request selects);
// 0x18 takes the status forms 0x00 and 0x02 (stored), 0x01 and 0x03 (all)
// and 0x11 (present, not yet stored), and both FF00 and FFFF for all groups
// ("which status bits", 0xFF, is refused as a form it has not); the whole
// identification table (0x1A 80) is each record as option, length, data.
#include "ecu.h"

#include <algorithm>
#include <bit>

namespace vv {

namespace {

constexpr uint8_t kFunctional = 0x33, kNegative = 0x7F;
constexpr uint8_t kSession = 0x10, kClear = 0x14, kByStatus = 0x18, kIdent = 0x1A, kLocal = 0x21,
                  kTesterPresent = 0x3E, kStartComm = 0x81, kStopComm = 0x82, kTiming = 0x83;
constexpr uint8_t kAnswerBit = 0x40;
constexpr uint8_t kNotSupported = 0x11, kBadFormat = 0x12, kConditions = 0x22, kOutOfRange = 0x31,
                  kSecurity = 0x33, kPendingCode = 0x78;
constexpr uint8_t kProgramming = 0x85; // needs security access, which these ECUs do not offer
constexpr uint8_t kWholeTable = 0x80;
constexpr uint8_t kStoredBit = 0x20, kPresentBit = 0x40; // storage state, bits 5-6

// The address as the wire carries it: 7 bits and an odd parity bit.
uint8_t on_wire(uint8_t address) {
    const auto a = static_cast<uint8_t>(address & 0x7F);
    return std::popcount(a) % 2 == 1 ? a : static_cast<uint8_t>(a | 0x80);
}

// A group of the request (FF00 or FFFF: all), as a test of a code; false
// when the two bytes are no group.
bool group_of(uint8_t hi, uint8_t lo, uint8_t &letter, bool &all) {
    all = hi == 0xFF && (lo == 0x00 || lo == 0xFF);
    letter = static_cast<uint8_t>(hi >> 6);
    return all || (lo == 0x00 && (hi & 0x3F) == 0);
}

std::vector<uint8_t> refused(uint8_t service, uint8_t code) {
    return {kNegative, service, code};
}

} // namespace

void Ecu::diag_5baud(const Frame &f) {
    if (state_ != EcuState::Asleep || f.framing_error ||
        (before_ == nullptr && cfg_.faults.silent_ecu))
        return;
    const bool own = self_.diag->init != KwpInit::Fast && f.byte == on_wire(self_.ecu_address);
    // the OBD ECU takes 0x33 too, as the emission services' testers send it
    const bool obd =
        before_ == nullptr && cfg_.vehicle.kwp.init != KwpInit::Fast && f.byte == kFunctional;
    if (own || obd)
        wake_5baud(f);
}

// Whether a StartCommunication after a wake-up pattern wakes it: one that
// names it (the target is checked with the header), the functional one for
// the OBD ECU, and one without addresses for an ECU whose key byte 1 takes
// that header.
bool Ecu::diag_wakes(uint8_t fmt, uint8_t target) const {
    const bool own = self_.diag->init != KwpInit::Slow;
    if ((fmt >> 6) == 3)
        return target == kFunctional && before_ == nullptr &&
               cfg_.vehicle.kwp.init != KwpInit::Slow;
    return own;
}

double Ecu::diag_p2_ms() const {
    const double p2 = p2_ms(-1);
    return windows_ ? std::clamp(p2, windows_->p2_min * 0.5, windows_->p2_max * 25.0) : p2;
}

// False for the emission services of the OBD ECU, which kwp_service answers.
bool Ecu::diag_service(Nanos t, const std::vector<uint8_t> &req) {
    const uint8_t service = req[0];
    const bool locked = self_.diag->needs_session && !session_;
    if (service >= 0x01 && service <= 0x09 && before_ == nullptr && !locked)
        return false;
    std::optional<std::optional<TimingWindows>> windows; // set after the answer
    const std::vector<uint8_t> msg = diag_answer(t, req, windows);
    if (msg.empty())
        return true;
    diag_respond(t, service, msg);
    if (msg[0] == kNegative)
        return true;
    if (windows)
        windows_ = *windows;
    uint8_t letter = 0;
    bool all = false;
    if (service == kClear && group_of(req[1], req[2], letter, all) && (all || letter == 0)) {
        // all or the powertrain group cleared: the emission services' codes
        // are the same memory
        stored_.clear();
        pending_.clear();
        freeze_.reset();
        cleared_ = true;
    }
    if (service == kStopComm)
        sleep_at_ = last_tx_end_; // the session ends with the answer
    return true;
}

// The answer, after P2 (and the pending answers the ECU gives first), or the
// negative response of a fault instead.
void Ecu::diag_respond(Nanos t, uint8_t service, const std::vector<uint8_t> &msg) {
    const Faults &fl = faults();
    if (fl.silent_after >= 0 && answers_ >= fl.silent_after)
        return;
    if (negative_fault(t, service))
        return;
    const double p2 = diag_p2_ms();
    Nanos at = answer_start(t) + from_ms(p2);
    if (msg[0] != kNegative) {
        at = pending_first(at, service);
        const auto n = self_.diag->pending.find(service);
        for (int i = 0; n != self_.diag->pending.end() && i < n->second; i++)
            at = send_messages(at, {{kNegative, service, kPendingCode}}, 0) + from_ms(p2);
    }
    last_tx_end_ = send_messages(at, {msg}, 0);
    last_activity_ = last_tx_end_;
}

std::vector<uint8_t> Ecu::diag_answer(Nanos t, const std::vector<uint8_t> &req,
                                      std::optional<std::optional<TimingWindows>> &windows) {
    const KwpDiag &d = *self_.diag;
    const uint8_t service = req[0];
    const size_t given = req.size() - 1;
    if (d.needs_session && !session_ && service != kSession && service != kTesterPresent &&
        service != kStopComm)
        return refused(service, kConditions);
    if (const auto r = d.refuse.find(service); r != d.refuse.end())
        return refused(service, r->second);
    switch (service) {
    case kSession:
        if (given < 1 || given > 2)
            return refused(service, kBadFormat);
        if (req[1] == kProgramming)
            return refused(service, kSecurity);
        if (std::find(d.sessions.begin(), d.sessions.end(), req[1]) == d.sessions.end())
            return refused(service, kBadFormat);
        if (given == 2)
            return refused(service, kConditions); // it keeps its baud rate
        session_ = true;
        return {kSession | kAnswerBit, req[1]};
    case kTesterPresent:
        if (given > 1 || (given == 1 && req[1] != 0x01 && req[1] != 0x02))
            return refused(service, kBadFormat);
        if (given == 1 && req[1] == 0x02)
            return {}; // "no response required"
        return {kTesterPresent | kAnswerBit};
    case kStartComm:
        if (given != 0)
            return refused(service, kBadFormat);
        return {kStartComm | kAnswerBit, self_.kb1, self_.kb2};
    case kStopComm:
        if (given != 0)
            return refused(service, kBadFormat);
        return {kStopComm | kAnswerBit};
    case kIdent:
        return ident_answer(req);
    case kByStatus:
        return codes_by_status(req);
    case kClear:
        return clear_codes(req);
    case kLocal:
        return local_answer(t, req);
    case kTiming:
        return timing_answer(req, windows);
    default:
        return refused(service, kNotSupported);
    }
}

// 5A <option> <record>, or for 0x80 every record as option, length, data.
std::vector<uint8_t> Ecu::ident_answer(const std::vector<uint8_t> &req) const {
    const KwpDiag &d = *self_.diag;
    if (req.size() != 2)
        return refused(kIdent, kBadFormat);
    std::vector<uint8_t> m = {kIdent | kAnswerBit, req[1]};
    if (req[1] == kWholeTable && d.whole_table) {
        for (const auto &[option, bytes] : d.ident) {
            m.push_back(option);
            m.push_back(static_cast<uint8_t>(bytes.size()));
            m.insert(m.end(), bytes.begin(), bytes.end());
        }
        return m;
    }
    for (const auto &[option, bytes] : d.ident)
        if (option == req[1]) {
            m.insert(m.end(), bytes.begin(), bytes.end());
            return m;
        }
    return refused(kIdent, kOutOfRange);
}

// 18 <which> <group>: 58 n, then each code and its status byte.
std::vector<uint8_t> Ecu::codes_by_status(const std::vector<uint8_t> &req) const {
    if (req.size() != 4)
        return refused(kByStatus, kBadFormat);
    const uint8_t which = req[1];
    if (which != 0x00 && which != 0x01 && which != 0x02 && which != 0x03 && which != 0x11)
        return refused(kByStatus, kBadFormat);
    uint8_t letter = 0;
    bool all = false;
    if (!group_of(req[2], req[3], letter, all))
        return refused(kByStatus, kOutOfRange);
    std::vector<uint8_t> m = {kByStatus | kAnswerBit, 0};
    for (const DiagCode &c : diag_codes_) {
        const bool stored = (c.status & kStoredBit) != 0;
        const bool maturing = (c.status & (kStoredBit | kPresentBit)) == kPresentBit;
        const bool wanted = which == 0x01 || which == 0x03 || (which == 0x11 ? maturing : stored);
        if (!wanted || (!all && c.code >> 14 != letter))
            continue;
        m.push_back(static_cast<uint8_t>(c.code >> 8));
        m.push_back(static_cast<uint8_t>(c.code));
        m.push_back(c.status);
        m[1]++;
    }
    return m;
}

// 14 <group or code>: 54 and the two bytes; a code it does not hold is out
// of range.
std::vector<uint8_t> Ecu::clear_codes(const std::vector<uint8_t> &req) {
    if (req.size() != 3)
        return refused(kClear, kBadFormat);
    uint8_t letter = 0;
    bool all = false;
    const auto number = static_cast<uint16_t>(req[1] << 8 | req[2]);
    std::function<bool(const DiagCode &)> goes;
    if (group_of(req[1], req[2], letter, all))
        goes = [all, letter](const DiagCode &c) { return all || c.code >> 14 == letter; };
    else if (std::any_of(diag_codes_.begin(), diag_codes_.end(),
                         [number](const DiagCode &c) { return c.code == number; }))
        goes = [number](const DiagCode &c) { return c.code == number; };
    else
        return refused(kClear, kOutOfRange);
    std::erase_if(diag_codes_, goes);
    return {kClear | kAnswerBit, req[1], req[2]};
}

// 21 <local identifier>: 61, the identifier and its data now.
std::vector<uint8_t> Ecu::local_answer(Nanos t, const std::vector<uint8_t> &req) const {
    if (req.size() != 2)
        return refused(kLocal, kBadFormat);
    for (const LocalId &l : self_.diag->locals)
        if (l.lid == req[1]) {
            std::vector<uint8_t> m = {kLocal | kAnswerBit, l.lid};
            const std::vector<uint8_t> data = l.data(to_ms(t - woke_) / 1000);
            m.insert(m.end(), data.begin(), data.end());
            return m;
        }
    return refused(kLocal, kOutOfRange);
}

// 83 <TPI> [5 values]: 0 the limits, 1 back to the defaults, 2 the current
// windows, 3 new ones within the limits (they hold from the answer on).
std::vector<uint8_t>
Ecu::timing_answer(const std::vector<uint8_t> &req,
                   std::optional<std::optional<TimingWindows>> &windows) const {
    const KwpDiag &d = *self_.diag;
    if (!d.timing_access)
        return refused(kTiming, kNotSupported);
    if (req.size() < 2)
        return refused(kTiming, kBadFormat);
    const uint8_t tpi = req[1];
    auto values = [tpi](const TimingWindows &w) {
        return std::vector<uint8_t>{
            kTiming | kAnswerBit, tpi, w.p2_min, w.p2_max, w.p3_min, w.p3_max, w.p4_min};
    };
    if (tpi <= 2 && req.size() != 2)
        return refused(kTiming, kBadFormat);
    switch (tpi) {
    case 0:
        return values(d.limits);
    case 1:
        windows.emplace(std::nullopt);
        return {kTiming | kAnswerBit, tpi};
    case 2:
        return values(windows_.value_or(TimingWindows{}));
    case 3: {
        if (req.size() != 7)
            return refused(kTiming, kBadFormat);
        const TimingWindows w{req[2], req[3], req[4], req[5], req[6]};
        const TimingWindows &l = d.limits;
        const bool within = w.p2_min >= l.p2_min && w.p2_max <= l.p2_max && w.p3_min >= l.p3_min &&
                            w.p3_max <= l.p3_max && w.p4_min >= l.p4_min;
        // each window must be one: its minimum below its maximum
        const bool sound = w.p2_min * 0.5 <= w.p2_max * 25.0 && w.p3_min * 0.5 < w.p3_max * 250.0;
        if (!within || !sound)
            return refused(kTiming, kOutOfRange);
        windows.emplace(w);
        return {kTiming | kAnswerBit, tpi};
    }
    default:
        return refused(kTiming, kBadFormat);
    }
}

} // namespace vv
