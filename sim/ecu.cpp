// SPDX-License-Identifier: MIT
// ecu.cpp - the ECU's side of ISO 9141-2: slow init, then the emission
// services $01 to $07 and $09 (and what KWP2000 shares with it; its own
// part is in kwp.cpp).
#include "ecu.h"

#include <algorithm>
#include <set>

namespace vv {

namespace {

constexpr uint8_t kAddress = 0x33; // OBD functional address
constexpr uint8_t kSync = 0x55;
constexpr uint8_t kReqHeader[3] = {0x68, 0x6A, 0xF1};
constexpr uint8_t kRespFmt = 0x48, kRespTgt = 0x6B;
constexpr uint8_t kTester = 0xF1; // KWP2000: the tester's address, the answers' target
constexpr uint8_t kSvc = 0x01;
constexpr uint8_t kFreezeSvc = 0x02, kStoredSvc = 0x03, kClearSvc = 0x04, kO2Svc = 0x05,
                  kMonitorSvc = 0x06, kPendingSvc = 0x07, kInfoSvc = 0x09;
constexpr uint8_t kAnswerBit = 0x40; // an answer's service byte is the request's + 0x40
constexpr uint8_t kInfoAnswer = kInfoSvc | kAnswerBit;
constexpr uint8_t kNegative = 0x7F, kPendingCode = 0x78; // 7F <service> 78: answer pending
constexpr uint8_t kNotThisTest = 0x12;                   // sub-function not supported
constexpr size_t kRequestLen = 6;                        // header, service, PID, checksum
constexpr size_t kCodesPerFrame = 3; // $03/$07: six data bytes after the service byte
constexpr size_t kVinFrames = 5;     // 20 bytes: 3 of padding, then 17 characters
constexpr size_t kInfoBytes = 4;     // data bytes of one $09 message
constexpr size_t kCalIdLength = 16;
constexpr size_t kMaxFrame = 11;      // ISO 9141-2: at most 7 data bytes
constexpr Nanos kAddressBits = 10;    // start, 8 data, stop
constexpr double kCharMs = 10 / 10.4; // one character at the ECU's 10400 baud
// ISO's windows for the tester, which the strict mode holds it to
constexpr double kIsoW4MinMs = 25, kIsoW4MaxMs = 50; // KB2 -> ~KB2
constexpr double kIsoP4MinMs = 5, kIsoP4MaxMs = 20;  // between request bytes (ISO 9141-2)
constexpr double kIsoP3MinMs = 55;                   // the answers' end -> a request
// Values move with each answer, as if a request came every 120 ms (about
// what a tester's 65 ms of gaps and a 50 ms read take): a run prints the same
// values on any clock, and a change of timing does not change them.
constexpr double kSecondsPerAnswer = 0.12;

bool is_range_pid(int pid) {
    return pid % 0x20 == 0 && pid >= 0 && pid <= 0xE0;
}

// The length of a request, known from its service byte: header, service,
// its parameters, checksum. Until the service byte is in, and for services
// not known here, the service $01 length.
size_t request_length(const std::vector<uint8_t> &frame) {
    if (frame.size() < 4)
        return kRequestLen;
    switch (frame[3]) {
    case kFreezeSvc: // PID and frame number
    case kO2Svc:     // TID and sensor
        return kRequestLen + 1;
    case kStoredSvc:
    case kClearSvc:
    case kPendingSvc:
        return kRequestLen - 1; // no parameter
    default:
        return kRequestLen;
    }
}

// Bit of PID `p` in the support map of range PID `range`: bit 7 of A is
// range+1, bit 0 of D is range+0x20.
void set_support(std::vector<uint8_t> &map, int range, int p) {
    int n = p - range - 1;
    map[static_cast<size_t>(n / 8)] |= static_cast<uint8_t>(0x80 >> (n % 8));
}

std::vector<uint8_t> support_map(int range, const std::vector<int> &pids, bool chained) {
    std::vector<uint8_t> map(4, 0);
    for (int p : pids)
        if (p > range && p <= range + 0x20)
            set_support(map, range, p);
    if (chained)
        set_support(map, range, range + 0x20);
    return map;
}

// What service $04 resets in service $01: the lamp and count, the code of
// the freeze frame, and the counters since the codes were cleared.
void after_clear(int pid, std::vector<uint8_t> &d) {
    switch (pid) {
    case 0x01:
        if (d.size() == 4) {
            d[0] = 0;                                                 // lamp off, no codes
            d[1] = static_cast<uint8_t>(d[1] | ((d[1] & 0x07) << 4)); // continuous: not complete
            d[3] = d[2]; // every supported test: not complete
        }
        break;
    case 0x02:
    case 0x21:
    case 0x30:
    case 0x31:
    case 0x4D:
    case 0x4E:
        std::fill(d.begin(), d.end(), 0);
        break;
    default:
        break;
    }
}

const Faults &no_faults() {
    static const Faults none;
    return none;
}

} // namespace

Ecu::Ecu(const Config &cfg, const Line &line, SendFn send, StateFn on_state)
    : cfg_(cfg), self_(cfg.vehicle), line_(line), send_(std::move(send)),
      on_state_(std::move(on_state)), stored_(self_.stored_codes), pending_(self_.pending_codes),
      freeze_(self_.freeze) {
    if (self_.diag)
        diag_codes_ = self_.diag->codes;
}

Ecu::Ecu(const Config &cfg, const Vehicle &self, const Ecu &before, const Line &line, SendFn send)
    : cfg_(cfg), self_(self), before_(&before), line_(line), send_(std::move(send)),
      on_state_([](Nanos, EcuState) {}), stored_(self_.stored_codes), pending_(self_.pending_codes),
      freeze_(self_.freeze) {
    if (self_.diag)
        diag_codes_ = self_.diag->codes;
}

void Ecu::set_state_fn(StateFn on_state) {
    on_state_ = std::move(on_state);
}

const Faults &Ecu::faults() const {
    const uint8_t of = cfg_.faults.ecu;
    const bool mine = of == 0 ? before_ == nullptr : self_.ecu_address == of;
    return mine ? cfg_.faults : no_faults();
}

// The wake-up's faults are the first ECU's, whichever ECU the others touch.
const Faults &Ecu::wake_faults() const {
    return before_ == nullptr ? cfg_.faults : no_faults();
}

void Ecu::follow(Nanos t, EcuState s) {
    if (self_.diag)
        return; // it wakes on its own address
    if (s == EcuState::Asleep) {
        fall_asleep(t);
        return;
    }
    if (s == EcuState::Ready) {
        last_tx_end_ = t;
        last_activity_ = t;
        woke_ = t;
    }
    set_state(t, s);
}

void Ecu::set_state(Nanos t, EcuState s) {
    if (s == state_)
        return;
    state_ = s;
    on_state_(t, s);
}

void Ecu::fall_asleep(Nanos t) {
    frame_.clear();
    wake_fall_ = kNever;
    waking_ = false;
    sleep_at_ = kNever;
    frame_gap_deadline_ = kNever;
    w4_deadline_ = kNever;
    session_ = false;
    windows_.reset();
    set_state(t, EcuState::Asleep);
}

Nanos Ecu::send_bytes(Nanos at, const std::vector<uint8_t> &bytes) {
    Nanos t = at, end = at;
    for (uint8_t b : bytes) {
        end = send_(t, b);
        t = end + from_ms(cfg_.vehicle.timing.p1_ms);
    }
    return end;
}

void Ecu::on_5baud(const Frame &f) {
    if (self_.diag) {
        diag_5baud(f);
        return;
    }
    if (!listens_5baud() || before_ != nullptr || cfg_.faults.silent_ecu || !slow_init())
        return;
    if (f.framing_error || f.byte != kAddress)
        return;
    wake_5baud(f);
}

// Sync and key bytes after the address `f`, whose complement ends the wake-up.
void Ecu::wake_5baud(const Frame &f) {
    const Timing &tm = cfg_.vehicle.timing;
    wake_byte_ = f.byte;
    Nanos address_end = f.start + kAddressBits * from_ms(200);
    const Faults &fl = wake_faults();
    std::vector<uint8_t> keys = fl.key_bytes.value_or(std::vector<uint8_t>{self_.kb1, self_.kb2});
    Nanos end = send_(address_end + from_ms(tm.w1_ms), fl.sync.value_or(kSync));
    for (size_t i = 0; i < keys.size(); i++)
        end = send_(end + from_ms(i == 0 ? tm.w2_ms : tm.w3_ms), keys[i]);
    kb2_ = keys.size() >= 2 ? keys[1] : (keys.empty() ? 0 : keys[0]);
    kb2_end_ = end;
    // strict: a ~KB2 that starts by the window's end is handed over a
    // character later, and still in time
    w4_deadline_ = end + from_ms(w4_accept_max_ms() + (strict() ? kCharMs : 0));
    last_activity_ = end;
    set_state(f.done, EcuState::AwaitInvKb2);
}

void Ecu::on_byte(const Frame &f) {
    if (line_.sending(Driver::EcuTx, f.start)) {
        ecus_tx_end_ = std::max(ecus_tx_end_, f.done);
        return; // an ECU's byte (its own among them), heard back on the one wire
    }
    last_activity_ = f.done;
    if (kwp() && state_ != EcuState::AwaitInvKb2) {
        kwp_byte(f);
        return;
    }
    const Timing &tm = cfg_.vehicle.timing;
    switch (state_) {
    case EcuState::Asleep:
        return;
    case EcuState::AwaitInvKb2: {
        if (before_ != nullptr && !self_.diag)
            return; // the first ECU answers the wake-up
        Nanos dt = f.start - kb2_end_;
        bool ok = !f.framing_error && f.byte == static_cast<uint8_t>(~kb2_) &&
                  dt >= from_ms(w4_accept_min_ms()) && dt <= from_ms(w4_accept_max_ms());
        if (!ok) {
            fall_asleep(f.done); // a tester that breaks the window gets silence
            return;
        }
        w4_deadline_ = kNever;
        last_tx_end_ = f.done;
        if (!wake_faults().no_inv_addr) {
            uint8_t inv = wake_faults().inv_addr.value_or(static_cast<uint8_t>(~wake_byte_));
            last_tx_end_ = send_bytes(f.done + from_ms(tm.w4_ms), {inv});
        }
        last_activity_ = last_tx_end_;
        woke_ = f.done;
        set_state(f.done, EcuState::Ready);
        return;
    }
    case EcuState::Ready:
        if (frame_.empty()) // a request that starts before P3 has passed is ignored
            frame_rejected_ = !keeps_p3(f.start);
        take_request_byte(f);
        if (frame_.size() == request_length(frame_))
            end_of_request(f.done);
        else if (frame_.size() > kMaxFrame)
            frame_.clear();
        return;
    }
}

uint8_t Ecu::checksum(const std::vector<uint8_t> &bytes, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; i++)
        s += bytes[i];
    return static_cast<uint8_t>(s);
}

