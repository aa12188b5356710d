// SPDX-License-Identifier: MIT
// fuzz_recv - the response receiver, iso9141_recv_response(), against one
// adapter read that returns whatever the fuzzer says. This file is the
// adapter: a stand-in whose FT_Read hands back the input.
//
// Input: a control byte, then at most 64 bytes that have arrived; the read
// returns as many as it asks for, or all there are. Control byte 0xE0 and
// above: the read fails with status byte - 0xDF (1..32). Otherwise bit 0
// set: the read reports every byte there is as its count, even past what it
// was asked for, as an adapter breaking its contract would; the receiver
// must not trust it.
//
// The receiver's contract: status 0 or 18 (or the read's own); *len at most
// 7; on failure *len 0 and the caller's buffer untouched; nothing written
// past its 7 bytes; on success the bytes between the 3-byte header and the
// checksum, and a checksum that holds; at most one line printed, the one
// its failure calls for.
#include "kline.h"
#include "printed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kMaxArrived = 64;
constexpr size_t kData = 7;   // the caller's buffer
constexpr size_t kGuard = 16; // marker bytes behind it
constexpr uint8_t kUnwritten = 0xA5, kGuardByte = 0x5A;

struct Read {
    FT_STATUS status = FT_OK;
    bool lies = false;
    const uint8_t *arrived = nullptr;
    size_t available = 0;
    int calls = 0;
    DWORD asked = 0;
};
Read g_read;

[[noreturn]] void broke(const char *what) {
    std::fprintf(stderr, "fuzz_recv: %s\n", what);
    std::abort();
}

} // namespace

extern "C" {

FT_STATUS FT_Read(FT_HANDLE, PVOID lpBuffer, DWORD dwBytesToRead, DWORD *lpBytesReturned) {
    g_read.calls++;
    g_read.asked = dwBytesToRead;
    if (g_read.status != FT_OK)
        return g_read.status;
    size_t k = g_read.available < dwBytesToRead ? g_read.available : dwBytesToRead;
    std::memcpy(lpBuffer, g_read.arrived, k);
    *lpBytesReturned = static_cast<DWORD>(g_read.lies ? g_read.available : k);
    return FT_OK;
}

// The receiver needs nothing else; the rest of the link must not be called.
FT_STATUS FT_Write(FT_HANDLE, PVOID, DWORD, DWORD *) {
    broke("the receiver wrote");
}
FT_STATUS FT_SetBreakOn(FT_HANDLE) {
    broke("the receiver set the break");
}
FT_STATUS FT_SetBreakOff(FT_HANDLE) {
    broke("the receiver cleared the break");
}
void adapter_usleep(DWORD) {
    broke("the receiver slept");
}

} // extern "C"

namespace {

// What the receiver must make of the read: its status and the one line, if
// any, that it prints.
struct Outcome {
    FT_STATUS status = FT_OK;
    std::string line;
};

Outcome expected(const uint8_t *frame, size_t n) {
    char line[80];
    if (g_read.status != FT_OK) {
        std::snprintf(line, sizeof line, "iso9141_recv: read err rc=%d\n", (int)g_read.status);
        return {g_read.status, line};
    }
    if (n < 2) {
        std::snprintf(line, sizeof line, "iso9141_recv: read time out rc=18 len=%d\n", (int)n);
        return {FT_OTHER_ERROR, line};
    }
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < n; i++)
        sum += frame[i];
    return {static_cast<uint8_t>(sum) == frame[n - 1] ? FT_OK : FT_OTHER_ERROR, ""};
}

// Bytes from `from` on that the receiver must not have written.
void untouched(const uint8_t *data, size_t from, const char *what) {
    for (size_t i = from; i < kData; i++)
        if (data[i] != kUnwritten)
            broke(what);
    for (size_t i = kData; i < kData + kGuard; i++)
        if (data[i] != kGuardByte)
            broke("the receiver wrote past the caller's 7 bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    uint8_t control = size > 0 ? input[0] : 0;
    g_read = Read{};
    g_read.status = control >= 0xE0 ? static_cast<FT_STATUS>(control - 0xDF) : FT_OK;
    g_read.lies = (control & 1) != 0;
    g_read.arrived = input + (size > 0 ? 1 : 0);
    g_read.available = std::min(size > 0 ? size - 1 : 0, kMaxArrived);

    uint8_t data[kData + kGuard];
    std::memset(data, kUnwritten, kData);
    std::memset(data + kData, kGuardByte, kGuard);
    size_t len = 12345;
    FT_STATUS rc = FT_OK;
    std::string out = fuzz::printed(
        [&] { rc = iso9141_recv_response(reinterpret_cast<FT_HANDLE>(1), data, &len); });

    if (g_read.calls != 1 || g_read.asked != 11)
        broke("the receiver did not make one read of 11 bytes");
    // the frame: the bytes the read handed over, 11 at most
    const uint8_t *frame = g_read.arrived;
    const size_t n = std::min<size_t>(g_read.available, 11);
    Outcome want = expected(frame, n);
    if (rc != want.status)
        broke("the receiver's status is not what the read and the frame call for");
    if (out != want.line)
        broke("the receiver printed other than the line its outcome calls for");
    if (rc != FT_OK) {
        if (len != 0)
            broke("*len is not 0 after a failure");
        untouched(data, 0, "the caller's buffer was written on a failure");
        return 0;
    }
    const size_t got = n >= 5 ? n - 4 : 0;
    untouched(data, got, "the caller's buffer was written past *len");
    if (len != got)
        broke("*len is not the number of bytes between header and checksum");
    if (std::memcmp(data, frame + 3, got) != 0)
        broke("the bytes handed back are not frame[3..n-2]");
    return 0;
}
