// SPDX-License-Identifier: MIT
// ecu.h - an ISO 9141-2 or ISO 14230-4 (KWP2000) ECU, driven by what its
// UARTs receive.
#pragma once

#include "line.h"
#include "vehicle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace vv {

enum class EcuState { Asleep, AwaitInvKb2, Ready };

class Ecu {
  public:
    // `send(at, byte)` puts one character on the line from `at` and returns
    // its end; `trace(state)` reports each change of state.
    using SendFn = std::function<Nanos(Nanos, uint8_t)>;
    using StateFn = std::function<void(Nanos, EcuState)>;
    // The first ECU on the line: it answers the wake-up, and the faults are its.
    Ecu(const Config &cfg, const Line &line, SendFn send, StateFn on_state);
    // A further ECU with the contents `self`: it wakes and sleeps with the
    // first (follow()) and answers after `before` has answered.
    Ecu(const Config &cfg, const Vehicle &self, const Ecu &before, const Line &line, SendFn send);

    EcuState state() const { return state_; }
    // The first ECU, and a further one that wakes on its own address.
    bool listens_5baud() const {
        return state_ == EcuState::Asleep && self_.protocol != Protocol::Kw1281 &&
               (before_ == nullptr || self_.diag);
    }

    void on_5baud(const Frame &f); // the address sampler decoded a byte
    void on_byte(const Frame &f);  // the 10400 baud UART received a byte
    Nanos next_timer() const;      // kNever when none is pending
    void on_timer(Nanos t);
    void follow(Nanos t, EcuState s); // a further ECU: the first one's state changed
    // A further ECU that wakes on its own address: who hears of its changes of state.
    void set_state_fn(StateFn on_state);

    // Sends bytes from `at`, spaced by P1; returns the end of the last.
    Nanos send_bytes(Nanos at, const std::vector<uint8_t> &bytes);

  private:
    using Messages = std::vector<std::vector<uint8_t>>; // service byte and data, each
    void set_state(Nanos t, EcuState s);
    void fall_asleep(Nanos t);
    void end_of_request(Nanos t);
    void answer(Nanos request_end, int pid);
    void answer_service(Nanos request_end, const std::vector<uint8_t> &req);
    Messages codes_answer(uint8_t service, const std::vector<uint16_t> &codes) const;
    Messages freeze_answer(int pid) const;
    Messages o2_answer(uint8_t tid, uint8_t sensor) const;
    Messages monitor_answer(uint8_t tid) const;
    Messages info_answer(int pid) const;
    Messages info_support() const;
    std::vector<uint8_t> info_bytes(int pid) const;
    static Messages numbered(uint8_t pid, const std::vector<uint8_t> &bytes,
                             const std::set<int> &missing);
    std::vector<uint8_t> vin_bytes() const;
    std::vector<uint8_t> calibration_bytes() const;
    std::vector<uint8_t> cvn_bytes() const;
    Nanos send_messages(Nanos at, const Messages &msgs, int bad_frame);
    Nanos answer_start(Nanos request_end) const;
    Nanos pending_first(Nanos at, uint8_t service);
    bool negative_fault(Nanos request_end, uint8_t service);
    std::vector<uint8_t> framed(const std::vector<uint8_t> &msg) const;
    // A request byte into frame_, and the deadline P4max sets for the next.
    void take_request_byte(const Frame &f);
    // Whether a request whose first byte starts at `start` keeps P3min.
    bool keeps_p3(Nanos start) const;
    // The windows the tester is held to: ISO's in strict mode, else the
    // vehicle's own (lenient) ones.
    bool strict() const { return cfg_.vehicle.timing.strict; }
    double w4_accept_min_ms() const;
    double w4_accept_max_ms() const;
    double p4_max_ms() const;
    // The low 8 bits of the sum of the first n bytes.
    static uint8_t checksum(const std::vector<uint8_t> &bytes, size_t n);
    // KWP2000 (kwp.cpp)
    bool kwp() const { return cfg_.vehicle.protocol == Protocol::Kwp2000; }
    bool slow_init() const;
    bool fast_init() const;
    void kwp_byte(const Frame &f);
    void kwp_collect(const Frame &f);
    bool kwp_form_ok() const;
    void kwp_request(Nanos t);
    void kwp_service(Nanos t, const std::vector<uint8_t> &req);
    void kwp_respond(Nanos t, uint8_t service, const Messages &msgs);
    std::vector<uint8_t> pid_data(int pid, Nanos at) const;
    bool supports(int pid) const;
    int chain_end() const;
    double p2_ms(int pid) const;
    void wake_5baud(const Frame &f);
    double p3_max_ms() const;
    const Faults &wake_faults() const;
    // The diagnostic services on the ECU's own address (kwp_diag.cpp)
    void diag_5baud(const Frame &f);
    bool diag_wakes(uint8_t fmt, uint8_t target) const;
    bool diag_service(Nanos t, const std::vector<uint8_t> &req);
    void diag_respond(Nanos t, uint8_t service, const std::vector<uint8_t> &msg);
    std::vector<uint8_t> diag_answer(Nanos t, const std::vector<uint8_t> &req,
                                     std::optional<std::optional<TimingWindows>> &windows);
    std::vector<uint8_t> ident_answer(const std::vector<uint8_t> &req) const;
    std::vector<uint8_t> codes_by_status(const std::vector<uint8_t> &req) const;
    std::vector<uint8_t> clear_codes(const std::vector<uint8_t> &req);
    std::vector<uint8_t> local_answer(Nanos t, const std::vector<uint8_t> &req) const;
    std::vector<uint8_t> timing_answer(const std::vector<uint8_t> &req,
                                       std::optional<std::optional<TimingWindows>> &windows) const;
    double diag_p2_ms() const;
    const Faults &faults() const; // the first ECU's; none for the others

    const Config &cfg_;
    const Vehicle &self_;
    const Ecu *before_ = nullptr;
    const Line &line_;
    SendFn send_;
    StateFn on_state_;
    EcuState state_ = EcuState::Asleep;
    Nanos kb2_end_ = 0;
    uint8_t kb2_ = 0;
    Nanos last_tx_end_ = 0;      // for P3 min
    Nanos ecus_tx_end_ = 0;      // the end of the last byte of any ECU, for strict P3 min
    Nanos request_byte_end_ = 0; // the previous request byte's, for strict P4 min
    Nanos last_activity_ = 0;
    Nanos woke_ = 0;             // when the session began, for values that follow the clock
    std::vector<uint8_t> frame_; // request bytes so far
    bool frame_rejected_ = false;
    Nanos frame_gap_deadline_ = kNever;
    Nanos w4_deadline_ = kNever;
    int answers_ = 0;
    // KWP2000's fast init: the falling edge of a low longer than a character,
    // whether the line was idle long enough before it, and whether the bytes
    // being collected follow a wake-up pattern within the windows
    Nanos wake_fall_ = kNever;
    bool wake_idle_ok_ = false;
    bool waking_ = false;
    Nanos sleep_at_ = kNever; // after StopCommunication's answer
    // what service $04 clears
    std::vector<uint16_t> stored_, pending_;
    std::optional<FreezeFrame> freeze_;
    bool cleared_ = false;
    uint8_t wake_byte_ = 0x33; // the five-baud address as it was on the wire
    // the diagnostic services' state: the codes left, a session started, and
    // the windows a tester set (AccessTimingParameter), which it is held to
    std::vector<DiagCode> diag_codes_;
    bool session_ = false;
    std::optional<TimingWindows> windows_;
};

} // namespace vv