void Ecu::take_request_byte(const Frame &f) {
    // strict: ISO 9141-2's P4 has a minimum too, from the end of the byte
    // before (KWP2000's is 0)
    if (strict() && !kwp() && !frame_.empty() && f.start - request_byte_end_ < from_ms(kIsoP4MinMs))
        frame_rejected_ = true;
    // the windows a tester set hold it to their P4 min
    if (windows_ && !frame_.empty() &&
        f.start - request_byte_end_ < from_ms(windows_->p4_min * 0.5))
        frame_rejected_ = true;
    frame_.push_back(f.byte);
    frame_rejected_ = frame_rejected_ || f.framing_error;
    request_byte_end_ = f.start + from_ms(kCharMs);
    // P4 runs from the end of one byte's stop bit to the start of the
    // next; the UART hands each byte over a little after its start bit
    // began, so the next must be handed over by then plus as much
    frame_gap_deadline_ = f.start + from_ms(kCharMs + p4_max_ms()) + (f.done - f.start);
}

// P3 runs from the end of the answers to the start of the request: of this
// ECU's own, or in strict mode of every ECU's on the line; the windows a
// tester set hold it to their P3 min.
bool Ecu::keeps_p3(Nanos start) const {
    if (windows_)
        return start - last_tx_end_ >= from_ms(windows_->p3_min * 0.5);
    if (!strict())
        return start - last_tx_end_ >= from_ms(cfg_.vehicle.timing.p3_min_ms);
    return start - std::max(last_tx_end_, ecus_tx_end_) >= from_ms(kIsoP3MinMs);
}

