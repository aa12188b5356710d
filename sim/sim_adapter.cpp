// SPDX-License-Identifier: MIT
// sim_adapter.cpp - see sim_adapter.h.
#include "sim_adapter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vv {

namespace {
constexpr size_t kSerialSize = 64; // FT_ListDevices' serial-number buffer
} // namespace

// The bus is built from the member copy cfg_, which is declared before bus_ and so is ready by
// then. Both callbacks capture this, so they hold only while the object stays at its address.
SimAdapter::SimAdapter(const Config &cfg)
    : cfg_(cfg), bus_(
                     cfg_, [this](const Frame &f) { received(f.byte); },
                     [this](const TraceEntry &e) { log(e); }),
      matched_(cfg_.faults.calls.size(), 0) {
    // This moment is zero on the world's clock: real_elapsed() subtracts it and wait_real() adds
    // it back.
    clock_gettime(CLOCK_MONOTONIC, &epoch_);
    if (cfg_.announce)
        std::fprintf(stderr,
                     "kelvara-sim: virtual vehicle '%s' (%s), %s clock; no car is attached\n",
                     cfg_.vehicle.name.c_str(), cfg_.vehicle.description.c_str(),
                     cfg_.virtual_clock ? "virtual" : "real");
}

// Counts the call and returns the status a fault gives it, if any.
std::optional<FT_STATUS> SimAdapter::fault(Op op, DWORD asking) {
    std::optional<FT_STATUS> st;
    // The loop runs on after a hit, so each matching fault keeps its own count even when an
    // earlier one in the list has already set the status.
    for (size_t i = 0; i < cfg_.faults.calls.size(); i++) {
        const CallFault &f = cfg_.faults.calls[i];
        if (f.op != op || (f.asking != 0 && f.asking != asking) || writes_ < f.after_writes)
            continue;
        const int64_t n = ++matched_[i];
        if (!st && (f.nth == 0 || f.nth == n))
            st = f.status;
    }
    // Counted after the loop, so a write does not see itself: with after_writes = 1 and nth = 1
    // the first write passes and the second fails. Writes that a fault fails count too.
    if (op == Op::Write)
        writes_++;
    return st;
}

FT_STATUS SimAdapter::done(Op op, FT_STATUS st, int64_t value, const uint8_t *data, size_t n) {
    if (cfg_.record_trace)
        log({now_, Ev::Call, op, st, value, 0, false, std::vector<uint8_t>(data, data + n)});
    return st;
}

void SimAdapter::received(uint8_t byte) {
    if (rxq_.size() < kRxBuffer)
        rxq_.push_back(byte);
}

// Any status but FT_OK (zero) has already been traced through done(), so callers return it as it
// is. The clock is brought up first so that the entry has the current time, and a fault wins over
// a bad handle.
FT_STATUS SimAdapter::check(FT_HANDLE h, Op op, DWORD asking) {
    catch_up();
    if (auto st = fault(op, asking))
        return done(op, *st);
    if (!open_ || h != handle())
        return done(op, FT_INVALID_HANDLE);
    return FT_OK;
}

FT_STATUS SimAdapter::list_devices(PVOID arg1, PVOID arg2, DWORD flags) {
    catch_up();
    if (auto st = fault(Op::ListDevices, 0))
        return done(Op::ListDevices, *st);
    if (flags != (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) || arg2 == nullptr)
        return done(Op::ListDevices, FT_OTHER_ERROR);
    // arg1 carries a device index in a pointer, not an address; the one device has index 0.
    if (cfg_.faults.no_device || reinterpret_cast<uintptr_t>(arg1) != 0)
        return done(Op::ListDevices, FT_DEVICE_NOT_FOUND);
    // an EEPROM serial that fills the buffer is written without its NUL
    const std::string &s = cfg_.serial;
    size_t n = std::min(s.size(), kSerialSize);
    std::memcpy(arg2, s.data(), n);
    if (n < kSerialSize)
        static_cast<char *>(arg2)[n] = '\0';
    return done(Op::ListDevices, FT_OK);
}

FT_STATUS SimAdapter::open(int index, FT_HANDLE *h) {
    catch_up();
    if (auto st = fault(Op::Open, 0))
        return done(Op::Open, *st);
    if (cfg_.faults.no_device || index != 0 || h == nullptr)
        return done(Op::Open, FT_DEVICE_NOT_FOUND);
    if (open_)
        return done(Op::Open, FT_DEVICE_NOT_OPENED);
    open_ = true;
    *h = handle();
    bus_.open_adapter(now_);
    return done(Op::Open, FT_OK);
}

FT_STATUS SimAdapter::set_baud_rate(FT_HANDLE h, ULONG baud) {
    if (FT_STATUS st = check(h, Op::SetBaudRate))
        return st;
    if (baud == 0)
        return done(Op::SetBaudRate, FT_OTHER_ERROR);
    bus_.set_tester_baud(baud);
    return done(Op::SetBaudRate, FT_OK, baud);
}

// The UART frames as 8N1 and never flow-controls, whatever is asked.
FT_STATUS SimAdapter::set_data_characteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR) {
    if (FT_STATUS st = check(h, Op::SetDataCharacteristics))
        return st;
    return done(Op::SetDataCharacteristics, FT_OK);
}

FT_STATUS SimAdapter::set_flow_control(FT_HANDLE h, USHORT, UCHAR, UCHAR) {
    if (FT_STATUS st = check(h, Op::SetFlowControl))
        return st;
    return done(Op::SetFlowControl, FT_OK);
}

