// SPDX-License-Identifier: MIT
// The command-line language that kelvara-sim and kelvara-scan share: one
// table of cases run against both programs where the case applies, the
// fault table's ranges, and the man pages' fault lists against that table.
#include "args.h"
#include "faults.h"
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The values are bits, so a row's tools can be tested with &: Both is 3, that is Sim | Scan, and a
// row marked Scan (2) gives 0 against Sim (1) and is skipped for that program.
enum Tools { Sim = 1, Scan = 2, Both = 3 };

// One row of the shared table. The loop in BothToolsReadAndAnswerAlike puts args after each
// program's fixed options, and reads says only when status is 2.
struct Case {
    std::vector<std::string> args;
    int tools;
    int status;       // 0: taken, and the run ends well; 2: refused
    // Must hold some text in a refused row: count() finds an empty string at every position, so an
    // empty one would not be found exactly once.
    const char *says; // refused: in the one error line, exactly once
    // Split at white space into separate arguments and put last, so "log 0C --count 1" becomes
    // four of them. Not used for kelvara-sim. A row that needs no special command leaves it out.
    const char *scan_command = "info";
};

// kelvara-sim runs as `kelvara-sim --fast ARGS`, kelvara-scan as
// `kelvara-scan --fast --quiet --cable sim ARGS COMMAND`.
const Case kCases[] = {
    // numbers: decimal or 0x hexadecimal, within the range, nothing else
    {{"--fault", "late=0x0C:0x10"}, Both, 0, ""},
    {{"--fault", "silent-after=1000000"}, Both, 0, ""},
    {{"--fault", "unanswered=255"}, Both, 0, ""},
    {{"--p4", "0x14"}, Scan, 0, ""},
    {{"--count", "0x2"}, Scan, 0, "", "log 0C"},
    {{"--interval", "0"}, Scan, 0, "", "log 0C --count 1"},
    {{"--fault", "silent-after=010"},
     Both,
     2,
     "--fault 'silent-after=010': expected silent-after=N, N 0 to 1000000"},
    {{"--fault", "late=0x0C:+5"}, Both, 2, "--fault 'late=0x0C:+5': expected late=PID:MS"},
    {{"--fault", "late=0x0C:10001"}, Both, 2, "PID 0 to 255 and MS 0 to 10000"},
    {{"--fault", "silent-after=99999999999999999999"}, Both, 2, "expected silent-after=N"},
    {{"--fault", "fail=FT_Read:0x100000000"}, Both, 2, "STATUS 1 to 4294967295"},
    {{"--count", "1000000001"},
     Scan,
     2,
     "--count must be 1 to 1000000000, not '1000000001'",
     "log 0C"},
    {{"--count", "010"}, Scan, 2, "--count must be 1 to 1000000000, not '010'", "log 0C"},
    {{"--count", "0x"}, Scan, 2, "--count must be 1 to 1000000000, not '0x'", "log 0C"},
    {{"--p4", "21"}, Scan, 2, "--p4 must be 0 to 20, not '21'"},
    {{"--p4=-1"}, Scan, 2, "--p4 must be 0 to 20, not '-1'"},
    // an option counts once; only --fault adds up
    {{"--fast"}, Both, 2, "--fast given twice"},
    {{"--cable", "sim:large"}, Scan, 2, "--cable given twice"},
    {{"--vehicle", "small", "--vehicle=large"}, Sim, 2, "--vehicle given twice"},
    {{"-h", "--help"}, Both, 2, "--help given twice"},
    {{"--p4", "5", "--p4=5"}, Scan, 2, "--p4 given twice"},
    {{"--fault", "unanswered=0xFE", "--fault", "unanswered=0xFF"}, Both, 0, ""},
    // faults: one table, its ranges as its doc says, the prefix said once
    {{"--fault", "sync=010"}, Both, 2, "--fault 'sync=010': expected sync=BYTE"},
    {{"--fault", "pending=1:100"},
     Scan,
     2,
     "--fault 'pending=1:100': expected pending=SERVICE:MS, SERVICE 2 to 9"},
    {{"--fault", "pending=1:100"}, Sim, 2, "--fault 'pending=1:100': unknown fault"},
    {{"--fault", "pending=2:100"}, Scan, 0, ""},
    {{"--fault", "negative=010:0x22"},
     Scan,
     2,
     "--fault 'negative=010:0x22': expected negative=SERVICE:CODE"},
    {{"--fault", "vin-missing=6"}, Scan, 2, "expected vin-missing=N, N 1 to 5"},
    {{"--fault", "bad-code-frame=0"}, Scan, 2, "expected bad-code-frame=N, N 1 to 99"},
    {{"--fault", "pending-count=0x3E:101"}, Scan, 2, "SERVICE 1 to 255 and N 1 to 100"},
    // what the user typed is quoted, and never reaches the terminal raw
    {{"--fault", "sync=\x1b[31m\xc2\x9b"}, Both, 2, "--fault 'sync=?[31m?': expected sync=BYTE"},
    {{"--bogus\nx"}, Both, 2, "'--bogus?x'"},
    {{"--trace", "/nonexistent/\x1b[31mx"}, Sim, 2, "cannot write '/nonexistent/?[31mx'"},
    {{"--output", "/nonexistent/\x1b[31mx"}, Scan, 2, "--output '/nonexistent/?[31mx': No such"},
};

