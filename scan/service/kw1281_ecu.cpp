// SPDX-License-Identifier: MIT
// kw1281_ecu.cpp - see kw1281_ecu.h.
#include "kw1281_ecu.h"

namespace kscan {

namespace {

// Runs the KW1281 services of one ECU, with Kw1281Ecu::ask as the way to the session: it passes on
// a title and data, then files the session's notes and any error as problems of that ECU. The
// service functions turn the returned blocks into results and tell a failed exchange apart from a
// NAK. Reading and clearing fault codes share kw1281_faults_of, and an answered clear ends by
// reading the codes again if the session is still awake.
constexpr uint8_t kReadIdent = 0x00, kClear = 0x05, kReadCodes = 0x07, kGroup = 0x29;
constexpr uint8_t kGroupValues = 0xE7;

} // namespace

void Kw1281Ecu::keep_notes() {
    for (const std::string &n : s_.take_notes())
        p_.of_ecu(ecu_, n);
}

Kw1281Answer Kw1281Ecu::ask(uint8_t title, const std::vector<uint8_t> &data) {
    Kw1281Answer a;
    // A stop comes back as an error but is not recorded as a problem of the ECU.
    if (stopped()) {
        a.error = "stopped";
        return a;
    }
    a = s_.exchange(title, data);
    keep_notes();
    if (!a.error.empty())
        p_.of_ecu(ecu_, a.error);
    return a;
}

bool kw1281_more_ident(const std::vector<Kw1281Block> &wake_blocks) {
    // The tests run left to right, so front() is not called on an empty list or an empty block. A
    // first byte 0xB0 is '0' (0x30) with bit 7 set and gives true; a plain 0x30 gives false.
    return !wake_blocks.empty() && wake_blocks.front().title == kKwIdent &&
           !wake_blocks.front().data.empty() && (wake_blocks.front().data.front() & 0x80) != 0;
}

Kw1281Identification read_kw1281_identification(Kw1281Ecu &e) {
    Kw1281Identification id;
    // Without this call, notes from the wake-up would wait for the next ask, which does not come
    // when there is no further identification.
    e.keep_notes();
    id.blocks = e.session().wake_blocks();
    id.more = kw1281_more_ident(id.blocks);
    if (!id.more || !e.session().awake())
        return id;
    const Kw1281Answer a = e.ask(kReadIdent);
    if (!a.error.empty())
        return id;
    id.more_read = true;
    id.more_refused = a.nak;
    for (const Kw1281Block &b : a.blocks) {
        if (b.title == kKwIdent)
            id.further.push_back(b);
        else
            e.problems().of_ecu(e.address(), "a block of title " + hex_byte(b.title) +
                                                 " in answer to further identification");
    }
    return id;
}

// Appends to out.faults and only ever turns out.complete off, so a new list needs a fresh
// Kw1281Codes.
void kw1281_faults_of(Kw1281Ecu &e, const std::vector<Kw1281Block> &blocks, Kw1281Codes &out) {
    for (const Kw1281Block &b : blocks) {
        if (b.title != kKwCodes) {
            e.problems().of_ecu(e.address(), "a block of title " + hex_byte(b.title) +
                                                 " among the fault codes: not used");
            out.complete = false;
            continue;
        }
        Kw1281Faults f = parse_kw1281_faults(b.data);
        out.faults.insert(out.faults.end(), f.faults.begin(), f.faults.end());
        if (!f.error.empty()) {
            e.problems().of_ecu(e.address(), "a fault code block: " + f.error);
            out.complete = false;
        }
    }
}

std::optional<Kw1281Codes> read_kw1281_codes(Kw1281Ecu &e) {
    const Kw1281Answer a = e.ask(kReadCodes);
    // A failure after some blocks still yields their faults, marked incomplete below; a failure
    // with no block gives none.
    if (!a.error.empty() && a.blocks.empty())
        return std::nullopt;
    Kw1281Codes c;
    c.refused = a.nak;
    if (a.nak)
        e.problems().of_ecu(e.address(), "the ECU refused to give its fault codes (NAK)");
    kw1281_faults_of(e, a.blocks, c);
    // a list cut short by a failure, or a single block of another title
    c.complete = c.complete && a.error.empty() && (a.ack || a.nak);
    return c;
}

Kw1281ClearOutcome clear_kw1281_codes(Kw1281Ecu &e) {
    Kw1281ClearOutcome o;
    const Kw1281Answer a = e.ask(kClear);
    if (!a.error.empty())
        return o;
    o.answered = true;
    o.refused = a.nak;
    if (a.nak)
        e.problems().of_ecu(e.address(), "the ECU refused to clear its fault codes (NAK)");
    if (!a.blocks.empty()) {
        Kw1281Codes still;
        kw1281_faults_of(e, a.blocks, still);
        o.still = still;
    }
    o.cleared = a.ack;
    // The codes are read back after a NAK too, but not over a session that has ended.
    if (e.session().awake())
        o.after = read_kw1281_codes(e);
    return o;
}

Kw1281GroupAnswer read_kw1281_group(Kw1281Ecu &e, int group) {
    Kw1281GroupAnswer g;
    g.group = group;
    // The group travels as one byte: 256 would be cast to 0, so a number outside 1-255 returns as
    // NotRead with nothing sent.
    if (group < 1 || group > 255)
        return g;
    const Kw1281Answer a = e.ask(kGroup, {static_cast<uint8_t>(group)});
    if (!a.error.empty())
        return g;
    if (a.ack) {
        g.state = GroupState::Empty;
        g.title = kKwAck;
    } else if (a.nak) {
        g.state = GroupState::Refused;
        g.title = kKwNak;
        g.data = a.nak_data;
    } else if (!a.blocks.empty()) {
        g.title = a.blocks.front().title;
        g.data = a.blocks.front().data;
        g.state = g.title == kGroupValues ? GroupState::Values : GroupState::Other;
        if (g.state == GroupState::Other)
            e.problems().of_ecu(e.address(), "group " + std::to_string(group) +
                                                 " answered with a block of title " +
                                                 hex_byte(g.title));
    }
    return g;
}

} // namespace kscan
