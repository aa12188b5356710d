// SPDX-License-Identifier: MIT
// run.h - one run of a command: the session woken, the ECUs found, the
// services over them, where the output goes, and how the run ends.
#pragma once

#include "current_data.h"
#include "discovery.h"
#include "kw1281_ecu.h"
#include "local_defs.h"
#include "output.h"
#include "progress.h"
#include "scan_options.h"
#include "services.h"
#include "session.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace kscan {

// What a run stopped by Ctrl-C or SIGTERM says of itself.
constexpr const char *kStopped = "stopped before the end: what was read is written";

struct Run {
    Run(Session &session, const ScanOptions &opt, Sink &out, Progress &progress,
        const volatile std::sig_atomic_t *stop = nullptr, bool quiet = false);
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    Session &session;
    const ScanOptions &opt;
    Sink &out;
    Progress &progress;
    const volatile std::sig_atomic_t *stop;
    bool quiet; // keep the problems, write none to standard error (the tests' campaign)
    Problems problems;
    Services services;
    Ecus ecus;
    // How each ECU's PIDs decode; learnt by the commands that decode them.
    Contexts contexts;
    // The KW1281 session of --ecu: made when --protocol kw1281 asks for it,
    // or when auto's wake-up heard an ECU that speaks KW1281.
    std::unique_ptr<Kw1281> kw;
    bool kw1281() const { return kw != nullptr; }
    Kw1281Ecu kw_ecu() { return Kw1281Ecu(*kw, problems, static_cast<Address>(opt.ecu), stop); }
    // Ends a KW1281 session (title 0x06); the run is over.
    void end();
    // Why the run could not begin (the wake-up, or no ECU gave its PIDs);
    // "" once it has.
    std::string failure;
    // The user's trouble code meanings, before the built-in ones.
    std::vector<CodeEntry> codes;
    const char *meaning(uint16_t code) const { return code_meaning(code, codes); }
    // --timing fast: the ECU took the shortest windows, which the session
    // keeps until end_timing() sets the defaults again.
    bool fast_timing = false;
    // What the bytes of local identifiers mean (--defs); none without it.
    LocalDefs defs;
    // What the command is doing, for the progress line of each request
    // ("PID 0x0C, 12 of 80"); "" shows the request itself.
    std::string doing;

    bool stopped() const { return stop != nullptr && *stop != 0; }
    // The run began and is not stopped: there is something to read. A
    // command that cannot read still renders its document, all of it null.
    bool reading() const { return failure.empty() && !stopped(); }
    // Every ECU that a result or a problem names is one of the run's ECUs,
    // and has an entry in `results` (empty where nothing was read).
    template <class Results>
    void settle(Results &results) {
        for (const auto &[addr, unused] : results)
            ecus.note(addr);
        for (Address a : problems.ecus())
            ecus.note(a);
        for (const Ecu &e : ecus.list())
            results[e.address];
    }
    bool json() const { return opt.format == Format::Json; }
    bool csv() const { return opt.format == Format::Csv; }
    bool text() const { return opt.format == Format::Text; }
    // Writes one line of output; false once a write failed.
    bool line(const std::string &l) { return out.line(l); }
};

// Wakes the ECUs and finds them; false with `r.failure` set when it failed.
bool start(Run &r);

// --timing fast, once the ECU of --ecu is in its session: its shortest
// windows (AccessTimingParameter), or the default timing kept and said.
void begin_timing(Run &r);
// The default windows again, before the session ends; false (a problem of
// the ECU, said) when the ECU did not take them.
bool end_timing(Run &r);

// The exit status of a command that has written its output: 1 when the
// output could not be written (said on standard error) or a problem was
// found, 130 when it was stopped, else 0.
int finish(Run &r);

// Lines of text grouped by ECU: those of the first ECU are written as they
// come, the others' held until the end and then written in the ECUs' order,
// so that a long read shows itself and the text still reads ECU by ECU.
class EcuText {
  public:
    explicit EcuText(Run &r);
    void line(Address ecu, const std::string &l);
    // Everything held, in order.
    void flush();

  private:
    Run &r_;
    std::optional<Address> first_;
    std::vector<Address> order_;
    std::map<Address, std::vector<std::string>> held_;
};

} // namespace kscan