double Ecu::w4_accept_min_ms() const {
    return strict() ? kIsoW4MinMs : cfg_.vehicle.timing.w4_accept_min_ms;
}

double Ecu::w4_accept_max_ms() const {
    return strict() ? kIsoW4MaxMs : cfg_.vehicle.timing.w4_accept_max_ms;
}

double Ecu::p4_max_ms() const {
    return strict() ? kIsoP4MaxMs : cfg_.vehicle.timing.p4_max_ms;
}

void Ecu::end_of_request(Nanos t) {
    const size_t n = frame_.size();
    bool ok = !frame_rejected_ && std::equal(kReqHeader, kReqHeader + 3, frame_.begin()) &&
              checksum(frame_, n - 1) == frame_[n - 1];
    // the service byte and its parameters
    const std::vector<uint8_t> req(frame_.begin() + 3, frame_.end() - 1);
    frame_.clear();
    frame_gap_deadline_ = kNever;
    if (!ok)
        return;
    if (req[0] == kSvc)
        answer(t, req[1]);
    else
        answer_service(t, req);
}

int Ecu::chain_end() const {
    int highest = 0;
    for (const auto &s : self_.pids)
        highest = std::max(highest, s.pid);
    return std::max(self_.last_range, (highest - 1) / 0x20 * 0x20);
}

