// SPDX-License-Identifier: MIT
// kw1281_session.h - the KW1281 block protocol of one ECU over an adapter object:
// the five-baud address, the ECU's sync at its own rate (tried rate by
// rate), the key bytes 01 8A and their answer 0x75, then blocks of
// LEN CNT TITLE DATA 03 whose every byte but the 0x03 the receiver answers
// with its complement, and the line kept busy with ACK blocks between
// requests. It sees only the adapter interface; time is the adapter's.
#pragma once

#include "backend.h"
#include "session.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kscan {

struct Kw1281Timing {
    unsigned w5_ms = 300;             // the line idle before the address
    unsigned sync_wait_ms = 1000;     // the address's stop bit -> the sync, at most
    unsigned key_wait_ms = 50;        // sync -> KB1 -> KB2, each at most
    unsigned w4_ms = 30;              // KB2 -> 0x75 (25-40)
    unsigned complement_delay_ms = 2; // an ECU byte -> its complement
    unsigned byte_pause_ms = 2;       // the ECU's complement -> our next byte
    unsigned complement_wait_ms = 50; // our byte -> the ECU's complement, at most
    unsigned byte_wait_ms = 100;      // inside an ECU block: the next byte, at most
    unsigned block_wait_ms = 2000;    // the first byte of the ECU's block, at most
    unsigned block_pause_ms = 27;     // the last byte -> our block (25-30)
    unsigned block_retries = 3;       // a block of ours sent again, then the session ends
    unsigned sync_repeats = 3;        // a repeated 55 01 8A answered again
    unsigned rewake_ms = 2000;        // the end of a session -> the next address
    unsigned max_list_blocks = 64;    // blocks of one list answer, at most
};

// The rates an ECU may announce, in the order a wake-up tries them.
const std::vector<unsigned> &kw1281_rates();
// What a sync 0x55 sent at `ecu_rate` reads as to a UART at `read_rate`, at
// least as fast, that samples each bit in its middle from the start bit's
// falling edge (a slower one may take a later edge for its start bit).
uint8_t sync_read_as(unsigned ecu_rate, unsigned read_rate);
// The rates to try after a wake-up at `rate` read the sync as `byte`: the
// one whose sync reads so first, the others in kw1281_rates()'s order.
std::vector<unsigned> kw1281_rates_after(unsigned rate, uint8_t byte);

// Block titles that the session itself needs.
constexpr uint8_t kKwAck = 0x09, kKwNak = 0x0A, kKwEnd = 0x06;
constexpr uint8_t kKwIdent = 0xF6, kKwCodes = 0xFC;

struct Kw1281Block {
    uint8_t counter = 0;
    uint8_t title = 0;
    std::vector<uint8_t> data; // between the title and the 0x03
};

// The ECU's answer to one block of ours: the blocks of a list (0xF6, 0xFC)
// each acknowledged until the ECU's ACK, or one block of any other title.
struct Kw1281Answer {
    std::vector<Kw1281Block> blocks; // the answer's blocks, ACK and NAK left out
    bool ack = false;                // ended by (or was) the ECU's ACK
    bool nak = false;                // the ECU refused (NAK), its data in nak_data
    std::vector<uint8_t> nak_data;
    std::string error; // the exchange failed; the session is then over
};

class Kw1281 {
  public:
    Kw1281(kelvara::Adapter &adapter, FT_HANDLE handle, const Kw1281Timing &timing = {});
    Kw1281(const Kw1281 &) = delete;
    Kw1281 &operator=(const Kw1281 &) = delete;

    // The flag of Ctrl-C: a wake-up and idle() end within 100 ms.
    void set_stop(const volatile std::sig_atomic_t *stop) { stop_ = stop; }
    // Only this rate (bit/s) is tried; 0: every rate of kw1281_rates().
    void set_baud(unsigned baud) { baud_ = baud; }
    // A wake-up just before, at `rate`, read the sync as `byte`: that rate is
    // not tried again, and the rate whose sync reads so at `rate` first.
    void heard_sync_as(unsigned rate, uint8_t byte) { hint_ = {rate, byte}; }
    // The line was used until now (by another protocol's wake-up): the next
    // address waits rewake_ms from here.
    void line_used() { not_before_ = now() + t_.rewake_ms; }

    // Wakes `address`, reads its identification blocks until its first ACK;
    // "" or what went wrong (failure() says of which kind).
    std::string wake(uint8_t address);
    // Sends (title, data), collects the answer as Kw1281Answer says.
    Kw1281Answer exchange(uint8_t title, const std::vector<uint8_t> &data = {});
    // ACK blocks back and forth for `ms`, or until the stop flag.
    std::string idle(double ms);
    // Ends the session with title 0x06; the adapter is left at 10400 baud.
    void end();

    bool awake() const { return awake_; }
    Failure failure() const { return failure_; }
    unsigned baud() const { return rate_; }
    uint8_t kb1() const { return kb1_; }
    uint8_t kb2() const { return kb2_; }
    // Whether the last wake-up heard a sync byte, and at the first rate
    // tried the byte that came for it (0x55 when that rate was right).
    bool heard_sync() const { return heard_sync_; }
    // The rates tried by the last wake-up, and the first byte each gave.
    const std::vector<std::pair<unsigned, int>> &rates_tried() const { return tried_; }
    // The blocks the ECU sent unasked after the wake-up (identification).
    const std::vector<Kw1281Block> &wake_blocks() const { return wake_blocks_; }
    // What went wrong without ending the session (a counter out of step, a
    // block of ours sent again); taken and cleared.
    std::vector<std::string> take_notes() { return std::move(notes_); }
    double now() const;

  private:
    std::string failed(Failure kind, std::string what);
    bool stop_set() const { return stop_ != nullptr && *stop_ != 0; }
    bool sleep_until(double t, bool stoppable = false);
    std::string read(uint8_t &b, double deadline, bool &got, bool stoppable = false);
    std::string write_byte(uint8_t b);
    std::string quiet(double ms);
    std::string send_address(uint8_t wire);
    std::string wake_at(uint8_t address, unsigned rate, bool &wrong_rate);
    std::string keys_and_answer();
    std::string read_key_bytes();
    std::string read_identification(Kw1281Block first);
    std::string send_block(uint8_t title, const std::vector<uint8_t> &data);
    std::string send_block_once(const std::vector<uint8_t> &block, bool &again);
    std::string receive_block(Kw1281Block &b, bool *resync = nullptr);
    std::string complement(uint8_t b);

    kelvara::Adapter &a_;
    FT_HANDLE h_;
    Kw1281Timing t_;
    const volatile std::sig_atomic_t *stop_ = nullptr;
    unsigned baud_ = 0, rate_ = 0;
    std::optional<std::pair<unsigned, uint8_t>> hint_;
    bool awake_ = false, heard_sync_ = false;
    uint8_t kb1_ = 0, kb2_ = 0, counter_ = 0;
    double last_traffic_ = 0, not_before_ = 0;
    unsigned read_timeout_ms_ = 0;
    Failure failure_ = Failure::None;
    std::vector<std::pair<unsigned, int>> tried_;
    std::vector<Kw1281Block> wake_blocks_;
    std::vector<std::string> notes_;
};

} // namespace kscan
