// SPDX-License-Identifier: MIT
// test_scan_live.cpp - the live view of `kelvara-scan log` on a terminal:
// its layout for a window's size, and whole runs in a tmux window of a known
// size, whose screen and scrollback show whether the table fitted and never
// scrolled.
#include "live_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Complete UTF-8 sequences only, and no control character.
bool whole_utf8(const std::string &s) {
    // Each turn takes one whole sequence, its length read from the lead byte's high bits. For "°",
    // bytes C2 B0, C2 >> 5 is 6, so n is 2 and B0 must be a continuation byte. A lone B0 matches
    // no pattern, gives 0 and fails. An empty string passes.
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A newline fails here too, so lines have to be checked one at a time, before they are
        // joined.
        if (c < 0x20 || c == 0x7F)
            return false;
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        // The length is checked before the continuation bytes are read, so a sequence cut off at
        // the end of the string fails without a read past it.
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// The degree sign takes two bytes but one column, so byte length and shown width differ here. The
// last row has a note in place of a reading, with neither unit nor age.
const std::vector<kscan::LiveRow> kRows = {
    {"0x10", "0x0C", "Engine speed", "800.00", "rpm", "0.1 s", ""},
    {"0x10", "0x05", "Engine coolant temperature", "84", "°C", "0.4 s", ""},
    {"0x10", "0x0D", "Vehicle speed", "--", "", "", "no answer"},
};

TEST(LiveView, TheTableFitsTheWindow) {
    // Every character of this name takes two bytes, so a cut counted in bytes could split one,
    // which whole_utf8 would then report.
    const std::vector<kscan::LiveRow> degrees = {
        {"0x10", "0x05", "°°°°°°°°°°°°°°°°°°°°°°°°°°°°°°", "84", "°C", "1.0 s", ""}};
    const std::vector<kscan::LiveRow> one(kRows.begin(), kRows.begin() + 1);
    // The newline and the escape byte must each come out as "?", while the printable rest of the
    // sequence, "[2J", stays as plain text.
    const std::vector<kscan::LiveRow> control = {
        {"0x10", "0x0C", "Engine\nspeed\033[2J", "800.00", "rpm", "0.1 s", ""}};
    const struct {
        const char *what;
        // The empty case binds this reference to a temporary vector. Brace initialization of the
        // aggregate keeps that vector alive as long as the array; a constructor taking the rows
        // would not.
        const std::vector<kscan::LiveRow> &rows;
        size_t cols, lines;
        size_t expect_lines, hidden;
        std::vector<std::string> shown, not_shown;
    } cases[] = {
        {"all of it", kRows, 80, 24, 4, 0, {"800.00  rpm", "84  °C", "no answer"}, {}},
        {"no row yet", {}, 80, 24, 1, 0, {"ECU  PID  name  value  unit  age"}, {}},
        {"one row fits, two hidden", kRows, 80, 4, 3, 2, {"800.00", "(2 more rows"}, {"°C"}},
        {"no room for a row of one", one, 80, 2, 1, 1, {"(1 more row:"}, {"ECU"}},
        {"the heading and the count", kRows, 80, 3, 2, 3, {"(3 more rows"}, {"800.00"}},
        {"a single line", kRows, 80, 1, 1, 3, {"(3 more rows"}, {}},
        {"the name narrows first",
         kRows,
         50,
         24,
         4,
         0,
         {"800.00  rpm", "Engine coola"},
         {"temperature"}},
        {"columns go whole, never a cut value", kRows, 30, 24, 4, 0, {"800.00"}, {"rpm", "0.1"}},
        {"no room for a value: none shown", kRows, 16, 24, 4, 0, {"0x10"}, {"80", "84"}},
        {"cut between characters", degrees, 24, 24, 2, 0, {"°°°"}, {}},
        {"control characters", control, 80, 24, 2, 0, {"Engine?speed?[2J"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const kscan::LiveLayout l = kscan::lay_out(c.rows, c.cols, c.lines);
        EXPECT_EQ(l.lines.size(), c.expect_lines);
        EXPECT_EQ(l.hidden, c.hidden);
        // A window of one line would leave 0 by the subtraction, yet one line of output is still
        // allowed there.
        EXPECT_LE(l.lines.size(), std::max<size_t>(c.lines - 1, 1)) << "a line for the cursor";
        std::string all;
        for (const std::string &line : l.lines) {
            // Strictly less: the last column stays free, since a line that fills the window's
            // width can make the terminal wrap.
            EXPECT_LT(kscan::text_width(line), c.cols) << line;
            EXPECT_TRUE(whole_utf8(line)) << line;
            // The newline between lines keeps a searched text from matching across the end of one
            // line and the start of the next.
            all += line + "\n";
        }
        for (const std::string &s : c.shown)
            EXPECT_NE(all.find(s), std::string::npos) << s << " in\n" << all;
        for (const std::string &s : c.not_shown)
            EXPECT_EQ(all.find(s), std::string::npos) << s << " in\n" << all;
    }
}

// A tmux server of its own (its own socket), ended with the test.
class Tmux {
  public:
    // The process id keeps test processes that run side by side off each other's server. Objects
    // within one process share both names, so only one may live at a time; the tests make each as
    // a local that ends before the next.
    Tmux()
        : socket_("kelvara_test_" + std::to_string(getpid())),
          status_file_(testing::TempDir() + socket_ + ".status") {}
    ~Tmux() {
        (void)call("kill-server");
        // A status left behind could be read by a later object of this process as that of its own
        // command.
        std::remove(status_file_.c_str());
    }
    static bool there() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

    // Runs `cmd` in a new window of `cols` by `lines`; `done` is signalled
    // once it ended.
    bool start(const std::string &cmd, size_t cols, size_t lines) {
        // The order in the window's shell matters: $? is saved directly after the command, the
        // file is written before "done" is signalled so that status() finds it, and the sleep
        // keeps the window open for capture. The whole chain stands in single quotes, which leave
        // $? to the inner shell, so `cmd` must not hold a single quote.
        return call("new-session -d -s t -x " + std::to_string(cols) + " -y " +
                    std::to_string(lines) + " '" + cmd + "; echo $? >" + status_file_ +
                    "; tmux -L " + socket_ + " wait-for -S done; sleep 60'") == 0;
    }
    // The command's exit status, once done.
    int status() {
        // A file that is absent or holds no number gives -1, which no exit status can be.
        FILE *f = std::fopen(status_file_.c_str(), "r");
        int st = -1;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &st) != 1)
                st = -1;
            std::fclose(f);
        }
        return st;
    }
    // The prefix bounds the wait: when the 60 seconds run out, timeout exits with a status other
    // than 0 and this returns false instead of hanging the test.
    bool wait_done() { return call("wait-for done", "timeout 60 ") == 0; }
    std::string screen() { return out("capture-pane -p -t t"); }
    std::string scrollback() { return out("capture-pane -p -S - -E -1 -t t"); }
    int number(const std::string &format) {
        // The single quotes keep the shell from taking "#" as the start of a comment or touching
        // the braces.
        return std::atoi(out("display-message -p -t t '#{" + format + "}'").c_str());
    }
    int call(const std::string &args, const std::string &prefix = "") {
        // The empty configuration keeps a user's own tmux settings from changing the window under
        // test.
        const int st =
            std::system((prefix + "tmux -f /dev/null -L " + socket_ + " " + args).c_str());
        // A shell that did not exit normally gives -1, so a comparison with 0 fails for it as
        // well.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    std::string out(const std::string &args) {
        std::string s;
        FILE *p = popen(("tmux -f /dev/null -L " + socket_ + " " + args).c_str(), "r");
        if (p == nullptr)
            return s;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            s.append(buf, n);
        pclose(p);
        return s;
    }
    // The order counts: members are initialized as declared, and status_file_ is built from
    // socket_.
    std::string socket_, status_file_;
};

