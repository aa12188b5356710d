// SPDX-License-Identifier: MIT
// kw1281_faults.cpp - KW1281 fault codes: the number, its OBD form and the
// texts of the elaboration byte's fault types.
#include "kw1281_tables.h"

#include "scan_pid.h"

#include <cstdio>

namespace kscan {

namespace {

// Types 0-37 but 34 agree between two tables; 38-82 come from one and are
// kept, being names and not values. Type 34 is read two ways: both are shown.
// Types 21-24 are four ABS timings whose order the tables do not make plain,
// so their text names the group, not one of the four.
constexpr const char *kFaultTypes[] = {
    "",                                                   // 0
    "signal shorted to plus",                             // 1
    "signal shorted to ground",                           // 2
    "no signal",                                          // 3
    "mechanical malfunction",                             // 4
    "input open",                                         // 5
    "signal too high",                                    // 6
    "signal too low",                                     // 7
    "control limit surpassed",                            // 8
    "adaptation limit surpassed",                         // 9
    "adaptation limit not reached",                       // 10
    "control limit not reached",                          // 11
    "adaptation limit (multiplicative) exceeded",         // 12
    "adaptation limit (multiplicative) not reached",      // 13
    "adaptation limit (additive) exceeded",               // 14
    "adaptation limit (additive) not reached",            // 15
    "signal out of its specified range",                  // 16
    "control difference",                                 // 17
    "upper limit",                                        // 18
    "lower limit",                                        // 19
    "malfunction in basic setting",                       // 20
    "pressure build-up or reduction time too long (ABS)", // 21
    "pressure build-up or reduction time too long (ABS)", // 22
    "pressure build-up or reduction time too long (ABS)", // 23
    "pressure build-up or reduction time too long (ABS)", // 24
    "unknown switch condition",                           // 25
    "output open",                                        // 26
    "implausible signal",                                 // 27
    "short to plus",                                      // 28
    "short to ground",                                    // 29
    "open or short to plus",                              // 30
    "open or short to ground",                            // 31
    "resistance too high",                                // 32
    "resistance too low",                                 // 33
    "no elaboration available, or no basic setting",      // 34
    "",                                                   // 35: the code says it
    "open circuit",                                       // 36
    "defective",                                          // 37
    "output won't switch or short to plus",               // 38
    "output won't switch or short to ground",             // 39
    "short to another output",                            // 40
    "blocked or no voltage",                              // 41
    "speed deviation too high",                           // 42
    "closed",                                             // 43
    "short circuit",                                      // 44
    "connector",                                          // 45
    "leaking",                                            // 46
    "no communications or incorrectly connected",         // 47
    "supply voltage",                                     // 48
    "no communications",                                  // 49
    "setting (early) not reached",                        // 50
    "setting (late) not reached",                         // 51
    "supply voltage too high",                            // 52
    "supply voltage too low",                             // 53
    "incorrectly equipped",                               // 54
    "adaptation not successful",                          // 55
    "in limp-home mode",                                  // 56
    "electric circuit failure",                           // 57
    "can't lock",                                         // 58
    "can't unlock",                                       // 59
    "won't safe",                                         // 60
    "won't de-safe",                                      // 61
    "no or incorrect adjustment",                         // 62
    "temperature shut-down",                              // 63
    "not currently testable",                             // 64
    "unauthorized",                                       // 65
    "not matched",                                        // 66
    "set-point not reached",                              // 67
    "cylinder 1",                                         // 68
    "cylinder 2",                                         // 69
    "cylinder 3",                                         // 70
    "cylinder 4",                                         // 71
    "cylinder 5",                                         // 72
    "cylinder 6",                                         // 73
    "cylinder 7",                                         // 74
    "cylinder 8",                                         // 75
    "terminal 30 missing",                                // 76
    "internal supply voltage",                            // 77
    "missing messages",                                   // 78
    "please check fault codes",                           // 79
    "single-wire operation",                              // 80
    "open",                                               // 81
    "activated",                                          // 82
};
// The index is the fault type, so a row added or dropped in the middle would shift the text of
// every later type. This catches a changed count, but not two rows swapped.
static_assert(std::size(kFaultTypes) == 83, "fault types 0 to 82");

} // namespace

// Padded with zeros to five digits, so 17 gives "00017". The largest code, 65535, also has five
// digits, which with the terminator fits the buffer.
std::string kw1281_code_number(uint16_t code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05u", code);
    return buf;
}

// In decimal, 16384 to 32767. The top nibble is then 4, 5, 6 or 7, one for each of the four
// letters.
bool kw1281_obd_range(uint16_t code) {
    return code >= 0x4000 && code <= 0x7FFF;
}

// Takes the code apart and packs it again with one decimal digit to a nibble. 21605 is 0x5465:
// nibble 5 gives letter 1 (C), bits 11-10 give digit 1, and bits 9-0 are 0x065, or 101. The result
// is 0x5101, which reads as C1101.
std::optional<uint16_t> kw1281_obd_bytes(uint16_t code) {
    // Ten bits reach 1023, so the values 1000 to 1023 are possible but do not fit three digits.
    // 17383 still gives 999 and P0999; 17384 gives 1000 and has no OBD form.
    const int last = code & 0x3FF;
    // Must come before the letter is worked out: below 0x4000 the subtraction there would go
    // negative, and from 0x8000 up the letter would need more than its two bits.
    if (!kw1281_obd_range(code) || last > 999)
        return std::nullopt;
    // The nibbles 4 to 7 become 0 to 3, in the order of the letters.
    const int letter = (code >> 12) - 4; // P C B U, as J2012's top two bits
    // The shift binds tighter than the mask, so this is bits 11-10 brought down to 0-3.
    const int digit = code >> 10 & 3;
    // The number is split in decimal but placed in nibbles, so that its hexadecimal form shows the
    // same digits: 101 becomes 0x101, not 0x065. Merging `last` in unsplit would name another
    // code.
    return static_cast<uint16_t>(letter << 14 | digit << 12 | (last / 100) << 8 |
                                 (last / 10 % 10) << 4 | last % 10);
}

// Has no value for the same codes as kw1281_obd_bytes, whose two bytes it turns into text. A
// caller that gets none still has the five-digit number to show.
std::optional<std::string> kw1281_obd_code(uint16_t code) {
    auto bytes = kw1281_obd_bytes(code);
    if (!bytes)
        return std::nullopt;
    // Only the code 0x4000 (16384) comes out as 0: letter, digit and number are all zero.
    if (*bytes == 0)
        return "P0000"; // trouble_code() leaves 00 00 out as padding; here it is a code
    // The high byte, with the letter and first digit, goes first: 0x5101 is passed as 0x51 and
    // 0x01.
    return trouble_code(static_cast<uint8_t>(*bytes >> 8), static_cast<uint8_t>(*bytes & 0xFF));
}

// The type is in decimal with at least two digits, and the part after the dash depends on bit 7
// alone. 0x9B is type 27 with bit 7 set and gives "27-10"; 0x1B gives "27-00", and 0x05 gives
// "05-00". The longest result has six characters, as in "127-10", so the buffer has room.
std::string kw1281_elaboration_code(uint8_t elaboration) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02d-%s", kw1281_fault_type(elaboration),
                  kw1281_intermittent(elaboration) ? "10" : "00");
    return buf;
}

// A caller has to tell nullptr from "": the seven type bits reach 127 but the table ends at 82, so
// an elaboration byte can well carry a type without a row. The text is a constant of the program
// and is not to be freed. The entry FF FF 88 is not singled out here: 0x88 has type 8 and gets its
// text, so kw1281_no_faults_marker has to be asked first.
const char *kw1281_fault_type_text(int type) {
    // Both ends are checked because `type` is a plain int, and a negative one would index before
    // the table.
    return type >= 0 && type < static_cast<int>(std::size(kFaultTypes)) ? kFaultTypes[type]
                                                                        : nullptr;
}

} // namespace kscan