// A status of -1 stands for a child that was not started or was ended by a signal. No row of
// kCases expects it, so such a run fails its status check.
struct Ran {
    int status = -1;
    std::string out, err;
};

std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    // The child wrote through a duplicate of this descriptor, and duplicates share one file
    // offset. Without going back to the start, the read would begin where the child stopped and
    // find nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// Runs the program with exactly these arguments, no shell between.
Ran run(const std::vector<std::string> &argv) {
    // Arrays, not pointers to literals, because mkstemp writes the chosen name over the X's. Files
    // rather than pipes let the child write any amount to both streams while the parent only
    // waits; a full pipe that nobody reads would block it.
    char out_name[] = "/tmp/kelvara_language_out_XXXXXX";
    char err_name[] = "/tmp/kelvara_language_err_XXXXXX";
    const int out = mkstemp(out_name), err = mkstemp(err_name);
    Ran r;
    if (out < 0 || err < 0)
        return r;
    // The names go at once, while the open descriptors keep the files alive, so nothing stays in
    // /tmp even if the test dies halfway.
    unlink(out_name);
    unlink(err_name);
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings in argv, which must stay unchanged until the exec. The cast
    // is there because execv takes char *const[], though it does not write to the strings.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // With an empty standard input, a program that reads it sees the end of file at once
        // instead of waiting for the terminal of whoever runs the tests.
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers copied
        // from the test process, which exit would flush a second time. No row expects 127, so the
        // failure shows as a wrong status.
        _exit(127);
    }
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read only after waitpid, when the child has ended and its output is complete.
    r.out = slurp_fd(out);
    r.err = slurp_fd(err);
    close(out);
    close(err);
    return r;
}

// Each search resumes one character past the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

} // namespace

