// SPDX-License-Identifier: MIT
// cmd_log.cpp - `log PID...`: the PIDs sampled in turn, each sample written
// as soon as it is read, with its time. A sample that does not come is
// marked as a gap, never made up; two silent requests in a row end the
// session, which is woken again after W5; a line that is lost for good (the
// adapter failing at every wake-up) ends the log.
#include "command_table.h"
#include "current_data.h"
#include "live_view.h"
#include "render.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace kscan {

namespace {

// Wake-ups in a row that fail before the log gives up on the line: a cable
// pulled or hung up fails every one, a car that went to sleep answers again.
constexpr int kMaxFailedWakeUps = 5;

struct Sample {
    long t_ms;
    Address ecu;
    PidValue value; // no bytes: a gap, `note` says why
    std::string note;
};

class Logger {
  public:
    explicit Logger(Run &r)
        : r_(r), t0_(r.session.now()), wall0_(wall_ms()),
          live_(r.text() && isatty(r.out.fd()) == 1) {}

    int run();

  private:
    bool write(const Sample &s);
    bool write_csv(const Sample &s);
    bool write_text(const Sample &s);
    Sample sample_of(int pid, Address ecu, const Asked &a, long t);
    bool sweep(double &start);
    bool wait_until(double next);
    bool wake_again(int pid, const std::set<Address> &ecus, bool &ok);
    bool sample_pid(int pid);
    bool all_supported() const;
    bool ended() const;
    std::string text_line(const Sample &s, const Reading *rd) const;
    std::string json_line(const Sample &s) const;

