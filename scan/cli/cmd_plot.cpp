// SPDX-License-Identifier: MIT
// cmd_plot.cpp - `plot LOG.csv`: a log written by `log --format csv` drawn
// with gnuplot, one panel per reading of each ECU and PID, against the time
// in seconds; a sample that did not come breaks the line. Gnuplot runs
// without a shell: the script goes to its standard input, the data through a
// temporary file, and the picture comes from its standard output into a
// temporary file beside the output, renamed into place once it is whole.
#include "args.h"
#include "command_table.h"
#include "render.h"
#include "scan_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace kscan {

namespace {

// What is read of a log at most: about a million samples.
constexpr off_t kMaxLogBytes = 64L << 20;
// Panels in one picture at most: each keeps a readable height.
constexpr size_t kMaxPanels = 48;

// The header of `log --format csv`; logs written before the readings had
// their key end at the note.
constexpr const char *kHeader = "time_ms,time,ecu,pid,name,value,unit,note,key";
constexpr const char *kHeaderWithoutKey = "time_ms,time,ecu,pid,name,value,unit,note";

std::string named(const std::string &s) {
    return kargs::quoted(s);
}

struct Point {
    double t_s, value;
    bool gap; // the line breaks here
};

struct Series {
    std::string ecu, pid, name, unit;
    std::vector<Point> points;
};

// A character `c` of a quoted field, the one at `at` taken too for a
// doubled quote. False when it is the closing quote.
bool quoted_char(const std::string &text, size_t &at, char c, std::string &field, size_t &line) {
    if (c == '"' && at < text.size() && text[at] == '"') {
        field += '"';
        at++;
        return true;
    }
    if (c == '"')
        return false;
    if (c == '\n')
        line++;
    field += c;
    return true;
}

// One record of RFC 4180 from `text` at `at`; `line` counts the lines read.
// False with `err` set when a quoted field does not end.
bool record(const std::string &text, size_t &at, size_t &line, std::vector<std::string> &fields,
            std::string &err) {
    fields.assign(1, "");
    const size_t start_line = line;
    bool quoted_field = false, after_quote = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted_field) {
            if (!quoted_char(text, at, c, fields.back(), line)) {
                quoted_field = false;
                after_quote = true;
            }
            continue;
        }
        if (c == '\n') {
            line++;
            return true;
        }
        if (c == '\r' && at < text.size() && text[at] == '\n')
            continue;
        if (c == ',') {
            fields.emplace_back();
            after_quote = false;
        } else if (c == '"' && fields.back().empty() && !after_quote) {
            quoted_field = true;
        } else if (after_quote) {
            err = "a character after the closing quote of field " + std::to_string(fields.size());
            return false;
        } else if (c == '"') {
            err = "a quote inside field " + std::to_string(fields.size()) + " that is not quoted";
            return false;
        } else {
            fields.back() += c;
        }
    }
    if (quoted_field) {
        line = start_line;
        err = "a quoted field that does not end";
        return false;
    }
    line++;
    return true;
}

bool hex_address(const std::string &s) {
    return s.size() == 4 && s[0] == '0' && s[1] == 'x' &&
           s.find_first_not_of("0123456789ABCDEFabcdef", 2) == std::string::npos;
}

bool number(const std::string &s, double &out) {
    if (s.empty())
        return false;
    const char *end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end && std::isfinite(out);
}

// What is wrong with the time, ECU and PID of a sample, or "".
std::string bad_sample(const std::string &t, const std::string &ecu, const std::string &pid) {
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos)
        return "time_ms " + named(t) + " is no whole number of milliseconds";
    if (!hex_address(ecu))
        return "ecu " + named(ecu) + " is no address like 0x10";
    if (!hex_address(pid))
        return "pid " + named(pid) + " is no PID like 0x0C";
    return "";
}

// The series of a log as its samples are read.
struct LogSeries {
    std::vector<Series> &series;
    double &t0, &t1; // the log's time, gaps included
    std::map<std::tuple<std::string, std::string, std::string>, size_t> index;
    bool at_start = true;

    // A gap: every reading of this PID of this ECU breaks here.
    void gap(const std::string &ecu, const std::string &pid, double t_s) {
        for (Series &s : series)
            if (s.ecu == ecu && s.pid == pid && !s.points.empty() && !s.points.back().gap)
                s.points.push_back({t_s, 0, true});
    }

