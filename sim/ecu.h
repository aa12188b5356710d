// SPDX-License-Identifier: MIT
// ecu.h - an ISO 9141-2 engine ECU, driven by what its UARTs receive.
#pragma once

#include "line.h"
#include "vehicle.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vv {

enum class EcuState { Asleep, AwaitInvKb2, Ready };

class Ecu {
  public:
    // `send(at, byte)` puts one character on the line from `at` and returns
    // its end; `trace(state)` reports each change of state.
    using SendFn = std::function<Nanos(Nanos, uint8_t)>;
    using StateFn = std::function<void(Nanos, EcuState)>;
    Ecu(const Config &cfg, const Line &line, SendFn send, StateFn on_state);

    EcuState state() const { return state_; }
    bool listens_5baud() const { return state_ == EcuState::Asleep; }

    void on_5baud(const Frame &f); // the address sampler decoded a byte
    void on_byte(const Frame &f);  // the 10400 baud UART received a byte
    Nanos next_timer() const;      // kNever when none is pending
    void on_timer(Nanos t);

    // Sends bytes from `at`, spaced by P1; returns the end of the last.
    Nanos send_bytes(Nanos at, const std::vector<uint8_t> &bytes);

  private:
    void set_state(Nanos t, EcuState s);
    void fall_asleep(Nanos t);
    void end_of_request(Nanos t);
    void answer(Nanos request_end, int pid);
    std::vector<uint8_t> pid_data(int pid) const;
    bool supports(int pid) const;
    int chain_end() const;
    double p2_ms(int pid) const;

    const Config &cfg_;
    const Line &line_;
    SendFn send_;
    StateFn on_state_;
    EcuState state_ = EcuState::Asleep;
    Nanos kb2_end_ = 0;
    uint8_t kb2_ = 0;
    Nanos last_tx_end_ = 0; // for P3 min
    Nanos last_activity_ = 0;
    std::vector<uint8_t> frame_; // request bytes so far
    bool frame_rejected_ = false;
    Nanos frame_gap_deadline_ = kNever;
    Nanos w4_deadline_ = kNever;
    int answers_ = 0;
};

} // namespace vv
