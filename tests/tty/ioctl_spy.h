// SPDX-License-Identifier: MIT
// ioctl_spy.h - the test binary's own ioctl(): every call goes on to the
// kernel, and each break set or cleared is reported down a pipe.
//
// A pseudo-terminal ignores the break, so this is how a test sees the break
// calls of the serial-port backend, down to those made in a signal handler
// or at exit. Reporting is async-signal-safe: one write() per call.
#pragma once

#include <cstdint>

namespace kelvara_test {

struct BreakCall {
    int32_t fd;
    int32_t on;   // 1 for TIOCSBRK, 0 for TIOCCBRK; kLatencyOn, kLatencyOff
    int64_t t_ns; // CLOCK_MONOTONIC, taken once the call returned
};

// What `on` says of a TIOCSSERIAL while the spy plays a serial port.
constexpr int32_t kLatencyOn = 2, kLatencyOff = 3;

// From now on the spy answers TIOCGSERIAL and TIOCSSERIAL itself, as a serial
// port with low latency off would (a pseudo-terminal refuses both), and
// reports each TIOCSSERIAL as kLatencyOn or kLatencyOff.
void pretend_serial_port();

// Reports each successful TIOCSBRK / TIOCCBRK to `pipe_fd` as one BreakCall;
// -1 stops. The pipe should be non-blocking: a full pipe loses the report,
// never stalls the caller.
void report_breaks_to(int pipe_fd);

} // namespace kelvara_test
