// SPDX-License-Identifier: MIT
// kw1281.cpp - see kw1281.h.
//
// Which reading it follows where sources differ: 0x05 answers as the vehicle
// file says (ACK, the 0xFC list of what stays then ACK, or NAK); 0x06 drops
// the link without an answer unless the file asks for a NAK first; a block
// whose counter is not the last one plus one is answered with NAK, and the
// sequence goes on from the tester's counter.
#include "kw1281.h"

#include <algorithm>
#include <bit>

namespace vv {

namespace {

constexpr uint8_t kSync = 0x55, kEnd = 0x03;
constexpr uint8_t kMoreIdent = 0x00, kClear = 0x05, kEndSession = 0x06, kFaults = 0x07, kAck = 0x09,
                  kNak = 0x0A, kGroup = 0x29;
constexpr uint8_t kIdent = 0xF6, kFaultList = 0xFC, kGroupValues = 0xE7;
constexpr Nanos kAddressBits = 10; // start, 7 address bits, parity, stop
constexpr double kSlowBitMs = 200;
// a strict ECU's windows, and a lenient one's for the ~KB2
constexpr double kStrictW4MinMs = 25, kStrictW4MaxMs = 50, kLenientW4MinMs = 5,
                 kLenientW4MaxMs = 500;
constexpr double kStrictComplementMs = 50, kStrictByteMs = 100, kStrictPauseMs = 25;

uint8_t inverted(uint8_t b) {
    return static_cast<uint8_t>(~b);
}

} // namespace

Kw1281Ecu::Kw1281Ecu(const Vehicle &self, const Line &line, SendFn send, StateFn on_state,
                     bool silent)
    : self_(self), line_(line), send_(std::move(send)), on_state_(std::move(on_state)),
      rx_(bit_ns(self.kw1281->baud)), silent_(silent), faults_(self.kw1281->faults) {}

double Kw1281Ecu::w4_min_ms() const {
    const double ms = kw().timing.w4_min_ms;
    return ms >= 0 ? ms : kw().strict ? kStrictW4MinMs : kLenientW4MinMs;
}

double Kw1281Ecu::w4_max_ms() const {
    const double ms = kw().timing.w4_max_ms;
    return ms >= 0 ? ms : kw().strict ? kStrictW4MaxMs : kLenientW4MaxMs;
}

double Kw1281Ecu::complement_window_ms() const {
    const double ms = kw().timing.complement_window_ms;
    return ms >= 0 ? ms : kw().strict ? kStrictComplementMs : kw().timing.idle_timeout_ms;
}

double Kw1281Ecu::byte_timeout_ms() const {
    const double ms = kw().timing.byte_timeout_ms;
    return ms >= 0 ? ms : kw().strict ? kStrictByteMs : kw().timing.idle_timeout_ms;
}

double Kw1281Ecu::tester_pause_ms() const {
    const double ms = kw().timing.tester_pause_ms;
    return ms >= 0 ? ms : kw().strict ? kStrictPauseMs : 0;
}

Nanos Kw1281Ecu::send(Nanos at, uint8_t b) {
    const Nanos end = send_(at, b, bit());
    own_end_ = std::max(own_end_, end);
    return end;
}

void Kw1281Ecu::sleep(Nanos t) {
    phase_ = Phase::Asleep;
    timer_ = kNever;
    queue_.clear();
    in_.clear();
    end_after_ = false;
    on_state_(t, EcuState::Asleep);
}

// Its address, 7 bits and odd parity, after the line was idle long enough.
void Kw1281Ecu::on_5baud(const Frame &f) {
    if (phase_ != Phase::Asleep || f.framing_error || silent_)
        return;
    const bool odd = std::popcount(f.byte) % 2 == 1;
    if (!odd || (f.byte & 0x7F) != self_.ecu_address)
        return;
    if (line_.high_since(f.start) > f.start - from_ms(kw().timing.idle_before_ms))
        return;
    woke_ = f.done;
    syncs_ = 0;
    counter_ = 0;
    blocks_sent_ = 0;
    bytes_heard_ = 0;
    rx_.restart(f.done);
    phase_ = Phase::Sync;
    on_state_(f.done, EcuState::AwaitInvKb2);
    sync(f.start + kAddressBits * from_ms(kSlowBitMs) + from_ms(kw().timing.w1_ms));
}

void Kw1281Ecu::sync(Nanos at) {
    const Kw1281Timing &tm = kw().timing;
    syncs_++;
    Nanos end = send(at, kSync);
    end = send(end + from_ms(tm.w2_ms), self_.kb1);
    kb2_end_ = send(end + from_ms(tm.w3_ms), self_.kb2);
    // a 0x75 that starts by the window's end is handed over a character later
    timer_ = kb2_end_ + from_ms(w4_max_ms()) + static_cast<Nanos>(10 * bit());
}

void Kw1281Ecu::sync_byte(const Frame &f) {
    // after a KB2 without its parity bit (0x0A) a tester may complement
    // either form
    const Nanos dt = f.start - kb2_end_;
    const bool ok = !f.framing_error &&
                    (f.byte == inverted(self_.kb2) || f.byte == inverted(self_.kb2 | 0x80)) &&
                    dt >= from_ms(w4_min_ms()) && dt <= from_ms(w4_max_ms());
    if (!ok) {
        sync_failed(f.done);
        return;
    }
    timer_ = kNever;
    on_state_(f.done, EcuState::Ready);
    queue_ = ident_blocks();
    next_block(f.done + from_ms(kw().timing.block_pause_ms));
}

// A missing, mistimed or wrong 0x75: the init reply over again, a few times.
void Kw1281Ecu::sync_failed(Nanos t) {
    if (syncs_ >= kw().sync_tries) {
        sleep(t);
        return;
    }
    sync(t + from_ms(kw().timing.resync_ms));
}

void Kw1281Ecu::next_block(Nanos at) {
    const Block b = queue_.front();
    queue_.pop_front();
    start_block(at, b);
}

void Kw1281Ecu::start_block(Nanos at, const Block &b) {
    blocks_sent_++;
    counter_ = static_cast<uint8_t>(counter_ + (kw().counter_skip == blocks_sent_ ? 2 : 1));
    out_.clear();
    out_.push_back(static_cast<uint8_t>(b.size() + 2)); // CNT, title and data, 03
    out_.push_back(counter_);
    out_.insert(out_.end(), b.begin(), b.end());
    out_.push_back(kEnd);
    out_i_ = 0;
    fails_ = 0;
    phase_ = Phase::Send;
    send_byte(at);
}

void Kw1281Ecu::send_byte(Nanos at) {
    const Nanos end = send(at, out_[out_i_]);
    if (out_i_ + 1 < out_.size()) {
        timer_ = end + from_ms(complement_window_ms());
        return;
    }
    // the block end is not complemented: the tester's turn
    if (end_after_) {
        sleep(end);
        return;
    }
    phase_ = Phase::Receive;
    in_.clear();
    timer_ = end + from_ms(kw().timing.idle_timeout_ms);
}

void Kw1281Ecu::sent_byte(const Frame &f) {
    const bool ok = !f.framing_error && f.byte == inverted(out_[out_i_]);
    // the fault: the block started over although its LEN was complemented
    const bool restart = ok && out_i_ == 0 && fails_ == 0 && kw().restart_block == blocks_sent_;
    if (!ok || restart) {
        block_failed(f.done);
        return;
    }
    out_i_++;
    send_byte(f.done + from_ms(kw().timing.byte_pause_ms));
}

// The block again from LEN, with the same counter; too many: the link ends.
void Kw1281Ecu::block_failed(Nanos t) {
    if (++fails_ > kw().retries) {
        sleep(t);
        return;
    }
    out_i_ = 0;
    send_byte(t + from_ms(kw().timing.byte_pause_ms));
}

void Kw1281Ecu::on_timer(Nanos t) {
    if (t < timer_)
        return;
    timer_ = kNever;
    switch (phase_) {
    case Phase::Sync:
        sync_failed(t);
        break;
    case Phase::Send:
        block_failed(t);
        break;
    case Phase::Receive: {
        // the tester silent: between blocks the session ends; inside one,
        // the block is dropped and the idle timeout still runs
        const Nanos idle_end = own_end_ + from_ms(kw().timing.idle_timeout_ms);
        if (in_.empty() || idle_end <= t) {
            sleep(t);
            break;
        }
        in_.clear();
        timer_ = idle_end;
        break;
    }
    case Phase::Asleep:
        break;
    }
}

void Kw1281Ecu::on_byte(const Frame &f) {
    if (phase_ == Phase::Asleep || f.start < own_end_)
        return; // its own bytes, heard back on the one wire
    switch (phase_) {
    case Phase::Sync:
        sync_byte(f);
        break;
    case Phase::Send:
        sent_byte(f);
        break;
    case Phase::Receive:
        received(f);
        break;
    case Phase::Asleep:
        break;
    }
}

void Kw1281Ecu::received(const Frame &f) {
    if (in_.empty()) {
        // a break, a block that starts too soon or no length: not heard
        if (f.framing_error || f.byte < 3 || f.start - own_end_ < from_ms(tester_pause_ms()))
            return;
        in_bad_ = false;
    }
    bytes_heard_++;
    in_.push_back(f.byte);
    in_bad_ = in_bad_ || f.framing_error;
    if (in_.size() == static_cast<size_t>(in_[0]) + 1) {
        timer_ = kNever;
        request(f.done);
        return;
    }
    uint8_t c = inverted(f.byte);
    if (kw().wrong_complement == bytes_heard_)
        c ^= 0x01;
    const Nanos end = send(f.done + from_ms(kw().timing.complement_delay_ms), c);
    timer_ = end + from_ms(byte_timeout_ms());
}

void Kw1281Ecu::request(Nanos t) {
    const bool sound = !in_bad_ && in_.back() == kEnd;
    if (!sound) { // dropped: the tester hears nothing and may send it again
        in_.clear();
        timer_ = own_end_ + from_ms(kw().timing.idle_timeout_ms);
        return;
    }
    const uint8_t expected = static_cast<uint8_t>(counter_ + 1);
    counter_ = in_[1];
    const std::vector<uint8_t> req(in_.begin() + 2, in_.end() - 1);
    in_.clear();
    if (counter_ != expected)
        queue_ = {{kNak}};
    else
        queue_ = answer(t, req);
    if (queue_.empty()) {
        sleep(t);
        return;
    }
    next_block(t + from_ms(kw().timing.block_pause_ms));
}

std::deque<Kw1281Ecu::Block> Kw1281Ecu::answer(Nanos t, const std::vector<uint8_t> &req) {
    const uint8_t title = req[0];
    switch (title) {
    case kAck:
        // the next block of the answer, or the keep-alive's ACK
        if (!queue_.empty())
            return queue_;
        return {{kAck}};
    case kMoreIdent: {
        std::deque<Block> out;
        for (const std::string &s : kw().more_ident) {
            Block b = {kIdent};
            b.insert(b.end(), s.begin(), s.end());
            out.push_back(b);
        }
        out.push_back({kAck});
        return out;
    }
    case kFaults: {
        std::deque<Block> out = fault_blocks();
        out.push_back({kAck});
        return out;
    }
    case kClear: {
        if (kw().clear == Kw1281Clear::Refuse)
            return {{kNak}};
        std::erase_if(faults_, [](const Kw1281Fault &f) { return !f.stays; });
        std::deque<Block> out;
        if (kw().clear == Kw1281Clear::List)
            out = fault_blocks();
        out.push_back({kAck});
        return out;
    }
    case kGroup: {
        if (req.size() != 2)
            return {{kNak}};
        for (const Kw1281Group &g : kw().groups)
            if (g.number == req[1]) {
                Block b = {kGroupValues};
                const std::vector<uint8_t> data = g.data(to_ms(t - woke_) / 1000);
                if (data.empty())
                    return {{kAck}};
                b.insert(b.end(), data.begin(), data.end());
                return {b};
            }
        return {{kNak}};
    }
    case kEndSession:
        if (!kw().nak_on_end)
            return {};
        end_after_ = true;
        return {{kNak}};
    default:
        return {{kNak}};
    }
}

// The ASCII blocks, bit 7 of the first character set where more follows on
// title 0x00, the coding block, and the ACK that hands over to the tester.
std::deque<Kw1281Ecu::Block> Kw1281Ecu::ident_blocks() const {
    std::deque<Block> out;
    for (const std::string &s : kw().ident) {
        Block b = {kIdent};
        b.insert(b.end(), s.begin(), s.end());
        if (out.empty() && !kw().more_ident.empty())
            b[1] |= 0x80;
        out.push_back(b);
    }
    if (kw().coding) {
        const auto [coding, wsc] = *kw().coding;
        const auto c = static_cast<uint16_t>(uint32_t{coding} << 1 | ((wsc >> 16) & 1));
        out.push_back({kIdent, 0x00, static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                       static_cast<uint8_t>(wsc >> 8), static_cast<uint8_t>(wsc)});
    }
    out.push_back({kAck});
    return out;
}

// The stored codes, faults_per_block a block; none: the marker FF FF 88.
std::deque<Kw1281Ecu::Block> Kw1281Ecu::fault_blocks() const {
    if (faults_.empty())
        return {{kFaultList, 0xFF, 0xFF, 0x88}};
    // the vehicle file asks for 1 or more; a vehicle built in code might not
    const size_t per = std::max<size_t>(kw().faults_per_block, 1);
    std::deque<Block> out;
    for (size_t first = 0; first < faults_.size(); first += per) {
        Block b = {kFaultList};
        for (size_t i = first; i < std::min(faults_.size(), first + per); i++) {
            const Kw1281Fault &f = faults_[i];
            b.insert(b.end(), {static_cast<uint8_t>(f.code >> 8), static_cast<uint8_t>(f.code),
                               f.elaboration});
        }
        out.push_back(std::move(b));
    }
    return out;
}

} // namespace vv