    // The sample of the record `f`; "" or what is wrong with it.
    std::string add(const std::vector<std::string> &f) {
        const std::string &t = f[0], &ecu = f[2], &pid = f[3], &name = f[4], &value = f[5],
                          &unit = f[6], &note = f[7];
        if (std::string err = bad_sample(t, ecu, pid); !err.empty())
            return err;
        const double t_s = std::stod(t) / 1000;
        t0 = at_start ? t_s : std::min(t0, t_s);
        t1 = at_start ? t_s : std::max(t1, t_s);
        at_start = false;
        if (value.empty()) {
            if (note.empty())
                return "neither a value nor a note saying why there is none";
            gap(ecu, pid, t_s);
            return "";
        }
        if (name.empty())
            return "a value without a name";
        double v = 0;
        const bool is_number = number(value, v);
        const auto key = std::make_tuple(ecu, pid, name);
        auto it = index.find(key);
        if (it == index.end()) {
            if (!is_number)
                return ""; // a state in words: nothing to draw
            if (series.size() == kMaxPanels)
                return "more than " + std::to_string(kMaxPanels) +
                       " readings: log fewer PIDs for a picture";
            it = index.emplace(key, series.size()).first;
            series.push_back({ecu, pid, name, unit, {}});
        }
        Series &s = series[it->second];
        if (is_number)
            s.points.push_back({t_s, v, false});
        else if (!s.points.empty() && !s.points.back().gap)
            s.points.push_back({t_s, 0, true}); // "not used" and the like
        return "";
    }
};

// The log's series, in the order they first appear. Returns "" or what is
// wrong, with its line.
std::string read_log(const std::string &text, std::vector<Series> &series, double &t0, double &t1) {
    size_t at = 0, line = 1;
    std::vector<std::string> f;
    std::string err;
    if (text.empty())
        return "line 1: empty, not a log of 'log --format csv'";
    if (!record(text, at, line, f, err))
        return "line 1: " + err;
    std::string head;
    for (size_t i = 0; i < f.size(); i++)
        head += (i ? "," : "") + f[i];
    if (head != kHeader && head != kHeaderWithoutKey)
        return "line 1: not the header of 'log --format csv' (" + std::string(kHeader) + ")";
    const size_t fields = f.size();
    LogSeries log{series, t0, t1, {}, true};
    while (at < text.size()) {
        const size_t here = line;
        if (!record(text, at, line, f, err))
            return "line " + std::to_string(line) + ": " + err;
        const std::string where = "line " + std::to_string(here) + ": ";
        if (f.size() == 1 && f[0].empty())
            continue; // a blank line
        if (f.size() != fields)
            return where + std::to_string(fields) + " fields expected, " +
                   std::to_string(f.size()) + " found";
        if (std::string bad = log.add(f); !bad.empty())
            return where + bad;
    }
    return "";
}

// Text for gnuplot's single-quoted strings: only what a name or unit of the
// log is made of, so that nothing in a file can become a command.
std::string gp_text(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (std::isalnum(c) != 0 || std::strchr(" .,:()/%+-_#=<>", c) != nullptr)
            out += static_cast<char>(c);
        else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB0)
            out += s.substr(i++, 2); // the degree sign
        else
            out += '?';
    }
    return out;
}

