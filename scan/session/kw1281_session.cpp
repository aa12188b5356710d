// SPDX-License-Identifier: MIT
// kw1281_session.cpp - see kw1281_session.h.
#include "kw1281_session.h"

#include "kwp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

constexpr uint8_t kSync = 0x55;
constexpr double kBitMs = 200;      // one bit at five baud
constexpr double kAddressMs = 2000; // the address, start to the end of its stop bit
constexpr double kEchoMs = 20;      // the adapter hands its own byte back within this
constexpr unsigned kWriteTimeoutMs = 100;
constexpr double kStopStepMs = 100;    // how long a wait may go on before a stop is seen
constexpr double kQuietMostMs = 10000; // a line never silent this long is not ours
constexpr unsigned kHomeBaud = 10400;  // the rate the other protocols expect

std::string hex1(uint8_t a) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", a);
    return s;
}

double byte_ms(unsigned rate) {
    return 10000.0 / rate;
}

} // namespace

const std::vector<unsigned> &kw1281_rates() {
    static const std::vector<unsigned> rates = {10400, 9600, 4800, 2400, 1200};
    return rates;
}

uint8_t sync_read_as(unsigned ecu_rate, unsigned read_rate) {
    // the ECU's bit under each sample: 0 its start bit, 1-8 its data, 9 on high
    uint8_t byte = 0;
    for (int k = 0; k < 8; k++) {
        const double t = (1.5 + k) / read_rate;
        const auto bit = static_cast<int>(t * ecu_rate);
        const bool high = bit == 0 ? false : bit >= 9 ? true : ((kSync >> (bit - 1)) & 1) != 0;
        if (high)
            byte = static_cast<uint8_t>(byte | (1u << k));
    }
    return byte;
}

std::vector<unsigned> kw1281_rates_after(unsigned rate, uint8_t byte) {
    std::vector<unsigned> out;
    for (unsigned r : kw1281_rates())
        if (r < rate && sync_read_as(r, rate) == byte)
            out.push_back(r);
    for (unsigned r : kw1281_rates())
        if (r != rate && std::find(out.begin(), out.end(), r) == out.end())
            out.push_back(r);
    return out;
}

Kw1281::Kw1281(kelvara::Adapter &adapter, FT_HANDLE handle, const Kw1281Timing &timing)
    : a_(adapter), h_(handle), t_(timing) {}

double Kw1281::now() const {
    return static_cast<double>(a_.now_ns()) / 1e6;
}

// Every failure ends the session; the next address waits rewake_ms, as
// after an end: the ECU may still be in the dialogue that failed.
std::string Kw1281::failed(Failure kind, std::string what) {
    if (awake_ || kind != Failure::NoAnswer)
        not_before_ = std::max(not_before_, now() + t_.rewake_ms);
    awake_ = false;
    failure_ = kind;
    (void)a_.set_break_off(h_); // never leave the K-line low, a stop mid-address too
    return what;
}

// Never earlier than `t`; `stoppable` sleeps in steps and gives up on a stop.
bool Kw1281::sleep_until(double t, bool stoppable) {
    for (;;) {
        if (stoppable && stop_set())
            return false;
        double us = std::ceil((t - now()) * 1000);
        if (us <= 0)
            return true;
        if (stoppable && stop_ != nullptr)
            us = std::min(us, kStopStepMs * 1000);
        a_.sleep_us(static_cast<DWORD>(us));
    }
}

