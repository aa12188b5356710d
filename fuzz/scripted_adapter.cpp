// SPDX-License-Identifier: MIT
// scripted_adapter.cpp - the adapter operations and the link's sleep, played from the
// fuzzer's byte stream and logged for the run's invariants. A misuse that a
// real library would only answer with a status (a call on a handle never
// opened, or after the close) aborts here: the program must never do it.
#include "scripted_adapter.h"

#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>
#include <unistd.h>

namespace {

using kelvara_check::Event;
using kelvara_check::Step;

// Far above what any run needs (a whole dump is about 1800 calls): more
// means the program went round in circles.
constexpr int kMaxCalls = 20000;

struct Script {
    const uint8_t *at = nullptr, *end = nullptr;
    bool active = false, open = false;
    int calls = 0;
    std::vector<Event> events;

    uint8_t next() { return at < end ? *at++ : 0; }
};

Script g;
char g_device; // its address is the handle that FT_Open hands out

[[noreturn]] void misuse(const char *what) {
    std::fprintf(stderr, "fuzz_run: the program %s\n", what);
    std::abort();
}

// Counts the call, takes its status from the stream and logs it.
FT_STATUS call(Step step, FT_HANDLE h, bool on_device = true) {
    if (!g.active)
        misuse("called the adapter outside a run");
    if (++g.calls > kMaxCalls)
        misuse("made more adapter calls than any run needs");
    if (on_device && (!g.open || h != &g_device))
        misuse("called the adapter on a handle that is not open");
    FT_STATUS st = script::status_of(g.next());
    g.events.push_back({step, st});
    return st;
}

} // namespace

namespace scripted {

void begin(const uint8_t *data, size_t size) {
    g = Script{};
    g.at = data;
    g.end = data + size;
    g.active = true;
}

std::vector<Event> end() {
    g.active = false;
    return std::move(g.events);
}

} // namespace scripted

extern "C" {

FT_STATUS FT_ListDevices(PVOID, PVOID pvArg2, DWORD) {
    FT_STATUS st = call(Step::OtherCall, nullptr, false);
    if (st != FT_OK)
        return st;
    unsigned n = g.next() % (script::kSerialSize + 1);
    auto *serial = static_cast<uint8_t *>(pvArg2);
    for (unsigned i = 0; i < n; i++)
        serial[i] = g.next();
    if (n < script::kSerialSize)
        serial[n] = 0;
    return FT_OK;
}

FT_STATUS FT_Open(int, FT_HANDLE *pHandle) {
    if (g.open)
        misuse("opened the adapter twice");
    FT_STATUS st = call(Step::OtherCall, nullptr, false);
    if (st == FT_OK) {
        g.open = true;
        *pHandle = &g_device;
    }
    return st;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG) {
    return call(Step::OtherCall, h);
}
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR) {
    return call(Step::OtherCall, h);
}
FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT, UCHAR, UCHAR) {
    return call(Step::OtherCall, h);
}
FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG, ULONG) {
    return call(Step::OtherCall, h);
}
FT_STATUS FT_SetBreakOn(FT_HANDLE h) {
    return call(Step::BreakOn, h);
}
FT_STATUS FT_SetBreakOff(FT_HANDLE h) {
    return call(Step::BreakOff, h);
}

FT_STATUS FT_Read(FT_HANDLE h, PVOID lpBuffer, DWORD dwBytesToRead, DWORD *lpBytesReturned) {
    FT_STATUS st = call(Step::Read, h);
    if (st != FT_OK)
        return st;
    DWORD k = static_cast<DWORD>(g.next() % (uint64_t{dwBytesToRead} + 1));
    auto *buf = static_cast<uint8_t *>(lpBuffer);
    for (DWORD i = 0; i < k; i++)
        buf[i] = g.next();
    *lpBytesReturned = k;
    g.events.back().data.assign(buf, buf + k);
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE h, PVOID lpBuffer, DWORD dwBytesToWrite, DWORD *lpBytesWritten) {
    FT_STATUS st = call(Step::Write, h);
    if (st != FT_OK)
        return st;
    const auto *buf = static_cast<const uint8_t *>(lpBuffer);
    g.events.back().data.assign(buf, buf + dwBytesToWrite);
    *lpBytesWritten = dwBytesToWrite;
    return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE h) {
    FT_STATUS st = call(Step::Close, h);
    if (st == FT_OK)
        g.open = false;
    return st;
}

// The link's delays are logged, not waited for.
void adapter_usleep(DWORD us) {
    g.events.push_back({Step::Sleep, FT_OK, {}, static_cast<int64_t>(us)});
}

} // extern "C"
