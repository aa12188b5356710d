// SPDX-License-Identifier: MIT
// What the two processes do with their output: a run whose standard output,
// trace or VCD could not be written fails with the reason on standard error;
// a run whose output works prints the same bytes with the same status as
// ever; and a reader that goes away ends the run at once.
#include "golden.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara_test;

namespace {

const std::string kSim = KELVARA_SIM_PATH;
const std::string kEntry = KELVARA_ENTRY_PATH; // kelvara's main() on the virtual clock

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

std::string temp_path() {
    char path[] = "/tmp/kelvara-output-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    return path;
}

// Where the child's standard output goes.
enum class Out { File, Pipe, DevFull, ClosedPipe };

struct Child {
    std::string program;           // kSim or kEntry
    std::vector<std::string> args; // after the program name
    std::string fault;             // KELVARA_TEST_FAULT for kEntry
};

struct Ended {
    bool exited = false;
    int status = -1; // the exit status, or the signal that ended it
    std::string out; // for Out::File and Out::Pipe
    std::string err;
    double ms = 0;
};

// In the forked child: its stdout and stderr set up, then the program.
[[noreturn]] void exec_child(const Child &c, Out out, const std::string &file,
                             const int out_pipe[2], const int err_pipe[2], bool ignore_sigpipe) {
    int fd = out == Out::File      ? open(file.c_str(), O_WRONLY | O_TRUNC)
             : out == Out::DevFull ? open("/dev/full", O_WRONLY)
                                   : out_pipe[1];
    dup2(fd, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    if (out == Out::Pipe)
        close(out_pipe[0]);
    close(err_pipe[0]);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (!c.fault.empty())
        setenv("KELVARA_TEST_FAULT", c.fault.c_str(), 1);
    alarm(20);
    std::vector<char *> argv = {const_cast<char *>(c.program.c_str())};
    for (const std::string &a : c.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs the child to its end, with stdout as `out` and SIGPIPE at its default
// or ignored, as a parent may leave it. A child that hangs dies of SIGALRM.
Ended run(const Child &c, Out out, bool ignore_sigpipe = false) {
    std::string file = out == Out::File ? temp_path() : "";
    int out_pipe[2] = {-1, -1}, err_pipe[2];
    if ((out == Out::Pipe || out == Out::ClosedPipe) && pipe(out_pipe) != 0)
        return {};
    if (pipe(err_pipe) != 0)
        return {};
    if (out == Out::ClosedPipe)
        close(out_pipe[0]); // no reader at all
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        exec_child(c, out, file, out_pipe, err_pipe, ignore_sigpipe);
    Ended e;
    close(err_pipe[1]);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    if (out == Out::Pipe) {
        e.out = read_all(out_pipe[0]);
        close(out_pipe[0]);
    }
    e.err = read_all(err_pipe[0]);
    close(err_pipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    e.exited = WIFEXITED(st);
    e.status = e.exited ? WEXITSTATUS(st) : WIFSIGNALED(st) ? WTERMSIG(st) : -1;
    if (out == Out::File) {
        int fd = open(file.c_str(), O_RDONLY);
        e.out = read_all(fd);
        close(fd);
        unlink(file.c_str());
    }
    return e;
}

// The lines of stderr that are not kelvara-sim's note that no car is attached.
std::string complaints(const std::string &err) {
    std::istringstream in(err);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("no car is attached") == std::string::npos)
            out += line + "\n";
    return out;
}

const std::string kNoDevice =
    kBanner + "ERROR: Not found FT232R USB UART device (code=2)\n"; // the whole output

// Each program and run, with the output and status it has when nothing fails.
struct Case {
    Child child;
    std::string out;
    int status;
};

std::vector<Case> cases() {
    return {
        {{kSim, {"--fast"}, ""}, golden("small_car"), 0},
        {{kSim, {"--fast", "--vehicle", "large"}, ""}, golden("large_car"), 0},
        {{kSim, {"--fast", "--fault", "no-device"}, ""}, kNoDevice, 1},
        {{kEntry, {}, ""}, golden("small_car"), 0},
        {{kEntry, {}, "no-device"}, kNoDevice, 1},
        {{kEntry, {}, "bad-checksum=0x0C"}, golden("dump_bad_checksum"), 1},
    };
}

std::string name_of(const Child &c) {
    std::string n = c.program == kSim ? "kelvara-sim" : "kelvara";
    for (const std::string &a : c.args)
        n += " " + a;
    return c.fault.empty() ? n : n + " (fault " + c.fault + ")";
}

} // namespace

TEST(Output, AWorkingOutputGetsTheSameBytesAndStatus) {
    for (const Case &c : cases()) {
        for (Out out : {Out::File, Out::Pipe}) {
            SCOPED_TRACE(name_of(c.child) + (out == Out::File ? " > file" : " | pipe"));
            Ended e = run(c.child, out);
            ASSERT_TRUE(e.exited) << "signal " << e.status;
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.out, c.out);
            EXPECT_EQ(complaints(e.err), "");
            if (c.child.program == kEntry) {
                EXPECT_EQ(e.err, ""); // kelvara writes nothing else to stderr
            }
        }
    }
}

TEST(Output, AFullDiskFailsTheRunWithOneLineAndItsReason) {
    std::vector<Child> children;
    for (const Case &c : cases())
        children.push_back(c.child);
    children.push_back({kSim, {"--help"}, ""});
    children.push_back({kSim, {"--version"}, ""});
    for (const Child &c : children) {
        SCOPED_TRACE(name_of(c) + " > /dev/full");
        Ended e = run(c, Out::DevFull);
        ASSERT_TRUE(e.exited) << "signal " << e.status;
        EXPECT_EQ(e.status, 1);
        const std::string prog = c.program == kSim ? "kelvara-sim" : "kelvara";
        EXPECT_EQ(complaints(e.err),
                  prog + ": cannot write standard output: No space left on device\n");
    }
}

TEST(Output, TraceOrVcdThatCannotBeWrittenFailsTheRunButNotTheDump) {
    for (const char *opt : {"--trace", "--vcd"}) {
        SCOPED_TRACE(opt);
        Ended e = run({kSim, {"--fast", opt, "/dev/full"}, ""}, Out::Pipe);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.out, golden("small_car"));
        EXPECT_EQ(complaints(e.err),
                  "kelvara-sim: cannot write '/dev/full': No space left on device\n");
    }
}

TEST(Output, TraceAndVcdFilesHoldAllOfTheRun) {
    // the same run in this process gives the text that the files must hold
    vv::Config cfg = vehicle_config("small");
    cfg.record_line = true;
    RunResult r = run_program(cfg);
    ASSERT_EQ(r.status, 0);
    const std::string trace = vv::trace_text(), vcd = vv::vcd();
    const std::string trace_file = temp_path(), vcd_file = temp_path();
    Ended e = run({kSim, {"--fast", "--trace=" + trace_file, "--vcd", vcd_file}, ""}, Out::Pipe);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(complaints(e.err), "");
    for (const auto &[path, want] : {std::pair{trace_file, trace}, std::pair{vcd_file, vcd}}) {
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_TRUE(read_all(fd) == want) << path << " differs from the run's own text";
        close(fd);
        unlink(path.c_str());
    }
}

TEST(Output, AReaderThatGoesAwayEndsTheRunAtOnce) {
    for (const Child &c : {Child{kSim, {"--fast"}, ""}, Child{kEntry, {}, ""}}) {
        SCOPED_TRACE(name_of(c));
        // SIGPIPE at its default: the first write ends the process, as any filter
        Ended e = run(c, Out::ClosedPipe);
        EXPECT_FALSE(e.exited);
        EXPECT_EQ(e.status, SIGPIPE);
        EXPECT_EQ(complaints(e.err), "");
        EXPECT_LT(e.ms, 5000);
        // SIGPIPE ignored by the parent: the run goes on and fails with the reason
        e = run(c, Out::ClosedPipe, true);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, 1);
        const std::string prog = c.program == kSim ? "kelvara-sim" : "kelvara";
        EXPECT_EQ(complaints(e.err), prog + ": cannot write standard output: Broken pipe\n");
    }

    // as a user types it
    auto t0 = std::chrono::steady_clock::now();
    FILE *p = popen(("timeout 20 sh -c '" + kSim + " --fast | head -1' 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(out, "\n"); // the first line of the run is an empty one
    EXPECT_LT(ms, 2000);
}
