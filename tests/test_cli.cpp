// SPDX-License-Identifier: MIT
// kelvara-sim's command line: what each option sets, and a clear error with
// exit status 2 for anything it cannot take.
#include "args.h"
#include "command.h"
#include "options.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kelvara_test::hex;

namespace {

// Checks the command line of kelvara-sim on two levels. In process, parse() turns a list of words
// into an argv and the tests compare the error text it returns and the SimOptions it fills. End to
// end, the built binary runs through a shell, a pipe or fork and exec, and its exit status, output
// and written files are judged. Tests that need files work in a ScratchDir, and slurp() reads back
// what a run left there.
std::string parse(const std::vector<std::string> &args, SimOptions &opt) {
    // The program name fills argv[0], so the first real argument sits at index 1. The pointers
    // borrow from args, which outlives the call, and the array has no terminating null, so the
    // count passed along is what bounds it.
    std::vector<const char *> argv = {"kelvara-sim"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    return parse_sim_options(static_cast<int>(argv.size()), argv.data(), opt);
}

// A file that cannot be opened gives the same empty text as an empty file. Callers that search the
// result for content therefore fail on a missing file too, but a comparison with empty text cannot
// tell the two apart.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch directory, removed with what is in it.
struct ScratchDir {
    // Stays empty when the directory could not be made.
    std::string path;
    ScratchDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/kelvara-cli-XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~ScratchDir() {
        // Without a directory there is nothing to remove. The name comes from the fixed template
        // above, so it holds no quote that would end the shell's quoting early.
        if (!path.empty())
            kelvara_test::run_command("rm -rf '" + path + "'");
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

} // namespace

TEST(SimCli, OptionsSetTheWorld) {
    SimOptions opt;
    ASSERT_EQ(parse({"--vehicle",
                     "large",
                     "--fast",
                     "--trace",
                     "t.txt",
                     "--vcd",
                     "l.vcd",
                     "--fault",
                     "silent-after=3",
                     "--fault",
                     "fail=FT_Read:2:4",
                     "--fault",
                     "key-bytes=0x08,0x94",
                     "--fault",
                     "short=0x05:1",
                     "--fault",
                     "late=12:60",
                     "--fault",
                     "junk=0x0C:0,0xFF",
                     "--fault",
                     "unanswered=0x0C,0x0D"},
                    opt),
              "");
    EXPECT_EQ(opt.config.vehicle.name, "large");
    EXPECT_TRUE(opt.config.virtual_clock);
    EXPECT_EQ(opt.trace_file, "t.txt");
    EXPECT_EQ(opt.vcd_file, "l.vcd");
    const vv::Faults &f = opt.config.faults;
    EXPECT_EQ(f.silent_after, 3);
    // fail=FT_Read:2:4 splits into the call, which occurrence of it fails, and the status it then
    // returns: the second read gives status 4.
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].op, vv::Op::Read);
    EXPECT_EQ(f.calls[0].nth, 2);
    EXPECT_EQ(f.calls[0].status, 4u);
    EXPECT_EQ(hex(*f.key_bytes), "08 94");
    // PIDs are map keys by value, so the notation does not matter: 0x05 is found under 5 here, and
    // the decimal 12 of late=12:60 is the same key as 0x0C.
    EXPECT_EQ(f.short_frame.at(5), 1);
    EXPECT_EQ(f.late_ms.at(12), 60);
    EXPECT_EQ(hex(f.junk_before.at(0x0C)), "00 FF");
    EXPECT_EQ(f.unanswered, (std::set<int>{0x0C, 0x0D}));

    // The same opt is used again, still holding the large car and the virtual clock. The parser
    // must start from its defaults and not build on what the caller passes in.
    ASSERT_EQ(parse({}, opt), "");
    EXPECT_EQ(opt.config.vehicle.name, "small"); // the defaults: small car, real clock
    EXPECT_FALSE(opt.config.virtual_clock);
}

TEST(SimCli, ValuesAfterAnEqualsSignAndTheEndOfTheOptions) {
    // the same world as --opt VALUE gives; "--" ends the options
    SimOptions opt;
    // With --fault=fail=FT_Read:2:4 the option ends at the first '=', and the value
    // fail=FT_Read:2:4 keeps its own '=' for the fault parser.
    ASSERT_EQ(parse({"--vehicle=large", "--trace=t.txt", "--vcd=l=v.vcd",
                     "--fault=fail=FT_Read:2:4", "--fault", "silent-after=3", "--fast", "--"},
                    opt),
              "");
    EXPECT_EQ(opt.config.vehicle.name, "large");
    EXPECT_EQ(opt.trace_file, "t.txt");
    EXPECT_EQ(opt.vcd_file, "l=v.vcd"); // split at the first '=' only
    ASSERT_EQ(opt.config.faults.calls.size(), 1u);
    EXPECT_EQ(opt.config.faults.calls[0].op, vv::Op::Read);
    EXPECT_EQ(opt.config.faults.calls[0].nth, 2);
    EXPECT_EQ(opt.config.faults.silent_after, 3);
    EXPECT_TRUE(opt.config.virtual_clock);

    // a separate value may itself look like an option
    ASSERT_EQ(parse({"--trace", "--fast"}, opt), "");
    // --fast was used up as the file name, so it does not also count as the option, and the
    // virtual clock set by the previous parse is off again.
    EXPECT_EQ(opt.trace_file, "--fast");
    EXPECT_FALSE(opt.config.virtual_clock);
}

TEST(SimCli, BadArgumentsGetClearErrors) {
    // Pairs of arguments and a piece of the error they must give. Several sit just past a limit:
    // 0x1FF is 511 and does not fit a byte, and short=0x05:8 is refused while
    // NumbersAndListsThatAreTaken accepts a count of 7.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--speed"}, "unknown argument '--speed'"},
        {{"--vehicle"}, "--vehicle needs a NAME (large, small) or a FILE"},
        {{"--vehicle", "tractor"}, "--vehicle 'tractor': no such vehicle"},
        {{"--fault"}, "--fault needs a SPEC"},
        {{"--fault", "gremlins"}, "--fault 'gremlins': unknown fault"},
        {{"--fault", "sync=0x1FF"}, "--fault 'sync=0x1FF': expected sync=BYTE"},
        {{"--fault", "sync=-1"}, "--fault 'sync=-1': expected sync=BYTE"},
        {{"--fault", "short=0x05"}, "expected short=PID:N"},
        {{"--fault", "short=0x05:8"}, "expected short=PID:N"},
        {{"--fault", "fail=FT_Purge:4"}, "expected fail=OP:STATUS"},
        {{"--fault", "fail=FT_Open:0"}, "expected fail=OP:STATUS"},
        {{"--fault", "key-bytes=0x08,,0x08"}, "expected key-bytes=BYTE,BYTE"},
        {{"--fault", "no-device=1"}, "expected no-device without a value"},
        {{"--fault", "silent-after=x"}, "expected silent-after=N"},
        {{"--trace"}, "--trace needs a FILE"},
        {{"--vcd", ""}, "--vcd needs a FILE"},
        {{"--vcd="}, "--vcd needs a FILE"},
        {{"--vehicle=tractor"}, "--vehicle 'tractor': no such vehicle"},
        {{"--fault=gremlins"}, "--fault 'gremlins': unknown fault"},
        {{"--fast=yes"}, "--fast takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--speed=3"}, "unknown argument '--speed=3'"},
        {{"--", "--fast"}, "unexpected argument '--fast'"},
        {{"--fast", "--", "small"}, "unexpected argument 'small'"},
        // one number syntax: decimal without a leading zero, or 0x hex
        {{"--fault", "late=0x0C:010"}, "expected late=PID:MS"},
        {{"--fault", "sync=08"}, "expected sync=BYTE"},
        {{"--fault", "sync=0x"}, "expected sync=BYTE"},
        {{"--fault", "sync=0x0x54"}, "expected sync=BYTE"},
        {{"--fault", "sync=+84"}, "expected sync=BYTE"},
        {{"--fault", "sync=\t0x54"}, "expected sync=BYTE"},
        {{"--fault", "sync= 0x54"}, "expected sync=BYTE"},
        {{"--fault", "sync=0x54 "}, "expected sync=BYTE"},
        {{"--fault", "sync=0x54\n"}, "expected sync=BYTE"},
        {{"--fault", "silent-after=99999999999999999999999"}, "expected silent-after=N"},
        {{"--fault", "fail=FT_Read:0x1:0xFFFFFFFFF"}, "expected fail=OP:STATUS"},
        // no empty list where a value is needed
        {{"--fault", "bad-checksum="}, "expected bad-checksum=PID"},
        {{"--fault", "unanswered=0x0C,"}, "expected unanswered=PID"},
        {{"--fault", "junk=0x0C:"}, "expected junk=PID:BYTE"},
        {{"--fault", "junk=:0x00"}, "expected junk=PID:BYTE"},
        {{"--fault", "key-bytes="}, "expected key-bytes=BYTE,BYTE"},
        {{"--fault", "key-bytes=,"}, "expected key-bytes=BYTE,BYTE"},
        {{"--fault", "short=:"}, "expected short=PID:N"},
        {{"--fault", "sync"}, "expected sync=BYTE"},
        // an option that takes one value takes it once
        {{"--vehicle", "small", "--vehicle", "large"}, "--vehicle given twice"},
        {{"--trace", "a", "--trace=b"}, "--trace given twice"},
        {{"--vcd=a", "--vcd", "a"}, "--vcd given twice"},
        {{"--fast", "--fast"}, "--fast given twice"},
        {{"-h", "--help"}, "--help given twice"},
        {{"--version", "--version"}, "--version given twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        // A fresh object for each row, so a "given twice" error can come from that row's own
        // arguments and not from an earlier one.
        SimOptions opt;
        std::string err = parse(c.first, opt);
        // A substring search leaves the rest of the message free to change. A row that was wrongly
        // accepted fails here as well, since its result lacks the expected piece.
        EXPECT_NE(err.find(c.second), std::string::npos) << err;
    }
}

