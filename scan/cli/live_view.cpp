// SPDX-License-Identifier: MIT
// live_view.cpp - see live_view.h.
#include "live_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

namespace kscan {

namespace {

volatile std::sig_atomic_t g_resized = 0;

void on_winch(int) {
    g_resized = 1;
}

constexpr size_t kColumns = 7;
constexpr size_t kName = 2, kValue = 3, kUnit = 4, kAge = 5, kNote = 6;
// The name column narrows to this before the columns right of it go.
constexpr size_t kMinName = 12;
// How often the ages are brought up to date while nothing else is drawn.
constexpr double kAgeRedrawMs = 1000;

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most `width` characters of `s`, cut before a character, never inside.
std::string cut(const std::string &s, size_t width) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (!continuation(s[i]) && chars++ == width)
            return s.substr(0, i);
    }
    return s;
}

std::string printable(std::string s) {
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return s;
}

std::string spaces(size_t n) {
    return std::string(n, ' ');
}

// Left or right in `width`, cut to it.
std::string cell(const std::string &s, size_t width, bool right) {
    const std::string c = cut(s, width);
    const std::string fill = spaces(width - text_width(c));
    return right ? fill + c : c + fill;
}

std::string age_text(double ms) {
    char buf[32];
    const double s = std::max(0.0, ms) / 1000;
    if (s < 10)
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    else if (s < 600)
        std::snprintf(buf, sizeof buf, "%.0f s", s);
    else
        std::snprintf(buf, sizeof buf, "%.0f min", s / 60);
    return buf;
}

// Up to the first column of the table's first line, `rows` high.
std::string back_to_top(size_t rows) {
    return rows > 1 ? "\r\033[" + std::to_string(rows - 1) + "A" : "\r";
}

} // namespace

size_t text_width(const std::string &s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}

LiveLayout lay_out(const std::vector<LiveRow> &rows, size_t cols, size_t lines) {
    const size_t width = cols > 1 ? cols - 1 : 1, height = lines > 1 ? lines - 1 : 1;
    using Cells = std::array<std::string, kColumns>;
    LiveLayout out;
    size_t shown = rows.size();
    if (rows.size() + 1 > height) {
        shown = height >= 2 ? height - 2 : 0;
        out.hidden = rows.size() - shown;
    }
    std::vector<Cells> table;
    if (height >= 2 || out.hidden == 0)
        table.push_back({"ECU", "PID", "name", "value", "unit", "age", ""});
    for (size_t i = 0; i < shown; i++) {
        const LiveRow &r = rows[i];
        table.push_back({printable(r.ecu), printable(r.pid), printable(r.name), printable(r.value),
                         printable(r.unit), printable(r.age), printable(r.note)});
    }
    std::array<size_t, kColumns> w{};
    for (const Cells &c : table)
        for (size_t k = 0; k < kColumns; k++)
            w[k] = std::max(w[k], text_width(c[k]));
    std::array<bool, kColumns> keep;
    keep.fill(true);
    auto total = [&] {
        size_t t = 0, n = 0;
        for (size_t k = 0; k < kColumns; k++)
            if (keep[k] && w[k] > 0) {
                t += w[k];
                n++;
            }
        return t + (n > 0 ? 2 * (n - 1) : 0);
    };
    auto narrow_name = [&](size_t least) {
        const size_t t = total();
        if (t > width && w[kName] > least)
            w[kName] -= std::min(w[kName] - least, t - width);
    };
    // the name gives way first; the columns right of it go whole, a value
    // is never shown cut (its first digits would read as another number)
    narrow_name(kMinName);
    for (size_t k : {kNote, kAge, kUnit}) {
        if (total() > width)
            keep[k] = false;
    }
    narrow_name(4);
    if (total() > width)
        keep[kValue] = false;
    narrow_name(1);
    // value and age to the right, where their digits line up
    constexpr std::array<bool, kColumns> right = {false, false, false, true, false, true, false};
    for (const Cells &c : table) {
        std::string line;
        for (size_t k = 0; k < kColumns; k++)
            if (keep[k] && w[k] > 0)
                line += (line.empty() && k == 0 ? "" : "  ") + cell(c[k], w[k], right[k]);
        line = cut(line, width);
        line.erase(line.find_last_not_of(' ') + 1);
        out.lines.push_back(line);
    }
    if (out.hidden > 0)
        out.lines.push_back(cut("(" + std::to_string(out.hidden) + " more row" +
                                    (out.hidden == 1 ? "" : "s") + ": a taller window shows them)",
                                width));
    return out;
}