bool Ecu::supports(int pid) const {
    if (is_range_pid(pid))
        return pid == 0 || pid <= chain_end();
    return std::any_of(self_.pids.begin(), self_.pids.end(),
                       [pid](const PidSignal &s) { return s.pid == pid; });
}

std::vector<uint8_t> Ecu::pid_data(int pid, Nanos at) const {
    if (is_range_pid(pid)) {
        std::vector<int> pids;
        for (const auto &s : self_.pids)
            pids.push_back(s.pid);
        return support_map(pid, pids,
                           pid + 0x20 <= chain_end() || (pid == 0xE0 && self_.supports_pid_0x100));
    }
    double seconds =
        self_.values_follow_clock ? to_ms(at - woke_) / 1000 : answers_ * kSecondsPerAnswer;
    for (const auto &s : self_.pids)
        if (s.pid == pid) {
            std::vector<uint8_t> d = s.data(seconds);
            if (cleared_)
                after_clear(pid, d);
            return d;
        }
    return {};
}

double Ecu::p2_ms(int pid) const {
    auto late = faults().late_ms.find(pid);
    if (late != faults().late_ms.end())
        return late->second;
    if (self_.timing.p2_ms >= 0)
        return self_.timing.p2_ms;
    // 08 08 promises P2 of 25..50 ms; 94 94 answers as fast as it can
    bool fast = self_.kb1 == 0x94 && self_.kb2 == 0x94;
    return fast ? 4 : 26;
}

// A further ECU waits for the one before it to finish its answer.
Nanos Ecu::answer_start(Nanos request_end) const {
    return before_ == nullptr ? request_end : std::max(request_end, before_->last_tx_end_);
}