TEST(SimCli, NumbersAndListsThatAreTaken) {
    // the other side of the cases above: what the one syntax accepts
    SimOptions opt;
    ASSERT_EQ(parse({"--fault", "late=0x0c:0", "--fault", "short=0:7", "--fault", "sync=0XfF",
                     "--fault", "bad-checksum=255", "--fault", "junk=10:0x0"},
                    opt),
              "");
    // This reference looks into opt, so the next parse into the same object changes what it shows;
    // the checks through it have to stay above that call.
    const vv::Faults &f = opt.config.faults;
    EXPECT_EQ(f.late_ms.at(0x0C), 0);
    EXPECT_EQ(f.short_frame.at(0), 7);
    // The prefix and the digits may mix case: 0XfF is 255, the largest byte.
    EXPECT_EQ(*f.sync, 0xFF);
    EXPECT_EQ(f.bad_checksum, std::set<int>{255});
    EXPECT_EQ(hex(f.junk_before.at(10)), "00");
    // the fault option is the one that adds up
    ASSERT_EQ(
        parse({"--fault", "bad-checksum=1", "--fault=bad-checksum=2", "--fault", "echo-lost"}, opt),
        "");
    // Both spellings of the option feed one set, so a repeated --fault adds to the earlier ones
    // and does not replace them.
    EXPECT_EQ(opt.config.faults.bad_checksum, (std::set<int>{1, 2}));
    EXPECT_TRUE(opt.config.faults.echo_lost);
    // The top value is 2^32 - 1, the largest unsigned 32-bit number. It fits a long because long
    // has 64 bits on 64-bit Linux.
    const std::pair<const char *, long> numbers[] = {
        {"0", 0}, {"7", 7}, {"0x0", 0}, {"0x00ff", 255}, {"4294967295", 4294967295L}};
    for (const auto &[text, want] : numbers) {
        // Starts at -1, outside the accepted range, so a parser that reports success without
        // storing a value is caught by the comparison.
        long got = -1;
        EXPECT_TRUE(kargs::parse_number(text, 0, 4294967295L, got)) << text;
        EXPECT_EQ(got, want) << text;
    }
    long got = -1;
    // One above the upper bound, then one below the lower bound (3 against 4 to 9), then no digits
    // at all.
    EXPECT_FALSE(kargs::parse_number("4294967296", 0, 4294967295L, got));
    EXPECT_FALSE(kargs::parse_number("3", 4, 9, got));
    EXPECT_FALSE(kargs::parse_number("", 0, 9, got));
}