FT_STATUS SimAdapter::set_timeouts(FT_HANDLE h, ULONG rd, ULONG wr) {
    if (FT_STATUS st = check(h, Op::SetTimeouts))
        return st;
    read_timeout_ = from_ms(rd);
    (void)wr; // writes never block here
    return done(Op::SetTimeouts, FT_OK, rd);
}

FT_STATUS SimAdapter::set_break(FT_HANDLE h, bool on) {
    // Chosen before check(), so that faults for break on and break off are matched and counted
    // separately.
    Op op = on ? Op::SetBreakOn : Op::SetBreakOff;
    if (FT_STATUS st = check(h, op))
        return st;
    bus_.tester_break(now_, on);
    return done(op, FT_OK);
}

FT_STATUS SimAdapter::write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) {
    if (FT_STATUS st = check(h, Op::Write, n))
        return st;
    const auto *bytes = static_cast<const uint8_t *>(buf);
    bus_.tester_send(now_, bytes, n);
    if (written != nullptr)
        *written = n;
    return done(Op::Write, FT_OK, n, bytes, n);
}

FT_STATUS SimAdapter::read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) {
    if (FT_STATUS st = check(h, Op::Read, n))
        return st;
    // Running out of time is no error: if 4 bytes are wanted and 2 have come by then, k is 2 and
    // the status still FT_OK. A count above kRxBuffer can never be met, so such a read waits out
    // the whole time-out.
    run_until(now_ + read_timeout_, [&] { return rxq_.size() >= n; });
    // On the real clock now_ may be ahead of real time here; the bytes are handed over only once
    // that moment has come.
    wait_real();
    auto *bytes = static_cast<uint8_t *>(buf);
    auto k = static_cast<DWORD>(std::min<size_t>(n, rxq_.size()));
    for (DWORD i = 0; i < k; i++) {
        bytes[i] = rxq_.front();
        rxq_.pop_front();
    }
    if (got != nullptr)
        *got = k;
    return done(Op::Read, FT_OK, k, bytes, k);
}

FT_STATUS SimAdapter::close(FT_HANDLE h) {
    if (FT_STATUS st = check(h, Op::Close))
        return st;
    open_ = false;
    bus_.close_adapter();
    // Unread bytes do not survive into the next open. The read time-out and the fault counters do.
    rxq_.clear();
    return done(Op::Close, FT_OK);
}

void SimAdapter::sleep_us(DWORD us) {
    catch_up();
    // Logged before the clock moves, so the entry has the time the sleep began. The op only fills
    // its place, as a sleep is no adapter call.
    log({now_, Ev::Sleep, Op::ListDevices, FT_OK, static_cast<int64_t>(us)});
    // Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, too much for a 32-bit DWORD.
    run_until(now_ + static_cast<Nanos>(us) * 1000);
    wait_real();
}

int64_t SimAdapter::now_ns() {
    catch_up();
    return now_;
}

void SimAdapter::inject(const std::vector<uint8_t> &bytes) {
    catch_up();
    bus_.inject(now_, bytes);
}

std::vector<TraceEntry> SimAdapter::trace() const {
    std::vector<TraceEntry> t = trace_;
    // Stable, so entries with equal times stay in the order they were logged.
    std::stable_sort(t.begin(), t.end(),
                     [](const TraceEntry &a, const TraceEntry &b) { return a.t < b.t; });
    return t;
}

std::string SimAdapter::vcd() const {
    return cfg_.record_line ? render_vcd(bus_.line(), now_) : std::string();
}

SimAdapter::Held SimAdapter::held() const {
    return {trace_.size(), bus_.line().held(), rxq_.size()};
}

Nanos SimAdapter::real_elapsed() const {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The nanosecond difference may be negative: from 10 s + 900,000,000 ns to 12 s + 100,000,000
    // ns gives 2 s - 0.8 s = 1.2 s.
    return (ts.tv_sec - epoch_.tv_sec) * 1'000'000'000LL + (ts.tv_nsec - epoch_.tv_nsec);
}

// On the real clock, time has passed since the last call.
void SimAdapter::catch_up() {
    // The maximum keeps the clock from running backwards where now_ is already ahead.
    if (!cfg_.virtual_clock)
        run_until(std::max(now_, real_elapsed()));
}

// On the real clock, a wait whose end is known blocks until that moment.
void SimAdapter::wait_real() const {
    if (cfg_.virtual_clock)
        return;
    Nanos target = now_;
    // Carries whole seconds over, as tv_nsec must stay below one second: 900,000,000 +
    // 1,200,000,000 ns becomes 2 s and 100,000,000 ns.
    timespec ts{static_cast<time_t>(epoch_.tv_sec + (epoch_.tv_nsec + target) / 1'000'000'000),
                static_cast<long>((epoch_.tv_nsec + target) % 1'000'000'000)};
    // The deadline is absolute, so a sleep cut short by a signal resumes with the same ts, and one
    // already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Processes every event up to `until`, or up to the first one after which
// `stop()` holds; the clock then stands at that moment.
void SimAdapter::run_until(Nanos until, const std::function<bool()> &stop) {
    // now_ keeps its old value until advance() returns, so what the bus logs meanwhile has to
    // bring its own time.
    now_ = bus_.advance(now_, until, stop);
}

} // namespace vv
