// SPDX-License-Identifier: MIT
// stamping.h - an adapter object that passes every call on to another one
// and stamps it where it happens: CLOCK_MONOTONIC at its start and at its
// return, with its arguments, its status and the bytes it carried; each
// sleep with its start and end.
//
// Stamps go into memory reserved up front, on the caller's thread; they are
// read after the run.
#pragma once

#include "backend.h"

#include <cstdint>
#include <vector>

namespace kelvara_bench {

using Call = kelvara::AdapterOp;

struct Stamp {
    Call call = Call::Sleep;
    int64_t start_ns = 0, end_ns = 0;
    FT_STATUS status = FT_OK;
    // The call's numeric arguments, in its order: the index, the baud rate,
    // bits/stop/parity, flow/xon/xoff, the read and write time-outs, the
    // count asked of a read or write, the microseconds of a sleep.
    uint64_t args[3] = {0, 0, 0};
    DWORD done = 0;                  // bytes read or written
    std::vector<uint8_t> bytes = {}; // those bytes
};

class StampingAdapter : public kelvara::Adapter {
  public:
    explicit StampingAdapter(kelvara::Adapter &inner);
    const std::vector<Stamp> &stamps() const { return stamps_; }

    FT_STATUS list_devices(PVOID arg1, PVOID arg2, DWORD flags) override;
    FT_STATUS open(int index, FT_HANDLE *handle) override;
    FT_STATUS set_baud_rate(FT_HANDLE h, ULONG baud) override;
    FT_STATUS set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) override;
    FT_STATUS set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) override;
    FT_STATUS set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) override;
    FT_STATUS set_break_on(FT_HANDLE h) override;
    FT_STATUS set_break_off(FT_HANDLE h) override;
    FT_STATUS read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) override;
    FT_STATUS write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) override;
    FT_STATUS close(FT_HANDLE h) override;
    void sleep_us(DWORD us) override;
    int64_t now_ns() override { return inner_.now_ns(); }

  private:
    // A new record, its start stamped last, just before the call it is for.
    Stamp &begin(Call call, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0);
    // Stamps the return first, then keeps the status.
    FT_STATUS end(Stamp &s, FT_STATUS status);

    kelvara::Adapter &inner_;
    std::vector<Stamp> stamps_;
};

int64_t monotonic_ns();

} // namespace kelvara_bench
