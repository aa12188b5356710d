// SPDX-License-Identifier: MIT
// ecu.cpp - the ECU's side of ISO 9141-2: slow init, then service $01.
#include "ecu.h"

#include <algorithm>

namespace vv {

namespace {

constexpr uint8_t kAddress = 0x33; // OBD functional address
constexpr uint8_t kSync = 0x55;
constexpr uint8_t kReqHeader[3] = {0x68, 0x6A, 0xF1};
constexpr uint8_t kRespFmt = 0x48, kRespTgt = 0x6B;
constexpr uint8_t kSvc = 0x01;
constexpr size_t kRequestLen = 6;  // header, service, PID, checksum
constexpr size_t kMaxFrame = 11;   // ISO 9141-2: at most 7 data bytes
constexpr Nanos kAddressBits = 10; // start, 8 data, stop
// Values move with each answer, as if a request came every 120 ms (about
// what a tester's 65 ms of gaps and a 50 ms read take): a run prints the same
// values on any clock, and a change of timing does not change them.
constexpr double kSecondsPerAnswer = 0.12;

uint8_t checksum(const std::vector<uint8_t> &bytes, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; i++)
        s += bytes[i];
    return static_cast<uint8_t>(s);
}

bool is_range_pid(int pid) {
    return pid % 0x20 == 0 && pid >= 0 && pid <= 0xE0;
}

} // namespace

Ecu::Ecu(const Config &cfg, const Line &line, SendFn send, StateFn on_state)
    : cfg_(cfg), line_(line), send_(std::move(send)), on_state_(std::move(on_state)) {}

void Ecu::set_state(Nanos t, EcuState s) {
    if (s == state_)
        return;
    state_ = s;
    on_state_(t, s);
}

void Ecu::fall_asleep(Nanos t) {
    frame_.clear();
    frame_gap_deadline_ = kNever;
    w4_deadline_ = kNever;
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
    if (state_ != EcuState::Asleep || cfg_.faults.silent_ecu)
        return;
    if (f.framing_error || f.byte != kAddress)
        return;
    const Timing &tm = cfg_.vehicle.timing;
    Nanos address_end = f.start + kAddressBits * from_ms(200);
    std::vector<uint8_t> keys =
        cfg_.faults.key_bytes.value_or(std::vector<uint8_t>{cfg_.vehicle.kb1, cfg_.vehicle.kb2});
    Nanos end = send_(address_end + from_ms(tm.w1_ms), cfg_.faults.sync.value_or(kSync));
    for (size_t i = 0; i < keys.size(); i++)
        end = send_(end + from_ms(i == 0 ? tm.w2_ms : tm.w3_ms), keys[i]);
    kb2_ = keys.size() >= 2 ? keys[1] : (keys.empty() ? 0 : keys[0]);
    kb2_end_ = end;
    w4_deadline_ = end + from_ms(tm.w4_accept_max_ms);
    last_activity_ = end;
    set_state(f.done, EcuState::AwaitInvKb2);
}

void Ecu::on_byte(const Frame &f) {
    if (line_.sending(Driver::EcuTx, f.start))
        return; // its own byte, heard back on the one wire
    last_activity_ = f.done;
    const Timing &tm = cfg_.vehicle.timing;
    switch (state_) {
    case EcuState::Asleep:
        return;
    case EcuState::AwaitInvKb2: {
        Nanos dt = f.start - kb2_end_;
        bool ok = !f.framing_error && f.byte == static_cast<uint8_t>(~kb2_) &&
                  dt >= from_ms(tm.w4_accept_min_ms) && dt <= from_ms(tm.w4_accept_max_ms);
        if (!ok) {
            fall_asleep(f.done); // a tester that breaks the window gets silence
            return;
        }
        w4_deadline_ = kNever;
        last_tx_end_ = f.done;
        if (!cfg_.faults.no_inv_addr) {
            uint8_t inv = cfg_.faults.inv_addr.value_or(static_cast<uint8_t>(~kAddress));
            last_tx_end_ = send_bytes(f.done + from_ms(tm.w4_ms), {inv});
        }
        last_activity_ = last_tx_end_;
        set_state(f.done, EcuState::Ready);
        return;
    }
    case EcuState::Ready:
        if (frame_.empty()) // a request that starts before P3 has passed is ignored
            frame_rejected_ = f.start - last_tx_end_ < from_ms(tm.p3_min_ms);
        frame_.push_back(f.byte);
        frame_rejected_ = frame_rejected_ || f.framing_error;
        frame_gap_deadline_ = f.done + from_ms(tm.p4_max_ms);
        if (frame_.size() == kRequestLen)
            end_of_request(f.done);
        else if (frame_.size() > kMaxFrame)
            frame_.clear();
        return;
    }
}

