// SPDX-License-Identifier: MIT
// test_scan_kw1281.cpp - kelvara-scan's KW1281 session: which byte a sync
// gives at each rate the tester may try, by the virtual K-line's own
// receivers; each ECU of the kw1281 car found at its rate; the strict ECUs
// under the session's timing on a late host; a complement too late.
#include "kw1281_session.h"

#include "line.h"
#include "sim_adapter.h"
#include "sim_host.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <memory>
#include <optional>
#include <set>

namespace {

// The first byte a tester's UART at `tester` baud reads of an ECU's
// 55 01 8A at `ecu` baud, 10 ms between the bytes.
int first_byte(unsigned ecu, unsigned tester) {
    vv::Line line;
    vv::Nanos t = vv::from_ms(1);
    for (uint8_t b : {uint8_t{0x55}, uint8_t{0x01}, uint8_t{0x8A}})
        t = line.send_byte(vv::Driver::EcuTx, t, b, vv::bit_ns(ecu)) + vv::from_ms(10);
    vv::Receiver rx(vv::bit_ns(tester));
    rx.restart(0);
    const std::optional<vv::Frame> f = rx.peek(line);
    return f ? f->byte : -1;
}

} // namespace

// The session tells a wrong rate by the byte that comes for the sync: at
// every rate but the ECU's own some byte comes, and it is never 0x55, so
// the next rate is tried; only silence means no ECU.
TEST(ScanKw1281, ASyncIsReadAs0x55OnlyAtTheEcusOwnRate) {
    for (unsigned ecu : kscan::kw1281_rates())
        for (unsigned tester : kscan::kw1281_rates()) {
            SCOPED_TRACE(std::to_string(ecu) + " baud read at " + std::to_string(tester));
            const int b = first_byte(ecu, tester);
            ASSERT_NE(b, -1);
            if (ecu == tester)
                EXPECT_EQ(b, 0x55);
            else
                EXPECT_NE(b, 0x55);
            // the tester's own reckoning of the wrong byte agrees with the
            // line, where the tester reads at least as fast as the ECU sends
            if (tester >= ecu) {
                EXPECT_EQ(kscan::sync_read_as(ecu, tester), b);
            }
        }
}

// After a wrong byte the rate that gives it is tried first, the one just
// tried not again: a sync of 4800 baud read at 10400 goes straight to 4800.
TEST(ScanKw1281, AWrongSyncPicksTheRateToTryFirst) {
    for (unsigned ecu : kscan::kw1281_rates()) {
        if (ecu == 10400)
            continue;
        SCOPED_TRACE(ecu);
        const std::vector<unsigned> order =
            kscan::kw1281_rates_after(10400, static_cast<uint8_t>(first_byte(ecu, 10400)));
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.front(), ecu);
        EXPECT_EQ(std::count(order.begin(), order.end(), 10400u), 0);
    }
    // a byte no rate gives: the others in their usual order
    EXPECT_EQ(kscan::kw1281_rates_after(10400, 0x5A),
              (std::vector<unsigned>{9600, 4800, 2400, 1200}));
}

namespace {

using kscan::Kw1281;

// The kw1281 car on the virtual clock; `strict` holds every ECU to the
// windows a strict ECU keeps.
vv::Config kw_car(bool strict = false) {
    vv::Config c;
    EXPECT_EQ(vv::choose_scan_vehicle("kw1281", c.vehicle), "");
    c.virtual_clock = true;
    auto harden = [strict](vv::Vehicle &v) {
        if (v.kw1281)
            v.kw1281->strict = strict;
    };
    harden(c.vehicle);
    for (auto &e : c.vehicle.more_ecus) {
        auto copy = std::make_shared<vv::Vehicle>(*e);
        harden(*copy);
        e = copy;
    }
    return c;
}

// Each KW1281 ECU of a car: its address and its configuration.
std::vector<std::pair<uint8_t, vv::Kw1281>> kw_ecus(const vv::Config &c) {
    std::vector<std::pair<uint8_t, vv::Kw1281>> out;
    if (c.vehicle.kw1281)
        out.emplace_back(c.vehicle.ecu_address, *c.vehicle.kw1281);
    for (const auto &e : c.vehicle.more_ecus)
        if (e->kw1281)
            out.emplace_back(e->ecu_address, *e->kw1281);
    return out;
}

// A KW1281 session over an adapter, opened as the scan tool opens it.
struct KwBench {
    explicit KwBench(kelvara::Adapter &a, kscan::Kw1281Timing t = {}) : adapter(a) {
        EXPECT_EQ(a.open(0, &h), FT_OK);
        session.emplace(a, h, t);
    }
    kelvara::Adapter &adapter;
    FT_HANDLE h = nullptr;
    std::optional<Kw1281> session;
};

} // namespace