void Ecu::answer(Nanos request_end, int pid) {
    const Faults &fl = faults();
    if (fl.silent_after >= 0 && answers_ >= fl.silent_after)
        return;
    if (negative_fault(request_end, kSvc))
        return;
    if (fl.unanswered.count(pid) != 0)
        return;
    std::vector<uint8_t> bytes;
    auto raw = fl.raw_answer.find(pid);
    if (raw != fl.raw_answer.end()) {
        bytes = raw->second;
    } else {
        if (!supports(pid))
            return; // unsupported PIDs are not answered at all
        std::vector<uint8_t> data = pid_data(pid, request_end);
        auto shorter = fl.short_frame.find(pid);
        if (shorter != fl.short_frame.end())
            data.resize(std::min(data.size(), static_cast<size_t>(shorter->second)));
        // room made first: g++ 12 at -O3 warns falsely of an overflow when an
        // initialised vector grows here
        std::vector<uint8_t> msg;
        msg.reserve(2 + data.size());
        msg.push_back(static_cast<uint8_t>(kSvc | kAnswerBit));
        msg.push_back(static_cast<uint8_t>(pid));
        msg.insert(msg.end(), data.begin(), data.end());
        bytes = framed(msg);
        if (fl.bad_checksum.count(pid) != 0)
            bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
        auto junk = fl.junk_before.find(pid);
        if (junk != fl.junk_before.end())
            bytes.insert(bytes.begin(), junk->second.begin(), junk->second.end());
    }
    answers_++;
    Nanos at = pending_first(answer_start(request_end) + from_ms(p2_ms(pid)), kSvc);
    last_tx_end_ = send_bytes(at, bytes);
    last_activity_ = last_tx_end_;
}

// The fault 7F <service> <code> instead of the answer: true if it was sent.
bool Ecu::negative_fault(Nanos request_end, uint8_t service) {
    auto neg = faults().negative.find(service);
    if (neg == faults().negative.end())
        return false;
    last_tx_end_ = send_messages(answer_start(request_end) + from_ms(p2_ms(-1)),
                                 {{kNegative, service, neg->second}}, 0);
    last_activity_ = last_tx_end_;
    return true;
}

// The faults "answer pending": 7F <service> 78 from `at`, once (pending_ms)
// or N times (pending_count), each pending_ms (else P2) before the next;
// returns when the answer is due.
Nanos Ecu::pending_first(Nanos at, uint8_t service) {
    const Faults &fl = faults();
    auto ms = fl.pending_ms.find(service);
    auto count = fl.pending_count.find(service);
    int n = count != fl.pending_count.end() ? count->second : (ms != fl.pending_ms.end() ? 1 : 0);
    double gap = ms != fl.pending_ms.end() ? ms->second : p2_ms(-1);
    for (int i = 0; i < n; i++)
        at = send_messages(at, {{kNegative, service, kPendingCode}}, 0) + from_ms(gap);
    return at;
}

void Ecu::answer_service(Nanos request_end, const std::vector<uint8_t> &req) {
    const Faults &fl = faults();
    if (fl.silent_after >= 0 && answers_ >= fl.silent_after)
        return;
    if (negative_fault(request_end, req[0]))
        return; // refused: nothing is done, $04 clears nothing
    Messages msgs;
    int bad_frame = 0;
    switch (req[0]) {
    case kFreezeSvc:
        if (req[2] == 0) // only frame 0 is stored
            msgs = freeze_answer(req[1]);
        break;
    case kStoredSvc:
        msgs = codes_answer(kStoredSvc, stored_);
        bad_frame = fl.bad_code_frame;
        break;
    case kPendingSvc:
        msgs = codes_answer(kPendingSvc, pending_);
        bad_frame = fl.bad_code_frame;
        break;
    case kClearSvc:
        stored_.clear();
        pending_.clear();
        freeze_.reset();
        diag_codes_.clear(); // one memory of faults, whichever service clears it
        cleared_ = true;
        msgs = {{kClearSvc | kAnswerBit}};
        break;
    case kO2Svc:
        msgs = o2_answer(req[1], req[2]);
        break;
    case kMonitorSvc:
        msgs = monitor_answer(req[1]);
        break;
    case kInfoSvc:
        msgs = info_answer(req[1]);
        break;
    default:
        break; // not a service of this ECU: silence
    }
    if (msgs.empty())
        return;
    answers_++;
    Nanos at = pending_first(answer_start(request_end) + from_ms(p2_ms(-1)), req[0]);
    last_tx_end_ = send_messages(at, msgs, bad_frame);
    last_activity_ = last_tx_end_;
}

