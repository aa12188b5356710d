// SPDX-License-Identifier: MIT
// vcd.cpp - the K-line of a run as a Value Change Dump, for logic-analyser
// tools: the wire itself, and what the tester and the ECU each drive.
#include "line.h"

#include <algorithm>
#include <map>

namespace vv {

namespace {

// The union of the drivers' low intervals up to `end`.
std::vector<Interval> low_runs(const Line &line, std::initializer_list<Driver> drivers, Nanos end) {
    std::vector<Interval> all;
    for (Driver d : drivers)
        for (const Interval &i : line.intervals(d))
            if (i.from < end)
                all.push_back({i.from, std::min(i.to, end)});
    std::sort(all.begin(), all.end(),
              [](const Interval &a, const Interval &b) { return a.from < b.from; });
    std::vector<Interval> merged;
    for (const Interval &i : all) {
        if (!merged.empty() && i.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, i.to);
        else
            merged.push_back(i);
    }
    return merged;
}

long long micros(Nanos t) {
    return (t + 500) / 1000;
}

} // namespace

std::string render_vcd(const Line &line, Nanos end) {
    struct Signal {
        char id;
        const char *name;
        std::vector<Interval> low;
    };
    const Signal signals[] = {
        {'!', "kline", low_runs(line, {Driver::TesterBreak, Driver::TesterTx, Driver::EcuTx}, end)},
        {'"', "tester", low_runs(line, {Driver::TesterBreak, Driver::TesterTx}, end)},
        {'#', "ecu", low_runs(line, {Driver::EcuTx}, end)},
    };
    // time in µs -> the changes at that time, in signal order
    std::map<long long, std::string> changes;
    for (const Signal &s : signals) {
        for (const Interval &i : s.low) {
            long long a = micros(i.from), b = micros(i.to);
            if (b <= a)
                continue; // shorter than the dump's resolution
            changes[a] += {'0', s.id, '\n'};
            changes[b] += {'1', s.id, '\n'};
        }
    }
    std::string out = "$version kelvara-sim $end\n"
                      "$comment the K-line of one run; 1 is idle high. kline is the wire, tester "
                      "and ecu what each side drives $end\n"
                      "$timescale 1 us $end\n"
                      "$scope module kline $end\n";
    for (const Signal &s : signals) {
        out += "$var wire 1 ";
        out += s.id;
        out += ' ';
        out += s.name;
        out += " $end\n";
    }
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n1#\n$end\n";
    auto stamp = [&out](long long t) {
        out += '#';
        out += std::to_string(t);
        out += '\n';
    };
    for (const auto &[t, text] : changes) {
        stamp(t);
        out += text;
    }
    stamp(std::max(micros(end), changes.empty() ? 0 : changes.rbegin()->first + 1));
    return out;
}

} // namespace vv
