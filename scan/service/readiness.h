// SPDX-License-Identifier: MIT
// readiness.h - readiness for an emissions inspection: each ECU's monitors
// since the codes were cleared (PID 0x01) and in this drive cycle (PID
// 0x41), its lamp and code count, and the verdict of an inspection's rule.
#pragma once

#include "current_data.h"
#include "trouble_codes.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kscan {

// The common rule: the lamp off, and every monitor PID 0x01 reports as
// supported complete but for a few, as many as the model year allows.
struct ReadinessRule {
    const char *key;  // as --rule takes it: "2001"
    const char *text; // "model years 2001 and later"
    int allowed;      // incomplete monitors allowed
};
const std::vector<ReadinessRule> &readiness_rules();
// The rule of `key`; nullptr for none.
const ReadinessRule *find_rule(std::string_view key);
// The rule when none is given: the stricter one, for the cars that most
// inspections see.
const ReadinessRule &default_rule();

struct MonitorStatus {
    std::string key, name;
    MonitorState since_cleared;             // complete, incomplete or not supported
    std::optional<MonitorState> this_cycle; // complete, incomplete or disabled; none: not read
};

enum class Verdict {
    Ready,
    NotReady,
    Unknown, // PID 0x01 did not come
    None,    // the ECU's map does not name PID 0x01: it reports no readiness
};
// "ready", "not_ready", "unknown", "none"
const char *verdict_key(Verdict v);

struct Readiness {
    bool reports = false; // its map names PID 0x01
    std::optional<LampStatus> lamp;
    std::optional<bool> compression; // the ignition of its monitors
    // The monitors of PID 0x01 for its ignition; empty when it was not read.
    std::vector<MonitorStatus> monitors;
    bool this_cycle_supported = false; // its map names PID 0x41
    bool this_cycle_read = false;
    Verdict verdict = Verdict::Unknown;
    std::string reason; // of the verdict, in words
    // Supported since the codes were cleared, and of those not complete.
    int supported() const;
    int incomplete() const;
};

// PID 0x01 and 0x41 of every ECU, judged by `rule`.
std::map<Address, Readiness> read_readiness(Services &s, const Ecus &ecus,
                                            const ReadinessRule &rule);

// The verdict of `r` by `rule`, and why; r.verdict and r.reason set.
void judge(Readiness &r, const ReadinessRule &rule);

// The vehicle's: not ready when an ECU is not, unknown when an ECU that
// reports readiness was not read, none when no ECU reports it.
Verdict overall(const std::map<Address, Readiness> &all);

} // namespace kscan
