// SPDX-License-Identifier: MIT
// The wire trace as logic-analyser tools read it: sigrok's UART decoder,
// run on the Value Change Dump of a whole run, finds exactly the bytes that
// went over the line, and the address at 5 baud.
#include "command.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace kelvara_test;

namespace {

// "uart-1: 55" lines -> "55 ..."
std::string decoded(const std::string &vcd, const std::string &channel, int baud) {
    std::string out =
        run_command("sigrok-cli -I vcd -i " + vcd + " -P uart:rx=" + channel +
                    ":baudrate=" + std::to_string(baud) + " -A uart=rx-data 2>/dev/null")
            .out;
    std::string bytes;
    size_t pos = 0;
    while ((pos = out.find(": ", pos)) != std::string::npos) {
        // appended in place: g++ 12 at -O3 warns of a false overlap (-Wrestrict)
        // on const char * + std::string
        if (!bytes.empty())
            bytes += ' ';
        bytes.append(out, pos + 2, 2);
        pos += 4;
    }
    return bytes;
}

} // namespace

TEST(Vcd, SigrokDecodesTheBytesThatWentOverTheLine) {
    if (run_command("command -v sigrok-cli").out.empty())
        GTEST_SKIP() << "sigrok-cli is not installed";
    vv::Config cfg = vehicle_config("small");
    cfg.record_line = true;
    RunResult r = run_program(cfg);
    ASSERT_EQ(r.status, 0);
    char path[] = "/tmp/kelvara-vcd-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << vv::vcd();

    std::vector<uint8_t> heard; // every byte the adapter received: breaks, echoes, answers
    for (const auto &e : events_of(r.trace, vv::Ev::AdapterRx))
        heard.push_back(e.byte);
    ASSERT_GT(heard.size(), 200u);
    EXPECT_EQ(decoded(path, "kline", 10400), hex(heard));

    std::vector<uint8_t> ecu;
    for (const auto &e : events_of(r.trace, vv::Ev::EcuByte))
        ecu.push_back(e.byte);
    EXPECT_EQ(decoded(path, "ecu", 10400), hex(ecu));

    // at 5 baud the first byte on the wire is the address
    EXPECT_EQ(decoded(path, "kline", 5).substr(0, 2), "33");
    unlink(path);
}
