// SPDX-License-Identifier: MIT
// trace.cpp - the trace of a run as text: one line per adapter call, sleep,
// level drawn and byte sent or received, for failing tests and for people.
#include "vehicle.h"

#include <cstdio>

namespace vv {

// Turns trace entries into readable text, one line per entry in the order given, so the caller has
// to sort them beforehand. Each line starts with the time in milliseconds, followed by wording
// chosen by the kind of event. `ecu_state_name` supplies the words for state changes.
const char *ecu_state_name(int state) {
    static const char *const names[] = {"asleep", "await ~kb2", "ready"};
    // The table is indexed by the state's number, so its order must follow those values; anything
    // outside 0..2 gives "?".
    return state >= 0 && state < 3 ? names[state] : "?";
}

std::string trace_text(const std::vector<TraceEntry> &entries) {
    std::string out;
    char line[160];
    for (const TraceEntry &e : entries) {
        // The prefix length is where the event text starts; 1234.5 ms gives "  1234.500 ms  ", so
        // `n` is 15.
        const auto n =
            static_cast<size_t>(std::snprintf(line, sizeof line, "%10.3f ms  ", to_ms(e.t)));
        switch (e.ev) {
        case Ev::Call:
            // The casts match the format specifiers, which variadic arguments require. The data
            // bytes of a call are not printed.
            std::snprintf(line + n, sizeof line - n, "%s -> %u (%lld)", op_name(e.op),
                          static_cast<unsigned>(e.status), static_cast<long long>(e.value));
            break;
        case Ev::Sleep:
            // For a sleep, `value` holds microseconds.
            std::snprintf(line + n, sizeof line - n, "usleep(%lld)",
                          static_cast<long long>(e.value));
            break;
        case Ev::BreakOn:
            std::snprintf(line + n, sizeof line - n, "line held low");
            break;
        case Ev::BreakOff:
            std::snprintf(line + n, sizeof line - n, "line released");
            break;
        case Ev::TesterByte:
            std::snprintf(line + n, sizeof line - n, "tester sends %02X", e.byte);
            break;
        case Ev::EcuByte:
            std::snprintf(line + n, sizeof line - n, "ECU sends    %02X", e.byte);
            break;
        case Ev::AdapterRx:
            std::snprintf(line + n, sizeof line - n, "adapter gets %02X%s", e.byte,
                          e.framing_error ? " (framing error)" : "");
            break;
        case Ev::EcuRx:
            std::snprintf(line + n, sizeof line - n, "ECU gets     %02X%s", e.byte,
                          e.framing_error ? " (framing error)" : "");
            break;
        case Ev::EcuState:
            // Here `value` carries the state number.
            std::snprintf(line + n, sizeof line - n, "ECU %s",
                          ecu_state_name(static_cast<int>(e.value)));
            break;
        }
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace vv
