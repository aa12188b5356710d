/* SPDX-License-Identifier: MIT */
/* kline.h - ISO 9141-2 over the K-line: five-baud wake-up, request framing
 * and response reception.
 *
 * The functions work only through the adapter operations of adapter.h and
 * its sleep (adapter_usleep). They write only into buffers that the caller hands
 * them, keep no state between calls, and print at most one diagnostic line
 * (to standard output) when a step fails.
 */
#ifndef KELVARA_KLINE_H
#define KELVARA_KLINE_H

#include "adapter.h"

#include <stddef.h>

/* The adapter's read and write time-out in ms; every read returns within it. */
#define P2_MAX 50

/* Draws `len` bytes on the line at 5 baud with the break condition: start
 * bit, bits 0..7, stop bit, each held for 200 ms. Returns 0, or the first
 * failing break call's status at once. Prints nothing; 2.0 s per byte. */
FT_STATUS send_5baud(FT_HANDLE fd, const unsigned char *dat, size_t len);

/* Wakes the ECU at address 0x33: sync 0x55, two key bytes into keyword[0..1]
 * (the read may write all 4 bytes of `keyword`), the second key byte
 * inverted back, then the inverted address 0xCC. Returns 0; an adapter
 * status; or FT_OTHER_ERROR when the handshake fails. Any two key bytes
 * pass: judging them is the caller's job.
 * Example: key bytes 08 08 -> 0xF7 is written back, 0 returned. */
FT_STATUS iso9141_init(FT_HANDLE fd, unsigned char *keyword);

/* Sends one request: header 68 6A F1, the `len` message bytes, and their
 * 8-bit additive checksum, as three groups after sleeps of 55, 5 and 5 ms,
 * reading each group's echo back. `len` is at most 8 (more returns
 * FT_OTHER_ERROR before anything is sent). Returns 0 or the status of the
 * first failing transfer.
 * Example: 01 0C goes out as 68 6A F1 | 01 0C | D0. */
FT_STATUS iso9141_send_msg(FT_HANDLE fd, const unsigned char *data, size_t len);

/* Receives one response in a single read of up to 11 bytes, checks its
 * last byte against the low 8 bits of the sum of the others, and copies the
 * bytes between the 3-byte header and the checksum into `data` (room for 7
 * bytes), their number into *len. Returns 0; the adapter's status; or
 * FT_OTHER_ERROR for 0 or 1 byte or a wrong checksum. On failure *len is 0
 * and `data` is untouched.
 * Example: 48 6B 10 41 0C 1A F8 22 -> data 41 0C 1A F8, *len 4. */
FT_STATUS iso9141_recv_response(FT_HANDLE fd, unsigned char *data, size_t *len);

#endif
