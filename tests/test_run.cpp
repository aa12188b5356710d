// SPDX-License-Identifier: MIT
// Whole runs against the virtual vehicle: discovery, map, dump and their
// failures, compared with the expected output in tests/golden/ (golden.h).
#include "golden.h"
#include "sim_run.h"

#include <gtest/gtest.h>

using namespace kelvara_test;
using vv::Op;

namespace {

struct GoldenCase {
    const char *name;
    const char *vehicle;
    std::function<void(vv::Config &)> setup;
    int status;
};

const std::vector<GoldenCase> &golden_cases() {
    static const std::vector<GoldenCase> cases = {
        {"small_car", "small", [](vv::Config &) {}, 0},
        {"large_car", "large", [](vv::Config &) {}, 0},
        {"no_answer_to_first_discovery", "small",
         [](vv::Config &c) { c.faults.unanswered = {0x00}; }, 0},
        {"short_first_discovery_answer", "small",
         [](vv::Config &c) { c.faults.raw_answer[0x00] = answer_frame({}); }, 0},
        {"discovery_send_fails", "small",
         [](vv::Config &c) {
             c.faults.calls.push_back({Op::Write, 2, FT_IO_ERROR});
         },
         0},
        // the third request cannot be sent: the map keeps two ranges, and the
        // dump asks their PIDs, 0x40 among them
        {"discovery_send_fails_at_third_range", "large",
         [](vv::Config &c) {
             c.faults.calls.push_back({Op::Write, 1, FT_IO_ERROR, 3, 7});
         },
         0},
        // the third answer's read fails, and nothing is ever purged: its bytes
        // are still queued when the dump's first request reads its echo
        {"discovery_read_fails_at_third_range", "large",
         [](vv::Config &c) {
             c.faults.calls.push_back({Op::Read, 3, FT_IO_ERROR, 11});
         },
         1},
        {"dump_answer_missing", "small", [](vv::Config &c) { c.faults.unanswered = {0x0C}; }, 1},
        {"dump_send_fails", "small",
         [](vv::Config &c) {
             c.faults.calls.push_back({Op::Write, 1, FT_IO_ERROR, 3, 7});
         },
         1},
        {"dump_bad_checksum", "small", [](vv::Config &c) { c.faults.bad_checksum = {0x0C}; }, 1},
        {"short_answer", "small",
         [](vv::Config &c) {
             c.faults.raw_answer[0x05] = answer_frame({0x41, 0x05, 0x7B});
         },
         0},
        {"answer_for_another_pid", "small",
         [](vv::Config &c) {
             c.faults.raw_answer[0x0D] = answer_frame({0x41, 0x0C, 0x1A, 0xF8});
         },
         0},
        {"pid_0x100_bit_set", "large", [](vv::Config &c) { c.vehicle.supports_pid_0x100 = true; },
         0},
    };
    return cases;
}

} // namespace

TEST(Run, OutputMatchesGoldenFile) {
    for (const GoldenCase &gc : golden_cases()) {
        SCOPED_TRACE(gc.name);
        vv::Config cfg = vehicle_config(gc.vehicle);
        gc.setup(cfg);
        RunResult r = run_program(cfg);
        expect_golden(gc.name, r.out);
        EXPECT_EQ(r.status, gc.status);
        // the adapter is closed only at the regular end of the run
        EXPECT_EQ(calls_of(r.trace, Op::Close).size(), gc.status == 0 ? 1u : 0u);
    }
}

TEST(Run, SampleMapAndTheDumpItOrders) {
    vv::Config cfg = vehicle_config("small");
    cfg.faults.raw_answer[0x00] = answer_frame({0x41, 0x00, 0x98, 0x3B, 0x80, 0x10});
    RunResult r = run_program(cfg);
    std::string empty_rows;
    for (int row = 0x20; row <= 0xF0; row += 0x10) {
        char label[16];
        std::snprintf(label, sizeof label, "     %02x ", row);
        empty_rows += label;
        for (int i = 0; i < 16; i++)
            empty_rows += "_ ";
        empty_rows += "\n";
    }
    const std::string map = "pid_map=1 2 3 4 5 6 7 8 9 A B C D E F 0\n"
                            "     00 * _ _ * * _ _ _ _ _ * * * _ * * \n"
                            "     10 * _ _ _ _ _ _ _ _ _ _ * _ _ _ _ \n" +
                            empty_rows;
    EXPECT_NE(r.out.find("Protocol is ISO-9141(P2=25ms)\n" + map + "0x01 "), std::string::npos)
        << r.out;
    // the least significant bit of byte 1 is PID 0x10, that of byte 3 PID 0x20
    const std::vector<int> want = {0x00, 0x01, 0x04, 0x05, 0x0B, 0x0C,
                                   0x0D, 0x0F, 0x10, 0x11, 0x1C};
    EXPECT_EQ(requested_pids(r.trace), want);
}

TEST(Run, DiscoveryFollowsTheChainToItsEnd) {
    struct Case {
        const char *vehicle;
        std::vector<int> discovery;
    };
    const Case cases[] = {
        {"small", {0x00}},
        {"large", {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vehicle);
        vv::Config cfg = vehicle_config(c.vehicle);
        cfg.vehicle.supports_pid_0x100 = true; // bit 0 of D still set after 0xE0
        RunResult r = run_program(cfg);
        std::vector<int> pids = requested_pids(r.trace);
        ASSERT_GE(pids.size(), c.discovery.size());
        const auto discovered = pids.begin() + static_cast<std::ptrdiff_t>(c.discovery.size());
        EXPECT_EQ(std::vector<int>(pids.begin(), discovered), c.discovery);
        // the dump asks each PID once, in ascending order, and never 0x00 again
        std::vector<int> dump(discovered, pids.end());
        EXPECT_TRUE(std::is_sorted(dump.begin(), dump.end()));
        EXPECT_EQ(std::adjacent_find(dump.begin(), dump.end()), dump.end());
        EXPECT_EQ(std::count(dump.begin(), dump.end(), 0x00), 0);
    }
}

TEST(Run, EveryRequestWaitsOutItsGaps) {
    // no request starts before 55 ms of silence, as the ECU demands
    RunResult r = run_program(vehicle_config("large"));
    auto sleeps = events_of(r.trace, vv::Ev::Sleep);
    int p3 = 0, p4 = 0;
    for (const auto &s : sleeps) {
        p3 += s.value == 55000;
        p4 += s.value == 5000;
    }
    size_t requests = requested_pids(r.trace).size();
    EXPECT_EQ(p3, static_cast<int>(requests));
    EXPECT_EQ(p4, static_cast<int>(2 * requests));
}
