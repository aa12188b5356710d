// SPDX-License-Identifier: MIT
// kw1281_ecu.h - the services of one KW1281 ECU over an awake Kw1281
// session: its identification (the blocks of the wake-up, more on request),
// its fault codes (0x07), clearing them (0x05) and reading them back, and
// measured-value groups (0x29). Results keep the ECU's bytes as they came;
// every problem is kept with the ECU.
#pragma once

#include "kw1281_decode.h"
#include "kw1281_session.h"
#include "services.h"

#include <optional>
#include <string>
#include <vector>

namespace kscan {

// The services' way to one KW1281 ECU: each exchange through the session,
// its notes and errors kept as the ECU's problems.
class Kw1281Ecu {
  public:
    Kw1281Ecu(Kw1281 &session, Problems &problems, Address ecu,
              const volatile std::sig_atomic_t *stop = nullptr)
        : s_(session), p_(problems), ecu_(ecu), stop_(stop) {}
    // The answer to (title, data); nothing is sent once a stop was asked
    // or the session is over (the answer's error says so).
    Kw1281Answer ask(uint8_t title, const std::vector<uint8_t> &data = {});
    Kw1281 &session() { return s_; }
    Problems &problems() { return p_; }
    Address address() const { return ecu_; }
    bool stopped() const { return stop_ != nullptr && *stop_ != 0; }
    // The session's notes kept as the ECU's problems.
    void keep_notes();

  private:
    Kw1281 &s_;
    Problems &p_;
    Address ecu_;
    const volatile std::sig_atomic_t *stop_;
};

struct Kw1281Identification {
    // The 0xF6 blocks of the wake-up, and those of title 0x00 when the
    // first one's flag said there is more identification (VIN, immobilizer).
    std::vector<Kw1281Block> blocks, further;
    bool more = false;         // the flag was set
    bool more_read = false;    // and the further blocks were asked for
    bool more_refused = false; // the ECU answered 0x00 with a NAK
};

// The flag of further identification: bit 7 of the first character.
bool kw1281_more_ident(const std::vector<Kw1281Block> &wake_blocks);

Kw1281Identification read_kw1281_identification(Kw1281Ecu &e);

struct Kw1281Codes {
    bool refused = false;            // NAK: no fault memory, or not now
    bool complete = true;            // every block whole (triples), ended by ACK
    std::vector<Kw1281Fault> faults; // the "no faults" marker FF FF 88 left out
};

// The faults of 0xFC blocks; `complete` false for a block that is no row
// of entries (its spare bytes are a problem) or of another title.
void kw1281_faults_of(Kw1281Ecu &e, const std::vector<Kw1281Block> &blocks, Kw1281Codes &out);

// None when the ECU did not answer (the session failed).
std::optional<Kw1281Codes> read_kw1281_codes(Kw1281Ecu &e);

struct Kw1281ClearOutcome {
    bool answered = false;
    bool cleared = false;             // ACK, or 0xFC blocks of what stays, then ACK
    bool refused = false;             // NAK
    std::optional<Kw1281Codes> still; // the 0xFC blocks of the answer, when it sent them
    std::optional<Kw1281Codes> after; // the codes read back
};

Kw1281ClearOutcome clear_kw1281_codes(Kw1281Ecu &e);

enum class GroupState { NotRead, Values, Empty, Refused, Other };

struct Kw1281GroupAnswer {
    int group = 0;
    GroupState state = GroupState::NotRead;
    uint8_t title = 0;         // of the answer block (0xE7, or another)
    std::vector<uint8_t> data; // the answer's data bytes as they came
};

// Group reading (0x29): 0xE7 values, ACK an empty group, NAK a refused one.
Kw1281GroupAnswer read_kw1281_group(Kw1281Ecu &e, int group);

} // namespace kscan