// Each ECU is found at its own rate: the rates before it each gave a byte
// that is not 0x55 and were left for the next; --baud tries one rate only,
// and a wrong one says what came instead.
TEST(ScanKw1281, EachEcuIsWokenAtItsOwnRate) {
    const vv::Config cfg = kw_car();
    const auto ecus = kw_ecus(cfg);
    ASSERT_GE(ecus.size(), 4u);
    std::set<int> rates;
    for (const auto &[address, ecu] : ecus) {
        SCOPED_TRACE(std::to_string(address) + " at " + std::to_string(ecu.baud));
        rates.insert(ecu.baud);
        vv::SimAdapter sim(cfg);
        KwBench b(sim);
        ASSERT_EQ(b.session->wake(address), "");
        EXPECT_EQ(b.session->baud(), static_cast<unsigned>(ecu.baud));
        EXPECT_EQ(b.session->kb1(), 0x01);
        EXPECT_EQ(b.session->kb2(), 0x8A);
        EXPECT_FALSE(b.session->wake_blocks().empty());
        const auto &tried = b.session->rates_tried();
        ASSERT_FALSE(tried.empty());
        for (size_t i = 0; i < tried.size(); i++) {
            EXPECT_EQ(tried[i].first, kscan::kw1281_rates()[i]);
            EXPECT_EQ(tried[i].second == 0x55, i + 1 == tried.size()) << tried[i].second;
        }
        b.session->end();

        vv::SimAdapter fixed(cfg);
        KwBench f(fixed);
        f.session->set_baud(static_cast<unsigned>(ecu.baud));
        ASSERT_EQ(f.session->wake(address), "");
        EXPECT_EQ(f.session->rates_tried().size(), 1u);

        vv::SimAdapter wrong(cfg);
        KwBench w(wrong);
        w.session->set_baud(ecu.baud == 10400 ? 1200 : 10400);
        const std::string err = w.session->wake(address);
        EXPECT_NE(err.find("not 0x55"), std::string::npos) << err;
        EXPECT_EQ(w.session->failure(), kscan::Failure::Ecu);
        EXPECT_FALSE(w.session->awake());
    }
    EXPECT_GE(rates.size(), 4u) << "the car's ECUs cover most rates";
}

// The strict ECUs (W4 25-50 ms, a complement within 50 ms, 25 ms before a
// tester block) take the session's own timing on a host whose every sleep
// wakes 0.6 ms late: woken, identification, codes, a group, a second of
// keep-alive, and no block of ours sent twice.
TEST(ScanKw1281, TheStrictEcusTakeTheSessionOnALateHost) {
    const vv::Config cfg = kw_car(true);
    for (const auto &[address, ecu] : kw_ecus(cfg)) {
        SCOPED_TRACE(address);
        vv::SimAdapter sim(cfg);
        kscan_test::LateSleeps late(sim, 600);
        KwBench b(late);
        ASSERT_EQ(b.session->wake(address), "");
        const kscan::Kw1281Answer codes = b.session->exchange(0x07);
        EXPECT_EQ(codes.error, "");
        EXPECT_TRUE(codes.ack);
        EXPECT_FALSE(codes.blocks.empty());
        const kscan::Kw1281Answer group = b.session->exchange(0x29, {0x01});
        EXPECT_EQ(group.error, "");
        EXPECT_EQ(b.session->idle(1000), "");
        EXPECT_TRUE(b.session->awake());
        EXPECT_EQ(b.session->take_notes(), std::vector<std::string>{});
        b.session->end();
    }
}

