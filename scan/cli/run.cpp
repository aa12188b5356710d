// SPDX-License-Identifier: MIT
// run.cpp - see run.h.
#include "run.h"

#include "command_table.h"
#include "kwp.h"
#include "kwp_ecu.h"

#include <algorithm>
#include <cstdio>

namespace kscan {

Run::Run(Session &s, const ScanOptions &o, Sink &sink, Progress &p,
         const volatile std::sig_atomic_t *stop_flag, bool q)
    : session(s), opt(o), out(sink), progress(p), stop(stop_flag), quiet(q),
      services(s, problems, stop_flag) {
    // problems on standard error as they are found, but where the document
    // carries them (json, but for a log: its lines are samples)
    const bool in_document = opt.format == Format::Json && opt.command != "log";
    if (!quiet && !in_document)
        problems.listen([this](std::optional<Address> ecu, const std::string &what) {
            progress.message("kelvara-scan: " + (ecu ? "ECU " + hex_byte(*ecu) + ": " : "") + what);
        });
    services.on_request([this](const Request &req) {
        std::string what = doing;
        if (what.empty()) {
            what = "asking";
            for (uint8_t b : req.msg) {
                what += ' ';
                what += hex_byte(b).substr(2);
            }
        }
        progress.show("kelvara-scan: " + what);
    });
}

void Run::end() {
    if (kw)
        kw->end();
}

namespace {

// What auto's wake-up heard that a KW1281 wake-up may answer: its key bytes
// 01 8A, a sync at another rate than 10400, or no ECU at all.
bool may_speak_kw1281(const Session &s) {
    if (s.heard_key_bytes())
        return kw1281_key_bytes(s.kb1(), s.kb2());
    return s.odd_sync() || s.failure() == Failure::NoAnswer;
}

bool start_kw1281(Run &r, Address ecu, const std::string &before) {
    r.kw = std::make_unique<Kw1281>(r.session.adapter(), r.session.handle());
    r.kw->set_stop(r.stop);
    r.kw->set_baud(r.opt.baud);
    if (!before.empty())
        r.kw->line_used();
    if (!before.empty() && r.session.odd_sync())
        r.kw->heard_sync_as(Session::kBaud, r.session.odd_sync_byte());
    r.progress.show("kelvara-scan: waking ECU " + hex_byte(ecu) + " by its address (KW1281)");
    r.failure.clear();
    const std::string err = r.kw->wake(ecu);
    for (const std::string &n : r.kw->take_notes())
        r.problems.of_ecu(ecu, n);
    r.progress.clear();
    if (err.empty() && r.stopped())
        r.failure = "stopped";
    else if (!err.empty())
        r.failure = before.empty() ? err : before + "; then KW1281: " + err;
    if (!r.failure.empty())
        return false;
    if (r.opt.command == "clear-codes" && r.opt.group) {
        r.failure = "ECU " + hex_byte(ecu) + " speaks KW1281, which clears all its codes: " +
                    "--group is KWP2000's; nothing was cleared";
        return false;
    }
    if (r.opt.command == "read" || r.opt.command == "raw") {
        r.failure =
            "ECU " + hex_byte(ecu) + " speaks KW1281: " + r.opt.command + " sends KWP2000 requests";
        return false;
    }
    r.ecus.note(ecu);
    return true;
}

void show_waking(Run &r, Address ecu) {
    if (ecu == 0)
        r.progress.show(
            "kelvara-scan: waking the ECUs (" +
            std::string(r.opt.protocol == "kwp-fast" ? "fast init" : "five-baud address 0x33") +
            ")");
    else
        r.progress.show("kelvara-scan: waking ECU " + hex_byte(ecu) + " by its address");
}

// One ECU awake over the standard wake-up: its commands need KWP2000's
// services, so it is refused unless it speaks KWP2000.
bool start_one_kwp(Run &r, Address ecu) {
    r.progress.clear();
    if (r.opt.log_groups || r.opt.command == "groups") {
        r.failure = "ECU " + hex_byte(ecu) + " speaks " + r.session.protocol_name() +
                    ": measured-value groups are KW1281's";
        return false;
    }
    if (!r.session.kwp()) {
        r.failure = "ECU " + hex_byte(ecu) + " speaks " + r.session.protocol_name() +
                    ": it has none of KWP2000's services";
        return false;
    }
    r.ecus.note(ecu);
    start_standard_session(r.services, ecu);
    begin_timing(r);
    return true;
}

// The OBD commands: which ECUs answered, and their supported PIDs.
bool discover_obd(Run &r, Address ecu) {
    r.progress.show("kelvara-scan: " + r.session.protocol_name() +
                    ": asking for the supported PIDs");
    if (ecu != 0 && r.session.kwp())
        begin_timing(r);
    else if (ecu != 0 && r.opt.fast_timing)
        r.problems.of_ecu(ecu, "--timing fast: " + r.session.protocol_name() +
                                   " has no AccessTimingParameter; the default timing is kept");
    r.ecus = discover(r.services);
    if (!r.ecus.any_pids() && r.failure.empty())
        r.failure = r.stopped() ? "stopped" : "no ECU answered the request for its supported PIDs";
    r.progress.clear();
    return r.failure.empty();
}

} // namespace

bool start(Run &r) {
    const Command *cmd = find_command(r.opt.command);
    // log --lid reads the local identifiers of one ECU, as `read` does, and
    // log --group the groups of one KW1281 ECU
    const Begin begin = r.opt.lid_log || r.opt.log_groups ? Begin::OneEcu
                        : cmd != nullptr                  ? cmd->begin
                                                          : Begin::Obd;
    if (begin == Begin::Survey)
        return true;
    const Address ecu = static_cast<Address>(r.opt.ecu);
    r.session.set_target(ecu);
    if (begin == Begin::OneEcu && r.opt.protocol == "kw1281")
        return start_kw1281(r, ecu, "");
    show_waking(r, ecu);
    r.failure = r.session.wake();
    // KWP2000's wake-up first, as before; a KW1281 ECU is woken again
    if (!r.failure.empty() && begin == Begin::OneEcu && r.opt.protocol == "auto" && !r.stopped() &&
        !r.session.adapter_failed() && may_speak_kw1281(r.session))
        return start_kw1281(r, ecu, std::string(r.failure)); // a copy: it clears r.failure
    if (r.failure.empty() && r.stopped())
        r.failure = "stopped";
    if (!r.failure.empty())
        return false;
    if (begin == Begin::OneEcu)
        return start_one_kwp(r, ecu);
    return discover_obd(r, ecu);
}

void begin_timing(Run &r) {
    if (r.opt.fast_timing)
        r.fast_timing = set_fast_timing(r.services, static_cast<Address>(r.opt.ecu)).set;
}

bool end_timing(Run &r) {
    if (!r.fast_timing)
        return true;
    r.fast_timing = false;
    const Address ecu = static_cast<Address>(r.opt.ecu);
    const std::string err = restore_default_timing(r.session, ecu);
    if (err.empty())
        return true;
    r.problems.of_ecu(ecu, err);
    // the document, if any, is written: the problem goes to standard error
    if (!r.quiet && r.json() && r.opt.command != "log")
        r.progress.message("kelvara-scan: ECU " + hex_byte(ecu) + ": " + err);
    return false;
}

int finish(Run &r) {
    r.progress.clear();
    if (!r.out.ok()) {
        if (!r.quiet)
            r.progress.message("kelvara-scan: cannot write the " +
                               std::string(r.opt.command == "log" ? "log" : "output") + ": " +
                               r.out.error());
        return 1;
    }
    if (r.stopped()) {
        // a log ends so by design; any other command was cut short
        if (!r.quiet && !r.json() && r.opt.command != "log")
            r.progress.message(std::string("kelvara-scan: ") + kStopped);
        return 130;
    }
    return r.problems.empty() && r.failure.empty() ? 0 : 1;
}

EcuText::EcuText(Run &r) : r_(r) {
    for (const Ecu &e : r.ecus.list())
        order_.push_back(e.address);
    if (!order_.empty())
        first_ = order_.front();
}

void EcuText::line(Address ecu, const std::string &l) {
    if (first_ && ecu == *first_) {
        r_.progress.clear();
        r_.line(l);
        return;
    }
    if (std::find(order_.begin(), order_.end(), ecu) == order_.end())
        order_.push_back(ecu);
    held_[ecu].push_back(l);
}

void EcuText::flush() {
    r_.progress.clear();
    for (Address a : order_)
        for (const std::string &l : held_[a])
            r_.line(l);
    held_.clear();
}

} // namespace kscan
