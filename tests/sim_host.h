// SPDX-License-Identifier: MIT
// sim_host.h - the virtual vehicle behind an adapter that a test bends, and
// the host of a loaded machine, whose every sleep wakes late.
#pragma once

#include "backend.h"
#include "sim_adapter.h"

#include <cstdint>

namespace kscan_test {

// The virtual vehicle behind an adapter that a test bends: every call goes
// through, but for what a subclass changes.
class Around : public kelvara::Adapter {
  public:
    explicit Around(vv::SimAdapter &sim) : sim_(sim) {}
    FT_STATUS list_devices(PVOID a, PVOID b, DWORD f) override {
        return sim_.list_devices(a, b, f);
    }
    FT_STATUS open(int i, FT_HANDLE *h) override { return sim_.open(i, h); }
    FT_STATUS set_baud_rate(FT_HANDLE h, ULONG b) override { return sim_.set_baud_rate(h, b); }
    FT_STATUS set_data_characteristics(FT_HANDLE h, UCHAR b, UCHAR s, UCHAR p) override {
        return sim_.set_data_characteristics(h, b, s, p);
    }
    FT_STATUS set_flow_control(FT_HANDLE h, USHORT f, UCHAR on, UCHAR off) override {
        return sim_.set_flow_control(h, f, on, off);
    }
    FT_STATUS set_timeouts(FT_HANDLE h, ULONG r, ULONG w) override {
        read_ms_ = r;
        return sim_.set_timeouts(h, r, w);
    }
    FT_STATUS set_break_on(FT_HANDLE h) override { return sim_.set_break_on(h); }
    FT_STATUS set_break_off(FT_HANDLE h) override { return sim_.set_break_off(h); }
    FT_STATUS read(FT_HANDLE h, PVOID b, DWORD n, DWORD *got) override {
        return sim_.read(h, b, n, got);
    }
    FT_STATUS write(FT_HANDLE h, PVOID b, DWORD n, DWORD *w) override {
        return sim_.write(h, b, n, w);
    }
    FT_STATUS close(FT_HANDLE h) override { return sim_.close(h); }
    void sleep_us(DWORD us) override { sim_.sleep_us(us); }
    int64_t now_ns() override { return sim_.now_ns(); }

  protected:
    vv::SimAdapter &sim_;
    ULONG read_ms_ = 0;
};

// A loaded host: every sleep wakes `late_us` late.
class LateSleeps final : public Around {
  public:
    LateSleeps(vv::SimAdapter &sim, DWORD late_us) : Around(sim), late_us_(late_us) {}
    void sleep_us(DWORD us) override { sim_.sleep_us(us + late_us_); }

  private:
    DWORD late_us_;
};

} // namespace kscan_test
