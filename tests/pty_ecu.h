// SPDX-License-Identifier: MIT
// pty_ecu.h - a pseudo-terminal for the serial-port backend to open, and the
// K-line with the virtual vehicle's ECU behind its master side.
#pragma once

#include "bus.h"
#include "vehicle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kelvara_test {

// A pseudo-terminal: the test holds the master, the backend opens slave().
// A second descriptor of the slave stays open, so that the master does not
// read as hung up before the backend opens the slave or after it closes it.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master_ >= 0 && keeper_ >= 0; }
    int master() const { return master_; }
    const std::string &slave() const { return slave_; }
    // Closes the master, as a pulled cable does: the slave is hung up.
    void unplug();

  private:
    int master_ = -1;
    int keeper_ = -1;
    std::string slave_;
};

// What the peer saw, each with its CLOCK_MONOTONIC time in ns, for a bench
// that times the program where its bytes and breaks really arrive.
struct PeerEvent {
    enum class Kind {
        BreakCall,  // a break call as the ioctl spy stamped it: `on`
        FromTester, // a byte read off the master, stamped when the read returned
        ToTester,   // a byte about to be written to the master (echo, break, ECU)
        Line,       // the bus's own account of the line: `line`, its t in ns too
    };
    Kind kind;
    int64_t t_ns;
    uint8_t byte = 0;
    bool on = false;
    vv::TraceEntry line{};
};
// Called on the peer's thread, one event at a time.
using PeerObserver = std::function<void(const PeerEvent &)>;

// The virtual vehicle's bus behind a pty's master, on the real clock
// (CLOCK_MONOTONIC), served by a thread until destruction:
//   - the bytes the tester writes go on the line at 10400 baud, one after
//     the other, and come back to the tester as the transceiver's echo;
//   - its break calls, seen through the test binary's ioctl(), hold the line
//     low from the moment each returned, so the ECU's 5-baud sampler decodes
//     the address from their timing, and the tester hears each break as 0x00;
//   - the ECU's bytes reach the tester at the end of their stop bits, at the
//     times the ECU schedules them, with the configured line faults.
// `unplug_at_request` (1-based, 0: never) closes the master when the tester
// starts that request, before any of it is echoed. `observe`, if set, is
// told everything the peer sees.
class PtyEcu {
  public:
    explicit PtyEcu(const vv::Config &cfg, int unplug_at_request = 0, PeerObserver observe = {});
    ~PtyEcu();
    PtyEcu(const PtyEcu &) = delete;
    PtyEcu &operator=(const PtyEcu &) = delete;

    bool ok() const { return pty_.ok() && breaks_[0] >= 0 && stop_[0] >= 0; }
    const std::string &slave() const { return pty_.slave(); }

  private:
    void run();
    vv::Nanos now() const;
    void take_breaks();
    bool take_tester_bytes(vv::Nanos t);
    void tell(PeerEvent::Kind kind, int64_t t_ns, uint8_t byte = 0, bool on = false) const;

    Pty pty_;
    const vv::Config cfg_;
    const int unplug_at_;
    const PeerObserver observe_;
    vv::Bus bus_;
    vv::Nanos epoch_ = 0;
    int requests_ = 0;
    int request_bytes_ = 0;
    bool unplugged_ = false;
    int breaks_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace kelvara_test