std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    // A captured screen can end in blank lines below the text. Without them the size is the number
    // of lines up to the last one in use; blank lines further up still count.
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// The readings that one sweep of `args` gives, from the same log in csv.
size_t readings_of(const std::string &args) {
    std::string csv;
    FILE *p = popen((std::string(KELVARA_SCAN_PATH) + " --quiet --format csv " + args +
                     " --count 1 2>/dev/null")
                        .c_str(),
                    "r");
    if (p == nullptr)
        return 0;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        csv.append(buf, n);
    pclose(p);
    // One line is the csv heading: four lines are three readings.
    return lines_of(csv).size() - 1;
}

// Whole logs in windows of several sizes: the table fits, never scrolls,
// shows every reading it can and counts the others, and the cursor ends on
// the line below it.
TEST(LiveView, InATerminalTheTableFitsAndNeverScrolls) {
    if (!Tmux::there())
        GTEST_SKIP() << "no tmux (tools/deps --ci installs it)";
    const std::string twelve = "0C 0D 05 04 06 07 0B 0E 0F 10 11 13";
    const struct {
        size_t cols, lines;
        std::string args;
    } cases[] = {
        {80, 24, "--cable sim:drive log 0C"},        {80, 24, "--cable sim:drive log 0C 0D 05"},
        {80, 24, "--cable sim:small log " + twelve}, {120, 30, "--cable sim:drive log 0C"},
        {120, 30, "--cable sim:drive log 0C 0D 05"}, {120, 30, "--cable sim:large log " + twelve},
        {80, 10, "--cable sim:small log " + twelve}, {40, 24, "--cable sim:drive log 0C 0D 05"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.lines) + " " + c.args);
        // The expected number of rows comes from a csv run with the same car and PIDs, so the
        // table above need not state it.
        const size_t rows = readings_of("--fast " + c.args);
        ASSERT_GT(rows, 0u);
        Tmux t;
        ASSERT_TRUE(t.start(std::string(KELVARA_SCAN_PATH) + " --fast " + c.args + " --count 3",
                            c.cols, c.lines));
        ASSERT_TRUE(t.wait_done());
        const std::vector<std::string> screen = lines_of(t.screen());
        EXPECT_EQ(t.number("history_size"), 0) << "nothing scrolled off the window";
        // Three readings in 24 lines need min(4, 23) = 4 lines. Twelve in 10 lines get min(13, 9)
        // = 9: the heading, seven rows and the count.
        const size_t fit = std::min(rows + 1, c.lines - 1);
        ASSERT_EQ(screen.size(), fit);
        for (const std::string &l : screen)
            EXPECT_LT(kscan::text_width(l), c.cols) << l;
        // rfind with position 0 can match only at the start, so comparing it with 0 tests for a
        // prefix.
        EXPECT_EQ(screen[0].rfind("ECU   PID   name", 0), 0u) << screen[0];
        // The heading, the count and the cursor's line take three lines, so c.lines - 3 rows are
        // shown: with twelve readings in 10 lines, 7 are shown and 5 counted.
        if (rows + 1 > c.lines - 1)
            EXPECT_EQ(screen.back(), "(" + std::to_string(rows - (c.lines - 3)) +
                                         " more rows: a taller window " + "shows them)");
        else
            EXPECT_EQ(screen.back().rfind("0x10  0x", 0), 0u) << screen.back();
        // cursor_y counts from 0, so the number of lines shown is the index of the line below
        // them.
        EXPECT_EQ(t.number("cursor_y"), static_cast<int>(screen.size()));
        EXPECT_EQ(t.number("cursor_x"), 0);
    }
}

