// SPDX-License-Identifier: MIT
// kline_tester.h - a tester made of raw adapter calls on the virtual
// vehicle, written here from the protocols: the break for the five-baud
// address and the wake-up pattern, sleeps, writes and reads of bytes. No
// tester library is used, so that the sim is not tested against the code it
// is meant to test.
#pragma once

#include "hex.h"
#include "sim_adapter.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kelvara_test {

// The bytes with their checksum (the low 8 bits of the sum) appended.
inline std::vector<uint8_t> with_sum(std::vector<uint8_t> bytes) {
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    bytes.push_back(static_cast<uint8_t>(s));
    return bytes;
}

inline vv::Config scan_config(const std::string &name) {
    vv::Config cfg;
    EXPECT_EQ(vv::choose_scan_vehicle(name, cfg.vehicle), "") << name;
    cfg.record_trace = true; // the tests read what went over the line
    return cfg;
}

// The line at 10400 baud, 8N1.
class Tester {
  public:
    explicit Tester(const vv::Config &cfg) : sim_(cfg) {
        EXPECT_EQ(sim_.open(0, &h_), FT_OK);
        sim_.set_baud_rate(h_, 10400);
        sim_.set_data_characteristics(h_, 8, 0, 0);
        sim_.set_timeouts(h_, 100, 100);
    }
    void sleep_ms(double ms) { sim_.sleep_us(static_cast<DWORD>(std::lround(ms * 1000))); }
    // The line low for `ms`; the adapter hears the low as one 0x00 with a
    // framing error, which is taken off its queue here.
    void low(double ms) {
        sim_.set_break_on(h_);
        sleep_ms(ms);
        sim_.set_break_off(h_);
        EXPECT_EQ(read(1, 0), "00");
    }
    // Up to `n` bytes, waiting at most `timeout_ms` for them.
    std::string read(DWORD n, double timeout_ms) {
        sim_.set_timeouts(h_, static_cast<ULONG>(timeout_ms), 100);
        std::vector<uint8_t> buf(n);
        DWORD got = 0;
        EXPECT_EQ(sim_.read(h_, buf.data(), n, &got), FT_OK);
        buf.resize(got);
        return hex(buf);
    }
    // Sends the bytes (back to back) and takes their echo off the queue.
    void send(std::vector<uint8_t> bytes) {
        DWORD written = 0;
        EXPECT_EQ(sim_.write(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &written), FT_OK);
        EXPECT_EQ(read(static_cast<DWORD>(bytes.size()), 50), hex(bytes)) << "the echo";
    }
    // A request, and all that answers it within 400 ms.
    std::string ask(const std::vector<uint8_t> &frame) {
        sleep_ms(60); // P3 min
        send(with_sum(frame));
        return read(256, 400);
    }

    // The byte `wire` (0x33: the OBD address) drawn with the break at five
    // baud, 200 ms a bit, start bit first and bit 0 next; returns what the
    // ECU sends up to its key bytes (sync, KB1, KB2), W1 + W2 + W3 later, or
    // "" for silence. Each low comes back as a 0x00.
    std::string five_baud(uint8_t wire = 0x33) {
        sleep_ms(300); // W5
        int bits[10] = {0};
        for (int i = 0; i < 8; i++)
            bits[i + 1] = (wire >> i) & 1;
        bits[9] = 1;
        std::string lows;
        for (int i = 0; i < 10; i++) {
            if (bits[i] == 0)
                sim_.set_break_on(h_);
            else
                sim_.set_break_off(h_);
            if (bits[i] == 0 && (i == 0 || bits[i - 1] == 1))
                lows += lows.empty() ? "00" : " 00";
            sleep_ms(200);
        }
        EXPECT_EQ(read(10, 0), lows);
        return read(3, 400);
    }
    // ~KB2 W4 after the key bytes; returns the ECU's ~address.
    std::string invert_kb2(uint8_t kb2 = 0x8F) {
        sleep_ms(30);
        send({static_cast<uint8_t>(~kb2)});
        return read(1, 100);
    }
    // The wake-up pattern: idle for `idle_ms` after a character, low for
    // `low_ms`, high until `total_ms` after the fall, then `start` (the
    // functional StartCommunication C1 33 F1 81 66 unless given); returns
    // the answers.
    std::string fast_init(double low_ms = 25, double total_ms = 50, double idle_ms = 300,
                          const std::vector<uint8_t> &start = {0xC1, 0x33, 0xF1, 0x81, 0x66}) {
        send({0xFF}); // traffic on the line, from which the idle time counts
        sleep_ms(idle_ms);
        low(low_ms);
        sleep_ms(total_ms - low_ms);
        send(start);
        return read(256, 400);
    }

    std::vector<vv::TraceEntry> trace() const { return sim_.trace(); }

  private:
    vv::SimAdapter sim_;
    FT_HANDLE h_{};
};

} // namespace kelvara_test
