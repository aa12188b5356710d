// SPDX-License-Identifier: MIT
// readiness.cpp - see readiness.h.
#include "readiness.h"

#include <algorithm>

namespace kscan {

namespace {

// Monitors and the ignition, as the PID definitions decode them.
struct Decoded {
    // Empty when no such flag was among the readings, which read_this_cycle keeps apart from a
    // false one.
    std::optional<bool> compression;
    // Points into the readings of the PidValue given to decoded(), so a Decoded must not outlive
    // that value.
    std::vector<const Reading *> monitors;
};

Decoded decoded(const PidValue &v) {
    Decoded d;
    for (const Reading &rd : v.readings) {
        if (rd.kind == Kind::Monitor)
            d.monitors.push_back(&rd);
        else if (rd.kind == Kind::Flag && rd.key == "compression_ignition")
            d.compression = rd.flag;
    }
    return d;
}

std::string plural(int n, const char *one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

} // namespace

// The table is built on first use and lives until the program ends, so the pointers and references
// that find_rule and default_rule hand out stay valid. Order matters: default_rule takes the first
// entry, so the stricter rule must stay in front.
const std::vector<ReadinessRule> &readiness_rules() {
    static const std::vector<ReadinessRule> rules = {
        {"2001", "model years 2001 and later", 1},
        {"1996", "model years 1996 to 2000", 2},
    };
    return rules;
}

const ReadinessRule *find_rule(std::string_view key) {
    for (const ReadinessRule &r : readiness_rules())
        if (r.key == key)
            return &r;
    return nullptr;
}

const ReadinessRule &default_rule() {
    return readiness_rules().front();
}

const char *verdict_key(Verdict v) {
    switch (v) {
    case Verdict::Ready:
        return "ready";
    case Verdict::NotReady:
        return "not_ready";
    case Verdict::Unknown:
        return "unknown";
    case Verdict::None:
        break;
    }
    return "none";
}

int Readiness::supported() const {
    return static_cast<int>(std::count_if(monitors.begin(), monitors.end(), [](const auto &m) {
        return m.since_cleared != MonitorState::NotSupported;
    }));
}

int Readiness::incomplete() const {
    return static_cast<int>(std::count_if(monitors.begin(), monitors.end(), [](const auto &m) {
        return m.since_cleared == MonitorState::Incomplete;
    }));
}

void judge(Readiness &r, const ReadinessRule &rule) {
    if (!r.reports) {
        r.verdict = Verdict::None;
        r.reason = "reports no monitors (no PID 0x01)";
        return;
    }
    // read_since_cleared fills the lamp and the monitors together, so either one missing means
    // that no usable answer came.
    if (!r.lamp || r.monitors.empty()) {
        r.verdict = Verdict::Unknown;
        r.reason = "PID 0x01 not read";
        return;
    }
    // Counts the states since the codes were cleared; this_cycle has no part in the verdict.
    const int n = r.incomplete();
    std::vector<std::string> against;
    if (r.lamp->mil)
        against.push_back("lamp on");
    // With one allowed, n = 1 passes and n = 2 adds "2 incomplete monitors, at most 1 allowed".
    if (n > rule.allowed)
        against.push_back(plural(n, "incomplete monitor") + ", at most " +
                          std::to_string(rule.allowed) + " allowed");
    r.verdict = against.empty() ? Verdict::Ready : Verdict::NotReady;
    if (against.empty()) {
        r.reason = "lamp off, " + std::to_string(n) + " of " +
                   plural(r.supported(), "supported monitor") + " incomplete, at most " +
                   std::to_string(rule.allowed) + " allowed";
        return;
    }
    // Both reasons together read "lamp on; 2 incomplete monitors, at most 1 allowed".
    r.reason = against.front();
    for (size_t i = 1; i < against.size(); i++)
        r.reason += "; " + against[i];
}

namespace {

// The monitors of PID `pid`'s answer `v`, none where it brought none (a
// problem tells why).
std::optional<Decoded> monitors_of(Services &s, Address addr, const PidValue &v, const char *pid) {
    const Decoded d = decoded(v);
    if (!v.bytes)
        return std::nullopt; // its problem is told
    if (d.monitors.empty()) {
        s.problems().of_ecu(addr, std::string(pid) + ": an answer of " +
                                      std::to_string(v.bytes->size()) + " bytes, not 4");
        return std::nullopt;
    }
    return d;
}

// PID 0x01: the lamp, the ignition and the monitors since the codes were
// cleared.
void read_since_cleared(Services &s, const Ecus &ecus, std::map<Address, Readiness> &out) {
    for (const auto &[addr, v] : read_pid(s, 0x01, ecus.supporting(0x01))) {
        Readiness &r = out[addr];
        const std::optional<Decoded> d = monitors_of(s, addr, v, "PID 0x01");
        if (!d)
            continue;
        // v.bytes holds a value here, since monitors_of returns nothing without it. Lamp, ignition
        // and monitors are set only past this check, so a failed read leaves them all empty for
        // judge to call unknown.
        r.lamp = lamp_of(*v.bytes);
        r.compression = d->compression;
        for (const Reading *m : d->monitors)
            r.monitors.push_back({m->key, m->name, m->monitor, std::nullopt});
    }
}

std::string ignition_name(const std::optional<bool> &c) {
    return !c ? "no" : *c ? "compression" : "spark";
}

// PID 0x41: this drive cycle, of the ECUs whose monitors came.
void read_this_cycle(Services &s, const Ecus &ecus, std::map<Address, Readiness> &out) {
    std::set<Address> cycle;
    for (Address a : ecus.supporting(0x41))
        if (!out[a].monitors.empty())
            cycle.insert(a);
    for (const auto &[addr, v] : read_pid(s, 0x41, cycle)) {
        Readiness &r = out[addr];
        const std::optional<Decoded> d = monitors_of(s, addr, v, "PID 0x41");
        if (!d)
            continue;
        // Compares the optionals themselves: an ignition given by one PID and missing from the
        // other is a mismatch too, and this_cycle then stays empty.
        if (d->compression != r.compression) {
            // the drive cycle's states would be read against the wrong monitors
            s.problems().of_ecu(addr, "PID 0x41 says " + ignition_name(d->compression) +
                                          " ignition, PID 0x01 " + ignition_name(r.compression));
            continue;
        }
        r.this_cycle_read = true;
        // Matched by key, not by position: a monitor that PID 0x41 does not name keeps an empty
        // this_cycle, and one that only PID 0x41 names is dropped.
        for (MonitorStatus &m : r.monitors)
            for (const Reading *c : d->monitors)
                if (c->key == m.key)
                    m.this_cycle = c->monitor;
    }
}

} // namespace

std::map<Address, Readiness> read_readiness(Services &s, const Ecus &ecus,
                                            const ReadinessRule &rule) {
    std::map<Address, Readiness> out;
    for (const Ecu &e : ecus.list()) {
        // An ECU without a PID map counts as reporting, so that a missing answer makes it unknown
        // rather than none.
        out[e.address].reports = !e.pids || e.supports(0x01);
        out[e.address].this_cycle_supported = e.supports(0x41);
    }
    read_since_cleared(s, ecus, out);
    // Must follow read_since_cleared: it picks its ECUs by the monitors stored there and checks
    // their ignition against the one stored there.
    read_this_cycle(s, ecus, out);
    for (auto &[addr, r] : out)
        judge(r, rule);
    return out;
}

// One ECU that is not ready settles it at once. Otherwise unknown outranks ready, so one ready and
// one unread ECU give unknown; ECUs with the verdict none carry no weight, and an empty map gives
// none.
Verdict overall(const std::map<Address, Readiness> &all) {
    bool unknown = false, any = false;
    for (const auto &[addr, r] : all) {
        if (r.verdict == Verdict::NotReady)
            return Verdict::NotReady;
        unknown = unknown || r.verdict == Verdict::Unknown;
        any = any || r.verdict == Verdict::Ready;
    }
    return unknown ? Verdict::Unknown : any ? Verdict::Ready : Verdict::None;
}

} // namespace kscan
