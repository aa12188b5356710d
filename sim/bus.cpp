// SPDX-License-Identifier: MIT
// bus.cpp - see bus.h.
#include "bus.h"

#include <algorithm>

namespace vv {

namespace {
constexpr double kEcuBaud = 10400;
constexpr double kSlowBitMs = 200; // the address byte at 5 baud

// The receivers need the line from their own positions on. Beyond them, the
// ECU looks back from a byte to the fall of the wake-up pattern before it,
// which may be as far back as the pattern's widest window (and the sampler
// reads a five-baud byte over two seconds); a second more covers events
// handled a little after their time. A window is no more than an hour,
// whatever a test sets.
Nanos lookback(const Config &cfg) {
    double ms = std::max(10 * kSlowBitMs, cfg.vehicle.kwp.fast_init.total_max_ms);
    return from_ms(std::min(ms, 3600e3) + 1000);
}
} // namespace

// The next thing due on the line: a receiver's character, a late echo or the
// ECU's timer. On a tie they go in that order.
struct Bus::Due {
    enum Kind { None, Adapter, EcuUart, Sampler, LateEcho, KwUart, Timer } kind = None;
    Nanos t = kNever;
    Frame frame{};
    size_t kw = 0; // the KW1281 ECU whose UART it is
};

Bus::Bus(const Config &cfg, ToAdapterFn to_adapter, LogFn log)
    : cfg_(cfg), to_adapter_(std::move(to_adapter)), log_(std::move(log)),
      adapter_rx_(bit_ns(kEcuBaud)), ecu_rx_(bit_ns(kEcuBaud)), slow_rx_(from_ms(kSlowBitMs)),
      ecu_(
          cfg_, line_, [this](Nanos at, uint8_t b) { return ecu_send(at, b, bit_ns(kEcuBaud)); },
          [this](Nanos at, EcuState s) {
              log_({at, Ev::EcuState, Op::ListDevices, FT_OK, static_cast<int64_t>(s)});
              if (s == EcuState::Asleep && !sampler_busy(&ecu_))
                  slow_rx_.restart(at);
              for (auto &e : more_ecus_)
                  e->follow(at, s);
          }),
      tx_bit_ns_(bit_ns(kEcuBaud)), rng_(cfg_.faults.noise.seed), lookback_(lookback(cfg_)) {
    own_addresses_ = cfg_.vehicle.diag.has_value();
    // the wake-up's faults (silent_ecu) are the first ECU's alone
    auto kw_ecu = [this](const Vehicle &v) {
        kw_.push_back(std::make_unique<Kw1281Ecu>(
            v, line_, [this](Nanos at, uint8_t b, double bit) { return ecu_send(at, b, bit); },
            [this, n = kw_.size()](Nanos at, EcuState s) { kw_state(kw_[n].get(), at, s); },
            &v == &cfg_.vehicle && cfg_.faults.silent_ecu));
        own_addresses_ = true;
    };
    if (cfg_.vehicle.kw1281)
        kw_ecu(cfg_.vehicle);
    const Ecu *before = &ecu_;
    for (const auto &v : cfg_.vehicle.more_ecus) {
        if (v->kw1281) {
            kw_ecu(*v);
            continue;
        }
        more_ecus_.push_back(
            std::make_unique<Ecu>(cfg_, *v, *before, line_, [this](Nanos at, uint8_t b) {
                return ecu_send(at, b, bit_ns(kEcuBaud));
            }));
        before = more_ecus_.back().get();
        own_addresses_ = own_addresses_ || v->diag;
        if (v->diag) // it wakes on its own: the sampler listens for it too
            more_ecus_.back()->set_state_fn([this, e = before](Nanos at, EcuState s) {
                if (s == EcuState::Asleep && !sampler_busy(e))
                    slow_rx_.restart(at);
            });
    }
}

void Bus::open_adapter(Nanos at) {
    adapter_open_ = true;
    adapter_rx_.restart(at);
}

void Bus::set_tester_baud(double baud) {
    tx_bit_ns_ = bit_ns(baud);
    adapter_rx_.set_bit(tx_bit_ns_);
}

void Bus::tester_break(Nanos at, bool on) {
    // The low level has no end time until the release supplies one. Repeating the current state
    // draws and logs nothing.
    if (on && !break_on_)
        line_.pull_low(Driver::TesterBreak, at, kNever);
    if (!on && break_on_)
        line_.release(Driver::TesterBreak, at);
    if (on != break_on_)
        log_({at, on ? Ev::BreakOn : Ev::BreakOff});
    break_on_ = on;
}

void Bus::tester_send(Nanos at, const uint8_t *bytes, size_t n) {
    Nanos t = std::max(at, tx_free_);
    for (size_t i = 0; i < n; i++) {
        // All bytes are logged and drawn at once, with times that may lie ahead of `at`.
        log_({t, Ev::TesterByte, Op::Write, FT_OK, 0, bytes[i]});
        t = line_.send_byte(Driver::TesterTx, t, bytes[i], tx_bit_ns_);
    }
    tx_free_ = t;
}

Bus::Due Bus::next_due() const {
    Due d;
    auto consider = [&d](Due::Kind k, Nanos t, const Frame &f) {
        if (t < d.t) {
            d.kind = k;
            d.t = t;
            d.frame = f;
        }
    };
    if (auto a = adapter_rx_.peek(line_))
        consider(Due::Adapter, a->done, *a);
    if (auto e = ecu_rx_.peek(line_))
        consider(Due::EcuUart, e->done, *e);
    if (sampler_on())
        if (auto s = slow_rx_.peek(line_))
            consider(Due::Sampler, s->done, *s);
    if (!late_.empty())
        consider(Due::LateEcho, late_.front().done, late_.front());
    for (size_t i = 0; i < kw_.size(); i++)
        if (kw_[i]->awake())
            if (auto k = kw_[i]->rx().peek(line_); k && k->done < d.t) {
                consider(Due::KwUart, k->done, *k);
                d.kw = i;
            }
    consider(Due::Timer, ecu_.next_timer(), Frame{});
    for (const auto &e : more_ecus_)
        consider(Due::Timer, e->next_timer(), Frame{});
    for (const auto &e : kw_)
        consider(Due::Timer, e->next_timer(), Frame{});
    return d;
}

void Bus::heard_by_ecus(const Frame &f) {
    ecu_rx_.consume(f);
    log_({f.done, Ev::EcuRx, Op::ListDevices, FT_OK, 0, f.byte, f.framing_error});
    ecu_.on_byte(f);
    for (auto &e : more_ecus_)
        e->on_byte(f);
    // a character at 10400 baud is no part of an address at five baud: the
    // ECUs asleep hunt for the address afresh after it, so that a session's
    // traffic never hides the next address
    if (own_addresses_ && !f.framing_error && sampler_on())
        slow_rx_.restart(f.done);
}

void Bus::heard_address(const Frame &f) {
    slow_rx_.consume(f);
    if (ecu_.listens_5baud())
        ecu_.on_5baud(f);
    for (auto &e : more_ecus_)
        if (e->listens_5baud())
            e->on_5baud(f);
    for (auto &e : kw_)
        if (e->listens_5baud())
            e->on_5baud(f);
}

bool Bus::sampler_on() const {
    auto listens = [](const auto &e) { return e->listens_5baud(); };
    return ecu_.listens_5baud() || std::any_of(more_ecus_.begin(), more_ecus_.end(), listens) ||
           std::any_of(kw_.begin(), kw_.end(), listens);
}

// Whether an ECU other than `but` listens for an address, which the sampler
// may be reading now.
bool Bus::sampler_busy(const void *but) const {
    if (&ecu_ != but && ecu_.listens_5baud())
        return true;
    auto other = [but](const auto &e) { return e.get() != but && e->listens_5baud(); };
    return std::any_of(more_ecus_.begin(), more_ecus_.end(), other) ||
           std::any_of(kw_.begin(), kw_.end(), other);
}

// A KW1281 ECU asleep again hunts for its address from then on.
void Bus::kw_state(const Kw1281Ecu *e, Nanos at, EcuState s) {
    log_({at, Ev::EcuState, Op::ListDevices, FT_OK, static_cast<int64_t>(s)});
    if (s == EcuState::Asleep && !sampler_busy(e))
        slow_rx_.restart(at);
}

Nanos Bus::next_event() const {
    return next_due().t;
}

Nanos Bus::advance(Nanos now, Nanos until, const std::function<bool()> &stop) {
    for (;;) {
        if (stop && stop()) {
            forget(now);
            return now;
        }
        Due d = next_due();
        if (d.kind == Due::None || d.t > until)
            break;
        now = std::max(now, d.t);
        switch (d.kind) {
        case Due::Adapter:
            adapter_rx_.consume(d.frame);
            heard_by_adapter(d.frame);
            break;
        case Due::EcuUart:
            heard_by_ecus(d.frame);
            break;
        case Due::Sampler:
            heard_address(d.frame);
            break;
        case Due::KwUart: {
            Kw1281Ecu &e = *kw_[d.kw];
            e.rx().consume(d.frame);
            log_({d.frame.done, Ev::EcuRx, Op::ListDevices, FT_OK, 0, d.frame.byte,
                  d.frame.framing_error});
            e.on_byte(d.frame);
            break;
        }
        case Due::LateEcho:
            if (adapter_open_)
                queue(late_.front());
            late_.pop_front();
            break;
        case Due::Timer:
            ecu_.on_timer(d.t);
            for (auto &e : more_ecus_)
                e->on_timer(d.t);
            for (auto &e : kw_)
                e->on_timer(d.t);
            break;
        case Due::None:
            break;
        }
    }
    now = std::max(now, until);
    forget(now);
    return now;
}

// What no receiver and no ECU will look at again goes, unless the run keeps
// the line's history.
void Bus::forget(Nanos now) {
    if (cfg_.record_line)
        return;
    const Nanos by = now - lookback_;
    adapter_rx_.settle(line_, by);
    ecu_rx_.settle(line_, by);
    Nanos t = std::min({by, adapter_rx_.since(), ecu_rx_.since()});
    for (auto &e : kw_)
        if (e->awake()) {
            e->rx().settle(line_, by);
            t = std::min(t, e->rx().since());
        }
    if (sampler_on()) {
        slow_rx_.settle(line_, by);
        t = std::min(t, slow_rx_.since());
    }
    line_.forget_until(t);
}

bool Bus::chance(double p) {
    // A zero probability draws no random number, so a disabled fault does not shift the sequence
    // the others see.
    return p > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < p;
}

uint8_t Bus::random_bit() {
    // A mask with one bit set: a draw of 10 gives bit 2, 0x04, which turns 0x55 into 0x51.
    return static_cast<uint8_t>(1u << (rng_() % 8));
}

// An ECU byte on its way to the line; returns when the ECU thinks it ended.
Nanos Bus::ecu_send(Nanos at, uint8_t b, double bit) {
    const Noise &nz = cfg_.faults.noise;
    Nanos end = at + static_cast<Nanos>(10 * bit);
    if (chance(nz.lost))
        return end;
    if (chance(nz.flipped))
        b ^= random_bit();
    Nanos start = at;
    if (chance(nz.delayed))
        start += from_ms(std::uniform_real_distribution<>(0, nz.delay_max_ms)(rng_));
    log_({start, Ev::EcuByte, Op::ListDevices, FT_OK, 0, b});
    Nanos sent = line_.send_byte(Driver::EcuTx, start, b, bit);
    if (chance(nz.added)) {
        auto stray = static_cast<uint8_t>(rng_());
        log_({sent, Ev::EcuByte, Op::ListDevices, FT_OK, 0, stray});
        line_.send_byte(Driver::EcuTx, sent, stray, bit);
    }
    return end;
}

// The transceiver's part: the adapter's own bytes may be lost or handed
// over late, and any byte misread.
void Bus::heard_by_adapter(const Frame &f) {
    if (!adapter_open_)
        return;
    const Noise &nz = cfg_.faults.noise;
    // A byte counts as an echo if the tester was transmitting when its start bit began.
    bool echo = line_.sending(Driver::TesterTx, f.start);
    if (echo && cfg_.faults.echo_lost)
        return;
    Frame g = f;
    if (chance(nz.rx_flipped))
        g.byte ^= random_bit();
    if (echo && nz.echo_late_ms > 0) {
        // Only the hand-over time moves; `start` stays where the byte was on the wire.
        g.done += from_ms(nz.echo_late_ms);
        late_.push_back(g);
        return;
    }
    queue(g);
}

void Bus::queue(const Frame &f) {
    log_({f.done, Ev::AdapterRx, Op::Read, FT_OK, 0, f.byte, f.framing_error});
    to_adapter_(f);
}

} // namespace vv