std::string script(const std::vector<Series> &series, double t0, double t1, const std::string &data,
                   bool svg, const std::string &title) {
    const size_t height = std::max<size_t>(300, 200 * series.size() + 60);
    std::string s = "set encoding utf8\n";
    if (svg)
        s += "set terminal svg size 1000," + std::to_string(height) + " dynamic noenhanced\n";
    else
        s += "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
             "  set terminal pngcairo size 1000," +
             std::to_string(height) +
             " noenhanced\n"
             "} else {\n"
             "  set terminal png size 1000," +
             std::to_string(height) +
             " noenhanced\n"
             "}\n";
    // the picture on standard output, which is the file being written
    s += "set output\n"
         "set grid\n"
         "unset key\n"
         "set lmargin 12\n"
         "set xrange [" +
         csv_number(t0) + ":" + csv_number(t1 > t0 ? t1 : t0 + 1) +
         "]\n"
         "set multiplot layout " +
         std::to_string(series.size()) + ",1 title '" + gp_text(title) + "'\n";
    for (size_t i = 0; i < series.size(); i++) {
        const Series &r = series[i];
        s += "set title 'ECU " + gp_text(r.ecu) + "  PID " + gp_text(r.pid) + "  " +
             gp_text(r.name) + "'\n";
        s += "set ylabel '" + (r.unit.empty() ? std::string() : gp_text(r.unit)) + "'\n";
        // a value that never changed: a range around it, not gnuplot's warning
        double lo = 0, hi = 0;
        bool first = true;
        for (const Point &p : r.points)
            if (!p.gap) {
                lo = first ? p.value : std::min(lo, p.value);
                hi = first ? p.value : std::max(hi, p.value);
                first = false;
            }
        s += lo == hi ? "set yrange [" + csv_number(lo - 1) + ":" + csv_number(hi + 1) + "]\n"
                      : std::string("set yrange [*:*]\n");
        if (i + 1 == series.size())
            s += "set xlabel 'time (s)'\n"; // the panels share the time axis
        s += "plot '" + data + "' index " + std::to_string(i) +
             " using 1:2 with linespoints pointtype 7 pointsize 0.4\n";
    }
    s += "unset multiplot\n";
    return s;
}

// gnuplot on PATH, as execvp will find it.
bool on_path(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? colon : colon - from);
        const std::string file = (dir.empty() ? "." : dir) + "/" + program;
        struct stat sb;
        if (stat(file.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            return false;
        from = colon + 1;
    }
}

// A temporary file, removed with this.
struct TempFile {
    std::string path;
    int fd = -1;
    explicit TempFile(std::string pattern) : path(std::move(pattern)) {
        fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            path.clear();
    }
    ~TempFile() {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
};

bool write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Runs gnuplot with `script` on its standard input and `out` as its standard
// output. Returns "" or what failed.
std::string run_gnuplot(const std::string &gp_script, int out) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return std::string("no pipe to gnuplot: ") + std::strerror(errno);
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(in[0]);
        ::close(in[1]);
        return std::string("gnuplot could not be started: ") + std::strerror(errno);
    }
    if (pid == 0) {
        if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(126);
        char name[] = "gnuplot";
        char *argv[] = {name, nullptr};
        execvp(name, argv);
        _exit(127);
    }
    ::close(in[0]);
    // gnuplot ending early is told by its exit status, not by SIGPIPE
    struct sigaction ignore, old;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    (void)write_all(in[1], gp_script);
    ::close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return std::string("waiting for gnuplot: ") + std::strerror(errno);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
        return "gnuplot could not be run: install it (apt-get install gnuplot-nox)";
    if (WIFSIGNALED(st) && (WTERMSIG(st) == SIGINT || WTERMSIG(st) == SIGTERM))
        return "stopped: no picture written";
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return "gnuplot failed (" +
               (WIFEXITED(st) ? "exit status " + std::to_string(WEXITSTATUS(st))
                              : "signal " + std::to_string(WTERMSIG(st))) +
               "): no picture written";
    return "";
}

bool ends_with_ci(const std::string &s, const std::string &ext) {
    if (s.size() < ext.size())
        return false;
    for (size_t i = 0; i < ext.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - ext.size() + i])) != ext[i])
            return false;
    return true;
}

int fail(const std::string &what, int status = 1) {
    std::fprintf(stderr, "kelvara-scan: %s\n", what.c_str());
    return status;
}

// The picture's name: --output, or the log's name with .png, beside it in
// its directory.
std::string picture_name(const ScanOptions &opt) {
    if (!opt.output.empty())
        return opt.output;
    const std::string &log = opt.file;
    const size_t slash = log.rfind('/'), dot = log.rfind('.');
    return (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                ? log.substr(0, dot)
                : log) +
           ".png";
}

