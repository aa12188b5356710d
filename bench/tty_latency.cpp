// SPDX-License-Identifier: MIT
// tty_latency.cpp - kelvara-bench-tty: how long the serial-port backend's
// FT_Read takes to return once the byte it waits for has arrived.
//
// The port is a pseudo-terminal, listed through a stand-in device tree as
// adapter 0 of a stand-in for /sys/class/tty, and set up as the program sets
// it up. A writer thread plays the line: every period it hands the first
// bytes of a group to the master side, then, a little later, the last one,
// stamping the clock just before that write. The main thread has already
// called FT_Read for the whole group, so the read is waiting in the backend
// when the last byte comes; the time from that stamp to FT_Read's return is
// what a reader of the K-line loses to the backend and the kernel's tty
// layer. Every wait blocks: the writer in clock_nanosleep, the reader in the
// backend's poll().
#include "adapter.h"
#include "face.h"
#include "standin_tree.h"
#include "tty_adapter.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

constexpr DWORD kGroup = 3;               // the request header's echo: 3 bytes
constexpr int64_t kPeriodNs = 10000000;   // one group every 10 ms
constexpr int64_t kLastAfterNs = 1000000; // the last byte 1 ms after the others
constexpr ULONG kTimeoutMs = 50;          // the program's read time-out

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_until(int64_t t) {
    timespec ts{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int fail(const std::string &what) {
    std::fprintf(stderr, "kelvara-bench-tty: %s\n", what.c_str());
    return 2;
}

// The pty, its stand-in device tree, and the backend's handle of it.
struct Port {
    int master = -1;
    std::unique_ptr<kelvara_bench::StandInTree> tree;
    std::unique_ptr<kelvara::TtyAdapter> tty;
    FT_HANDLE h = nullptr;
};

// Opens adapter 0 of the backend pointed at the pty and sets it up as the
// program does.
// Returns "" or what failed.
std::string open_port(Port &p) {
    p.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0)
        return "no pseudo-terminal";
    const char *slave = ptsname(p.master);
    if (slave == nullptr)
        return "no pseudo-terminal";
    p.tree = std::make_unique<kelvara_bench::StandInTree>(slave, "VKLBENCH");
    p.tty = std::make_unique<kelvara::TtyAdapter>(
        kelvara::TtyAdapter::Places{p.tree->class_dir(), p.tree->dev_dir(), ""});
    kelvara::use_adapter(p.tty.get());

    FT_STATUS st = FT_Open(0, &p.h);
    if (st == FT_OK)
        st = FT_SetBaudRate(p.h, 10400);
    if (st == FT_OK)
        st = FT_SetDataCharacteristics(p.h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    if (st == FT_OK)
        st = FT_SetFlowControl(p.h, FT_FLOW_NONE, 0, 0);
    if (st == FT_OK)
        st = FT_SetTimeouts(p.h, kTimeoutMs, kTimeoutMs);
    if (st != FT_OK)
        return "the backend did not open the pty as adapter 0: status " + std::to_string(st);
    return "";
}

void close_port(Port &p) {
    if (p.h != nullptr)
        FT_Close(p.h);
    kelvara::use_adapter(nullptr);
    p.tty.reset();
    if (p.master >= 0)
        close(p.master);
    p.tree.reset();
}

struct Samples {
    // Written by the writer before its thread ends and read after the join:
    // no two threads touch an element at the same time.
    std::vector<int64_t> last_in, returned;
    std::vector<DWORD> got;
    FT_STATUS status = FT_OK;
    bool write_failed = false;
};

Samples measure(const Port &p, int reads) {
    Samples s;
    s.last_in.resize(static_cast<size_t>(reads));
    s.returned.resize(static_cast<size_t>(reads));
    s.got.resize(static_cast<size_t>(reads));
    const int64_t start = mono_ns() + 20 * kPeriodNs;

    std::thread writer([&] {
        const unsigned char first[kGroup - 1] = {0x68, 0x6A};
        const unsigned char last = 0xF1;
        for (int i = 0; i < reads; i++) {
            int64_t t = start + i * kPeriodNs;
            sleep_until(t);
            if (write(p.master, first, sizeof first) != static_cast<ssize_t>(sizeof first))
                s.write_failed = true;
            sleep_until(t + kLastAfterNs);
            s.last_in[static_cast<size_t>(i)] = mono_ns();
            if (write(p.master, &last, 1) != 1)
                s.write_failed = true;
        }
    });
    for (int i = 0; i < reads && s.status == FT_OK; i++) {
        unsigned char buf[kGroup];
        DWORD n = 0;
        // waiting in the backend well before the group, and long after the last
        sleep_until(start + i * kPeriodNs - kPeriodNs / 2);
        s.status = FT_Read(p.h, buf, kGroup, &n);
        s.returned[static_cast<size_t>(i)] = mono_ns();
        s.got[static_cast<size_t>(i)] = n;
    }
    writer.join();
    return s;
}

json summary(const Samples &s) {
    json lat = json::array();
    int short_reads = 0;
    for (size_t i = 0; i < s.last_in.size(); i++) {
        if (s.got[i] != kGroup) {
            short_reads++; // its time-out ran out: not a latency of the byte's arrival
            continue;
        }
        lat.push_back(static_cast<double>(s.returned[i] - s.last_in[i]) / 1e6);
    }
    return {{"reads", s.last_in.size()},
            {"group_bytes", kGroup},
            {"short_reads", short_reads},
            {"latency_ms", lat}};
}

int run(int reads, const std::string &out_path) {
    Port p;
    std::string err = open_port(p);
    Samples s;
    if (err.empty())
        s = measure(p, reads);
    close_port(p);
    if (!err.empty())
        return fail(err);
    if (s.status != FT_OK || s.write_failed)
        return fail("a read or a write on the pty failed: status " + std::to_string(s.status));
    std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
    f << summary(s).dump() << "\n";
    return f ? 0 : fail("cannot write " + out_path);
}

} // namespace

int main(int argc, char **argv) {
    int reads = 200;
    std::string out_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--reads")
            reads = std::atoi(argv[i + 1]);
        else if (a == "--out")
            out_path = argv[i + 1];
        else
            return fail("unknown argument " + a);
    }
    if (out_path.empty() || reads < 1 || reads > 100000)
        return fail("usage: kelvara-bench-tty --reads N --out FILE.json");
    try {
        return run(reads, out_path);
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