TEST(Language, BothToolsReadAndAnswerAlike) {
    for (const Case &c : kCases) {
        for (int tool : {Sim, Scan}) {
            if ((c.tools & tool) == 0)
                continue;
            std::vector<std::string> argv;
            std::string name;
            if (tool == Sim) {
                name = "kelvara-sim";
                argv = {KELVARA_SIM_PATH, "--fast"};
                argv.insert(argv.end(), c.args.begin(), c.args.end());
            } else {
                name = "kelvara-scan";
                // These options count as given, so a row that adds a single --fast or --cable is
                // already the second use and gets "given twice".
                argv = {KELVARA_SCAN_PATH, "--fast", "--quiet", "--cable", "sim"};
                argv.insert(argv.end(), c.args.begin(), c.args.end());
                std::istringstream command(c.scan_command);
                for (std::string w; command >> w;)
                    argv.push_back(w);
            }
            std::string shown;
            // Starts at 1 because the program's short name stands in for its path. printable()
            // keeps the escape bytes that some rows carry out of the test log.
            for (size_t i = 1; i < argv.size(); i++)
                shown += " " + kargs::printable(argv[i]);
            SCOPED_TRACE(name + shown);
            const Ran r = run(argv);
            // ASSERT, not EXPECT: after a wrong status the checks on the error text would mean
            // little. It ends the whole test, so later rows do not run.
            ASSERT_EQ(r.status, c.status) << r.err;
            if (c.status == 0)
                continue;
            EXPECT_EQ(r.out, "");
            // one printable line, then at most the hint to --help
            std::string err = r.err;
            const std::string hint = "Try '" + name + " --help'.\n";
            // The hint is removed only when something stands before it. If it were all of stderr
            // it would stay, and the prefix check below would fail.
            if (err.size() > hint.size() && err.ends_with(hint))
                err.resize(err.size() - hint.size());
            EXPECT_EQ(err.find(name + ": "), 0u) << err;
            // Together with the next check this means one line: a single newline, and that one at
            // the very end.
            EXPECT_EQ(count(err, "\n"), 1u) << err;
            EXPECT_TRUE(err.ends_with("\n")) << err;
            // printable() replaces control bytes with '?', so text that it leaves unchanged had
            // none. The final newline is cut off first, since it would be replaced as well.
            EXPECT_EQ(kargs::printable(err.substr(0, err.size() - 1)),
                      err.substr(0, err.size() - 1));
            EXPECT_EQ(count(err, c.says), 1u) << err;
        }
    }
}