    Run &r_;
    double t0_, wall0_;
    bool live_; // text to a terminal: a table, redrawn in place
    std::optional<LiveView> view_;
    int silent_ = 0;       // requests in a row that no ECU answered
    int failed_wakes_ = 0; // wake-ups in a row that failed
    bool gaps_ = false;
    bool line_lost_ = false;
};

bool Logger::ended() const {
    if (r_.stopped() || line_lost_)
        return true;
    return r_.opt.duration_s >= 0 && r_.session.now() - t0_ >= r_.opt.duration_s * 1000;
}

std::string Logger::text_line(const Sample &s, const Reading *rd) const {
    char head[64];
    std::snprintf(head, sizeof head, "%8ld ms  ECU %s  %s  ", s.t_ms, hex_byte(s.ecu).c_str(),
                  hex_byte(static_cast<unsigned>(s.value.pid)).c_str());
    if (rd == nullptr)
        return head + std::string("-- ") + s.note;
    return head + pad(rd->name, 36) + to_text(*rd);
}

std::string Logger::json_line(const Sample &s) const {
    json j;
    j["schema"] = kSchemaVersion;
    j["time_ms"] = s.t_ms;
    j["time"] = iso8601(wall0_ + static_cast<double>(s.t_ms));
    j["ecu"] = s.ecu;
    const json p = pid_json(s.value);
    for (const auto &[k, v] : p.items())
        j[k] = v;
    if (!s.note.empty())
        j["gap"] = s.note;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool gap(const Sample &s) {
    return !s.value.bytes || s.value.readings.empty();
}

bool Logger::write_csv(const Sample &s) {
    const std::string t = std::to_string(s.t_ms),
                      wall = iso8601(wall0_ + static_cast<double>(s.t_ms)), ecu = hex_byte(s.ecu),
                      pid = hex_byte(static_cast<unsigned>(s.value.pid));
    if (gap(s))
        return r_.line(csv_row({t, wall, ecu, pid, "", "", "", s.note, ""}));
    for (const Reading &rd : s.value.readings)
        if (!r_.line(csv_row(
                {t, wall, ecu, pid, rd.name, csv_value(rd), rd.number ? rd.unit : "", "", rd.key})))
            return false;
    return true;
}

bool Logger::write_text(const Sample &s) {
    if (live_) {
        view_->sample(s.ecu, s.value, gap(s) ? s.note : "", static_cast<double>(s.t_ms));
        return view_->draw(r_.session.now() - t0_);
    }
    if (gap(s))
        return r_.line(text_line(s, nullptr));
    for (const Reading &rd : s.value.readings)
        if (!r_.line(text_line(s, &rd)))
            return false;
    return true;
}

bool Logger::write(const Sample &s) {
    if (r_.json())
        return r_.line(json_line(s)); // always metric, as the standard defines
    Sample shown = s;
    for (Reading &rd : shown.value.readings)
        rd = in_units(rd, r_.opt.units);
    return r_.csv() ? write_csv(shown) : write_text(shown);
}

// A new wake-up for a lost session. False when none came about: what the
// samples of `pid` say instead is written (`ok` false when a write failed).
bool Logger::wake_again(int pid, const std::set<Address> &ecus, bool &ok) {
    ok = true;
    const std::string err = r_.session.wake();
    if (err.empty()) {
        failed_wakes_ = 0;
        return true;
    }
    if (r_.session.failure() == Failure::Stopped)
        return false; // the user's stop, no lost line: the log ends as it stands
    gaps_ = true;
    // the adapter failing at every wake-up: the cable is gone (the session
    // keeps W5 between the tries, however fast they fail)
    if (++failed_wakes_ >= kMaxFailedWakeUps) {
        line_lost_ = true;
        const std::string by = r_.session.adapter_failed()
                                   ? " wake-ups in a row failed in the adapter (a cable "
                                     "pulled or hung up?), the last: "
                                   : " wake-ups in a row failed, the last: ";
        r_.problems.of_line("the line is lost: " + std::to_string(kMaxFailedWakeUps) + by + err);
    }
    const long t = std::lround(r_.session.now() - t0_);
    for (Address ecu : ecus)
        if (!write({t, ecu, {pid, find_pid(pid), std::nullopt, {}}, "session lost: " + err})) {
            ok = false;
            break;
        }
    return false;
}

// One PID read from every ECU that supports it. False when the run must end
// (a write failed).
bool Logger::sample_pid(int pid) {
    const std::set<Address> ecus = r_.ecus.supporting(pid);
    if (bool ok = true; !r_.session.awake() && !wake_again(pid, ecus, ok))
        return ok;
    const Asked a =
        r_.services.ask({{0x01, static_cast<uint8_t>(pid)}, pid_data_len(pid), ecus, 1});
    const long t = std::lround(r_.session.now() - t0_);
    silent_ = a.frames.empty() ? silent_ + 1 : 0;
    for (Address ecu : ecus)
        if (!write(sample_of(pid, ecu, a, t)))
            return false;
    if (silent_ >= 2) {
        // the ECU stopped answering: the session is over; wake it again
        r_.session.close_session();
        silent_ = 0;
    }
    return true;
}

Sample Logger::sample_of(int pid, Address ecu, const Asked &a, long t) {
    const auto frames = a.of(ecu);
    Sample s{t, ecu, {pid, find_pid(pid), std::nullopt, {}}, ""};
    if (frames.empty()) {
        s.note = a.errors.empty() ? "no answer" : "no good answer";
        gaps_ = true;
        return s;
    }
    s.value = pid_value(pid, frames.front(), 2, r_.contexts.of(ecu));
    if (s.value.def == nullptr)
        s.note = "no definition of this PID";
    return s;
}

// One round of the PIDs; `start` is when its first request went out, -1
// when none did. False when the run must end (a write failed).
bool Logger::sweep(double &start) {
    start = -1;
    for (int pid : r_.opt.pids) {
        if (ended())
            return true;
        if (!sample_pid(pid))
            return false;
        // the interval runs from the first request of a sweep on the line
        if (start < 0)
            start = r_.session.last_request_start();
    }
    return true;
}

// Idles until `next`; a live view waits in steps, to follow the window's
// size and the ages. False when the run must end (a write failed).
bool Logger::wait_until(double next) {
    while (next > r_.session.now() && !ended()) {
        const double step =
            live_ ? std::min(next - r_.session.now(), 100.0) : next - r_.session.now();
        if (std::string err = r_.session.idle(step, r_.stop); !err.empty()) {
            r_.problems.of_line(err);
            return true;
        }
        if (live_ && !view_->tick(r_.session.now() - t0_))
            return false;
    }
    return true;
}

// Every PID asked is supported by some ECU; else says which is not.
bool Logger::all_supported() const {
    for (int pid : r_.opt.pids)
        if (r_.ecus.supporting(pid).empty()) {
            if (!r_.quiet)
                r_.progress.message("kelvara-scan: PID " + hex_byte(static_cast<unsigned>(pid)) +
                                    ": no ECU supports it");
            return false;
        }
    return true;
}

int Logger::run() {
    if (!all_supported())
        return 1;
    r_.contexts = learn_contexts(r_.services, r_.ecus);
    // the samples show the log's progress themselves
    r_.progress.clear();
    r_.progress.own_progress();
    if (live_)
        view_.emplace(r_.out, r_.progress);
    if (r_.csv() && !r_.line(csv_row(
                        {"time_ms", "time", "ecu", "pid", "name", "value", "unit", "note", "key"})))
        return finish(r_);
    bool ok = true;
    for (long k = 0; ok && (r_.opt.count < 0 || k < r_.opt.count) && !ended(); k++) {
        double start = -1;
        ok = sweep(start);
        if (ok && start >= 0)
            ok = wait_until(start + r_.opt.interval_ms);
    }
    if (view_)
        view_->end();
    const int status = finish(r_);
    if (status == 130 && r_.opt.count < 0 && r_.opt.duration_s < 0)
        return gaps_ || !r_.problems.empty() ? 1 : 0; // Ctrl-C is how an open log ends
    return status == 0 && gaps_ ? 1 : status;
}

} // namespace

int run_log(Run &r) {
    if (r.opt.log_groups)
        return run_log_groups(r);
    if (r.reading())
        return r.opt.lid_log ? run_lid_log(r) : Logger(r).run();
    // a log that could not begin: one line, the run's document
    std::map<Address, int> none;
    r.settle(none);
    json doc = document(r, "log");
    for (const Ecu &e : r.ecus.list())
        ecu_in(doc, e.address);
    return write_document(r, doc);
}

} // namespace kscan
