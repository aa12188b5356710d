// SPDX-License-Identifier: MIT
// kelvara-sim's command line: what each option sets, and a clear error with
// exit status 2 for anything it cannot take.
#include "command.h"
#include "options.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using kelvara_test::hex;

namespace {

std::string parse(const std::vector<std::string> &args, SimOptions &opt) {
    std::vector<const char *> argv = {"kelvara-sim"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    return parse_sim_options(static_cast<int>(argv.size()), argv.data(), opt);
}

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
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].op, vv::Op::Read);
    EXPECT_EQ(f.calls[0].nth, 2);
    EXPECT_EQ(f.calls[0].status, 4u);
    EXPECT_EQ(hex(*f.key_bytes), "08 94");
    EXPECT_EQ(f.short_frame.at(5), 1);
    EXPECT_EQ(f.late_ms.at(12), 60);
    EXPECT_EQ(hex(f.junk_before.at(0x0C)), "00 FF");
    EXPECT_EQ(f.unanswered, (std::set<int>{0x0C, 0x0D}));

    ASSERT_EQ(parse({}, opt), "");
    EXPECT_EQ(opt.config.vehicle.name, "small"); // the defaults: small car, real clock
    EXPECT_FALSE(opt.config.virtual_clock);
}

TEST(SimCli, ValuesAfterAnEqualsSignAndTheEndOfTheOptions) {
    // the same world as --opt VALUE gives; "--" ends the options
    SimOptions opt;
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
    EXPECT_EQ(opt.trace_file, "--fast");
    EXPECT_FALSE(opt.config.virtual_clock);
}

TEST(SimCli, BadArgumentsGetClearErrors) {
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        SimOptions opt;
        std::string err = parse(c.first, opt);
        EXPECT_NE(err.find(c.second), std::string::npos) << err;
    }
}

TEST(SimCli, BinaryExitsTwoOnBadInputAndRunsAVehicleFile) {
    struct Case {
        std::string args;
        int status;
        std::string out_has;
    };
    const std::string sim = KELVARA_SIM_PATH;
    const std::string src = KELVARA_SOURCE_DIR;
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
    int fd = fileno(p);
    std::string got;
    const std::string want = "Connect to vehicle...\n";
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (got.find(want) == std::string::npos) {
        pollfd pfd = {fd, POLLIN, 0};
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
    EXPECT_LT(ms, 1500);
    pclose(p); // waits for the end of the run
}