// The session's timing outside the strict ECU's windows: a complement
// later than 50 ms, 0x75 later than W4 (the ECU sends its sync again, and
// again, then gives up). Each ends the wake-up with an error, never a hang
// or a success; the defaults pass.
TEST(ScanKw1281, TimingOutsideTheStrictEcusWindowsFails) {
    const vv::Config cfg = kw_car(true);
    const auto [address, ecu] = kw_ecus(cfg).front();
    const struct {
        const char *what;
        unsigned kscan::Kw1281Timing::*field;
        unsigned value;
    } cases[] = {{"defaults", &kscan::Kw1281Timing::w4_ms, 30},
                 {"complement at 60 ms", &kscan::Kw1281Timing::complement_delay_ms, 60},
                 {"0x75 at 60 ms", &kscan::Kw1281Timing::w4_ms, 60}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vv::SimAdapter sim(cfg);
        kscan::Kw1281Timing t;
        t.*c.field = c.value;
        KwBench b(sim, t);
        b.session->set_baud(static_cast<unsigned>(ecu.baud));
        const std::string err = b.session->wake(address);
        if (std::string(c.what) == "defaults") {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_NE(err, "");
        EXPECT_FALSE(b.session->awake());
    }
}

// The strict ECU's slips that the session rides out, each noted: a wrong
// complement of one of our bytes (the block sent again once the ECU has
// dropped it), a counter that skips a value, a block it starts over.
TEST(ScanKw1281, TheEcusSlipsAreNotedAndRiddenOut) {
    const struct {
        const char *what;
        int vv::Kw1281::*fault;
        const char *note;
    } cases[] = {{"wrong complement", &vv::Kw1281::wrong_complement, "sent again"},
                 {"counter skip", &vv::Kw1281::counter_skip, "block counter"},
                 {"block restarted", &vv::Kw1281::restart_block, "its block over"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vv::Config cfg = kw_car(true);
        cfg.vehicle.kw1281.value().*c.fault = 3;
        vv::SimAdapter sim(cfg);
        KwBench b(sim);
        const std::string err = b.session->wake(cfg.vehicle.ecu_address);
        ASSERT_EQ(err, "");
        const kscan::Kw1281Answer a = b.session->exchange(0x07);
        EXPECT_EQ(a.error, "");
        EXPECT_TRUE(a.ack);
        const std::vector<std::string> notes = b.session->take_notes();
        ASSERT_FALSE(notes.empty());
        EXPECT_NE(notes.front().find(c.note), std::string::npos) << notes.front();
    }
}

namespace {

// Sets a stop flag at the n-th read after it was armed, as Ctrl-C would
// land in the middle of the keep-alive.
class StopAtRead final : public kscan_test::Around {
  public:
    using Around::Around;
    void arm(int n) { left_ = n; }
    FT_STATUS read(FT_HANDLE h, PVOID b, DWORD n, DWORD *got) override {
        if (left_ > 0 && --left_ == 0) {
            stop = 1;
            at_ms = static_cast<double>(now_ns()) / 1e6;
        }
        return Around::read(h, b, n, got);
    }
    // and at the n-th time the line is pulled low (a bit of the address)
    void arm_low(int n) { lows_ = n; }
    FT_STATUS set_break_on(FT_HANDLE h) override {
        low = true;
        if (lows_ > 0 && --lows_ == 0) {
            stop = 1;
            at_ms = static_cast<double>(now_ns()) / 1e6;
        }
        return Around::set_break_on(h);
    }
    FT_STATUS set_break_off(FT_HANDLE h) override {
        low = false;
        return Around::set_break_off(h);
    }
    bool low = false; // the tester holds the line low
    volatile std::sig_atomic_t stop = 0;
    double at_ms = 0;

  private:
    int left_ = 0, lows_ = 0;
};

} // namespace

// A stop ends the keep-alive within 100 ms, the session still awake (the
// end is the caller's); a wake-up that it meets ends at once, stopped, and
// one that it cuts short in the address leaves the line high.
TEST(ScanKw1281, AStopEndsTheKeepAliveWithin100Ms) {
    const vv::Config cfg = kw_car(true);
    const auto [address, ecu] = kw_ecus(cfg).front();
    vv::SimAdapter sim(cfg);
    StopAtRead stopper(sim);
    KwBench b(stopper);
    b.session->set_stop(&stopper.stop);
    ASSERT_EQ(b.session->wake(address), "");
    stopper.arm(7);
    EXPECT_EQ(b.session->idle(60000), "");
    ASSERT_EQ(stopper.stop, 1);
    EXPECT_LT(b.session->now() - stopper.at_ms, 100.0);
    EXPECT_TRUE(b.session->awake());
    b.session->end();
    EXPECT_NE(b.session->wake(address), "");
    EXPECT_EQ(b.session->failure(), kscan::Failure::Stopped);

    // in the middle of the address: the line is released at once
    vv::SimAdapter again(cfg);
    StopAtRead mid(again);
    KwBench m(mid);
    m.session->set_stop(&mid.stop);
    mid.arm_low(2);
    EXPECT_NE(m.session->wake(address), "");
    EXPECT_EQ(m.session->failure(), kscan::Failure::Stopped);
    EXPECT_LT(m.session->now() - mid.at_ms, 100.0);
    EXPECT_FALSE(mid.low);
}

namespace {

// A host that stalls once, before it writes the answer to the key bytes:
// the load during W4 that pushes 0x75 past the ECU's window.
class StallBefore0x75 final : public kscan_test::Around {
  public:
    using Around::Around;
    FT_STATUS write(FT_HANDLE h, PVOID b, DWORD n, DWORD *w) override {
        if (n == 1 && *static_cast<uint8_t *>(b) == 0x75 && answers++ == 0)
            sim_.sleep_us(40000);
        return Around::write(h, b, n, w);
    }
    int answers = 0; // 0x75 written
};

} // namespace

// 0x75 too late once: the strict ECU sends 55 01 8A again where its first
// block belongs, the session answers the key bytes again, in time, and the
// wake-up goes on to the identification.
TEST(ScanKw1281, ARepeatedSyncIsAnsweredAgain) {
    const vv::Config cfg = kw_car(true);
    const auto [address, ecu] = kw_ecus(cfg).front();
    vv::SimAdapter sim(cfg);
    StallBefore0x75 host(sim);
    KwBench b(host);
    b.session->set_baud(static_cast<unsigned>(ecu.baud));
    ASSERT_EQ(b.session->wake(address), "");
    EXPECT_EQ(host.answers, 2);
    EXPECT_FALSE(b.session->wake_blocks().empty());
    EXPECT_EQ(b.session->wake_blocks().front().counter, 0x01);
}
