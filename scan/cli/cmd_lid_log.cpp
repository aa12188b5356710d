// SPDX-License-Identifier: MIT
// cmd_lid_log.cpp - `log --ecu ADDR --lid LID...`: one KWP2000 ECU's local
// identifiers (ReadDataByLocalIdentifier 0x21) sampled in turn as `log`
// samples PIDs: the same interval, count and duration, each sample written
// as soon as it is read with its time, a gap marked and never made up, the
// session kept alive between rounds and woken again when it is lost. With
// --defs, each record's values as the file defines them, a line (or row) a
// value, as `log` writes a PID's readings.
#include "command_table.h"
#include "kwp.h"
#include "kwp_ecu.h"
#include "render.h"

#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

// As `log`: wake-ups in a row that fail before the log gives up on the line.
constexpr int kMaxFailedWakeUps = 5;

class LidLogger {
  public:
    explicit LidLogger(Run &r)
        : r_(r), ecu_(static_cast<Address>(r.opt.ecu)), t0_(r.session.now()), wall0_(wall_ms()) {}
    int run();

  private:
    bool ended() const;
    long t() const { return std::lround(r_.session.now() - t0_); }
    bool write(long t, const LocalRecord &rec, const std::string &gap);
    bool write_json(long t, const std::string &wall, const LocalRecord &rec,
                    const std::vector<const LocalValue *> &values, const std::string &gap);
    bool write_csv(long t, const std::string &wall, const LocalRecord &rec,
                   const std::vector<const LocalValue *> &values, const std::string &gap);
    bool write_text(long t, const LocalRecord &rec, const std::vector<const LocalValue *> &values,
                    const std::string &gap);
    bool sample(uint8_t lid);
    bool wake_again(uint8_t lid, bool &ok);
    void wait_until(double next);

    Run &r_;
    Address ecu_;
    double t0_, wall0_;
    int silent_ = 0, failed_wakes_ = 0;
    bool gaps_ = false, line_lost_ = false;
};

bool LidLogger::ended() const {
    if (r_.stopped() || line_lost_)
        return true;
    return r_.opt.duration_s >= 0 && r_.session.now() - t0_ >= r_.opt.duration_s * 1000;
}

// A gap is a sample without bytes: `gap` says why (a refusal says its code).
bool LidLogger::write(long t, const LocalRecord &rec, const std::string &gap) {
    const std::string wall = iso8601(wall0_ + static_cast<double>(t));
    const std::vector<const LocalValue *> values =
        rec.bytes ? r_.defs.of(rec.lid) : std::vector<const LocalValue *>{};
    if (r_.json())
        return write_json(t, wall, rec, values, gap);
    if (r_.csv())
        return write_csv(t, wall, rec, values, gap);
    return write_text(t, rec, values, gap);
}