TEST(SimCli, BinaryExitsTwoOnBadInputAndRunsAVehicleFile) {
    struct Case {
        std::string args;
        int status;
        // Looked for in the captured output. The redirection inside args decides what that is:
        // 2>&1 mixes in standard error, where the errors appear, and 2>/dev/null leaves the
        // program's own report.
        std::string out_has;
    };
    const std::string sim = KELVARA_SIM_PATH;
    const std::string src = KELVARA_SOURCE_DIR;
    // Status 2 stands for input refused before a run, and 1 for a run that began and failed, as
    // with the missing device in the last row.
    const Case cases[] = {
        {"--bogus 2>&1", 2, "kelvara-sim: unknown argument '--bogus'"},
        {"--vehicle " + src + "/tests/CMakeLists.txt 2>&1", 2, "CMakeLists.txt:1: not JSON"},
        {"--trace /nonexistent/dir/t.txt --fast 2>&1", 2,
         "cannot write '/nonexistent/dir/t.txt': No such file or directory"},
        {"--fast --vehicle=" + src + "/vehicles/large.json -- 2>/dev/null", 0,
         "Protocol is ISO-9141(P2=0ms)"},
        {"--version", 0, "kelvara-sim "},
        {"--help", 0, "--vehicle NAME|FILE"},
        {"--fast --vehicle " + src + "/vehicles/large.json 2>/dev/null", 0,
         "Protocol is ISO-9141(P2=0ms)"},
        {"--fast --fault no-device 2>/dev/null", 1, "ERROR: Not found FT232R USB UART device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const kelvara_test::CommandResult r = kelvara_test::run_command(sim + " " + c.args);
        // The status is in the form wait() reports, so it has to pass WIFEXITED before WEXITSTATUS
        // means anything; -1 is not such a status at all.
        ASSERT_NE(r.status, -1) << "popen or pclose failed";
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), c.status);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
}

