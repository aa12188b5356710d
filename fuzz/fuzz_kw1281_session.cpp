// SPDX-License-Identifier: MIT
// fuzz_kw1281_session - kelvara-scan's KW1281 session against an ECU that
// sends anything: the wake-up at any rate, the key bytes, blocks byte by
// byte with their complements, lists of blocks, ACK blocks while idle, and
// the end, over an adapter object whose every byte read comes from the
// fuzzer.
//
// Input: a byte for the rate (0: every rate in turn, else one of them),
// then controls, one for each read: 0 silence until the read's time-out,
// 1 the complement of the tester's last byte, 2 the byte after it, 3 a gap
// of as many ms as the byte after it says, then the byte after that (a gap
// as long as the time-out is silence).
// Every byte the tester writes comes back first as its echo, as on a
// K-line.
//
// The contract: it ends, within a bounded number of adapter calls and of
// virtual time; every block it hands out fits a length byte; the decoding
// of what it hands out keeps its own contract (fuzz_kw1281).
#include "kw1281_decode.h"
#include "kw1281_session.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>
#include <vector>

namespace {

void check(bool ok, int line, const char *rule) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_kw1281_session.cpp:%d: %s\n", line, rule);
    std::abort();
}
#define CHECK(ok) check((ok), __LINE__, #ok)

constexpr size_t kMaxCalls = 200000;

// An adapter on a virtual clock whose reads the fuzzer scripts.
class Scripted : public kelvara::Adapter {
  public:
    Scripted(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t calls() const { return calls_; }
    int64_t now_ns() override { return t_ns_; }

    FT_STATUS list_devices(PVOID, PVOID, DWORD) override { return FT_OK; }
    FT_STATUS open(int, FT_HANDLE *h) override {
        *h = reinterpret_cast<FT_HANDLE>(this);
        return FT_OK;
    }
    FT_STATUS set_baud_rate(FT_HANDLE, ULONG) override { return call(); }
    FT_STATUS set_data_characteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR) override { return call(); }
    FT_STATUS set_flow_control(FT_HANDLE, USHORT, UCHAR, UCHAR) override { return call(); }
    FT_STATUS set_timeouts(FT_HANDLE, ULONG read_ms, ULONG) override {
        read_ms_ = read_ms;
        return call();
    }
    FT_STATUS set_break_on(FT_HANDLE) override { return call(); }
    FT_STATUS set_break_off(FT_HANDLE) override { return call(); }
    FT_STATUS close(FT_HANDLE) override { return FT_OK; }
    void sleep_us(DWORD us) override { t_ns_ += static_cast<int64_t>(us) * 1000; }

    FT_STATUS write(FT_HANDLE, PVOID buf, DWORD n, DWORD *written) override {
        const auto *b = static_cast<const uint8_t *>(buf);
        for (DWORD i = 0; i < n; i++) {
            echo_.push_back(b[i]);
            last_ = b[i];
        }
        *written = n;
        t_ns_ += 1000000;
        return call();
    }
    FT_STATUS read(FT_HANDLE, PVOID buf, DWORD n, DWORD *got) override {
        *got = 0;
        if (n == 0)
            return call();
        auto *out = static_cast<uint8_t *>(buf);
        if (!echo_.empty()) {
            out[0] = echo_.front();
            echo_.pop_front();
            *got = 1;
        } else if (pos_ < size_) {
            const uint8_t c = data_[pos_++] % 4;
            ULONG gap_ms = 1;
            if (c == 3 && pos_ < size_)
                gap_ms = data_[pos_++];
            if (c == 1) {
                out[0] = static_cast<uint8_t>(~last_);
                *got = 1;
            } else if (c >= 2 && gap_ms < read_ms_ && pos_ < size_) {
                out[0] = data_[pos_++];
                *got = 1;
            }
            if (*got == 1)
                t_ns_ += static_cast<int64_t>(gap_ms) * 1000000;
        }
        if (*got == 0)
            t_ns_ += static_cast<int64_t>(read_ms_) * 1000000;
        return call();
    }

  private:
    FT_STATUS call() {
        calls_++;
        CHECK(calls_ < kMaxCalls);
        return FT_OK;
    }
    const uint8_t *data_;
    size_t size_, pos_ = 0, calls_ = 0;
    int64_t t_ns_ = 0;
    ULONG read_ms_ = 0;
    uint8_t last_ = 0;
    std::deque<uint8_t> echo_;
};

void blocks_fit(const kscan::Kw1281Answer &a) {
    for (const kscan::Kw1281Block &b : a.blocks) {
        CHECK(b.data.size() <= 252); // LEN counts counter, title, data and 03
        if (b.title == 0xE7)
            (void)kscan::parse_kw1281_group(b.data);
        if (b.title == 0xFC)
            (void)kscan::parse_kw1281_faults(b.data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    Scripted adapter(data + 1, size - 1);
    FT_HANDLE h = nullptr;
    (void)adapter.open(0, &h);
    kscan::Kw1281 kw(adapter, h);
    const std::vector<unsigned> &rates = kscan::kw1281_rates();
    kw.set_baud(data[0] % 6 == 0 ? 0 : rates[(data[0] % 6) - 1]);
    if (kw.wake(0x01).empty()) {
        std::vector<std::vector<uint8_t>> ident;
        for (const kscan::Kw1281Block &b : kw.wake_blocks()) {
            CHECK(b.data.size() <= 252);
            ident.push_back(b.data);
        }
        (void)kscan::parse_kw1281_ident(ident);
        for (const auto &[title, args] : std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{
                 {0x00, {}}, {0x07, {}}, {0x29, {0x01}}, {0x05, {}}}) {
            if (!kw.awake())
                break;
            blocks_fit(kw.exchange(title, args));
        }
        if (kw.awake())
            (void)kw.idle(300);
    }
    kw.end();
    // an hour of virtual time at most: every wait ends
    CHECK(adapter.now_ns() < 3600LL * 1000000000LL);
    return 0;
}