// Messages during the log are lines of their own above the table, which is
// drawn again whole below them.
TEST(LiveView, MessagesGoAboveTheTable) {
    if (!Tmux::there())
        GTEST_SKIP() << "no tmux (tools/deps --ci installs it)";
    Tmux t;
    ASSERT_TRUE(t.start(std::string(KELVARA_SCAN_PATH) +
                            " --fast --cable sim:small --fault bad-checksum=0x0D log 0C 0D 05 "
                            "--count 3",
                        80, 24));
    ASSERT_TRUE(t.wait_done());
    EXPECT_EQ(t.number("history_size"), 0);
    const std::vector<std::string> screen = lines_of(t.screen());
    // Three messages, one for each sweep, then the heading and three rows. The assertion also
    // guards the fixed indexes below.
    ASSERT_EQ(screen.size(), 7u) << t.screen();
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(screen[i].rfind("kelvara-scan: ECU 0x10: bad checksum (48 6B 10 41 0D ", 0), 0u)
            << screen[i];
    EXPECT_EQ(screen[3].rfind("ECU   PID", 0), 0u) << screen[3];
    EXPECT_EQ(screen[4].rfind("0x10  0x0C  Engine speed", 0), 0u) << screen[4];
    // The PID with the bad checksum keeps its row, with "--" for the value and the reason beside
    // it.
    EXPECT_NE(screen[5].find("--"), std::string::npos) << screen[5];
    EXPECT_NE(screen[5].find("no good answer"), std::string::npos) << screen[5];
    EXPECT_EQ(screen[6].rfind("0x10  0x05  Engine coolant temperature", 0), 0u) << screen[6];
}

