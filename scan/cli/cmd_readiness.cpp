// SPDX-License-Identifier: MIT
// cmd_readiness.cpp - `readiness`: each ECU's monitors since the codes were
// cleared (PID 0x01) and in this drive cycle (PID 0x41), its lamp and code
// count, and the verdict of the rule of --rule (stated in the output, and
// which one is the default), as text, csv or json. A verdict is a reading:
// "not ready" exits 0; only a problem on the line or the car exits 1.
#include "command_table.h"
#include "readiness.h"
#include "render.h"

#include <algorithm>

namespace kscan {

namespace {

// "not supported": a monitor's state in words
std::string words(MonitorState s) {
    // The csv and json output print monitor_state_name() as it comes, underscores included;
    // words() serves the text output alone, so changing its result leaves the machine-readable
    // keys as they are.
    std::string w = monitor_state_name(s);
    std::replace(w.begin(), w.end(), '_', ' ');
    return w;
}

// The same change of underscores to spaces for a verdict; csv() and document_of() use
// verdict_key() directly.
std::string verdict_text(Verdict v) {
    std::string w = verdict_key(v);
    std::replace(w.begin(), w.end(), '_', ' ');
    return w;
}

// `given` tells whether the rule came from --rule. If so the text names that option; if not it
// names the default and the other choices. An allowance of 1 gives "at most 1 incomplete monitor",
// one of 2 "at most 2 incomplete monitors".
std::string rule_text(const ReadinessRule &rule, bool given) {
    std::string s = std::string(rule.text) + ": at most " + std::to_string(rule.allowed) +
                    " incomplete monitor" + (rule.allowed == 1 ? "" : "s");
    if (given)
        return s + " (--rule " + rule.key + ")";
    std::string others;
    // Rules are told apart by address, not by key, so `rule` must refer to the element of
    // readiness_rules() itself. A copy would be listed as an alternative to itself.
    for (const ReadinessRule &r : readiness_rules())
        if (&r != &rule)
            others += std::string("; --rule ") + r.key + " for " + r.text;
    return s + " (the default" + others + ")";
}

// "not read" has two sources: the ECU's whole reading for this cycle is absent, or it came but
// holds no state for this one monitor.
std::string cycle_text(const Readiness &r, const MonitorStatus &m) {
    if (!r.this_cycle_read)
        return "not read";
    return m.this_cycle ? words(*m.this_cycle) : "not read";
}

const Readiness &of(const std::map<Address, Readiness> &all, Address a) {
    // Static because the function returns a reference: callers keep it for a whole loop pass, and
    // a local object would be gone by then.
    static const Readiness none;
    auto it = all.find(a);
    return it == all.end() ? none : it->second;
}

void text(Run &r, const std::map<Address, Readiness> &all, const ReadinessRule &rule) {
    r.line(pad("Rule", 14) + rule_text(rule, !r.opt.rule.empty()));
    for (const Ecu &e : r.ecus.list()) {
        const Readiness &x = of(all, e.address);
        // A verdict of None puts its reason in parentheses, any other verdict puts it after a
        // colon.
        r.line(pad("ECU " + hex_byte(e.address), 14) + verdict_text(x.verdict) +
               (x.verdict == Verdict::None ? " (" : ": ") + x.reason +
               (x.verdict == Verdict::None ? ")" : ""));
        // An empty monitor list stands for "PID 0x01 not read". The check also protects the lines
        // below, which dereference x.lamp without testing it: an entry with monitors must have its
        // lamp set.
        if (x.monitors.empty())
            continue;
        r.line("  " + pad("Lamp", 12) + (x.lamp->mil ? "on" : "off") + ", " +
               stored_codes_text(x.lamp->stored));
        if (x.compression)
            r.line("  " + pad("Ignition", 12) + (*x.compression ? "compression" : "spark"));
        if (!x.this_cycle_supported)
            r.line("  " + pad("This cycle", 12) + "not supported (no PID 0x41)");
        // The widths 34 and 16 must match those of the monitor rows below. Without PID 0x41 the
        // second column is dropped from the heading and the rows alike.
        r.line("  " + pad("Monitor", 34) +
               (x.this_cycle_supported ? pad("Since cleared", 16) + "This drive cycle"
                                       : std::string("Since cleared")));
        for (const MonitorStatus &m : x.monitors) {
            const std::string since = words(m.since_cleared);
            r.line("  " + pad(m.name, 34) +
                   (x.this_cycle_supported ? pad(since, 16) + cycle_text(x, m) : since));
        }
    }
    r.line(pad("Vehicle", 14) + verdict_text(overall(all)));
}

void csv(Run &r, const std::map<Address, Readiness> &all, const ReadinessRule &rule) {
    r.line(csv_row({"ecu", "item", "since_cleared", "this_drive_cycle", "note"}));
    // Rows for the whole vehicle, this one and the last, leave the ecu column empty. The rule's
    // key takes the since_cleared column and its wording the note.
    r.line(csv_row({"", "rule", rule.key, "", rule_text(rule, !r.opt.rule.empty())}));
    for (const Ecu &e : r.ecus.list()) {
        const std::string a = hex_byte(e.address);
        const Readiness &x = of(all, e.address);
        if (!x.monitors.empty()) {
            r.line(csv_row({a, "mil", x.lamp->mil ? "on" : "off", "", ""}));
            r.line(csv_row({a, "stored_codes", std::to_string(x.lamp->stored), "", ""}));
            if (x.compression)
                r.line(csv_row({a, "ignition", *x.compression ? "compression" : "spark", "", ""}));
        }
        for (const MonitorStatus &m : x.monitors) {
            // Three cases stay distinct: empty when the ECU has no PID 0x41, the state's key when
            // it was read, "not_read" when it is supported but gave nothing for this monitor.
            std::string cycle = !x.this_cycle_supported ? ""
                                : m.this_cycle          ? monitor_state_name(*m.this_cycle)
                                                        : "not_read";
            r.line(csv_row({a, m.key, monitor_state_name(m.since_cleared), cycle, m.name}));
        }
        r.line(csv_row({a, "verdict", verdict_key(x.verdict), "", x.reason}));
    }
    r.line(csv_row({"", "verdict", verdict_key(overall(all)), "", ""}));
}

json monitors_json(const Readiness &x) {
    json monitors = json::array();
    for (const MonitorStatus &m : x.monitors)
        monitors.push_back(
            {{"key", m.key},
             {"name", m.name},
             {"since_cleared", monitor_state_name(m.since_cleared)},
             {"this_drive_cycle",
              m.this_cycle ? json(monitor_state_name(*m.this_cycle)) : json(nullptr)}});
    return monitors;
}

// Builds the json document from entries that run_readiness() has already judged, so the verdicts
// here equal those of the text and csv output.
json document_of(Run &r, const std::map<Address, Readiness> &all, const ReadinessRule &rule) {
    json doc = document(r, "readiness");
    doc["rule"] = {{"key", rule.key},
                   {"text", rule.text},
                   {"allowed_incomplete", rule.allowed},
                   {"default", r.opt.rule.empty()}};
    doc["verdict"] = verdict_key(overall(all));
    for (const Ecu &e : r.ecus.list()) {
        const Readiness &x = of(all, e.address);
        json &j = ecu_in(doc, e.address);
        // Everything taken from PID 0x01 turns null when it was not read. A false lamp or a count
        // of 0 would look like a value the ECU had sent.
        const bool read = !x.monitors.empty();
        j["mil"] = read ? json(x.lamp->mil) : json(nullptr);
        j["stored_code_count"] = read ? json(x.lamp->stored) : json(nullptr);
        j["ignition"] =
            x.compression ? json(*x.compression ? "compression" : "spark") : json(nullptr);
        // The monitors' own "this_drive_cycle" is null both when unsupported and when unread; this
        // field of the ECU tells the two apart.
        j["this_drive_cycle"] = !x.this_cycle_supported ? "not_supported"
                                : x.this_cycle_read     ? "read"
                                                        : "not_read";
        j["monitors"] = read ? monitors_json(x) : json(nullptr);
        j["supported"] = read ? json(x.supported()) : json(nullptr);
        j["incomplete"] = read ? json(x.incomplete()) : json(nullptr);
        j["verdict"] = verdict_key(x.verdict);
        j["reason"] = x.reason;
    }
    return doc;
}

} // namespace

int run_readiness(Run &r) {
    // find_rule() gives null when it finds no rule for the option's text, and the default then
    // applies.
    const ReadinessRule *given = find_rule(r.opt.rule);
    const ReadinessRule &rule = given != nullptr ? *given : default_rule();
    std::map<Address, Readiness> all;
    if (r.reading()) {
        all = read_readiness(r.services, r.ecus, rule);
        // A run that was stopped says nothing about what the ECUs report, so the problem is
        // recorded only when the reading ran its course.
        if (overall(all) == Verdict::None && !r.stopped())
            r.problems.of_line("no ECU reports its monitors (PID 0x01)");
    }
    // Settling comes before the loop, which goes over r.ecus as it stands afterwards.
    r.settle(all);
    // an ECU that turned up late, its map not read, may well report them
    for (const Ecu &e : r.ecus.list()) {
        // operator[] creates an empty entry for an ECU that was not read. After this loop each
        // listed ECU has one, also when r.reading() was false and `all` stayed empty.
        Readiness &x = all[e.address];
        // `reports` can only go from false to true here, and it is set before judge() so that the
        // entry is complete when it is judged.
        x.reports = x.reports || !e.pids;
        judge(x, rule);
    }
    if (r.json())
        return write_document(r, document_of(r, all, rule));
    r.csv() ? csv(r, all, rule) : text(r, all, rule);
    return finish(r);
}

} // namespace kscan
