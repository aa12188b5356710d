// ftdi.cpp - the simulated FT232R: the adapter operations of adapter.h, the
// program's usleep, and the world's clock that both run on.
//
// Nothing here runs on its own: the program is single-threaded and blocks in
// these calls, so the world only has to be brought up to the time of each
// call, event by event, and a wait can jump (virtual clock) or sleep (real
// clock) straight to the moment its result is known.
#include "ecu.h"
#include "line.h"
#include "vehicle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <time.h>
#include <unistd.h>

namespace vv {

namespace {

constexpr double kEcuBaud = 10400;
constexpr double kSlowBitMs = 200; // the address byte at 5 baud
// A serial of 64 characters or more is cut to this many bytes, so the caller's buffer must hold at
// least 64.
constexpr size_t kSerialSize = 64; // FT_ListDevices' serial-number buffer

class World {
  public:
    explicit World(const Config &cfg)
        : cfg_(cfg), adapter_rx_(bit_ns(kEcuBaud)), ecu_rx_(bit_ns(kEcuBaud)),
          slow_rx_(from_ms(kSlowBitMs)),
          ecu_(
              cfg_, line_, [this](Nanos at, uint8_t b) { return ecu_send(at, b); },
              [this](Nanos at, EcuState s) {
                  // Events that are not calls still need an Op to fill the entry; ListDevices is
                  // only a filler here and below, and trace_text() prints the op for Ev::Call
                  // alone.
                  log({at, Ev::EcuState, Op::ListDevices, FT_OK, static_cast<int64_t>(s)});
                  // run_until() peeks the slow receiver only while the ECU is asleep. Restarting
                  // it at the moment of falling asleep keeps the traffic of the session just ended
                  // from being decoded as an address byte.
                  if (s == EcuState::Asleep)
                      slow_rx_.restart(at);
              }) {
        // Time zero of this world: real_elapsed() and wait_real() both measure from here, so now_
        // = 0 is the moment of construction.
        clock_gettime(CLOCK_MONOTONIC, &epoch_);
        if (cfg_.announce)
            std::fprintf(stderr,
                         "kelvara-sim: virtual vehicle '%s' (%s), %s clock; no car is attached\n",
                         cfg_.vehicle.name.c_str(), cfg_.vehicle.description.c_str(),
                         cfg_.virtual_clock ? "virtual" : "real");
    }

    const Config &cfg() const { return cfg_; }
    Nanos now() const { return now_; }

    // --- adapter operations -------------------------------------------------

    // Counts the call and returns the status a fault gives it, if any.
    std::optional<FT_STATUS> fault(Op op, DWORD asking) {
        std::optional<FT_STATUS> st;
        // The loop runs on after a fault has supplied the status, so that every matching fault
        // counts this call. The first one in the list that is due decides the result.
        for (size_t i = 0; i < cfg_.faults.calls.size(); i++) {
            const CallFault &f = cfg_.faults.calls[i];
            if (f.op != op || (f.asking != 0 && f.asking != asking) || writes_ < f.after_writes)
                continue;
            // The count includes this call, so nth = 2 with asking = 5 on Read leaves the first
            // 5-byte read alone and hits the second; nth = 0 hits every match.
            int n = ++matched_[i];
            if (!st && (f.nth == 0 || f.nth == n))
                st = f.status;
        }
        // Counted after the loop, so a write sees only the writes before it: with after_writes = 1
        // the first write is spared and the second can fail. A write that fails by a fault is
        // counted too.
        if (op == Op::Write)
            writes_++;
        return st;
    }

    FT_STATUS done(Op op, FT_STATUS st, int64_t value = 0, std::vector<uint8_t> data = {}) {
        log({now_, Ev::Call, op, st, value, 0, false, std::move(data)});
        return st;
    }

    // Common start of the calls that take a handle. Time is brought up first so that the trace
    // entry carries the current time, and a fault wins over a bad handle. Failures are logged
    // here, but FT_OK is not: the caller must finish with done(), once it knows its value. FT_OK
    // is 0, which is what lets callers test the result directly.
    FT_STATUS check(FT_HANDLE h, Op op, DWORD asking = 0) {
        catch_up();
        if (auto st = fault(op, asking))
            return done(op, *st);
        if (!open_ || h != handle())
            return done(op, FT_INVALID_HANDLE);
        return FT_OK;
    }