// Three codes a frame, the last padded with 00 00; no codes is one frame of
// padding.
Ecu::Messages Ecu::codes_answer(uint8_t service, const std::vector<uint16_t> &codes) const {
    Messages msgs;
    for (size_t i = 0; i == 0 || i < codes.size(); i += kCodesPerFrame) {
        std::vector<uint8_t> m = {static_cast<uint8_t>(service | kAnswerBit)};
        for (size_t k = i; k < i + kCodesPerFrame; k++) {
            uint16_t c = k < codes.size() ? codes[k] : 0;
            m.push_back(static_cast<uint8_t>(c >> 8));
            m.push_back(static_cast<uint8_t>(c));
        }
        msgs.push_back(m);
    }
    return msgs;
}

// Freeze frame 0: the support maps, PID 0x02 (the code that stored it, 00 00
// when there is none) and the PIDs it holds.
Ecu::Messages Ecu::freeze_answer(int pid) const {
    std::vector<int> pids = {0x02};
    if (freeze_)
        for (const auto &p : freeze_->pids)
            pids.push_back(p.first);
    const int highest = *std::max_element(pids.begin(), pids.end());
    std::vector<uint8_t> data;
    if (is_range_pid(pid)) {
        if (pid > (highest - 1) / 0x20 * 0x20)
            return {};
        data = support_map(pid, pids, pid + 0x20 <= (highest - 1) / 0x20 * 0x20);
    } else if (pid == 0x02) {
        const uint16_t code = freeze_ ? freeze_->code : 0;
        data = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    } else if (freeze_) {
        for (const auto &p : freeze_->pids)
            if (p.first == pid)
                data = p.second;
    }
    if (data.empty())
        return {};
    std::vector<uint8_t> m = {kFreezeSvc | kAnswerBit, static_cast<uint8_t>(pid), 0};
    m.insert(m.end(), data.begin(), data.end());
    return {m};
}

// Service $05: the result of the test TID of one sensor, 45 TID O2S value
// and its limits where it has them; TID 0x00, the tests of that sensor, as a
// map after its byte. No results: no service $05.
Ecu::Messages Ecu::o2_answer(uint8_t tid, uint8_t sensor) const {
    const std::vector<O2Test> &tests = self_.o2_tests;
    if (tests.empty())
        return {};
    const std::vector<uint8_t> head = {kO2Svc | kAnswerBit, tid, sensor};
    if (tid == 0 && self_.test_maps) {
        std::vector<int> tids;
        for (const O2Test &t : tests)
            if (t.sensor == sensor)
                tids.push_back(t.tid);
        std::vector<uint8_t> m = head;
        for (uint8_t b : support_map(0, tids, false))
            m.push_back(b);
        return {m};
    }
    for (const O2Test &t : tests) {
        if (t.tid != tid || t.sensor != sensor || tid == 0)
            continue;
        std::vector<uint8_t> m = head;
        m.push_back(t.value);
        if (t.limits) {
            m.push_back(t.limits->first);
            m.push_back(t.limits->second);
        }
        return {m};
    }
    return {{kNegative, kO2Svc, kNotThisTest}};
}

