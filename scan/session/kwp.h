// SPDX-License-Identifier: MIT
// kwp.h - what ISO 14230-4 (KWP2000 on the K-line) adds to the session:
// which key bytes name which protocol, the tester's request frames, and the
// names of the negative response codes. Pure functions, no adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kscan {

// The bits of KB1 that tell the header forms an ECU takes and sends.
constexpr uint8_t kKb1Al0 = 0x01; // the length in the format byte
constexpr uint8_t kKb1Al1 = 0x02; // an extra length byte after the addresses
constexpr uint8_t kKb1Hb0 = 0x04; // a one-byte header (format byte only)
constexpr uint8_t kKb1Hb1 = 0x08; // target and source address bytes

constexpr uint8_t kTester = 0xF1;     // the tester's address, source of requests
constexpr uint8_t kFunctional = 0x33; // the OBD functional address

// 08 08 or 94 94.
bool iso9141_key_bytes(uint8_t kb1, uint8_t kb2);
// 01 8A, seven bits and odd parity; 01 0A too, which some ECUs send
// without KB2's parity bit.
bool kw1281_key_bytes(uint8_t kb1, uint8_t kb2);
// KB1 E9, 6B, 6D or EF with KB2 8F.
bool kwp_key_bytes(uint8_t kb1, uint8_t kb2);

// A functional request C0|len 33 F1 <data> <checksum>, or with the extra
// length byte C0 33 F1 len <data> <checksum> when the data is longer than 63
// bytes or KB1 says the ECU takes no length in the format byte. With a
// `target` (not 0x00) the request is physical, 80|len <target> F1 ..., or
// has the one-byte header len <data> <checksum> (00 len ... without AL0)
// when KB1 says the ECU takes no addresses. Empty when the data is empty or
// longer than 255 bytes: no frame can carry it.
std::vector<uint8_t> kwp_request(const std::vector<uint8_t> &data, uint8_t kb1,
                                 uint8_t target = 0x00);

// An ECU address as the five-baud wake-up draws it: 7 bits and odd parity
// in bit 7 (0x10 -> 0x10, 0x56 -> 0xD6). The ECU's last wake-up byte is
// the complement of this byte.
uint8_t five_baud_byte(uint8_t address);
// How many separate low runs (the start bit included) a byte draws at five
// baud: the adapter reads each back as a 0x00.
size_t five_baud_lows(uint8_t wire);

// What key bytes name: "ISO 9141-2", "KWP2000 (...header forms...)",
// "KW1281", or "unknown (KB1 KB2)".
std::string key_bytes_protocol(uint8_t kb1, uint8_t kb2);

// The data length a KWP2000 header announces, and how many header bytes
// precede the data: 0 while the header is incomplete; -1 when these bytes
// begin no answer to the tester (a target other than 0xF1, a request's or
// an unused address mode, a length of 0).
struct KwpHeader {
    int state = 0;          // 1 complete, 0 more bytes needed, -1 not a header
    size_t header_len = 0;  // format byte, addresses, extra length byte
    size_t data_len = 0;    // service byte on, without the checksum
    bool addressed = false; // carries target and source: the source is the ECU
};
KwpHeader kwp_header(const uint8_t *bytes, size_t n);

// 0x10 "general reject", ..., the ranges' names ("vehicle-maker specific
// code 0x9A"), else "reserved code 0xNN".
std::string negative_code_name(uint8_t code);

constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kCodeBusy = 0x21;    // busy, repeat the request
constexpr uint8_t kCodePending = 0x78; // received, the answer follows later

} // namespace kscan
