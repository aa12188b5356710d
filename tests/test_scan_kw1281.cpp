// SPDX-License-Identifier: MIT
// test_scan_kw1281.cpp - kelvara-scan's KW1281 session: which byte a sync
// gives at each rate the tester may try, by the virtual K-line's own
// receivers.
#include "kw1281_session.h"

#include "line.h"

#include <gtest/gtest.h>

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
        }
}
