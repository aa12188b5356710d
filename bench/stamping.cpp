// SPDX-License-Identifier: MIT
// stamping.cpp - see stamping.h.
#include "stamping.h"

#include <time.h>

namespace kelvara_bench {

namespace {
// A whole run of the large vehicle makes about 700 calls and sleeps: no
// reallocation while the program runs.
constexpr size_t kReserved = 1 << 14;
} // namespace

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before the multiplication, so a 32-bit time_t cannot overflow
    // it: 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The wrapped adapter is held by reference and must outlive this object. Past kReserved stamps the
// vector still grows, but the reallocation then costs time inside the run being measured.
StampingAdapter::StampingAdapter(kelvara::Adapter &inner) : inner_(inner) {
    stamps_.reserve(kReserved);
}

// The reference points into stamps_, and a later begin() that reallocates would leave it dangling.
// So each method finishes with its stamp before another begins, and calls must not overlap across
// threads. Unused arguments stay 0.
Stamp &StampingAdapter::begin(Call call, uint64_t a0, uint64_t a1, uint64_t a2) {
    Stamp &s = stamps_.emplace_back();
    s.call = call;
    s.args[0] = a0;
    s.args[1] = a1;
    s.args[2] = a2;
    s.start_ns = monotonic_ns();
    return s;
}

FT_STATUS StampingAdapter::end(Stamp &s, FT_STATUS status) {
    s.end_ns = monotonic_ns();
    s.status = status;
    return status;
}

FT_STATUS StampingAdapter::list_devices(PVOID arg1, PVOID arg2, DWORD flags) {
    Stamp &s = begin(Call::ListDevices, reinterpret_cast<uintptr_t>(arg1), flags);
    // The inner call is an argument of end(), so it has returned before end() reads the clock. The
    // other forwarding methods rely on the same order.
    return end(s, inner_.list_devices(arg1, arg2, flags));
}

FT_STATUS StampingAdapter::open(int index, FT_HANDLE *handle) {
    // A negative index wraps in the unsigned field: -1 is recorded as 2^64 - 1.
    Stamp &s = begin(Call::Open, static_cast<uint64_t>(index));
    return end(s, inner_.open(index, handle));
}

FT_STATUS StampingAdapter::set_baud_rate(FT_HANDLE h, ULONG baud) {
    Stamp &s = begin(Call::SetBaudRate, baud);
    return end(s, inner_.set_baud_rate(h, baud));
}

FT_STATUS StampingAdapter::set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop,
                                                    UCHAR parity) {
    Stamp &s = begin(Call::SetDataCharacteristics, bits, stop, parity);
    return end(s, inner_.set_data_characteristics(h, bits, stop, parity));
}

FT_STATUS StampingAdapter::set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
    Stamp &s = begin(Call::SetFlowControl, flow, xon, xoff);
    return end(s, inner_.set_flow_control(h, flow, xon, xoff));
}

FT_STATUS StampingAdapter::set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) {
    Stamp &s = begin(Call::SetTimeouts, read_ms, write_ms);
    return end(s, inner_.set_timeouts(h, read_ms, write_ms));
}

FT_STATUS StampingAdapter::set_break_on(FT_HANDLE h) {
    Stamp &s = begin(Call::SetBreakOn);
    return end(s, inner_.set_break_on(h));
}

FT_STATUS StampingAdapter::set_break_off(FT_HANDLE h) {
    Stamp &s = begin(Call::SetBreakOff);
    return end(s, inner_.set_break_off(h));
}

FT_STATUS StampingAdapter::read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) {
    Stamp &s = begin(Call::Read, n);
    // The return is stamped before the bytes are copied, so the copy and its allocation do not
    // count towards the read's duration.
    FT_STATUS st = end(s, inner_.read(h, buf, n, got));
    if (got != nullptr && buf != nullptr) {
        s.done = *got;
        const auto *p = static_cast<const uint8_t *>(buf);
        // The copy is capped at the n bytes asked for, while done keeps the count as reported:
        // with n = 4 and *got = 6, done is 6 and bytes holds 4. The status is not consulted, so a
        // failed read is recorded by its count too.
        s.bytes.assign(p, p + (*got < n ? *got : n));
    }
    return st;
}

FT_STATUS StampingAdapter::write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) {
    Stamp &s = begin(Call::Write, n);
    FT_STATUS st = end(s, inner_.write(h, buf, n, written));
    if (written != nullptr)
        s.done = *written;
    if (buf != nullptr) { // what was handed over to go out
        const auto *p = static_cast<const uint8_t *>(buf);
        // All n bytes are kept even after a short write: with n = 5 and *written = 3, done is 3
        // and bytes holds 5.
        s.bytes.assign(p, p + n);
    }
    return st;
}

FT_STATUS StampingAdapter::close(FT_HANDLE h) {
    Stamp &s = begin(Call::Close);
    return end(s, inner_.close(h));
}

void StampingAdapter::sleep_us(DWORD us) {
    Stamp &s = begin(Call::Sleep, us);
    inner_.sleep_us(us);
    // A sleep returns no status, so FT_OK merely fills the field.
    end(s, FT_OK);
}

} // namespace kelvara_bench