TEST(SimCli, EachLineReachesAPipeAsItIsPrinted) {
    // On the real clock the wake-up alone takes 2 s: the first lines must be
    // through the pipe long before the run ends.
    FILE *p = popen((std::string(KELVARA_SIM_PATH) + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The loop polls and reads the bare descriptor. Reading through the FILE could move bytes into
    // its buffer, where poll() would not see them.
    int fd = fileno(p);
    std::string got;
    const std::string want = "Connect to vehicle...\n";
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // One read may end in the middle of a line, so the pieces are collected and the whole text is
    // searched again each time round.
    while (got.find(want) == std::string::npos) {
        pollfd pfd = {fd, POLLIN, 0};
        // The 1500 ms limit holds for a single wait, not for the loop. A timeout, an error or the
        // end of the output leaves the loop, and the checks below then judge what has arrived.
        if (poll(&pfd, 1, 1500) <= 0)
            break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double ms = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e3 +
                static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e6;
    EXPECT_NE(got.find(want), std::string::npos) << got;
    // Bounds the total time. Output held back until the end of the run would come after the 2 s
    // wake-up, well past 1500 ms.
    EXPECT_LT(ms, 1500);
    pclose(p); // waits for the end of the run
}

TEST(SimCli, OutputsThatAreOneFileAreRefusedBeforeTheRun) {
    struct Case {
        std::string args; // run in the scratch directory, standard error to standard output
        std::string error;
    };
    // The shell applies redirections from left to right, and 2>&1 stands before these arguments.
    // Standard error thus goes to the captured pipe first, and a later >/dev/null or >out.txt
    // moves standard output alone. In the last row the shell has just created out.txt empty, so it
    // already fails as a vehicle file.
    const Case cases[] = {
        {"--trace x --vcd x >/dev/null", "--vcd 'x' is the same file as --trace 'x'"},
        {"--trace x --vcd ./x >/dev/null", "--vcd './x' is the same file as --trace 'x'"},
        {"--vehicle car.json --trace car.json >/dev/null",
         "--trace 'car.json' is the same file as the vehicle file 'car.json'"},
        {"--vcd car.json --vehicle ./car.json >/dev/null",
         "--vcd 'car.json' is the same file as the vehicle file './car.json'"},
        {"--vehicle car.json --trace hardlink.json >/dev/null",
         "--trace 'hardlink.json' is the same file as the vehicle file 'car.json'"},
        {"--trace out.txt >out.txt", "--trace 'out.txt' is the same file as standard output"},
        {"--vehicle out.txt --vcd v.vcd >>out.txt", "not JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // A new directory per case keeps a file left by one case from changing the outcome of the
        // next.
        ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string car =
            kelvara_test::run_command("cat " KELVARA_SOURCE_DIR "/vehicles/small.json").out;
        // The temporary stream is flushed and closed at the end of this statement, before the link
        // is made and the program reads the file.
        std::ofstream(dir.path + "/car.json") << car;
        // A hard link is a second name for one file. Comparing path texts would miss it, so this
        // case passes when the files themselves are compared.
        ASSERT_EQ(link((dir.path + "/car.json").c_str(), (dir.path + "/hardlink.json").c_str()), 0);
        const kelvara_test::CommandResult r = kelvara_test::run_command(
            "cd '" + dir.path + "' && " KELVARA_SIM_PATH " --fast 2>&1 " + c.args);
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 2);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        // The captured text is the error and nothing more, so a single newline means a single
        // line.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // Opening the file for writing would have truncated it, so unchanged contents show that
        // the refusal came first.
        EXPECT_EQ(slurp(dir.path + "/car.json"), car) << "the vehicle file was written";
        // In the first two cases x does not exist beforehand. Finding out that x and ./x are one
        // file must not leave an x behind.
        EXPECT_NE(access((dir.path + "/x").c_str(), F_OK), 0) << "left a file it made";
    }
    // apart, they are written as ever
    ScratchDir dir;
    const kelvara_test::CommandResult r = kelvara_test::run_command(
        "cd '" + dir.path + "' && " KELVARA_SIM_PATH " --fast --trace t --vcd v >/dev/null 2>&1");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_NE(slurp(dir.path + "/t").find("FT_Close"), std::string::npos);
    // rfind with position 0 can match at the very start and nowhere else, so this tests for a
    // prefix without scanning the text.
    EXPECT_EQ(slurp(dir.path + "/v").rfind("$version", 0), 0u);
}

TEST(SimCli, ASignalEndsTheRunWithItsOutputsWrittenSoFar) {
    // On the real clock, 0.7 s into the five-baud address: the trace and the
    // VCD hold what happened until then, and the process dies of the signal.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        const std::string trace = dir.path + "/t.txt", vcd = dir.path + "/l.vcd";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            // The child's output is thrown away, so it does not mix with the test's own report.
            dup2(null, 1);
            dup2(null, 2);
            execl(KELVARA_SIM_PATH, "kelvara-sim", "--trace", trace.c_str(), "--vcd", vcd.c_str(),
                  nullptr);
            // Reached when execl fails. _exit skips the exit handlers and stream buffers copied
            // from the test process, which would otherwise run or be flushed twice. The status 101
            // then fails the WIFSIGNALED check below.
            _exit(101);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        auto t0 = std::chrono::steady_clock::now();
        // The child has not been waited for yet, so its pid cannot have passed to another process.
        // Had it already ended, waitpid would report that earlier end and the check on the signal
        // would fail.
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        // The process has to end by the signal itself. Catching it and leaving with an exit
        // status, even 128 plus the signal number, does not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        // The wake-up alone has about 1300 ms left at this point (2000 - 700), so a program that
        // finished it before ending would break the limit.
        EXPECT_LT(ms, 600) << "took that long to end";
        const std::string t = slurp(trace), v = slurp(vcd);
        EXPECT_NE(t.find("FT_Open -> 0"), std::string::npos) << t;
        EXPECT_NE(t.find("line held low"), std::string::npos) << t;
        // FT_Close belongs to a completed run; finding it would mean that the signal came too late
        // to test anything.
        EXPECT_EQ(t.find("FT_Close"), std::string::npos) << "a whole run? " << t;
        EXPECT_EQ(v.rfind("$version", 0), 0u) << v;
        // In a VCD file a value change is the new value followed by the signal's identifier, so
        // this is signal '!' going to 0. The newlines on both sides make it match a whole line.
        EXPECT_NE(v.find("\n0!\n"), std::string::npos) << "the line never went low: " << v;
    }
}

TEST(SimCli, HostileInputExitsTwoWithOneLine) {
    // The cases of issue 12's probe, end to end: exit status 2 before any
    // run, one line on standard error, nothing on standard output.
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string d = dir.path + "/";
    // Writes a file into the scratch directory. The stream is a temporary, so the file is complete
    // and closed when the call returns.
    auto file = [&](const std::string &name, const std::string &text) {
        std::ofstream(d + name, std::ios::binary) << text;
    };
    const std::string head = "{\n  \"name\": \"t\",\n  \"key_bytes\": [8, 8],\n";
    // 1e400 is beyond the largest double, about 1.8e308. The 1.7e308 in rate.json still fits a
    // double and is refused by the field's own limit of 1e9.
    file("overflow.json", head + "  \"timing\": { \"w1_ms\": 1e400 },\n  \"pids\": []\n}\n");
    file("digits.json",
         head + "  \"last_range\": " + std::string(100000, '7') + ",\n \"pids\": []}");
    // 100000 open brackets against a limit of 32: the depth has to be checked on the way down,
    // since recursion to the end of such a text could exhaust the stack.
    file("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    file("rate.json", head + "  \"pids\": [ { \"pid\": 5, \"fields\": [ { \"size\": 1,\n"
                             "    \"value\": { \"amplitude\": 1, \"rate\": 1.7e308 } } ] } ]\n}\n");
    file("dup.json", head + "  \"pids\": [],\n  \"key_bytes\": [9, 9]\n}\n");
    file("escape.json",
         "{ \"name\": \"t\", \"key_bytes\": [8, 8], \"pids\": [], \"\\u001b]2;x\": 1 }");
    // Nobody writes to this FIFO, and a plain open for reading would wait for a writer. The kind
    // of file has to be found out without such an open.
    ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0600), 0);
    file("car.json",
         kelvara_test::run_command("cat " KELVARA_SOURCE_DIR "/vehicles/small.json").out);
    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"--vehicle overflow.json",
         "--vehicle overflow.json:4: timing.w1_ms: number out of range: \"1e400\""},
        {"--vehicle digits.json",
         "--vehicle digits.json:4: last_range: number out of range: \"7777"},
        {"--vehicle deep.json", "--vehicle deep.json:1: nested deeper than 32 levels"},
        {"--vehicle rate.json",
         "--vehicle rate.json:5: pids[0].fields[0].value.rate: must be from -1e9 to 1e9"},
        {"--vehicle dup.json", "--vehicle dup.json:5: key_bytes: given twice in one object"},
        {"--vehicle escape.json", "--vehicle escape.json:1: ?]2;x: unknown field"},
        {"--vehicle fifo", "--vehicle fifo: is a FIFO, not a regular file"},
        {"--vehicle /dev/zero", "--vehicle /dev/zero: is a device, not a regular file"},
        {"--vehicle /dev/urandom", "--vehicle /dev/urandom: is a device, not a regular file"},
        {"--vehicle .", "--vehicle .: is a directory, not a vehicle file"},
        {"--fault late=0x0C:010", "--fault 'late=0x0C:010': expected late=PID:MS"},
        {"--fault sync=08", "--fault 'sync=08': expected sync=BYTE"},
        {"--fault bad-checksum=", "--fault 'bad-checksum=': expected bad-checksum=PID"},
        {"--fault junk=0x0C:", "--fault 'junk=0x0C:': expected junk=PID:BYTE"},
        {"--fault key-bytes=", "--fault 'key-bytes=': expected key-bytes=BYTE,BYTE"},
        {"--fault \"$(printf 'sync=\\t0x54')\"", "--fault 'sync=?0x54': expected sync=BYTE"},
        {"--fault 'sync=0x54 '", "--fault 'sync=0x54 ': expected sync=BYTE"},
        {"--vehicle small --vehicle large", "--vehicle given twice"},
        {"--trace a --trace b", "--trace given twice"},
        {"--trace x --vcd x", "--vcd 'x' is the same file as --trace 'x'"},
        {"--vehicle car.json --trace car.json",
         "--trace 'car.json' is the same file as the vehicle file 'car.json'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Here 2>&1 comes before >stdout.txt, so errors go to the captured pipe and normal output
        // to the file; the other way round both would land in the file. The echo hands on the
        // program's exit status as text, because the shell's own status is then that of echo.
        const kelvara_test::CommandResult r =
            kelvara_test::run_command("cd '" + dir.path + "' && " KELVARA_SIM_PATH " --fast " +
                                      c.args + " 2>&1 >stdout.txt; echo \"exit $?\"");
        // The error has to open the output, not merely occur in it. For digits.json the expected
        // text stops after a few sevens, so the row does not fix how much of the long number is
        // quoted.
        EXPECT_EQ(r.out.rfind("kelvara-sim: " + c.error, 0), 0u) << r.out;
        // one line, then the status
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
        // The newline in front ties this to the echo's own line, so an error text that happened to
        // contain "exit 2" would not match.
        EXPECT_NE(r.out.find("\nexit 2\n"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(d + "stdout.txt"), "");
    }
}