// One byte by `deadline`, each wait blocking in the adapter's read.
std::string Kw1281::read(uint8_t &b, double deadline, bool &got, bool stoppable) {
    got = false;
    for (;;) {
        if (stoppable && stop_set())
            return failed(Failure::Stopped, "stopped");
        double left = deadline - now();
        if (left <= 0)
            return "";
        const bool step = stoppable && stop_ != nullptr && left > kStopStepMs;
        if (step)
            left = kStopStepMs;
        const unsigned ms = static_cast<unsigned>(std::ceil(left));
        if (ms != read_timeout_ms_) {
            if (FT_STATUS st = a_.set_timeouts(h_, ms, kWriteTimeoutMs))
                return failed(Failure::Adapter, "the adapter refused a read time-out (adapter "
                                                "status " +
                                                    std::to_string(st) + ")");
            read_timeout_ms_ = ms;
        }
        DWORD k = 0;
        if (FT_STATUS st = a_.read(h_, &b, 1, &k))
            return failed(Failure::Adapter, "reading from the adapter failed (adapter status " +
                                                std::to_string(st) + ")");
        if (k == 1) {
            got = true;
            last_traffic_ = now();
            return "";
        }
        if (!step)
            return "";
    }
}

// Writes one byte and drops its echo, which the shared wire hands back.
std::string Kw1281::write_byte(uint8_t b) {
    DWORD written = 0;
    if (FT_STATUS st = a_.write(h_, &b, 1, &written); st != FT_OK || written != 1)
        return failed(Failure::Adapter,
                      "writing to the adapter failed (adapter status " + std::to_string(st) + ")");
    uint8_t echo = 0;
    bool got = false;
    if (std::string err = read(echo, now() + kEchoMs + byte_ms(rate_), got); !err.empty())
        return err;
    if (!got)
        return failed(Failure::Line, "no echo of the tester's byte: the cable does not hear the "
                                     "K-line, or the line is held low");
    if (echo != b)
        return failed(Failure::Line, "the echo of " + hex1(b) + " came back as " + hex1(echo) +
                                         " (a collision on the line)");
    return "";
}

// The line silent for `ms` since its last byte; what still comes is dropped.
std::string Kw1281::quiet(double ms) {
    const double give_up = now() + kQuietMostMs;
    for (;;) {
        uint8_t b = 0;
        bool got = false;
        if (std::string err = read(b, last_traffic_ + ms, got, true); !err.empty())
            return err;
        if (!got)
            return "";
        if (now() > give_up)
            return failed(Failure::Line, "the K-line is never silent: another tester or ECU "
                                         "is talking");
    }
}

// Start bit, seven address bits and odd parity, LSB first, each edge on
// the first edge + k bits so that late sleeps do not add up; the stop bit
// is left on the line.
std::string Kw1281::send_address(uint8_t wire) {
    if (FT_STATUS st = a_.set_break_on(h_))
        return failed(Failure::Adapter, "the adapter could not hold the line low (adapter status " +
                                            std::to_string(st) + ")");
    const double first = now();
    bool low = true;
    for (int i = 1; i <= 9; i++) {
        const bool bit_low = i < 9 && ((wire >> (i - 1)) & 1) == 0;
        if (bit_low == low)
            continue;
        if (!sleep_until(first + i * kBitMs, true))
            return failed(Failure::Stopped, "stopped during the wake-up");
        FT_STATUS st = bit_low ? a_.set_break_on(h_) : a_.set_break_off(h_);
        if (st != FT_OK)
            return failed(Failure::Adapter, "the adapter could not draw the address (adapter "
                                            "status " +
                                                std::to_string(st) + ")");
        low = bit_low;
    }
    last_traffic_ = first + kAddressMs;
    return "";
}

std::string Kw1281::wake(uint8_t address) {
    failure_ = Failure::None;
    awake_ = false;
    heard_sync_ = false;
    tried_.clear();
    wake_blocks_.clear();
    notes_.clear();
    const std::vector<unsigned> rates = baud_ != 0 ? std::vector<unsigned>{baud_}
                                        : hint_    ? kw1281_rates_after(hint_->first, hint_->second)
                                                   : kw1281_rates();
    hint_.reset();
    std::string err;
    for (unsigned rate : rates) {
        bool wrong = false;
        err = wake_at(address, rate, wrong);
        if (!wrong)
            return err;
    }
    return failed(Failure::Ecu, err);
}

