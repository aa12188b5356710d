// SPDX-License-Identifier: MIT
// kw1281.h - a KW1281 ECU on its own address: woken by the address at five
// baud, it sends 55 01 8A at its own bit rate, its identification blocks,
// and then answers the tester's blocks, byte by byte with complements.
//
// Its own class rather than members of Ecu: it shares nothing of the OBD
// services, its UART runs at its own rate (the Bus gives each one its own
// receiver), and its dialogue is a handshake per byte, not a frame after P2.
#pragma once

#include "ecu.h"
#include "line.h"
#include "vehicle.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace vv {

class Kw1281Ecu {
  public:
    // `send(at, byte, bit_ns)` puts one character on the line from `at` and
    // returns its end; `on_state` hears of each change of state. A `silent`
    // ECU (the ignition off) never answers its address.
    using SendFn = std::function<Nanos(Nanos, uint8_t, double)>;
    using StateFn = std::function<void(Nanos, EcuState)>;
    Kw1281Ecu(const Vehicle &self, const Line &line, SendFn send, StateFn on_state,
              bool silent = false);

    uint8_t address() const { return self_.ecu_address; }
    bool listens_5baud() const { return phase_ == Phase::Asleep; }
    bool awake() const { return phase_ != Phase::Asleep; }
    // Its UART, at its own rate; it hears the line only while awake.
    Receiver &rx() { return rx_; }
    const Receiver &rx() const { return rx_; }

    void on_5baud(const Frame &f); // the address sampler decoded a byte
    void on_byte(const Frame &f);  // its own UART received a byte
    Nanos next_timer() const { return timer_; }
    void on_timer(Nanos t);

  private:
    enum class Phase { Asleep, Sync, Send, Receive };
    using Block = std::vector<uint8_t>; // title and data
    const Kw1281 &kw() const { return *self_.kw1281; }
    double bit() const { return bit_ns(kw().baud); }
    Nanos send(Nanos at, uint8_t b);
    void sleep(Nanos t);
    void sync(Nanos at);
    void sync_byte(const Frame &f);
    void sync_failed(Nanos t);
    // The next block of the answer, `at` its first byte's start.
    void next_block(Nanos at);
    void start_block(Nanos at, const Block &b);
    void send_byte(Nanos at);
    void sent_byte(const Frame &f);
    void block_failed(Nanos t);
    void received(const Frame &f);
    void request(Nanos t);
    std::deque<Block> answer(Nanos t, const std::vector<uint8_t> &req);
    std::deque<Block> ident_blocks() const;
    std::deque<Block> fault_blocks() const;
    double w4_min_ms() const;
    double w4_max_ms() const;
    double complement_window_ms() const;
    double byte_timeout_ms() const;
    double tester_pause_ms() const;

    const Vehicle &self_;
    const Line &line_;
    SendFn send_;
    StateFn on_state_;
    Receiver rx_;
    bool silent_;
    Phase phase_ = Phase::Asleep;
    Nanos timer_ = kNever;
    Nanos own_end_ = 0; // the end of the last byte it sent
    Nanos woke_ = 0;
    Nanos kb2_end_ = 0;
    int syncs_ = 0;
    uint8_t counter_ = 0;     // of the last block, either way
    std::deque<Block> queue_; // what the answer still has to send
    bool end_after_ = false;  // the session ends with the block being sent
    // the block being sent: its bytes, the one awaiting its complement, and
    // how often it was started over
    std::vector<uint8_t> out_;
    size_t out_i_ = 0;
    int fails_ = 0;
    std::vector<uint8_t> in_; // the tester's block so far
    bool in_bad_ = false;
    int blocks_sent_ = 0, bytes_heard_ = 0; // since the wake-up, for the faults
    std::vector<Kw1281Fault> faults_;
};

} // namespace vv