// Service $06 before CAN: 46 TID CID value limit, a message for each
// component the test TID checks, CID's bit 7 set when the limit is a
// maximum; the TIDs 0x00, 0x20, ... are maps of the tests, chained as the
// PIDs' are. No results: no service $06.
Ecu::Messages Ecu::monitor_answer(uint8_t tid) const {
    const std::vector<MonitorTest> &tests = self_.monitor_tests;
    if (tests.empty())
        return {};
    std::vector<int> tids;
    tids.reserve(tests.size());
    for (const MonitorTest &t : tests)
        tids.push_back(t.tid);
    const int last_map = (*std::max_element(tids.begin(), tids.end()) - 1) / 0x20 * 0x20;
    Messages msgs;
    if (is_range_pid(tid)) {
        if (self_.test_maps && tid <= last_map) {
            std::vector<uint8_t> m = {kMonitorSvc | kAnswerBit, tid};
            for (uint8_t b : support_map(tid, tids, tid + 0x20 <= last_map))
                m.push_back(b);
            msgs.push_back(m);
        }
    } else {
        for (const MonitorTest &t : tests)
            if (t.tid == tid)
                msgs.push_back({kMonitorSvc | kAnswerBit, tid,
                                static_cast<uint8_t>(t.component | (t.limit_is_max ? 0x80 : 0)),
                                static_cast<uint8_t>(t.value >> 8), static_cast<uint8_t>(t.value),
                                static_cast<uint8_t>(t.limit >> 8), static_cast<uint8_t>(t.limit)});
    }
    if (msgs.empty())
        msgs = {{kNegative, kMonitorSvc, kNotThisTest}};
    return msgs;
}

// Vehicle information: the count of messages of an item, or the item in
// numbered messages of four bytes. Each odd InfoType counts the messages of
// the even one after it.
Ecu::Messages Ecu::info_answer(int pid) const {
    const auto p = static_cast<uint8_t>(pid);
    if (pid == 0x00)
        return info_support();
    const std::vector<uint8_t> bytes = info_bytes(pid % 2 == 1 ? pid + 1 : pid);
    if (bytes.empty())
        return {};
    if (pid % 2 == 1)
        return {{kInfoAnswer, p, static_cast<uint8_t>(bytes.size() / kInfoBytes)}};
    std::set<int> missing;
    if (auto m = faults().info_frames_missing.find(pid); m != faults().info_frames_missing.end())
        missing = m->second;
    if (pid == 0x02)
        missing.insert(faults().vin_frames_missing.begin(), faults().vin_frames_missing.end());
    return numbered(p, bytes, missing);
}

// The data of an item of InfoType 0x02, 0x04, 0x06 or 0x08; none when the
// ECU does not hold it.
std::vector<uint8_t> Ecu::info_bytes(int pid) const {
    switch (pid) {
    case 0x02:
        return self_.vin.empty() ? std::vector<uint8_t>{} : vin_bytes();
    case 0x04:
        return calibration_bytes();
    case 0x06:
        return cvn_bytes();
    case 0x08: {
        std::vector<uint8_t> bytes;
        for (uint16_t c : self_.in_use_tracking) {
            bytes.push_back(static_cast<uint8_t>(c >> 8));
            bytes.push_back(static_cast<uint8_t>(c));
        }
        bytes.resize((bytes.size() + kInfoBytes - 1) / kInfoBytes * kInfoBytes, 0);
        return bytes;
    }
    default:
        return {};
    }
}

// PID 0x00 of service $09: the message count 1, and which items there are,
// each with the InfoType that counts its messages.
Ecu::Messages Ecu::info_support() const {
    std::vector<int> pids;
    for (int p = 2; p <= 8; p += 2)
        if (!info_bytes(p).empty()) {
            pids.push_back(p - 1);
            pids.push_back(p);
        }
    if (pids.empty())
        return {};
    std::vector<uint8_t> m = {kInfoAnswer, 0x00, 0x01};
    for (uint8_t b : support_map(0, pids, false))
        m.push_back(b);
    return {m};
}

Ecu::Messages Ecu::numbered(uint8_t pid, const std::vector<uint8_t> &bytes,
                            const std::set<int> &missing) {
    Messages msgs;
    for (size_t i = 0; i < bytes.size(); i += kInfoBytes) {
        const int number = static_cast<int>(i / kInfoBytes) + 1;
        if (missing.count(number) != 0)
            continue;
        std::vector<uint8_t> m = {kInfoAnswer, pid, static_cast<uint8_t>(number)};
        m.insert(m.end(), bytes.begin() + static_cast<long>(i),
                 bytes.begin() + static_cast<long>(i + kInfoBytes));
        msgs.push_back(m);
    }
    return msgs;
}