TEST(Language, NumbersAndRanges) {
    const struct {
        const char *text;
        // Both bounds are inclusive, as the row for "17" with the range 17 to 17 shows.
        long lo, hi;
        bool taken;
        long value;
    } cases[] = {
        {"0", 0, 9, true, 0},
        {"0x0", 0, 9, true, 0},
        {"0XfF", 0, 255, true, 255},
        {"0x00ff", 0, 255, true, 255},
        {"17", 17, 17, true, 17},
        {"010", 0, 255, false, 0},
        {"00", 0, 255, false, 0},
        {"-1", 0, 255, false, 0},
        {"+1", 0, 255, false, 0},
        {" 1", 0, 255, false, 0},
        {"1 ", 0, 255, false, 0},
        {"0x", 0, 255, false, 0},
        {"0x0x1", 0, 255, false, 0},
        {"", 0, 255, false, 0},
        {"256", 0, 255, false, 0},
        {"3", 4, 9, false, 0},
        {"99999999999999999999999", 0, 4294967295L, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A value that no row accepts, so the second check below can tell that a refused text left
        // the output untouched.
        long got = -1;
        EXPECT_EQ(kargs::parse_number(c.text, c.lo, c.hi, got), c.taken);
        EXPECT_EQ(got, c.taken ? c.value : -1);
    }
    EXPECT_EQ(kargs::range_text(17, 17), "exactly 17");
    EXPECT_EQ(kargs::range_text(1, 16), "1 to 16");
    long n = 0;
    EXPECT_EQ(kargs::number_option("--count", "0", 1, 1000000000, n),
              "--count must be 1 to 1000000000, not '0'");
    EXPECT_EQ(kargs::number_option("--count", "7\x1b", 1, 9, n),
              "--count must be 1 to 9, not '7?'");
}

// Each fault takes its arguments' bounds and refuses one past them, as its
// error says; and kelvara-sim refuses kelvara-scan's own faults.
TEST(Language, EveryFaultTakesItsRangesAndNoMore) {
    for (const vv::FaultDef &def : vv::fault_table()) {
        SCOPED_TRACE(def.name);
        vv::Faults f;
        EXPECT_EQ(vv::parse_fault(def.example, vv::FaultTool::Scan, f), "");
        // The example is taken for kelvara-scan whatever the fault, but for kelvara-sim only if
        // the fault is not marked scan_only; the equality checks both directions.
        EXPECT_EQ(vv::parse_fault(def.example, vv::FaultTool::Sim, f) == "", !def.scan_only);
        EXPECT_EQ(kargs::printable(def.doc), def.doc);
        if (def.args.empty())
            continue;
        // every argument at `edge` (lo or hi), one of them at `bad`
        auto spec = [&](bool high, size_t which, long delta) {
            // For late=PID:MS, with PID 0 to 255 and MS 0 to 10000, spec(true, 1, 1) builds
            // "late=255:10001": all at the upper bound, and the second argument one past it.
            std::string s = std::string(def.name) + "=";
            for (size_t i = 0; i < def.args.size(); i++) {
                const vv::FaultArg &a = def.args[i];
                long v = high ? a.hi : a.lo;
                if (i == which)
                    v += delta;
                // An argument with op set takes the name of a call instead of a number, so a fixed
                // valid name stands there at either edge.
                s += (i == 0 ? "" : ":") + (a.op ? std::string("FT_Read") : std::to_string(v));
            }
            return s;
        };
        // SIZE_MAX equals no argument's index, so delta is applied to none and all of them sit
        // exactly on the bound.
        EXPECT_EQ(vv::parse_fault(spec(false, SIZE_MAX, 0), vv::FaultTool::Scan, f), "");
        EXPECT_EQ(vv::parse_fault(spec(true, SIZE_MAX, 0), vv::FaultTool::Scan, f), "");
        // One argument at a time goes out of range while the others stay valid, so a refusal can
        // come only from the argument under test.
        for (size_t i = 0; i < def.args.size(); i++) {
            if (def.args[i].op)
                continue;
            const std::string over = spec(true, i, 1);
            std::string err = vv::parse_fault(over, vv::FaultTool::Scan, f);
            EXPECT_NE(err.find("--fault '" + over + "': expected " + def.form), std::string::npos)
                << err;
            EXPECT_NE(err.find(def.args[i].name + std::string(" ") +
                               kargs::range_text(def.args[i].lo, def.args[i].hi)),
                      std::string::npos)
                << err;
            // Below a lower bound of 0 there is only a signed number, and NumbersAndRanges already
            // checks that signs are refused.
            if (def.args[i].lo > 0) {
                EXPECT_NE(vv::parse_fault(spec(false, i, -1), vv::FaultTool::Scan, f), "");
            }
        }
    }
}

TEST(Language, ScanFaultsSetWhatTheyName) {
    vv::Faults f;
    // All specs are parsed into the same Faults, so the checks below also show that a later fault
    // does not wipe out an earlier one.
    for (const char *spec : {"vin-missing=2", "bad-code-frame=3", "pending=0x4:2000",
                             "pending-count=0x3E:3", "negative=3:0x22", "fail=FT_Write:5"})
        ASSERT_EQ(vv::parse_fault(spec, vv::FaultTool::Scan, f), "") << spec;
    EXPECT_EQ(f.vin_frames_missing, (std::set<int>{2}));
    EXPECT_EQ(f.bad_code_frame, 3);
    // The service was given as 0x4 and is stored under its numeric value, 4.
    EXPECT_EQ(f.pending_ms, (std::map<int, double>{{4, 2000.0}}));
    EXPECT_EQ(f.pending_count, (std::map<int, int>{{0x3E, 3}}));
    EXPECT_EQ(f.negative, (std::map<int, uint8_t>{{3, 0x22}}));
    // Must stop the test on failure, because the next lines index calls[0].
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].op, vv::Op::Write);
    EXPECT_EQ(f.calls[0].nth, 0) << "no NTH: every call";
    EXPECT_EQ(f.calls[0].status, 5u);
}