// On the real clock: a narrower window (SIGWINCH) has the table drawn anew
// to its width; Ctrl-C leaves the cursor below the table and ends the log
// as it ends one.
TEST(LiveView, AResizedWindowAndCtrlC) {
    if (!Tmux::there())
        GTEST_SKIP() << "no tmux (tools/deps --ci installs it)";
    Tmux t;
    // Without --count the log runs until Ctrl-C ends it.
    ASSERT_TRUE(
        t.start(std::string(KELVARA_SCAN_PATH) + " --cable sim:drive log 0C 0D 05", 120, 20));
    auto wait_for_rows = [&](size_t n) {
        // Polls for about 10 seconds at most, then returns whatever is on the screen, so a table
        // that never came fails the caller's assertion.
        for (int i = 0; i < 100 && lines_of(t.screen()).size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return lines_of(t.screen());
    };
    ASSERT_EQ(wait_for_rows(4).size(), 4u) << t.screen();
    ASSERT_EQ(t.call("resize-window -t t -x 30 -y 20"), 0);
    // A fixed pause, because the table has four lines before and after the resize:
    // wait_for_rows(4) could return at once with the old drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::vector<std::string> narrow = lines_of(t.screen());
    ASSERT_EQ(narrow.size(), 4u) << t.screen();
    for (const std::string &l : narrow)
        EXPECT_LT(kscan::text_width(l), 30u) << l;
    // 4 + 2 + 4 + 2 + 9 + 2 + 6 = 29 columns, all that a window of 30 allows: the name is cut to
    // nine characters, the value stays whole, and no room is left for unit or age.
    EXPECT_EQ(narrow[1].rfind("0x10  0x0C  Engine sp  800.00", 0), 0u) << narrow[1];
    ASSERT_EQ(t.call("send-keys -t t C-c"), 0);
    ASSERT_TRUE(t.wait_done());
    const std::vector<std::string> end = lines_of(t.screen());
    ASSERT_EQ(end.size(), 4u) << t.screen();
    EXPECT_EQ(t.status(), 0) << "Ctrl-C is how an open log ends";
    EXPECT_EQ(end[3].find("^C"), std::string::npos) << "drawn again over the echo";
    EXPECT_EQ(t.number("cursor_y"), 4);
    EXPECT_EQ(t.number("cursor_x"), 0);
}

} // namespace
