// SPDX-License-Identifier: MIT
// script.h - the byte stream that stands in for the line and the adapter
// library in fuzz_run. For each adapter call, in the order the program makes
// them:
//   - a status byte: below 0xF0 the call succeeds; 0xF0..0xFF make it fail
//     with one of kFailures and do nothing else;
//   - FT_ListDevices that succeeds: a length byte (taken modulo 65), then
//     that many serial-number bytes (64 of them fill the buffer, no NUL);
//   - FT_Read that succeeds: a count byte (taken modulo the count asked
//     plus one), then that many bytes, what arrived on the line.
// the link's sleep takes nothing. Past the end every call succeeds and every read gets
// nothing, as on a dead line: each run comes to an end.
#pragma once

#include "adapter.h"

#include <cstdint>

namespace script {

constexpr uint8_t kFailFrom = 0xF0;
constexpr FT_STATUS kFailures[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
constexpr unsigned kSerialSize = 64; // FT_ListDevices' buffer

inline FT_STATUS status_of(uint8_t b) {
    return b < kFailFrom ? FT_OK : kFailures[b - kFailFrom];
}

// The status byte for `st`; statuses of no table entry fail as FT_IO_ERROR.
inline uint8_t byte_of(FT_STATUS st) {
    if (st == FT_OK)
        return 0;
    for (uint8_t i = 0; i < 16; i++)
        if (kFailures[i] == st)
            return static_cast<uint8_t>(kFailFrom + i);
    return kFailFrom + 3;
}

} // namespace script