LiveView::LiveView(Sink &out, Progress &progress) : out_(out), progress_(progress) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_winch; // a flag only: the table is redrawn by the log
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    g_resized = 0;
    sigaction(SIGWINCH, &sa, &old_winch_);
    progress_.own_progress(this);
}

LiveView::~LiveView() {
    end();
}

void LiveView::sample(Address ecu, const PidValue &v, const std::string &note, double t_ms) {
    // rows by ECU, then in the order the PIDs are asked, then by reading
    const size_t order = pid_order_.emplace(v.pid, pid_order_.size()).first->second;
    if (!note.empty() || v.readings.empty()) {
        // the values read before stay, growing older
        auto first = entries_.lower_bound({ecu, order, 0});
        if (first == entries_.end() || first->first != Key{ecu, order, 0}) {
            Entry &e = entries_[{ecu, order, 0}];
            e.pid = v.pid;
            e.name =
                v.def != nullptr ? v.def->name : "PID " + hex_byte(static_cast<unsigned>(v.pid));
        }
        for (auto it = entries_.lower_bound({ecu, order, 0});
             it != entries_.end() && std::get<1>(it->first) == order &&
             std::get<0>(it->first) == ecu;
             ++it)
            it->second.note = note.empty() ? "no value" : note;
        return;
    }
    for (size_t i = 0; i < v.readings.size(); i++) {
        const Reading &rd = v.readings[i];
        Entry &e = entries_[{ecu, order, i}];
        e.pid = v.pid;
        e.name = rd.name;
        e.note.clear();
        e.read_ms = t_ms;
        Reading bare = rd; // the unit in a column of its own
        bare.unit.clear();
        e.value = to_text(bare);
        e.unit = rd.number ? rd.unit : "";
    }
}

std::vector<LiveRow> LiveView::rows(double now_ms) const {
    std::vector<LiveRow> out;
    for (const auto &[key, e] : entries_) {
        LiveRow r{hex_byte(std::get<0>(key)),
                  hex_byte(static_cast<unsigned>(e.pid)),
                  e.name,
                  e.value,
                  e.unit,
                  "",
                  ""};
        if (e.read_ms < 0)
            r.value = "--";
        else
            r.age = age_text(now_ms - e.read_ms);
        r.note = e.note;
        out.push_back(r);
    }
    return out;
}

bool LiveView::draw(double now_ms) {
    if (ended_)
        return out_.ok();
    now_ms_ = now_ms;
    last_draw_ms_ = now_ms;
    g_resized = 0;
    winsize ws{};
    const bool sized = ioctl(out_.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
    const size_t cols = sized ? ws.ws_col : 80, lines = sized ? ws.ws_row : 24;
    const LiveLayout layout = lay_out(rows(now_ms), cols, lines);
    std::string s;
    if (drawn_.empty())
        s = "\r";
    else if (cols < drawn_cols_)
        // a narrower window wraps the lines drawn for the wider one, each
        // terminal in its own way: the table is drawn anew at the top
        s = "\033[H\033[2J";
    else
        s = back_to_top(drawn_.size());
    for (size_t i = 0; i < layout.lines.size(); i++)
        s += layout.lines[i] + "\033[K" + (i + 1 < layout.lines.size() ? "\r\n" : "");
    // the rows of a taller table before cleared; the cursor at the start of
    // the last row, where what the terminal echoes (^C) cannot wrap
    s += "\033[J\r";
    drawn_ = layout.lines;
    drawn_cols_ = cols;
    return out_.put(s, false);
}

bool LiveView::tick(double now_ms) {
    if (g_resized != 0 || now_ms - last_draw_ms_ >= kAgeRedrawMs)
        return draw(now_ms);
    return out_.ok();
}

void LiveView::erase() {
    if (drawn_.empty() || ended_)
        return;
    // row by row: some terminals keep a copy of a screen cleared from its top
    // corner in their scrollback
    const size_t rows = drawn_.size();
    std::string s = back_to_top(rows);
    for (size_t i = 0; i < rows; i++)
        s += i + 1 < rows ? "\033[2K\033[B" : "\033[2K";
    s += back_to_top(rows);
    (void)out_.put(s, false);
    drawn_.clear();
}

void LiveView::end() {
    if (ended_)
        return;
    // drawn once more over what the terminal echoed (^C), then left below
    if (!drawn_.empty() && draw(now_ms_))
        (void)out_.put("\n", false);
    ended_ = true;
    progress_.own_progress();
    sigaction(SIGWINCH, &old_winch_, nullptr);
}

} // namespace kscan
