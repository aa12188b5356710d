// SPDX-License-Identifier: MIT
// pty_ecu.cpp - see pty_ecu.h. The bus is the virtual vehicle's; only the
// adapter side is replaced by the pty and the real clock.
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
#include <utility>

namespace kelvara_test {

using vv::Frame;
using vv::kNever;
using vv::Nanos;

namespace {

// One thread joins the pty master to the simulated bus. It sleeps until the bus's next event or a
// readable descriptor, feeds in break calls, then tester bytes, then advances the bus, whose
// callbacks write back to the master. Bus times count from epoch_, while observers get raw
// CLOCK_MONOTONIC times. The bus and pipes must be ready before the thread starts, and the thread
// is joined before they go.
constexpr int kRequestBytes = 6; // 68 6A F1, service, PID, checksum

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
    // On failure keeper_ stays -1, so ok() is false.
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
    // Makes a second call harmless: the destructor calls this again after run() has already
    // unplugged.
    master_ = -1;
}

// --- PtyEcu -------------------------------------------------------------------

PtyEcu::PtyEcu(const vv::Config &cfg, int unplug_at_request, PeerObserver observe)
    : cfg_(cfg), unplug_at_(unplug_at_request), observe_(std::move(observe)),
      bus_(
          cfg_,
          [this](const Frame &f) {
              tell(PeerEvent::Kind::ToTester, monotonic_ns(), f.byte);
              ssize_t w = write(pty_.master(), &f.byte, 1);
              (void)w;
          },
          [this](const vv::TraceEntry &e) {
              if (!observe_)
                  return;
              PeerEvent ev{PeerEvent::Kind::Line, e.t + epoch_};
              ev.line = e;
              ev.line.t = ev.t_ns;
              observe_(ev);
          }) {
    // Taken before open_adapter(0), so that the bus's time 0 is this moment.
    epoch_ = monotonic_ns();
    bus_.open_adapter(0);
    // Any failure here leaves stop_[0] at -1, so ok() is false and no thread starts. The master
    // and the break pipe are non-blocking because their readers drain them until nothing is left.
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
    // Reporting stops before the pipe closes, or a later break could be written to a closed or
    // reused descriptor.
    report_breaks_to(-1);
    for (int fd : {breaks_[0], breaks_[1], stop_[0], stop_[1]})
        if (fd >= 0)
            close(fd);
}

void PtyEcu::tell(PeerEvent::Kind kind, int64_t t_ns, uint8_t byte, bool on) const {
    if (!observe_)
        return;
    PeerEvent ev{kind, t_ns};
    ev.byte = byte;
    ev.on = on;
    observe_(ev);
}

Nanos PtyEcu::now() const {
    return monotonic_ns() - epoch_;
}

void PtyEcu::run() {
    bool master_open = true;
    while (!unplugged_) {
        Nanos due = bus_.next_event();
        timespec ts{}, *tp = nullptr;
        if (due != kNever) {
            // An event already due gives 0, so ppoll returns at once; 1,500,000,000 ns left
            // becomes 1 s and 500,000,000 ns.
            Nanos left = std::max<Nanos>(0, due - now());
            ts = {static_cast<time_t>(left / 1'000'000'000),
                  static_cast<long>(left % 1'000'000'000)};
            tp = &ts;
        }
        pollfd fds[3] = {
            {stop_[0], POLLIN, 0}, {breaks_[0], POLLIN, 0}, {pty_.master(), POLLIN, 0}};
        // The master is last in the array so that a count of 2 drops it; once hung up, it would
        // wake every ppoll at once.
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
        // Skipped after an unplug, so nothing more is echoed.
        if (!unplugged_)
            bus_.advance(t, t);
    }
    pty_.unplug();
    pollfd stop = {stop_[0], POLLIN, 0};
    while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

void PtyEcu::take_breaks() {
    BreakCall c;
    while (read(breaks_[0], &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
        tell(PeerEvent::Kind::BreakCall, c.t_ns, 0, c.on != 0);
        // Uses the time stamped at the call, not the time of this read, so a late wake-up does not
        // stretch the break.
        bus_.tester_break(c.t_ns - epoch_, c.on != 0);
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
        const Nanos got = monotonic_ns();
        for (ssize_t i = 0; i < n; i++) {
            tell(PeerEvent::Kind::FromTester, got, buf[i]);
            if (bus_.ecu().state() == vv::EcuState::Ready) {
                // The count rises on the first byte of each six. With unplug_at_ 2, bytes 1 to 6
                // are request 1 and byte 7 unplugs before it reaches the bus. With 0 nothing
                // matches, as the count is at least 1 here.
                if (request_bytes_ == 0 && ++requests_ == unplug_at_) {
                    unplugged_ = true;
                    return true;
                }
                request_bytes_ = (request_bytes_ + 1) % kRequestBytes;
            }
            bus_.tester_send(t, &buf[i], 1);
        }
    }
}

} // namespace kelvara_test