    FT_STATUS list_devices(PVOID arg1, PVOID arg2, DWORD flags) {
        catch_up();
        if (auto st = fault(Op::ListDevices, 0))
            return done(Op::ListDevices, *st);
        if (flags != (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) || arg2 == nullptr)
            return done(Op::ListDevices, FT_OTHER_ERROR);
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

    FT_STATUS open(int index, FT_HANDLE *h) {
        catch_up();
        if (auto st = fault(Op::Open, 0))
            return done(Op::Open, *st);
        if (cfg_.faults.no_device || index != 0 || h == nullptr)
            return done(Op::Open, FT_DEVICE_NOT_FOUND);
        if (open_)
            return done(Op::Open, FT_DEVICE_NOT_OPENED);
        open_ = true;
        *h = handle();
        // Decoding starts at the moment of opening, so a character already under way is not picked
        // up halfway. Frames that end while the device is closed are dropped in deliver().
        adapter_rx_.restart(now_);
        return done(Op::Open, FT_OK);
    }

    FT_STATUS set_baud(FT_HANDLE h, ULONG baud) {
        if (FT_STATUS st = check(h, Op::SetBaudRate))
            return st;
        if (baud == 0)
            return done(Op::SetBaudRate, FT_OTHER_ERROR);
        // One bit time serves both directions of the adapter, about 96154 ns at 10400 baud. The
        // ECU's receivers keep their own rates, so the two ends can disagree.
        tx_bit_ns_ = bit_ns(baud);
        adapter_rx_.set_bit(tx_bit_ns_);
        return done(Op::SetBaudRate, FT_OK, baud);
    }

    FT_STATUS simple(FT_HANDLE h, Op op) {
        if (FT_STATUS st = check(h, op))
            return st;
        return done(op, FT_OK);
    }

    FT_STATUS set_timeouts(FT_HANDLE h, ULONG rd, ULONG wr) {
        if (FT_STATUS st = check(h, Op::SetTimeouts))
            return st;
        read_timeout_ = from_ms(rd);
        (void)wr; // writes never block here
        return done(Op::SetTimeouts, FT_OK, rd);
    }

    FT_STATUS set_break(FT_HANDLE h, bool on) {
        Op op = on ? Op::SetBreakOn : Op::SetBreakOff;
        if (FT_STATUS st = check(h, op))
            return st;
        // The line is driven only on a change, so a repeated call succeeds without a new edge. The
        // end of the low is not known yet, hence kNever; release() sets it later.
        if (on && !break_on_)
            line_.pull_low(Driver::TesterBreak, now_, kNever);
        if (!on && break_on_)
            line_.release(Driver::TesterBreak, now_);
        if (on != break_on_)
            log({now_, on ? Ev::BreakOn : Ev::BreakOff});
        break_on_ = on;
        return done(op, FT_OK);
    }

    FT_STATUS write(FT_HANDLE h, const uint8_t *buf, DWORD n, DWORD *written) {
        if (FT_STATUS st = check(h, Op::Write, n))
            return st;
        // A write returns at once while its bytes are still going out, so the next one has to
        // queue behind them. At 10400 baud a ten-bit character takes about 0.96 ms: after a 5-byte
        // write at 0, a second write at 0 starts at about 4.8 ms.
        Nanos t = std::max(now_, tx_free_);
        for (DWORD i = 0; i < n; i++) {
            log({t, Ev::TesterByte, Op::Write, FT_OK, 0, buf[i]});
            t = line_.send_byte(Driver::TesterTx, t, buf[i], tx_bit_ns_);
        }
        tx_free_ = t;
        if (written != nullptr)
            *written = n;
        return done(Op::Write, FT_OK, n, std::vector<uint8_t>(buf, buf + n));
    }

    FT_STATUS read(FT_HANDLE h, uint8_t *buf, DWORD n, DWORD *got) {
        if (FT_STATUS st = check(h, Op::Read, n))
            return st;
        // The timeout covers the whole read, not the gap between bytes. If 3 bytes are asked for
        // and 2 arrive in time, the call ends at the deadline with FT_OK and a count of 2; if they
        // are queued already, no time passes.
        Nanos deadline = now_ + read_timeout_;
        run_until(deadline, [&] { return rxq_.size() >= n; });
        // The events were worked out ahead of the real clock, so the bytes may be handed over only
        // once that moment has come.
        wait_real();
        DWORD k = static_cast<DWORD>(std::min<size_t>(n, rxq_.size()));
        for (DWORD i = 0; i < k; i++) {
            buf[i] = rxq_.front();
            rxq_.pop_front();
        }
        if (got != nullptr)
            *got = k;
        return done(Op::Read, FT_OK, k, std::vector<uint8_t>(buf, buf + k));
    }

    FT_STATUS close(FT_HANDLE h) {
        if (FT_STATUS st = check(h, Op::Close))
            return st;
        open_ = false;
        // Unread bytes do not survive into the next open.
        rxq_.clear();
        return done(Op::Close, FT_OK);
    }

    void sleep_us(useconds_t us) {
        catch_up();
        log({now_, Ev::Sleep, Op::ListDevices, FT_OK, static_cast<int64_t>(us)});
        // Widened before the multiplication: 5000000 us is 5000000000 ns, which no longer fits in
        // 32 bits.
        Nanos until = now_ + static_cast<Nanos>(us) * 1000;
        run_until(until, [] { return false; });
        wait_real();
    }

    void inject(const std::vector<uint8_t> &bytes) {
        catch_up();
        ecu_.send_bytes(now_, bytes);
    }

    // --- trace ---------------------------------------------------------------

    std::vector<TraceEntry> sorted_trace() const {
        // Entries are logged when they become known, not when they happen: write() logs all its
        // bytes ahead of time. The stable sort keeps the logging order for entries with equal
        // times.
        std::vector<TraceEntry> t = trace_;
        std::stable_sort(t.begin(), t.end(),
                         [](const TraceEntry &a, const TraceEntry &b) { return a.t < b.t; });
        return t;
    }

    std::string vcd() const { return render_vcd(line_, now_); }

  private:
    FT_HANDLE handle() { return static_cast<FT_HANDLE>(this); }

    // A probability of 0 draws no random number, so a kind of noise that is switched off does not
    // shift the sequence the others get from the seed.
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < p; }
    uint8_t random_bit() { return static_cast<uint8_t>(1u << (rng_() % 8)); }