// 20 bytes: three of padding, then the 17 characters.
std::vector<uint8_t> Ecu::vin_bytes() const {
    std::vector<uint8_t> bytes(kVinFrames * kInfoBytes, 0);
    std::copy_n(self_.vin.begin(), std::min<size_t>(self_.vin.size(), bytes.size() - 3),
                bytes.begin() + 3);
    return bytes;
}

std::vector<uint8_t> Ecu::calibration_bytes() const {
    std::vector<uint8_t> bytes;
    for (const std::string &id : self_.calibration_ids) {
        std::string padded = id.substr(0, kCalIdLength);
        padded.resize(kCalIdLength, '\0');
        bytes.insert(bytes.end(), padded.begin(), padded.end());
    }
    return bytes;
}

std::vector<uint8_t> Ecu::cvn_bytes() const {
    std::vector<uint8_t> bytes;
    for (uint32_t c : self_.cvns)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(c >> shift));
    return bytes;
}

// Each message framed and sent, P2 apart; returns the end of the last.
Nanos Ecu::send_messages(Nanos at, const Messages &msgs, int bad_frame) {
    Nanos t = at, end = at;
    for (size_t i = 0; i < msgs.size(); i++) {
        std::vector<uint8_t> bytes = framed(msgs[i]);
        if (static_cast<int>(i) + 1 == bad_frame)
            bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
        end = send_bytes(t, bytes);
        t = end + from_ms(p2_ms(-1));
    }
    return end;
}

// A message (service byte and data) with the header of the protocol and
// its checksum.
std::vector<uint8_t> Ecu::framed(const std::vector<uint8_t> &msg) const {
    // header, message, checksum: room made first (g++ 12 at -O3 warns
    // falsely of an overflow when an initialised vector grows here)
    std::vector<uint8_t> bytes;
    bytes.reserve(4 + msg.size() + 1);
    const auto n = static_cast<uint8_t>(msg.size());
    if (!kwp()) {
        bytes.push_back(kRespFmt);
        bytes.push_back(kRespTgt);
        bytes.push_back(self_.ecu_address);
    } else if (cfg_.vehicle.kwp.answer_header == KwpHeader::OneByte) {
        bytes.push_back(n);
    } else {
        const bool length_byte = cfg_.vehicle.kwp.answer_header == KwpHeader::LengthByte;
        bytes.push_back(static_cast<uint8_t>(0x80 | (length_byte ? 0 : n)));
        bytes.push_back(kTester);
        bytes.push_back(self_.ecu_address);
        if (length_byte)
            bytes.push_back(n);
    }
    bytes.insert(bytes.end(), msg.begin(), msg.end());
    bytes.push_back(checksum(bytes, bytes.size()));
    return bytes;
}

Nanos Ecu::next_timer() const {
    Nanos t = std::min({w4_deadline_, frame_gap_deadline_, sleep_at_});
    if (state_ == EcuState::Ready)
        t = std::min(t, last_activity_ + from_ms(p3_max_ms()));
    return t;
}

void Ecu::on_timer(Nanos t) {
    if (t >= w4_deadline_) {
        w4_deadline_ = kNever;
        if (state_ == EcuState::AwaitInvKb2)
            fall_asleep(t);
    }
    if (t >= frame_gap_deadline_) {
        frame_.clear();
        frame_gap_deadline_ = kNever;
        waking_ = false;
    }
    if (t >= sleep_at_) {
        fall_asleep(t); // after StopCommunication
        return;
    }
    if (state_ == EcuState::Ready && t >= last_activity_ + from_ms(p3_max_ms()))
        fall_asleep(t);
}

// P3 max: the vehicle's, or that of the windows a tester set.
double Ecu::p3_max_ms() const {
    return windows_ ? windows_->p3_max * 250.0 : cfg_.vehicle.timing.p3_max_ms;
}

} // namespace vv
