// SPDX-License-Identifier: MIT
// live_view.h - a log's latest values on a terminal: a table of a row per
// reading of each ECU and PID, redrawn in place over its own rows and fitted
// to the window (each line cut to its width, as many rows as its height
// holds and a last row that says how many are hidden), so that it never
// scrolls. Messages on the same terminal are written above it.
#pragma once

#include "current_data.h"
#include "output.h"
#include "progress.h"

#include <csignal>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kscan {

// One row of the table, as text.
struct LiveRow {
    std::string ecu, pid, name, value, unit, age;
    std::string note; // why the latest sample brought no value
};

// The lines of the table (the heading first) for a window of `cols` by
// `lines`, and how many rows did not fit.
struct LiveLayout {
    std::vector<std::string> lines;
    size_t hidden = 0;
};

// Columns as wide as their widest cell, the name column narrowed first
// when the window is narrow; every line within `cols` - 1 characters (the
// last column is left free: some terminals wrap there) and cut only between
// UTF-8 characters; at most `lines` - 1 lines (one is kept for the cursor
// once the log ends). Control characters in a cell print as '?'.
LiveLayout lay_out(const std::vector<LiveRow> &rows, size_t cols, size_t lines);

// Characters of `s` as UTF-8 (continuation bytes not counted).
size_t text_width(const std::string &s);

class LiveView : Progress::Drawn {
  public:
    // Draws on `out`, a terminal; registers with `progress` so that its
    // messages go above the table; catches SIGWINCH until it ends.
    LiveView(Sink &out, Progress &progress);
    ~LiveView() override;
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    // A PID read from an ECU at `t_ms` (the log's clock): its readings, or
    // none and `note` saying why; a gap keeps the value read before.
    void sample(Address ecu, const PidValue &v, const std::string &note, double t_ms);
    // Draws the table as of `now_ms`; false once a write failed.
    bool draw(double now_ms);
    // Draws it when the window changed size (SIGWINCH) or its ages are a
    // second old; for the waits between samples.
    bool tick(double now_ms);
    // The cursor on the line below the table; nothing is drawn after.
    void end();

  private:
    struct Entry {
        std::string name, value, unit, note;
        double read_ms = -1; // -1: no value read yet
        int pid = 0;
    };
    void erase() override;
    void draw() override { (void)draw(now_ms_); }
    std::vector<LiveRow> rows(double now_ms) const;

    Sink &out_;
    Progress &progress_;
    // ECU, the PID's place in the order asked, the reading's in the PID
    using Key = std::tuple<Address, size_t, size_t>;
    std::map<Key, Entry> entries_;
    std::map<int, size_t> pid_order_; // PID -> its place in the rows
    std::vector<std::string> drawn_;  // the lines on the terminal now
    size_t drawn_cols_ = 0;           // the width they were drawn for
    double now_ms_ = 0, last_draw_ms_ = 0;
    bool ended_ = false;
    struct sigaction old_winch_ {};
};

} // namespace kscan
