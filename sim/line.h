// SPDX-License-Identifier: MIT
// line.h - the K-line as a waveform, and UART receivers that decode it.
#pragma once

#include "vehicle.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vv {

enum class Driver { TesterBreak, TesterTx, EcuTx };
constexpr int kDrivers = 3;

struct Interval {
    Nanos from, to; // low over [from, to); to == kNever while still held
};

// The single wire: low while any driver holds it low. Drivers only append,
// in time order, so each driver's intervals stay sorted.
class Line {
  public:
    void pull_low(Driver d, Nanos from, Nanos to);
    void release(Driver d, Nanos at); // ends an interval held with to == kNever

    // Puts one 8N1 character on the line from `start`; returns its end.
    Nanos send_byte(Driver d, Nanos start, uint8_t byte, double bit_ns);

    bool low(Nanos t) const;
    // First falling edge after `t`, where the line is high at `t`.
    Nanos next_fall(Nanos t) const;
    // The time the line is high again, if it is low at `t`.
    Nanos high_again(Nanos t) const;
    // Where the line is high just before `t`: since when it has been high
    // (the end of the last low before `t`), -kNever if always.
    Nanos high_since(Nanos t) const;
    // Whether driver `d` is sending a character that covers `t`.
    bool sending(Driver d, Nanos t) const;

    const std::vector<Interval> &intervals(Driver d) const { return low_[static_cast<size_t>(d)]; }

    // Lets go of what ended by `t`: no query looks before `t` any more. The
    // answers above stay the same for every time from `t` on.
    void forget_until(Nanos t);
    // How many intervals the line holds.
    size_t held() const;

  private:
    std::array<std::vector<Interval>, kDrivers> low_;
    std::array<std::vector<Interval>, kDrivers> chars_; // whole characters sent
    // per driver, the end of the last low forgotten (-kNever: none), which
    // high_since() still needs
    std::array<Nanos, kDrivers> forgotten_end_{-kNever, -kNever, -kNever};
};

struct Frame {
    Nanos start; // the falling edge of the start bit
    Nanos done;  // when the byte is handed over
    uint8_t byte;
    bool framing_error; // stop bit low, e.g. a break
};

// A UART receiver: finds a start bit, samples each bit in its middle.
class Receiver {
  public:
    explicit Receiver(double bit_ns) : bit_ns_(bit_ns) {}
    void set_bit(double bit_ns) { bit_ns_ = bit_ns; }
    // Hunts for the next start bit only after `t`, once the line is high.
    void restart(Nanos t);
    // Moves past what the line holds for good before `by`, a low it waits out
    // and falls that are no start bit, which peek() would step over again
    // each time. Nothing is drawn before `by` any more, so peek() is the same.
    void settle(const Line &line, Nanos by);
    // The earliest time the next peek() looks at.
    Nanos since() const { return pos_; }

    // The next character the line holds as it stands, not yet consumed.
    std::optional<Frame> peek(const Line &line) const;
    void consume(const Frame &f);

  private:
    Nanos sample_at(Nanos start, int bit) const;
    double bit_ns_;
    Nanos pos_ = -1; // the line was idle before the world began
    bool need_idle_ = false;
};

constexpr double bit_ns(double baud) {
    return 1e9 / baud;
}

// The line up to `end` as a Value Change Dump (1 µs steps).
std::string render_vcd(const Line &line, Nanos end);

} // namespace vv
