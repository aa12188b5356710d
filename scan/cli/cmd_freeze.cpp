// SPDX-License-Identifier: MIT
// cmd_freeze.cpp - `freeze`: freeze frame 0 of every ECU (service $02), its
// state, the code that stored it and its PIDs decoded, as text, csv or json.
#include "command_table.h"
#include "freeze_frame.h"
#include "render.h"

namespace kscan {

namespace {

// The ids written to JSON and CSV. NotRead leaves the switch by break, so the last return also
// serves a value outside the enum.
const char *state_id(FreezeState s) {
    switch (s) {
    case FreezeState::Stored:
        return "stored";
    case FreezeState::NoneStored:
        return "none_stored";
    case FreezeState::NotSupported:
        return "not_supported";
    case FreezeState::NotRead:
        break;
    }
    return "not_read";
}

std::string head(const Run &r, Address a, const FreezeFrame &f) {
    const std::string h = "ECU " + hex_byte(a) + ": freeze frame 0";
    switch (f.state) {
    case FreezeState::Stored:
        // The code is optional even in a stored frame, so this test must come before the
        // dereferences of f.code below.
        if (!f.code)
            return h + ", stored";
        {
            const char *m = r.meaning(*f.code);
            // The code is two bytes packed high byte first: 0x0301 is passed on as 0x03 and 0x01,
            // the second cast dropping the upper byte.
            const std::string c =
                trouble_code(static_cast<uint8_t>(*f.code >> 8), static_cast<uint8_t>(*f.code));
            return h + ", stored by " + c + (m != nullptr ? std::string(" (") + m + ")" : "");
        }
    case FreezeState::NoneStored:
        return h + ": none stored";
    case FreezeState::NotSupported:
        return h + ": not supported";
    case FreezeState::NotRead:
        break;
    }
    return h + ": not read";
}

std::string code_of(const FreezeFrame &f) {
    return f.code ? trouble_code(static_cast<uint8_t>(*f.code >> 8), static_cast<uint8_t>(*f.code))
                  : "";
}

using Frames = std::map<Address, FreezeFrame>;

// The map is not const because operator[] adds a default frame for an ECU that has none.
json freeze_document(Run &r, Frames &frames) {
    json doc = document(r, "freeze");
    for (const Ecu &e : r.ecus.list()) {
        json &j = ecu_in(doc, e.address);
        const FreezeFrame &f = frames[e.address];
        j["frame"] = 0;
        j["state"] = state_id(f.state);
        j["code"] = f.code ? code_json(*f.code, r.meaning(*f.code)) : json(nullptr);
        // Null says that there is no stored frame, while an empty array says that a frame is
        // stored but brought no PIDs.
        if (f.state == FreezeState::Stored) {
            j["pids"] = json::array();
            for (const PidValue &v : f.pids)
                j["pids"].push_back(pid_json(v));
        } else {
            j["pids"] = nullptr;
        }
    }
    return doc;
}

void freeze_csv(Run &r, Frames &frames) {
    r.line(csv_row({"ecu", "state", "code", "pid", "name", "value", "unit", "note", "key"}));
    for (const Ecu &e : r.ecus.list()) {
        const FreezeFrame &f = frames[e.address];
        const std::string a = hex_byte(e.address), state = state_id(f.state), code = code_of(f);
        // An ECU without PIDs still gets a row: three filled cells and six empty ones, to match
        // the nine columns of the header.
        if (f.pids.empty())
            r.line(csv_row({a, state, code, "", "", "", "", "", ""}));
        for (const PidValue &v : f.pids)
            for (const std::vector<std::string> &row : pid_csv_rows(v, r.opt.units))
                r.line(csv_row(concat({a, state, code}, row)));
    }
}

// The head of each ECU whose frame brought no PID, after those written as
// their PIDs came.
void freeze_text_heads(Run &r, Frames &frames, EcuText &text, std::set<Address> &headed) {
    for (const Ecu &e : r.ecus.list()) {
        const FreezeFrame &f = frames[e.address];
        // insert().second is true only for an address not yet in the set, so an ECU whose head
        // on_pid already wrote is passed over.
        if (headed.insert(e.address).second)
            text.line(e.address, head(r, e.address, f));
    }
}

} // namespace

int run_freeze(Run &r) {
    EcuText text(r);
    std::set<Address> headed;
    // Called by read_freeze as PIDs arrive. The frame must already hold the new PID, as back()
    // takes the last one, and also its state and code, because the head is written at the first
    // PID and not again.
    auto on_pid = [&](Address a, const FreezeFrame &f) {
        if (!r.text())
            return;
        if (headed.insert(a).second)
            text.line(a, head(r, a, f));
        for (const std::string &l : pid_lines(f.pids.back(), r.opt.units))
            text.line(a, l);
    };
    Frames frames;
    if (r.reading()) {
        r.contexts = learn_contexts(r.services, r.ecus);
        frames = read_freeze(r.services, r.ecus, r.contexts, on_pid);
    }
    r.settle(frames);
    if (r.json())
        return write_document(r, freeze_document(r, frames));
    // In text form the PID lines are already written by on_pid, so only the heads of the other
    // ECUs remain.
    r.csv() ? freeze_csv(r, frames) : freeze_text_heads(r, frames, text, headed);
    text.flush();
    return finish(r);
}

} // namespace kscan
