// SPDX-License-Identifier: MIT
// sim_adapter.h - the simulated FT232R as an adapter object: the operations
// of the program's adapter interface and its sleep, on the world's clock,
// with the bus (bus.h) behind it.
//
// Nothing here runs on its own: the program is single-threaded and blocks in
// these calls, so the world only has to be brought up to the time of each
// call, event by event, and a wait can jump (virtual clock) or sleep (real
// clock) straight to the moment its result is known.
#pragma once

#include "backend.h"
#include "bus.h"
#include "vehicle.h"

#include <deque>
#include <optional>
#include <time.h>

namespace vv {

class SimAdapter final : public kelvara::Adapter {
  public:
    // The adapter's buffers hold this many bytes unread; later ones are lost,
    // as in an overrun. No K-line exchange leaves anywhere near as many.
    static constexpr size_t kRxBuffer = size_t{64} * 1024;

    explicit SimAdapter(const Config &cfg);

    FT_STATUS list_devices(PVOID arg1, PVOID arg2, DWORD flags) override;
    FT_STATUS open(int index, FT_HANDLE *handle) override;
    FT_STATUS set_baud_rate(FT_HANDLE h, ULONG baud) override;
    FT_STATUS set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) override;
    FT_STATUS set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) override;
    FT_STATUS set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) override;
    FT_STATUS set_break_on(FT_HANDLE h) override { return set_break(h, true); }
    FT_STATUS set_break_off(FT_HANDLE h) override { return set_break(h, false); }
    FT_STATUS read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) override;
    FT_STATUS write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) override;
    FT_STATUS close(FT_HANDLE h) override;
    void sleep_us(DWORD us) override;
    // the world's clock, brought up to date first on the real clock
    int64_t now_ns() override;

    const Config &cfg() const { return cfg_; }
    Nanos now() const { return now_; }
    // Everything that happened, in time order, when the run records it
    // (Config::record_trace); else nothing.
    std::vector<TraceEntry> trace() const;
    // The line up to now as a Value Change Dump, when the run records its
    // history (Config::record_line); else "".
    std::string vcd() const;
    // What the world holds at this moment: trace entries, the line's
    // intervals and the bytes in the receive queue.
    struct Held {
        size_t trace, line, rx_queue;
    };
    Held held() const;
    // Test bench: the ECU's UART sends these bytes now.
    void inject(const std::vector<uint8_t> &bytes);

  private:
    FT_HANDLE handle() { return static_cast<FT_HANDLE>(this); }
    std::optional<FT_STATUS> fault(Op op, DWORD asking);
    FT_STATUS done(Op op, FT_STATUS st, int64_t value = 0, const uint8_t *data = nullptr,
                   size_t n = 0);
    FT_STATUS check(FT_HANDLE h, Op op, DWORD asking = 0);
    FT_STATUS set_break(FT_HANDLE h, bool on);
    void log(const TraceEntry &e) {
        if (cfg_.record_trace)
            trace_.push_back(e);
    }
    void received(uint8_t byte);
    Nanos real_elapsed() const;
    void catch_up();
    void wait_real() const;
    void run_until(Nanos until, const std::function<bool()> &stop = {});

    Config cfg_;
    Bus bus_;
    Nanos now_ = 0;
    timespec epoch_{};
    bool open_ = false;
    Nanos read_timeout_ = from_ms(50);
    std::deque<uint8_t> rxq_;
    std::vector<int64_t> matched_; // per fault: calls that matched it
    int64_t writes_ = 0;
    std::vector<TraceEntry> trace_;
};

} // namespace vv