// The log into `text`, unless it is no regular file, too long, or `out`
// itself. Returns 0 or the status of the failure told.
int read_file(const std::string &log, const std::string &out, std::string &text) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(named(log) + ": " + std::strerror(errno));
    struct stat sb, out_sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return fail(named(log) + ": not a regular file");
    }
    if (sb.st_size > kMaxLogBytes) {
        ::close(fd);
        return fail(named(log) + ": more than " + std::to_string(kMaxLogBytes >> 20) +
                    " MiB, more than a picture can show: cut it first");
    }
    if (stat(out.c_str(), &out_sb) == 0 && out_sb.st_dev == sb.st_dev &&
        out_sb.st_ino == sb.st_ino) {
        ::close(fd);
        return fail("--output " + named(out) + " is the log itself", 2);
    }
    text.resize(static_cast<size_t>(sb.st_size));
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string err = std::strerror(errno);
            ::close(fd);
            return fail(named(log) + ": " + err);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return 0;
}

// The directory of the data file, whose name goes into the script: TMPDIR
// only when it is a plain path.
std::string temp_dir() {
    const char *tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir != nullptr ? tmpdir : "";
    if (dir.empty() || dir[0] != '/' ||
        dir.find_first_not_of(
            "/._-+0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
            std::string::npos)
        dir = "/tmp";
    return dir;
}

// The data for gnuplot: a block of time and value for each series.
std::string data_rows(const std::vector<Series> &series) {
    std::string rows;
    for (const Series &s : series) {
        for (const Point &p : s.points) {
            if (p.gap) {
                rows += "\n"; // a blank line: the line breaks
                continue;
            }
            char t[32];
            std::snprintf(t, sizeof t, "%.3f ", p.t_s);
            rows += t + csv_number(p.value) + "\n";
        }
        rows += "\n\n"; // the next index
    }
    return rows;
}

// The picture of `series` drawn into `out`, written beside its name and
// taking it only once whole. Returns 0 or the status of the failure told.
int draw(const std::vector<Series> &series, double t0, double t1, const std::string &log,
         const std::string &out, bool svg) {
    TempFile data(temp_dir() + "/kelvara-scan-plot-XXXXXX");
    if (data.fd < 0)
        return fail(std::string("no temporary file for the data: ") + std::strerror(errno));
    if (!write_all(data.fd, data_rows(series)))
        return fail(std::string("writing the data for gnuplot: ") + std::strerror(errno));

    TempFile picture(out + ".XXXXXX");
    if (picture.fd < 0)
        return fail("--output " + named(out) + ": " + std::strerror(errno));
    const std::string base =
        log.substr(log.rfind('/') == std::string::npos ? 0 : log.rfind('/') + 1);
    if (std::string err = run_gnuplot(script(series, t0, t1, data.path, svg, base), picture.fd);
        !err.empty())
        return fail(err);
    struct stat pic_sb;
    if (fstat(picture.fd, &pic_sb) != 0 || pic_sb.st_size == 0)
        return fail("gnuplot wrote no picture");
    // as open(2) would have made it: mkstemp makes it the owner's only
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(picture.fd, 0666 & ~mask) != 0 || rename(picture.path.c_str(), out.c_str()) != 0)
        return fail("--output " + named(out) + ": " + std::strerror(errno));
    picture.path.clear(); // it is the output now
    return 0;
}

} // namespace

int run_plot(const ScanOptions &opt) {
    if (!opt.cable.empty() || !opt.faults.empty() || opt.format != Format::Text)
        return fail("plot reads a log file: --cable, --fault and --format are not its options", 2);
    const std::string &log = opt.file;
    const std::string out = picture_name(opt);
    const bool svg = ends_with_ci(out, ".svg");
    if (!svg && !ends_with_ci(out, ".png"))
        return fail("--output " + named(out) + ": a picture is a .png or a .svg file", 2);
    std::string text;
    if (const int status = read_file(log, out, text); status != 0)
        return status;

    std::vector<Series> series;
    double t0 = 0, t1 = 0; // the log's time, gaps included
    if (std::string err = read_log(text, series, t0, t1); !err.empty())
        return fail(named(log) + ", " + err);
    size_t points = 0;
    for (const Series &s : series)
        points += s.points.size();
    if (points == 0)
        return fail(named(log) + ": no number to draw (no sample, or states in words only)");
    if (!on_path("gnuplot"))
        return fail("plot draws with gnuplot, which is not on PATH: install it "
                    "(apt-get install gnuplot-nox)");
    return draw(series, t0, t1, log, out, svg);
}

} // namespace kscan