void Ecu::end_of_request(Nanos t) {
    bool ok = !frame_rejected_ && std::equal(kReqHeader, kReqHeader + 3, frame_.begin()) &&
              frame_[3] == kSvc && checksum(frame_, kRequestLen - 1) == frame_[kRequestLen - 1];
    int pid = frame_[4];
    frame_.clear();
    frame_gap_deadline_ = kNever;
    if (ok)
        answer(t, pid);
}

int Ecu::chain_end() const {
    int highest = 0;
    for (const auto &s : cfg_.vehicle.pids)
        highest = std::max(highest, s.pid);
    return std::max(cfg_.vehicle.last_range, (highest - 1) / 0x20 * 0x20);
}

bool Ecu::supports(int pid) const {
    if (is_range_pid(pid))
        return pid == 0 || pid <= chain_end();
    return std::any_of(cfg_.vehicle.pids.begin(), cfg_.vehicle.pids.end(),
                       [pid](const PidSignal &s) { return s.pid == pid; });
}

std::vector<uint8_t> Ecu::pid_data(int pid) const {
    if (is_range_pid(pid)) {
        // bit 7 of A is PID pid+1, bit 0 of D is PID pid+0x20: the next range
        std::vector<uint8_t> map(4, 0);
        auto set = [&](int p) {
            int n = p - pid - 1;
            map[static_cast<size_t>(n / 8)] |= static_cast<uint8_t>(0x80 >> (n % 8));
        };
        for (const auto &s : cfg_.vehicle.pids)
            if (s.pid > pid && s.pid <= pid + 0x20)
                set(s.pid);
        if (pid + 0x20 <= chain_end() || (pid == 0xE0 && cfg_.vehicle.supports_pid_0x100))
            set(pid + 0x20);
        return map;
    }
    double seconds = answers_ * kSecondsPerAnswer;
    for (const auto &s : cfg_.vehicle.pids)
        if (s.pid == pid)
            return s.data(seconds);
    return {};
}

double Ecu::p2_ms(int pid) const {
    auto late = cfg_.faults.late_ms.find(pid);
    if (late != cfg_.faults.late_ms.end())
        return late->second;
    if (cfg_.vehicle.timing.p2_ms >= 0)
        return cfg_.vehicle.timing.p2_ms;
    // 08 08 promises P2 of 25..50 ms; 94 94 answers as fast as it can
    bool fast = cfg_.vehicle.kb1 == 0x94 && cfg_.vehicle.kb2 == 0x94;
    return fast ? 4 : 26;
}

void Ecu::answer(Nanos request_end, int pid) {
    const Faults &fl = cfg_.faults;
    if (fl.silent_after >= 0 && answers_ >= fl.silent_after)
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
        std::vector<uint8_t> data = pid_data(pid);
        auto shorter = fl.short_frame.find(pid);
        if (shorter != fl.short_frame.end())
            data.resize(std::min(data.size(), static_cast<size_t>(shorter->second)));
        bytes = {kRespFmt, kRespTgt, cfg_.vehicle.ecu_address, static_cast<uint8_t>(kSvc | 0x40),
                 static_cast<uint8_t>(pid)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        uint8_t cs = checksum(bytes, bytes.size());
        bytes.push_back(fl.bad_checksum.count(pid) != 0 ? static_cast<uint8_t>(cs + 1) : cs);
        auto junk = fl.junk_before.find(pid);
        if (junk != fl.junk_before.end())
            bytes.insert(bytes.begin(), junk->second.begin(), junk->second.end());
    }
    answers_++;
    last_tx_end_ = send_bytes(request_end + from_ms(p2_ms(pid)), bytes);
    last_activity_ = last_tx_end_;
}

Nanos Ecu::next_timer() const {
    Nanos t = std::min(w4_deadline_, frame_gap_deadline_);
    if (state_ == EcuState::Ready)
        t = std::min(t, last_activity_ + from_ms(cfg_.vehicle.timing.p3_max_ms));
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
    }
    if (state_ == EcuState::Ready && t >= last_activity_ + from_ms(cfg_.vehicle.timing.p3_max_ms))
        fall_asleep(t);
}

} // namespace vv