namespace {

// The faults a man page lists under --fault, each with the text that
// describes it: a fault starts at the first word of a .B or .BI line of that
// option's paragraph (and its indented list), up to '='.
std::map<std::string, std::string> man_faults(const std::string &page) {
    // If the page cannot be opened, the loop reads nothing and the map stays empty; the caller's
    // comparison of names then fails.
    std::ifstream in(std::string(KELVARA_SOURCE_DIR) + "/man/" + page);
    std::map<std::string, std::string> faults;
    std::string current;
    bool inside = false;
    int depth = 0;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            // In the page this is .BI \-\-fault, the option's own heading. It only opens the
            // paragraph and is not recorded as a fault.
            inside = line.starts_with(".BI \\-\\-fault ");
            continue;
        }
        if (line.starts_with(".RS"))
            depth++;
        else if (line.starts_with(".RE"))
            depth--;
        // the list ends with the option's paragraph
        if (depth < 0 || line.starts_with(".SH") || (depth == 0 && line.starts_with(".TP")))
            break;
        if (line.starts_with(".B ") || line.starts_with(".BI ")) {
            std::string word = line.substr(line.find(' ') + 1);
            word = word.substr(0, word.find_first_of(" ="));
            // The page writes a hyphen as \-, so "silent\-after= N" is cut to "silent\-after" and
            // becomes "silent-after", as in the table. Each replacement removes a backslash, so
            // the loop ends.
            for (size_t at; (at = word.find("\\-")) != std::string::npos;)
                word.replace(at, 2, "-");
            current = word;
            // Creates the entry even if no text follows, so that a fault without a description
            // still counts as listed.
            faults[current];
        } else if (!current.empty()) {
            faults[current] += line + "\n";
        }
    }
    return faults;
}

} // namespace

// Both pages list the table's faults, and every range a page gives for a
// fault is one of that fault's own.
TEST(Language, ManPagesListTheFaultTable) {
    std::set<std::string> sim, scan;
    // The pages divide the table: faults marked scan_only belong on kelvara-scan's page and the
    // others on kelvara-sim's.
    for (const vv::FaultDef &def : vv::fault_table())
        (def.scan_only ? scan : sim).insert(def.name);
    size_t ranges = 0;
    for (const char *page : {"kelvara-sim.1", "kelvara-scan.1"}) {
        SCOPED_TRACE(page);
        const auto faults = man_faults(page);
        std::set<std::string> names;
        for (const auto &fault : faults) {
            const std::string &name = fault.first, &text = fault.second;
            names.insert(name);
            const auto def = std::find_if(vv::fault_table().begin(), vv::fault_table().end(),
                                          [&](const vv::FaultDef &d) { return name == d.name; });
            // A name the table lacks has no ranges to compare; the check of names after the loop
            // reports it.
            if (def == vv::fault_table().end())
                continue;
            static const std::regex range(R"((\d+) to (\d+))");
            for (std::sregex_iterator m(text.begin(), text.end(), range), end; m != end; ++m) {
                const long lo = std::stol((*m)[1]), hi = std::stol((*m)[2]);
                // Both ends must match the same argument. A range that merely lies inside an
                // argument's bounds, or takes its ends from two arguments, fails.
                EXPECT_TRUE(
                    std::any_of(def->args.begin(), def->args.end(),
                                [&](const vv::FaultArg &a) { return a.lo == lo && a.hi == hi; }))
                    << name << ": " << m->str();
                ranges++;
            }
        }
        EXPECT_EQ(names, std::string(page) == "kelvara-sim.1" ? sim : scan);
    }
    // Without a minimum, the range check would pass unnoticed if the pattern matched nothing in
    // either page.
    EXPECT_GE(ranges, 6u) << "the pages give ranges, and they were read";
}

// kelvara-sim's --help lists its faults by hand: each of the table's.
TEST(Language, SimHelpNamesEveryFaultItTakes) {
    const std::string help = sim_usage();
    for (const vv::FaultDef &def : vv::fault_table()) {
        // The "=" keeps a name from being found inside a longer one: "pending=" does not match
        // "pending-count=".
        const bool listed =
            help.find(std::string(def.name) + (def.args.empty() ? "" : "=")) != std::string::npos;
        // Works both ways: a fault that kelvara-sim takes must be in the help, and one it refuses
        // must be absent.
        EXPECT_EQ(listed, !def.scan_only) << def.name;
    }
}