    // An ECU byte on its way to the line; returns when the ECU thinks it ended.
    Nanos ecu_send(Nanos at, uint8_t b) {
        const Noise &nz = cfg_.faults.noise;
        const double bit = bit_ns(kEcuBaud);
        // The end is that of an undisturbed byte, about 0.96 ms after `at`. It is returned
        // whatever the noise does, so a lost, delayed or added byte does not move the ECU's own
        // timing.
        Nanos end = at + static_cast<Nanos>(10 * bit);
        if (chance(nz.lost))
            return end;
        if (chance(nz.flipped))
            b ^= random_bit();
        Nanos start = at;
        if (chance(nz.delayed))
            start += from_ms(std::uniform_real_distribution<>(0, nz.delay_max_ms)(rng_));
        log({start, Ev::EcuByte, Op::ListDevices, FT_OK, 0, b});
        Nanos sent = line_.send_byte(Driver::EcuTx, start, b, bit);
        // The stray byte follows directly on the real one and is not part of the returned end, so
        // the ECU's next byte can start while it is still on the line.
        if (chance(nz.added)) {
            uint8_t stray = static_cast<uint8_t>(rng_());
            log({sent, Ev::EcuByte, Op::ListDevices, FT_OK, 0, stray});
            line_.send_byte(Driver::EcuTx, sent, stray, bit);
        }
        return end;
    }

    void log(TraceEntry e) { trace_.push_back(std::move(e)); }

    Nanos real_elapsed() const {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The nanosecond difference may be negative and the sum still comes out right: from 1.9 s
        // to 3.1 s it is 2000000000 - 800000000 = 1200000000.
        return (ts.tv_sec - epoch_.tv_sec) * 1'000'000'000LL + (ts.tv_nsec - epoch_.tv_nsec);
    }

    // On the real clock, time has passed since the last call.
    void catch_up() {
        // On the virtual clock this does nothing: time then moves only in read() and sleep_us().
        // The max keeps the clock from stepping back when the world is already ahead of real time.
        if (!cfg_.virtual_clock)
            run_until(std::max(now_, real_elapsed()), [] { return false; });
    }

