// SPDX-License-Identifier: MIT
// bus.h - the K-line with everything on it but the tester's adapter: the
// wire, the receivers that decode it (the adapter's UART behind its
// transceiver, the ECU's UART and its five-baud address sampler, and each
// KW1281 ECU's UART at its own rate), the ECUs, and the faults of the line
// and the transceiver (noise, lost and late echoes).
//
// The bus keeps no clock of its own. Whoever drives it says when the tester
// drew something on the line, asks when the next event is due, and advances
// it to a time: the simulated adapter does so on its virtual or real clock,
// the pseudo-terminal test peer on the real clock.
#pragma once

#include "ecu.h"
#include "kw1281.h"
#include "line.h"
#include "vehicle.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace vv {

class Bus {
  public:
    // `to_adapter(frame)`: a byte reached the adapter's receiver, at
    // frame.done; `log(entry)`: what happened on the line, for the trace.
    using ToAdapterFn = std::function<void(const Frame &)>;
    using LogFn = std::function<void(const TraceEntry &)>;
    Bus(const Config &cfg, ToAdapterFn to_adapter, LogFn log);
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // --- the tester's side ---------------------------------------------------
    // The adapter's receiver hears the line only while the device is open,
    // and hunts for a start bit afresh from `at`.
    void open_adapter(Nanos at);
    void close_adapter() { adapter_open_ = false; }
    // The adapter's UART rate, for what it sends and what it receives.
    void set_tester_baud(double baud);
    // The break condition from `at`: the line held low, or released.
    void tester_break(Nanos at, bool on);
    // Puts bytes on the line from `at`, after whatever is still being sent.
    void tester_send(Nanos at, const uint8_t *bytes, size_t n);

    // --- time ----------------------------------------------------------------
    // When the next event on the line is due; kNever when none is.
    Nanos next_event() const;
    // Processes every event up to `until`, or up to the first one after
    // which `stop()` holds. Returns the time it stopped at: `until`, or that
    // event's time (never before `now`).
    Nanos advance(Nanos now, Nanos until, const std::function<bool()> &stop = {});

    // Test bench: the ECU's UART sends these bytes from `at`, spaced by P1.
    void inject(Nanos at, const std::vector<uint8_t> &bytes) { ecu_.send_bytes(at, bytes); }
    const Line &line() const { return line_; }
    const Ecu &ecu() const { return ecu_; }

  private:
    struct Due;
    Due next_due() const;
    void heard_by_ecus(const Frame &f); // by the ECUs' 10400 baud UART
    void heard_address(const Frame &f); // by the five-baud sampler
    bool sampler_on() const;            // some ECU listens for a five-baud address
    bool sampler_busy(const void *but) const;
    void kw_state(const Kw1281Ecu *e, Nanos at, EcuState s);
    bool chance(double p);
    uint8_t random_bit();
    Nanos ecu_send(Nanos at, uint8_t b, double bit);
    void heard_by_adapter(const Frame &f);
    void queue(const Frame &f);
    void forget(Nanos now);

    const Config &cfg_;
    ToAdapterFn to_adapter_;
    LogFn log_;
    Line line_;
    Receiver adapter_rx_, ecu_rx_, slow_rx_;
    Ecu ecu_;
    std::vector<std::unique_ptr<Ecu>>
        more_ecus_; // they follow ecu_, each answers after the one before
    // KW1281 ECUs, each with its UART at its own rate, heard while awake
    std::vector<std::unique_ptr<Kw1281Ecu>> kw_;
    bool own_addresses_ = false; // some ECU wakes on its own address
    bool adapter_open_ = false;
    bool break_on_ = false;
    double tx_bit_ns_;
    Nanos tx_free_ = 0;
    std::deque<Frame> late_; // late echoes, in the order they are due
    std::mt19937 rng_;
    Nanos lookback_; // how far back of now the ECU may still look at the line
};

} // namespace vv
