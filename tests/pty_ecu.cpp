// pty_ecu.cpp - see pty_ecu.h. The line and the ECU are the virtual
// vehicle's; only the adapter side is replaced by the pty and the real clock.
#include "pty_ecu.h"

#include "tty/ioctl_spy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace kelvara_test {

using vv::Frame;
using vv::kNever;
using vv::Nanos;

namespace {

constexpr double kBaud = 10400;
constexpr double kSlowBitMs = 200; // the address byte at 5 baud
constexpr int kRequestBytes = 6;   // 68 6A F1, service, PID, checksum

Nanos monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

// --- Pty ----------------------------------------------------------------------

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[PATH_MAX];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0)
        return;
    slave_ = name;
    keeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

Pty::~Pty() {
    unplug();
    if (keeper_ >= 0)
        close(keeper_);
}

void Pty::unplug() {
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

// --- PtyEcu -------------------------------------------------------------------

// The next thing due on the line: a receiver's character or the ECU's timer.
struct PtyEcu::Due {
    enum Kind { None, Adapter, EcuUart, Sampler, Timer } kind = None;
    Nanos t = kNever;
    Frame frame{};
};

PtyEcu::PtyEcu(const vv::Config &cfg, int unplug_at_request)
    : cfg_(cfg), unplug_at_(unplug_at_request), adapter_rx_(vv::bit_ns(kBaud)),
      ecu_rx_(vv::bit_ns(kBaud)), slow_rx_(vv::from_ms(kSlowBitMs)),
      ecu_(
          cfg_, line_,
          [this](Nanos at, uint8_t b) {
              return line_.send_byte(vv::Driver::EcuTx, at, b, vv::bit_ns(kBaud));
          },
          [this](Nanos at, vv::EcuState s) {
              if (s == vv::EcuState::Asleep)
                  slow_rx_.restart(at);
          }) {
    epoch_ = monotonic_ns();
    if (!pty_.ok() || fcntl(pty_.master(), F_SETFL, O_NONBLOCK) != 0 ||
        pipe2(breaks_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
        return;
    report_breaks_to(breaks_[1]);
    thread_ = std::thread([this] { run(); });
}

PtyEcu::~PtyEcu() {
    if (thread_.joinable()) {
        char c = 0;
        ssize_t w = write(stop_[1], &c, 1);
        (void)w;
        thread_.join();
    }
    report_breaks_to(-1);
    for (int fd : {breaks_[0], breaks_[1], stop_[0], stop_[1]})
        if (fd >= 0)
            close(fd);
}

Nanos PtyEcu::now() const {
    return monotonic_ns() - epoch_;
}

PtyEcu::Due PtyEcu::next_due() const {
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
    if (ecu_.listens_5baud())
        if (auto s = slow_rx_.peek(line_))
            consider(Due::Sampler, s->done, *s);
    consider(Due::Timer, ecu_.next_timer(), Frame{});
    return d;
}

void PtyEcu::run() {
    bool master_open = true;
    while (!unplugged_) {
        Due due = next_due();
        timespec ts{}, *tp = nullptr;
        if (due.t != kNever) {
            Nanos left = std::max<Nanos>(0, due.t - now());
            ts = {static_cast<time_t>(left / 1'000'000'000),
                  static_cast<long>(left % 1'000'000'000)};
            tp = &ts;
        }
        pollfd fds[3] = {
            {stop_[0], POLLIN, 0}, {breaks_[0], POLLIN, 0}, {pty_.master(), POLLIN, 0}};
        if (ppoll(fds, master_open ? 3 : 2, tp, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        // What the tester did up to now is on the line before anything due by
        // now is decided.
        Nanos t = now();
        take_breaks();
        if (master_open)
            master_open = take_tester_bytes(t);
        if (!unplugged_)
            deliver_until(t);
    }
    pty_.unplug();
    pollfd stop = {stop_[0], POLLIN, 0};
    while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

void PtyEcu::take_breaks() {
    BreakCall c;
    while (read(breaks_[0], &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
        Nanos at = c.t_ns - epoch_;
        bool on = c.on != 0;
        if (on && !break_on_)
            line_.pull_low(vv::Driver::TesterBreak, at, kNever);
        else if (!on && break_on_)
            line_.release(vv::Driver::TesterBreak, at);
        break_on_ = on;
    }
}

// Returns false once the master reads as closed on the far side.
bool PtyEcu::take_tester_bytes(Nanos t) {
    uint8_t buf[64];
    for (;;) {
        ssize_t n = read(pty_.master(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++) {
            if (ecu_.state() == vv::EcuState::Ready) {
                if (request_bytes_ == 0 && ++requests_ == unplug_at_) {
                    unplugged_ = true;
                    return true;
                }
                request_bytes_ = (request_bytes_ + 1) % kRequestBytes;
            }
            Nanos start = std::max(t, tx_free_);
            tx_free_ = line_.send_byte(vv::Driver::TesterTx, start, buf[i], vv::bit_ns(kBaud));
        }
    }
}

void PtyEcu::deliver_until(Nanos t) {
    for (Due due = next_due(); due.kind != Due::None && due.t <= t; due = next_due()) {
        switch (due.kind) {
        case Due::Adapter: {
            adapter_rx_.consume(due.frame);
            ssize_t w = write(pty_.master(), &due.frame.byte, 1);
            (void)w;
            break;
        }
        case Due::EcuUart:
            ecu_rx_.consume(due.frame);
            ecu_.on_byte(due.frame);
            break;
        case Due::Sampler:
            slow_rx_.consume(due.frame);
            ecu_.on_5baud(due.frame);
            break;
        case Due::Timer:
            ecu_.on_timer(due.t);
            break;
        case Due::None:
            break;
        }
    }
}

} // namespace kelvara_test
