// SPDX-License-Identifier: MIT
// log.cpp - `log PID...`: the PIDs sampled in turn, each sample written as
// soon as it is read, with its time. A sample that does not come is marked
// as a gap, never made up; two silent requests in a row end the session,
// which is woken again after W5.
#include "commands.h"

#include "scan_pid.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace kscan {

namespace {

using json = nlohmann::ordered_json;

// The wall clock in ISO 8601, UTC, to the millisecond.
std::string iso8601(double epoch_ms) {
    const auto secs = static_cast<time_t>(std::floor(epoch_ms / 1000));
    const auto ms = static_cast<int>(epoch_ms - static_cast<double>(secs) * 1000);
    struct tm tm;
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

double wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class Logger {
  public:
    Logger(Run &r, const Ecus &e)
        : r_(r), e_(e), t0_(r.session.now()), wall0_(wall_ms()),
          live_(r.opt.format == Format::Text && isatty(r.out.fd()) == 1) {}

    int run();

  private:
    struct Sample {
        long t_ms;
        uint8_t ecu;
        int pid;
        std::vector<Reading> readings; // empty: a gap, `note` says why
        std::string note;
    };
    bool write(const Sample &s);
    bool sample_pid(int pid);
    bool all_supported() const;
    bool ended() const;
    std::string line_of(const Sample &s, const Reading *rd) const;

    Run &r_;
    const Ecus &e_;
    double t0_, wall0_;
    bool live_; // text to a terminal: one line, redrawn in place
    std::map<std::pair<uint8_t, int>, std::string> latest_;
    int silent_ = 0; // requests in a row that no ECU answered
    bool gaps_ = false;
};

bool Logger::ended() const {
    if (r_.stop != nullptr && *r_.stop != 0)
        return true;
    return r_.opt.duration_s >= 0 && r_.session.now() - t0_ >= r_.opt.duration_s * 1000;
}

std::string Logger::line_of(const Sample &s, const Reading *rd) const {
    const double t = t0_ + static_cast<double>(s.t_ms);
    const std::string ecu = hex_byte(s.ecu), pid = hex_byte(static_cast<unsigned>(s.pid));
    switch (r_.opt.format) {
    case Format::Csv:
        if (rd == nullptr)
            return csv_row(
                {std::to_string(s.t_ms), iso8601(wall0_ + t - t0_), ecu, pid, "", "", "", s.note});
        return csv_row(
            {std::to_string(s.t_ms), iso8601(wall0_ + t - t0_), ecu, pid, rd->name,
             rd->number ? to_text(Reading{"", rd->number, "", "", rd->decimals}) : rd->state,
             rd->number ? rd->unit : "", ""});
    case Format::Json: {
        json j;
        j["time_ms"] = s.t_ms;
        j["time"] = iso8601(wall0_ + t - t0_);
        j["ecu"] = ecu;
        j["pid"] = pid;
        if (rd == nullptr) {
            j["gap"] = s.note;
        } else {
            j["name"] = rd->name;
            if (rd->number) {
                j["value"] = std::stod(to_text(Reading{"", rd->number, "", "", rd->decimals}));
                j["unit"] = rd->unit;
            } else {
                j["state"] = rd->state;
            }
        }
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    case Format::Text:
        break;
    }
    char head[64];
    std::snprintf(head, sizeof head, "%8ld ms  ECU %s  %s  ", s.t_ms, ecu.c_str(), pid.c_str());
    if (rd == nullptr)
        return head + std::string("-- ") + s.note;
    std::string name = rd->name;
    name.resize(std::max<size_t>(name.size(), 36), ' ');
    return head + name + to_text(*rd);
}

bool Logger::write(const Sample &s) {
    if (!live_) {
        if (s.readings.empty())
            return r_.out.line(line_of(s, nullptr));
        for (const Reading &rd : s.readings)
            if (!r_.out.line(line_of(s, &rd)))
                return false;
        return true;
    }
    // a terminal: the latest value of each reading on one line, redrawn
    std::string all;
    for (const Reading &rd : s.readings)
        all += (all.empty() ? "" : ", ") + rd.name + " " + to_text(rd);
    latest_[{s.ecu, s.pid}] = s.readings.empty() ? "-- " + s.note : all;
    std::string text;
    char head[32];
    std::snprintf(head, sizeof head, "\r\033[K%8ld ms", s.t_ms);
    text = head;
    for (const auto &[key, value] : latest_)
        text += "  | " + value;
    return r_.out.put(text, false);
}

// One PID read from every ECU that supports it. False when the run must end
// (a write failed).
bool Logger::sample_pid(int pid) {
    if (!r_.session.awake()) {
        std::string err = r_.session.wake();
        if (!err.empty()) {
            gaps_ = true;
            return write({static_cast<long>(std::lround(r_.session.now() - t0_)),
                          *e_.supporting(pid).begin(),
                          pid,
                          {},
                          "session lost: " + err});
        }
    }
    const std::set<uint8_t> ecus = e_.supporting(pid);
    Answer a = r_.session.request({{0x01, static_cast<uint8_t>(pid)}, pid_data_len(pid), ecus, 1});
    const long t = std::lround(r_.session.now() - t0_);
    for (const std::string &err : a.errors)
        r_.problem(err);
    silent_ = a.frames.empty() ? silent_ + 1 : 0;
    for (uint8_t ecu : ecus) {
        auto frames = a.of(ecu);
        Sample s{t, ecu, pid, {}, ""};
        const PidDef *def = find_pid(pid);
        if (frames.empty()) {
            s.note = a.errors.empty() ? "no answer" : "no good answer";
            gaps_ = true;
        } else if (def == nullptr) {
            s.note = "no definition of this PID";
        } else {
            s.readings = decode(*def, std::span(frames.front()).subspan(2));
        }
        if (!write(s))
            return false;
    }
    if (silent_ >= 2) {
        // the ECU stopped answering: the session is over; wake it again
        r_.session.close_session();
        silent_ = 0;
    }
    return true;
}

// Every PID asked is supported by some ECU; else says which is not.
bool Logger::all_supported() const {
    for (int pid : r_.opt.pids)
        if (e_.supporting(pid).empty()) {
            if (!r_.quiet)
                std::fprintf(stderr, "kelvara-scan: PID %s: no ECU supports it\n",
                             hex_byte(static_cast<unsigned>(pid)).c_str());
            return false;
        }
    return true;
}

int Logger::run() {
    if (!all_supported())
        return 1;
    if (r_.opt.format == Format::Csv &&
        !r_.out.line(csv_row({"time_ms", "time", "ecu", "pid", "name", "value", "unit", "note"})))
        return 1;
    bool ok = true;
    for (long k = 0; ok && (r_.opt.count < 0 || k < r_.opt.count) && !ended(); k++) {
        const double sweep = r_.session.now();
        for (int pid : r_.opt.pids) {
            if (ended() || !(ok = sample_pid(pid)))
                break;
        }
        const double next = sweep + r_.opt.interval_ms;
        if (ok && next > r_.session.now() && !ended())
            if (std::string err = r_.session.idle(next - r_.session.now(), r_.stop); !err.empty())
                r_.problem(err);
    }
    if (live_ && r_.out.ok())
        r_.out.put("\n", false);
    if (!r_.out.ok()) {
        std::fprintf(stderr, "kelvara-scan: cannot write the log: %s\n", r_.out.error().c_str());
        return 1;
    }
    return gaps_ || !r_.problems.empty() ? 1 : 0;
}

} // namespace

int run_log(Run &r, const Ecus &e) {
    return Logger(r, e).run();
}

} // namespace kscan