// One wake-up at `rate`. `wrong_rate`: a byte other than the sync came,
// the ECU is there at another rate. It sent its sync once; it is woken
// again at the next rate once it has given up on this wake-up.
std::string Kw1281::wake_at(uint8_t address, unsigned rate, bool &wrong_rate) {
    wrong_rate = false;
    rate_ = rate;
    FT_STATUS st = a_.set_baud_rate(h_, rate);
    if (st == FT_OK)
        st = a_.set_data_characteristics(h_, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    if (st != FT_OK)
        return failed(Failure::Adapter, "the adapter refused " + std::to_string(rate) +
                                            " baud 8N1 (adapter status " + std::to_string(st) +
                                            ")");
    if (!sleep_until(not_before_, true))
        return failed(Failure::Stopped, "stopped during the wake-up");
    if (std::string err = quiet(t_.w5_ms); !err.empty())
        return err;
    const double first = now();
    if (std::string err = send_address(five_baud_byte(address)); !err.empty())
        return err;
    // the address's own lows come back first, before its stop bit ends
    const double sync_by = first + kAddressMs + t_.sync_wait_ms + byte_ms(rate);
    uint8_t b = 0;
    bool got = false;
    do {
        if (std::string err = read(b, sync_by, got, true); !err.empty())
            return err;
    } while (got && last_traffic_ < first + kAddressMs);
    if (!got)
        return failed(Failure::NoAnswer, "no answer to the address " + hex1(address) +
                                             ": no ECU sent its sync byte (is the ignition on?)");
    heard_sync_ = true;
    tried_.emplace_back(rate, b);
    if (b != kSync) {
        wrong_rate = true;
        not_before_ = now() + t_.rewake_ms;
        return "the ECU's sync came as " + hex1(b) + " at " + std::to_string(rate) +
               " baud, not 0x55" + (baud_ != 0 ? "" : " at any rate tried");
    }
    counter_ = 0;
    return keys_and_answer();
}

// KB1 and KB2 after the sync, each within the key wait; anything but 01 8A
// is no KW1281 ECU.
std::string Kw1281::read_key_bytes() {
    uint8_t kb[2] = {0, 0};
    for (uint8_t &k : kb) {
        bool got = false;
        if (std::string err = read(k, last_traffic_ + t_.key_wait_ms + byte_ms(rate_), got, true);
            !err.empty())
            return err;
        if (!got)
            return failed(Failure::Ecu, "the ECU sent its sync but not both key bytes");
    }
    kb1_ = kb[0];
    kb2_ = kb[1];
    if (!kw1281_key_bytes(kb1_, kb2_)) {
        char s[8];
        std::snprintf(s, sizeof s, "%02X %02X", kb1_, kb2_);
        return failed(Failure::Ecu, std::string("key bytes ") + s + ": not KW1281 (01 8A)");
    }
    return "";
}

// The identification, each block acknowledged, until the ECU's ACK (or a
// NAK, which ends it too).
std::string Kw1281::read_identification(Kw1281Block first) {
    for (Kw1281Block b = std::move(first); b.title != kKwAck;) {
        if (b.title == kKwNak)
            break;
        wake_blocks_.push_back(b);
        if (wake_blocks_.size() > t_.max_list_blocks)
            return failed(Failure::Ecu, "the ECU sent identification blocks without end");
        if (std::string err = send_block(kKwAck, {}); !err.empty())
            return err;
        if (std::string err = receive_block(b); !err.empty())
            return err;
    }
    return "";
}

// KB1 and KB2, 0x75 after W4, and the ECU's first blocks; a repeated
// 55 01 8A instead of the first block (0x75 missed) is answered again.
std::string Kw1281::keys_and_answer() {
    for (unsigned sync = 0;; sync++) {
        if (std::string err = read_key_bytes(); !err.empty())
            return err;
        if (!sleep_until(last_traffic_ + t_.w4_ms, true))
            return failed(Failure::Stopped, "stopped during the wake-up");
        if (std::string err = write_byte(static_cast<uint8_t>(~kb2_)); !err.empty())
            return err;
        awake_ = true;
        Kw1281Block first;
        bool resync = false;
        std::string err = receive_block(first, &resync);
        if (resync && sync < t_.sync_repeats)
            continue;
        if (resync)
            return failed(Failure::Ecu, "the ECU sent its sync again and again, never a block");
        if (!err.empty())
            return err;
        return read_identification(std::move(first));
    }
}

// LEN CNT TITLE DATA 03 after the block pause; a complement that does not
// come, or comes wrong, sends the block again from LEN once the ECU has
// dropped it.
std::string Kw1281::send_block(uint8_t title, const std::vector<uint8_t> &data) {
    if (!awake_)
        return failed(Failure::Asleep, "no session: the ECU is not awake");
    if (data.size() > 252)
        return "a block of " + std::to_string(data.size()) + " data bytes: at most 252 fit";
    counter_ = static_cast<uint8_t>(counter_ + 1);
    // byte by byte: g++ 12 at -O2 warns falsely of an overflow when the
    // data is inserted after the head
    std::vector<uint8_t> block;
    block.reserve(data.size() + 4);
    block.push_back(static_cast<uint8_t>(data.size() + 3));
    block.push_back(counter_);
    block.push_back(title);
    for (uint8_t b : data)
        block.push_back(b);
    block.push_back(0x03);
    for (unsigned attempt = 0;; attempt++) {
        if (!sleep_until(last_traffic_ + t_.block_pause_ms))
            return failed(Failure::Stopped, "stopped");
        bool again = false;
        if (std::string err = send_block_once(block, again); !err.empty() || !again)
            return err;
        if (attempt + 1 >= t_.block_retries)
            return failed(Failure::Ecu, "the ECU did not take block " + hex1(title) + " in " +
                                            std::to_string(t_.block_retries) +
                                            " tries: the session is lost");
        notes_.push_back("the ECU's complement of block " + hex1(title) +
                         " was missing or wrong: the block sent again");
        // the ECU drops a block cut short after its wait for the next byte
        if (std::string err = quiet(t_.byte_wait_ms + t_.block_pause_ms); !err.empty())
            return err;
    }
}

std::string Kw1281::send_block_once(const std::vector<uint8_t> &block, bool &again) {
    again = false;
    for (size_t i = 0; i < block.size(); i++) {
        if (i > 0 && !sleep_until(last_traffic_ + t_.byte_pause_ms))
            return failed(Failure::Stopped, "stopped");
        if (std::string err = write_byte(block[i]); !err.empty())
            return err;
        if (i + 1 == block.size())
            break; // the end byte has no complement
        uint8_t c = 0;
        bool got = false;
        if (std::string err = read(c, last_traffic_ + t_.complement_wait_ms, got); !err.empty())
            return err;
        if (!got || c != static_cast<uint8_t>(~block[i])) {
            again = true;
            return "";
        }
    }
    return "";
}

// Our complement of an ECU byte, after the complement delay.
std::string Kw1281::complement(uint8_t b) {
    if (!sleep_until(last_traffic_ + t_.complement_delay_ms))
        return failed(Failure::Stopped, "stopped");
    return write_byte(static_cast<uint8_t>(~b));
}

// One ECU block, each byte but the end complemented after the complement
// delay. `resync`, only right after 0x75: the ECU began its sync again.
std::string Kw1281::receive_block(Kw1281Block &out, bool *resync) {
    out = {};
    uint8_t len = 0;
    bool got = false;
    if (std::string err = read(len, last_traffic_ + t_.block_wait_ms, got); !err.empty())
        return err;
    if (!got)
        return failed(Failure::NoAnswer, "the ECU sent no block (the session is lost)");
    if (resync != nullptr && len == kSync) {
        *resync = true;
        return "";
    }
    if (len < 3)
        return failed(Failure::Ecu, "a block of length " + std::to_string(len) + ": at least 3");
    std::vector<uint8_t> bytes = {len};
    const uint8_t expect = static_cast<uint8_t>(counter_ + 1);
    unsigned restarts = 0;
    while (bytes.size() <= len) {
        if (std::string err = complement(bytes.back()); !err.empty())
            return err;
        uint8_t b = 0;
        const double complemented = last_traffic_;
        if (std::string err = read(b, last_traffic_ + t_.byte_wait_ms, got); !err.empty())
            return err;
        if (!got)
            return failed(Failure::Ecu, "the ECU's block stopped after " +
                                            std::to_string(bytes.size()) + " of " +
                                            std::to_string(len + 1) + " bytes");
        // An ECU that missed our complement starts its block over from LEN:
        // its length again, late, or where the counter belongs.
        const bool late = last_traffic_ - complemented > t_.complement_wait_ms;
        if (b == len && (late || (bytes.size() == 1 && b != expect)) &&
            restarts < t_.block_retries) {
            restarts++;
            notes_.push_back("the ECU started its block over");
            bytes = {b};
            continue;
        }
        bytes.push_back(b);
    }
    if (bytes.back() != 0x03)
        return failed(Failure::Ecu,
                      "the ECU's block ended with " + hex1(bytes.back()) + ", not 0x03");
    out.counter = bytes[1];
    out.title = bytes[2];
    out.data.assign(bytes.begin() + 3, bytes.end() - 1);
    if (out.counter != expect)
        notes_.push_back("block counter " + hex1(out.counter) + ", expected " + hex1(expect));
    counter_ = out.counter;
    return "";
}

Kw1281Answer Kw1281::exchange(uint8_t title, const std::vector<uint8_t> &data) {
    failure_ = Failure::None;
    Kw1281Answer a;
    if (a.error = send_block(title, data); !a.error.empty())
        return a;
    for (;;) {
        Kw1281Block b;
        if (a.error = receive_block(b); !a.error.empty())
            return a;
        if (b.title == kKwAck) {
            a.ack = true;
            return a;
        }
        if (b.title == kKwNak) {
            a.nak = true;
            a.nak_data = b.data;
            return a;
        }
        a.blocks.push_back(std::move(b));
        const uint8_t t = a.blocks.back().title;
        if (t != kKwIdent && t != kKwCodes)
            return a; // a single answer: the tester speaks next
        if (a.blocks.size() > t_.max_list_blocks) {
            a.error = failed(Failure::Ecu, "the ECU's list of blocks " + hex1(t) + " has no end");
            return a;
        }
        if (a.error = send_block(kKwAck, {}); !a.error.empty())
            return a;
    }
}

// ACK for ACK: the ECU drops a session whose line falls silent.
std::string Kw1281::idle(double ms) {
    failure_ = Failure::None;
    const double until = now() + ms;
    while (now() < until && !stop_set()) {
        Kw1281Answer a = exchange(kKwAck);
        if (!a.error.empty())
            return a.error;
        if (!a.ack)
            notes_.push_back("the ECU answered a keep-alive ACK with block " +
                             hex1(a.nak ? kKwNak : a.blocks.front().title));
    }
    return "";
}

void Kw1281::end() {
    if (awake_) {
        (void)send_block(kKwEnd, {});
        // some ECUs answer with a NAK, most with nothing: either ends it
        uint8_t b = 0;
        bool got = false;
        while (read(b, last_traffic_ + t_.byte_wait_ms, got).empty() && got) {
        }
        awake_ = false;
        not_before_ = now() + t_.rewake_ms;
    }
    if (rate_ != 0 && rate_ != kHomeBaud)
        (void)a_.set_baud_rate(h_, kHomeBaud);
    rate_ = kHomeBaud;
}

} // namespace kscan