bool LidLogger::write_json(long t, const std::string &wall, const LocalRecord &rec,
                           const std::vector<const LocalValue *> &values, const std::string &gap) {
    json j;
    j["schema"] = kSchemaVersion;
    j["time_ms"] = t;
    j["time"] = wall;
    j["ecu"] = ecu_;
    j["lid"] = rec.lid;
    j["bytes"] = rec.bytes ? byte_array(*rec.bytes) : json(nullptr);
    j["refusal"] = rec.refusal ? json(*rec.refusal) : json(nullptr);
    if (!r_.opt.defs.empty())
        j["values"] = rec.bytes ? local_values_json(values, *rec.bytes) : json(nullptr);
    if (!gap.empty())
        j["gap"] = gap;
    return r_.line(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// With --defs, the record's columns repeated on a row per value.
bool LidLogger::write_csv(long t, const std::string &wall, const LocalRecord &rec,
                          const std::vector<const LocalValue *> &values, const std::string &gap) {
    const std::vector<std::string> row = {std::to_string(t),
                                          wall,
                                          hex_byte(ecu_),
                                          hex_byte(rec.lid),
                                          rec.bytes ? hex(*rec.bytes) : "",
                                          rec.refusal ? hex_byte(*rec.refusal) : "",
                                          gap};
    if (r_.opt.defs.empty())
        return r_.line(csv_row(row));
    if (values.empty())
        return r_.line(csv_row(row) + ",,,");
    for (const LocalValue *v : values) {
        const std::optional<double> x = local_value(*v, *rec.bytes);
        if (!r_.line(csv_row(row) + "," +
                     csv_row({v->name, x ? local_value_text(*v, *x) : "", v->unit})))
            return false;
    }
    return true;
}

bool LidLogger::write_text(long t, const LocalRecord &rec,
                           const std::vector<const LocalValue *> &values, const std::string &gap) {
    const std::string bytes = rec.bytes ? hex(*rec.bytes) : "";
    char head[64];
    std::snprintf(head, sizeof head, "%8ld ms  ECU %s  LID %s  ", t, hex_byte(ecu_).c_str(),
                  hex_byte(rec.lid).c_str());
    if (values.empty())
        return r_.line(head +
                       (gap.empty() ? rec.bytes->empty() ? "(no bytes)" : bytes : "-- " + gap));
    for (const LocalValue *v : values) {
        const std::optional<double> x = local_value(*v, *rec.bytes);
        const std::string shown = !x                ? std::string("not in the answer")
                                  : v->unit.empty() ? local_value_text(*v, *x)
                                                    : local_value_text(*v, *x) + " " + v->unit;
        if (!r_.line(head + pad(v->name, 24) + shown))
            return false;
    }
    return true;
}

// A new wake-up, the standard session and the timing of --timing, for a
// lost session. False when none came about: the sample of `lid` says so
// instead (`ok` false when that write failed).
bool LidLogger::wake_again(uint8_t lid, bool &ok) {
    ok = true;
    const std::string err = r_.session.wake();
    if (err.empty()) {
        failed_wakes_ = 0;
        start_standard_session(r_.services, ecu_);
        begin_timing(r_); // a new session begins with the default windows
        return true;
    }
    r_.fast_timing = false;
    if (r_.session.failure() == Failure::Stopped)
        return false;
    gaps_ = true;
    if (++failed_wakes_ >= kMaxFailedWakeUps) {
        line_lost_ = true;
        const std::string by = r_.session.adapter_failed()
                                   ? " wake-ups in a row failed in the adapter (a cable "
                                     "pulled or hung up?), the last: "
                                   : " wake-ups in a row failed, the last: ";
        r_.problems.of_line("the line is lost: " + std::to_string(kMaxFailedWakeUps) + by + err);
    }
    ok = write(t(), {lid, std::nullopt, std::nullopt}, "session lost: " + err);
    return false;
}

// One local identifier read; false when the run must end (a write failed).
bool LidLogger::sample(uint8_t lid) {
    if (bool ok = true; !r_.session.awake() && !wake_again(lid, ok))
        return ok;
    const std::vector<LocalRecord> recs = read_local_ids(r_.services, ecu_, {lid});
    if (recs.empty())
        return true; // stopped before the request
    const LocalRecord &rec = recs.front();
    const bool answered = rec.bytes || rec.refusal;
    silent_ = answered ? 0 : silent_ + 1;
    std::string gap;
    if (rec.refusal)
        gap = "refused: " + negative_code_name(*rec.refusal) + " (" + hex_byte(*rec.refusal) + ")";
    else if (!rec.bytes)
        gap = r_.session.failure() == Failure::NoAnswer ? "no answer" : "no good answer";
    gaps_ = gaps_ || !gap.empty();
    if (!write(t(), rec, gap))
        return false;
    if (silent_ >= 2) {
        // the ECU stopped answering: the session is over; wake it again
        r_.session.close_session();
        r_.fast_timing = false;
        silent_ = 0;
    }
    return true;
}

// Idles until `next`, the session kept alive.
void LidLogger::wait_until(double next) {
    if (next > r_.session.now() && !ended())
        if (std::string err = r_.session.idle(next - r_.session.now(), r_.stop); !err.empty())
            r_.problems.of_line(err);
}

int LidLogger::run() {
    r_.progress.clear();
    r_.progress.own_progress();
    std::vector<std::string> head = {"time_ms", "time", "ecu", "lid", "bytes", "refusal", "note"};
    if (!r_.opt.defs.empty())
        head.insert(head.end(), {"name", "value", "unit"});
    if (r_.csv() && !r_.line(csv_row(head)))
        return finish(r_);
    bool ok = true;
    for (long k = 0; ok && (r_.opt.count < 0 || k < r_.opt.count) && !ended(); k++) {
        double start = -1;
        for (int lid : r_.opt.lids) {
            if (!ok || ended())
                break;
            ok = sample(static_cast<uint8_t>(lid));
            // the interval runs from the first request of a round on the line
            if (start < 0)
                start = r_.session.last_request_start();
        }
        if (ok && start >= 0)
            wait_until(start + r_.opt.interval_ms);
    }
    const int status = finish(r_);
    if (status == 130 && r_.opt.count < 0 && r_.opt.duration_s < 0)
        return gaps_ || !r_.problems.empty() ? 1 : 0; // Ctrl-C is how an open log ends
    return status == 0 && gaps_ ? 1 : status;
}

} // namespace

int run_lid_log(Run &r) {
    return LidLogger(r).run();
}

} // namespace kscan