    // On the real clock, a wait whose end is known blocks until that moment.
    void wait_real() {
        if (cfg_.virtual_clock)
            return;
        Nanos target = now_;
        // The nanoseconds carry into the seconds: an epoch at .9 s plus a target of 0.2 s gives
        // one more second and 100000000 ns.
        timespec ts{static_cast<time_t>(epoch_.tv_sec + (epoch_.tv_nsec + target) / 1'000'000'000),
                    static_cast<long>((epoch_.tv_nsec + target) % 1'000'000'000)};
        // The deadline is absolute, so a sleep cut short by a signal is resumed with the same
        // value and does not grow longer.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }

    // Processes every event up to `until`, or up to the first one after which
    // `stop()` holds; the clock then stands at that moment.
    template <class Stop>
    void run_until(Nanos until, Stop stop) {
        for (;;) {
            // Tested before looking for an event, so that a wait already satisfied leaves the
            // clock where it is.
            if (stop())
                return;
            // Peeked afresh on each pass, because handling one event can put more bytes on the
            // line, change the ECU's state or move its timer.
            std::optional<Frame> a = adapter_rx_.peek(line_);
            std::optional<Frame> e = ecu_rx_.peek(line_);
            std::optional<Frame> s;
            if (ecu_.listens_5baud())
                s = slow_rx_.peek(line_);
            Nanos ta = a ? a->done : kNever, te = e ? e->done : kNever;
            Nanos ts = s ? s->done : kNever, tt = ecu_.next_timer();
            Nanos tl = late_.empty() ? kNever : late_.front().done;
            Nanos t = std::min({ta, te, ts, tt, tl});
            if (t > until || t == kNever)
                break;
            now_ = std::max(now_, t);
            // One event is handled per pass; others due at the same time are found on the next.
            // Timers come last, so a byte that ends exactly at a deadline reaches the ECU before
            // the deadline runs out.
            if (t == ta) {
                adapter_rx_.consume(*a);
                deliver(*a);
            } else if (t == te) {
                ecu_rx_.consume(*e);
                log({t, Ev::EcuRx, Op::ListDevices, FT_OK, 0, e->byte, e->framing_error});
                ecu_.on_byte(*e);
            } else if (t == ts) {
                slow_rx_.consume(*s);
                ecu_.on_5baud(*s);
            } else if (t == tl) {
                if (open_)
                    queue(late_.front());
                late_.pop_front();
            } else {
                ecu_.on_timer(t);
            }
        }
        now_ = std::max(now_, until);
    }

    void deliver(const Frame &f) {
        if (!open_)
            return;
        const Noise &nz = cfg_.faults.noise;
        // On a single wire the adapter hears its own bytes. The start of the frame decides whether
        // it is an echo, and only characters from TesterTx count, not a break.
        bool echo = line_.sending(Driver::TesterTx, f.start);
        if (echo && cfg_.faults.echo_lost)
            return;
        // Noise on reception changes this copy alone; the line, and so what the ECU receives,
        // stays as sent.
        Frame g = f;
        if (chance(nz.rx_flipped))
            g.byte ^= random_bit();
        if (echo && nz.echo_late_ms > 0) {
            g.done += from_ms(nz.echo_late_ms);
            // The delay is the same for each echo and frames arrive in the order they end, so
            // appending keeps late_ sorted and its front is the next one due. ECU bytes are not
            // held back and can overtake an echo.
            late_.push_back(g);
            return;
        }
        queue(g);
    }

    void queue(const Frame &f) {
        log({f.done, Ev::AdapterRx, Op::Read, FT_OK, 0, f.byte, f.framing_error});
        // A byte with a framing error is queued like any other; the error shows only in the trace,
        // not to the reader.
        rxq_.push_back(f.byte);
    }

    // The order of these members matters: cfg_ and line_ come before ecu_, which keeps references
    // to them, and cfg_ before rng_, which takes its seed from it. These references and the
    // captured `this` also mean that a World must stay where it was built.
    Config cfg_;
    Line line_;
    Receiver adapter_rx_, ecu_rx_, slow_rx_;
    Ecu ecu_;
    // Never decreases; each step in run_until() takes the maximum with the old value.
    Nanos now_ = 0;
    timespec epoch_{};
    bool open_ = false;
    bool break_on_ = false;
    double tx_bit_ns_ = bit_ns(kEcuBaud);
    // When the last byte written so far has left the adapter, which may be later than now_.
    Nanos tx_free_ = 0;
    Nanos read_timeout_ = from_ms(50);
    std::deque<uint8_t> rxq_;
    std::deque<Frame> late_; // late echoes, in the order they are due
    std::mt19937 rng_{cfg_.faults.noise.seed};
    std::map<size_t, int> matched_; // per fault: calls that matched it
    int writes_ = 0;
    std::vector<TraceEntry> trace_;
};

std::unique_ptr<World> g_world;

// Without a prior configure(), the first call of any operation builds the default vehicle on the
// real clock.
World &world() {
    if (!g_world) {
        Config cfg;
        cfg.vehicle = default_vehicle();
        cfg.virtual_clock = false;
        cfg.announce = true;
        g_world = std::make_unique<World>(cfg);
    }
    return *g_world;
}

} // namespace

void configure(const Config &config) {
    // The new world starts from nothing: time 0, device closed, empty trace and fresh fault
    // counts.
    g_world.reset();
    g_world = std::make_unique<World>(config);
}

// The reference points into the current world and ends with the next configure().
const Config &config() {
    return world().cfg();
}
Nanos now() {
    return world().now();
}
std::vector<TraceEntry> trace() {
    return world().sorted_trace();
}
void inject_ecu_bytes(const std::vector<uint8_t> &bytes) {
    world().inject(bytes);
}
std::string vcd() {
    return world().vcd();
}

const char *op_name(Op op) {
    // Indexed by the enumerator's value, so the names must stay in the order of Op.
    static const char *const names[] = {
        "FT_ListDevices",    "FT_Open",        "FT_SetBaudRate", "FT_SetDataCharacteristics",
        "FT_SetFlowControl", "FT_SetTimeouts", "FT_SetBreakOn",  "FT_SetBreakOff",
        "FT_Read",           "FT_Write",       "FT_Close"};
    return names[static_cast<int>(op)];
}

const char *ecu_state_name(int state) {
    static const char *const names[] = {"asleep", "await ~kb2", "ready"};
    return state >= 0 && state < 3 ? names[state] : "?";
}

std::string trace_text() {
    std::string out;
    char line[160];
    for (const TraceEntry &e : trace()) {
        // n is the length of the time column; each case below writes its text after it.
        int n = std::snprintf(line, sizeof line, "%10.3f ms  ", to_ms(e.t));
        switch (e.ev) {
        case Ev::Call:
            std::snprintf(line + n, sizeof line - n, "%s -> %u (%lld)", op_name(e.op),
                          static_cast<unsigned>(e.status), static_cast<long long>(e.value));
            break;
        case Ev::Sleep:
            std::snprintf(line + n, sizeof line - n, "usleep(%lld)",
                          static_cast<long long>(e.value));
            break;
        case Ev::BreakOn:
            std::snprintf(line + n, sizeof line - n, "line held low");
            break;
        case Ev::BreakOff:
            std::snprintf(line + n, sizeof line - n, "line released");
            break;
        case Ev::TesterByte:
            std::snprintf(line + n, sizeof line - n, "tester sends %02X", e.byte);
            break;
        case Ev::EcuByte:
            std::snprintf(line + n, sizeof line - n, "ECU sends    %02X", e.byte);
            break;
        case Ev::AdapterRx:
            std::snprintf(line + n, sizeof line - n, "adapter gets %02X%s", e.byte,
                          e.framing_error ? " (framing error)" : "");
            break;
        case Ev::EcuRx:
            std::snprintf(line + n, sizeof line - n, "ECU gets     %02X%s", e.byte,
                          e.framing_error ? " (framing error)" : "");
            break;
        case Ev::EcuState:
            std::snprintf(line + n, sizeof line - n, "ECU %s",
                          ecu_state_name(static_cast<int>(e.value)));
            break;
        }
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace vv

// --- the adapter operations, as the program declares them -------------------

extern "C" {

FT_STATUS FT_ListDevices(PVOID pvArg1, PVOID pvArg2, DWORD dwFlags) {
    return vv::world().list_devices(pvArg1, pvArg2, dwFlags);
}
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle) {
    return vv::world().open(deviceNumber, pHandle);
}
FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG baud) {
    return vv::world().set_baud(h, baud);
}
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR) {
    // The parameters are ignored here; apart from its trace entry and any fault set for it, the
    // call changes nothing.
    return vv::world().simple(h, vv::Op::SetDataCharacteristics);
}
FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT, UCHAR, UCHAR) {
    return vv::world().simple(h, vv::Op::SetFlowControl);
}
FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG rd, ULONG wr) {
    return vv::world().set_timeouts(h, rd, wr);
}
FT_STATUS FT_SetBreakOn(FT_HANDLE h) {
    return vv::world().set_break(h, true);
}
FT_STATUS FT_SetBreakOff(FT_HANDLE h) {
    return vv::world().set_break(h, false);
}
FT_STATUS FT_Read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) {
    return vv::world().read(h, static_cast<uint8_t *>(buf), n, got);
}
FT_STATUS FT_Write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) {
    return vv::world().write(h, static_cast<const uint8_t *>(buf), n, written);
}
FT_STATUS FT_Close(FT_HANDLE h) {
    return vv::world().close(h);
}

// The program's delays pass on the world's clock: on the virtual clock a
// sleep jumps, on the real clock it blocks.
int usleep(useconds_t us) {
    vv::world().sleep_us(us);
    return 0;
}

} // extern "C"
