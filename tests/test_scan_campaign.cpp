// SPDX-License-Identifier: MIT
// test_scan_campaign.cpp - a seeded fault campaign of kelvara-scan's log:
// whole sessions against the virtual vehicle on its virtual clock, each seed
// with its own mix of line noise, junk ahead of answers, bad checksums, an
// ECU that falls silent mid-log (and so a lost session and its recovery),
// held to the rules of a log: it ends, the K-line is never left low, and
// every sample is one that an ECU put on the line whole, never one made up
// or read from a bad frame.
//
// A second campaign runs info, freeze and dtc on the two-ECU cars, one ECU
// with a fault that used to cost the other its answers, the first at the
// edges of its windows, the ECUs ISO-strict: the other ECU's answers are
// read whole every time.
//
// KELVARA_CAMPAIGN_RUNS=N runs seeds 0..N-1 (default 200).
#include "command_table.h"
#include "run.h"
#include "scan_command.h"
#include "scan_pid.h"
#include "sim_adapter.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Seed {
    vv::Config cfg;
    kscan::ScanOptions opt;
    std::string faults; // what was drawn, for the failure message
};

Seed draw(uint32_t seed) {
    std::mt19937 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); };
    Seed s;
    const char *cars[] = {"small",      "large",    "two-ecus",  "kwp-slow",
                          "kwp-length", "kwp-fast", "kwp-strict"};
    const std::string car = cars[pick(0, 6)];
    EXPECT_EQ(vv::choose_scan_vehicle(car, s.cfg.vehicle), "");
    s.cfg.virtual_clock = true;
    s.cfg.record_trace = true; // the rules are checked against the trace
    s.faults = car;
    vv::Noise &n = s.cfg.faults.noise;
    n.seed = seed;
    if (chance(0.6)) {
        n.lost = std::uniform_real_distribution<>(0, 0.01)(rng);
        n.added = std::uniform_real_distribution<>(0, 0.01)(rng);
        n.flipped = std::uniform_real_distribution<>(0, 0.02)(rng);
        n.delayed = std::uniform_real_distribution<>(0, 0.01)(rng);
        n.rx_flipped = std::uniform_real_distribution<>(0, 0.01)(rng);
        s.faults += " noise";
    }
    const int pids[] = {0x05, 0x0C, 0x0D};
    s.opt.format = kscan::Format::Json;
    s.opt.command = "log";
    s.opt.count = pick(3, 12);
    for (int i = pick(1, 2); i > 0; i--)
        s.opt.pids.push_back(pids[pick(0, 2)]);
    if (chance(0.3)) {
        s.cfg.faults.silent_after = pick(1, 12);
        s.faults += " silent-after=" + std::to_string(s.cfg.faults.silent_after);
    }
    if (chance(0.3)) {
        s.cfg.faults.bad_checksum.insert(s.opt.pids.front());
        s.faults += " bad-checksum";
    }
    if (chance(0.3)) {
        s.cfg.faults.junk_before[s.opt.pids.back()] = {static_cast<uint8_t>(pick(0, 255)), 0x48};
        s.faults += " junk";
    }
    return s;
}

// Where an answer's service byte would be if a frame began at `i`, in each
// header form an ECU may use, with its ECU address and, under KWP2000, the
// length its header gives (0 for ISO 9141-2, whose frames carry none).
struct Head {
    size_t data;
    uint8_t ecu;
    size_t len;
};

std::vector<Head> heads_at(const Bytes &b, size_t i) {
    std::vector<Head> out;
    auto at = [&](size_t k) -> uint8_t { return i + k < b.size() ? b[i + k] : 0; };
    if (at(0) == 0x48 && at(1) == 0x6B)
        out.push_back({i + 3, at(2), 0}); // ISO 9141-2: 48 6B <ECU>
    if ((at(0) & 0xC0) == 0x80 && (at(0) & 0x3F) != 0 && at(1) == 0xF1)
        out.push_back({i + 3, at(2), at(0) & 0x3Fu}); // 80+len F1 <ECU>
    if (at(0) == 0x80 && at(1) == 0xF1)
        out.push_back({i + 4, at(2), at(3)}); // 80 F1 <ECU> len
    if ((at(0) & 0xC0) == 0 && at(0) != 0)
        out.push_back({i + 1, 0x00, at(0)}); // one-byte header: no address
    return out;
}

// Every frame the ECUs put on the line whole and unbroken (their bytes in
// a row, a checksum that holds), decoded: what a sample may show.
std::multiset<std::string> genuine(const std::vector<vv::TraceEntry> &trace) {
    Bytes sent;
    for (const auto &e : trace)
        if (e.ev == vv::Ev::EcuByte)
            sent.push_back(e.byte);
    std::multiset<std::string> out;
    for (size_t i = 0; i < sent.size(); i++)
        for (const Head &h : heads_at(sent, i)) {
            if (h.data + 2 > sent.size() || sent[h.data] != 0x41)
                continue;
            const kscan::PidDef *def = kscan::find_pid(sent[h.data + 1]);
            if (def == nullptr || h.data + 3 + def->bytes > sent.size() ||
                (h.len != 0 && h.len != 2 + static_cast<size_t>(def->bytes)))
                continue;
            const auto end = sent.begin() + static_cast<long>(h.data + 2 + def->bytes);
            if (static_cast<uint8_t>(
                    std::accumulate(sent.begin() + static_cast<long>(i), end, 0u)) != *end)
                continue;
            for (const kscan::Reading &r :
                 kscan::decode(*def, Bytes(sent.begin() + static_cast<long>(h.data + 2), end))) {
                char key[160];
                std::snprintf(key, sizeof key, "0x%02X 0x%02X %s %s", h.ecu, sent[h.data + 1],
                              r.name.c_str(), kscan::to_text(r).c_str());
                out.insert(key);
            }
        }
    return out;
}

} // namespace

TEST(ScanCampaign, LogsUnderFaultsKeepTheirRules) {
    int runs = 200;
    if (const char *n = std::getenv("KELVARA_CAMPAIGN_RUNS"))
        runs = std::max(1, std::atoi(n));
    const std::string path = testing::TempDir() + "scan_campaign_" + std::to_string(getpid());
    int samples = 0, gaps = 0, lost = 0, kwp_samples = 0;
    for (int seed = 0; seed < runs; seed++) {
        Seed s = draw(static_cast<uint32_t>(seed));
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + s.faults);
        vv::SimAdapter sim(s.cfg);
        kscan::Session session(sim, {}, kscan::Protocol::Auto);
        std::string err = session.open();
        if (err.empty())
            err = session.wake();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        kscan::Sink out(fd);
        kscan::Progress quiet(-1, false);
        kscan::Run run(session, s.opt, out, quiet, nullptr, true);
        if (err.empty())
            run.ecus = kscan::discover(run.services);
        int status = 1;
        if (err.empty() && run.ecus.any_pids())
            status = kscan::run_log(run);
        session.close();
        ::close(fd);
        EXPECT_TRUE(status == 0 || status == 1);
        // the run ended, on the virtual clock within what its requests can take
        EXPECT_LT(vv::to_ms(sim.now()), 120000.0);
        // the K-line is never left low
        int low = 0;
        for (const auto &e : sim.trace())
            low += e.ev == vv::Ev::BreakOn ? 1 : e.ev == vv::Ev::BreakOff ? -1 : 0;
        EXPECT_EQ(low, 0);
        // every sample from a frame an ECU sent whole; a gap is no sample
        std::multiset<std::string> from_line = genuine(sim.trace());
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            nlohmann::json j = nlohmann::json::parse(line);
            if (j.contains("gap")) {
                EXPECT_TRUE(j["readings"].is_null() || j["readings"].empty()) << line;
                gaps++;
                lost += j["gap"].get<std::string>().starts_with("session lost") ? 1 : 0;
                continue;
            }
            for (const auto &rd : j["readings"]) {
                char key[160];
                std::snprintf(key, sizeof key, "0x%02X 0x%02X %s %s", j["ecu"].get<unsigned>(),
                              j["pid"].get<unsigned>(), rd["name"].get<std::string>().c_str(),
                              rd["text"].get<std::string>().c_str());
                auto it = from_line.find(key);
                EXPECT_NE(it, from_line.end()) << "a sample no ECU sent: " << line;
                if (it != from_line.end())
                    from_line.erase(it);
                samples++;
                kwp_samples += s.cfg.vehicle.protocol == vv::Protocol::Kwp2000 ? 1 : 0;
            }
        }
    }
    std::remove(path.c_str());
    // the campaign reached what it is for
    EXPECT_GT(samples, 100);
    EXPECT_GT(kwp_samples, samples / 4) << "KWP2000 sessions: too few got through";
    EXPECT_GT(gaps, 10);
    RecordProperty("samples", samples);
    RecordProperty("gaps", gaps);
    std::printf("scan campaign: %d runs, %d samples (%d over KWP2000), %d gaps (%d of a lost "
                "session)\n",
                runs, samples, kwp_samples, gaps, lost);
}

namespace {

struct TwoEcuSeed {
    vv::Config cfg;
    kscan::ScanOptions opt;
    uint8_t faulted = 0, other = 0;
    std::string what;
};

TwoEcuSeed draw_two_ecus(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); };
    TwoEcuSeed s;
    const struct {
        const char *name;
        uint8_t first, second;
    } cars[] = {{"two-ecus", 0x10, 0x18}, {"kwp-fast", 0x10, 0x1A}};
    const auto &car = cars[pick(0, 1)];
    EXPECT_EQ(vv::choose_scan_vehicle(car.name, s.cfg.vehicle), "");
    s.cfg.virtual_clock = true;
    s.cfg.record_trace = true;
    s.cfg.vehicle.timing.strict = true;
    vv::Faults &f = s.cfg.faults;
    const bool second = pick(0, 1) == 1;
    s.faulted = second ? car.second : car.first;
    s.other = second ? car.first : car.second;
    f.ecu = s.faulted;
    s.what = std::string(car.name) + ", ECU " + kscan::hex_byte(s.faulted) + ":";
    switch (pick(0, 4)) {
    case 0:
        f.bad_checksum.insert(0x00);
        s.what += " bad-checksum=0x00";
        break;
    case 1:
        f.short_frame[0x00] = 3;
        s.what += " short=0x00:3";
        break;
    case 2:
        f.negative[0x01] = 0x12;
        s.what += " negative=1:0x12";
        break;
    case 3:
        f.negative[0x01] = 0x21;
        s.what += " negative=1:0x21";
        break;
    default:
        f.silent_after = 3;
        s.what += " silent-after=3";
        break;
    }
    // the first ECU at an edge of its windows: a byte starting 0.05 ms
    // before the maximum (W1 only where the five-baud wake-up is used)
    vv::Timing &tm = s.cfg.vehicle.timing;
    switch (pick(0, 3)) {
    case 1:
        tm.p1_ms = 19.95;
        s.what += ", P1 19.95";
        break;
    case 2:
        tm.p2_ms = 49.95;
        s.what += ", P2 49.95";
        break;
    case 3:
        if (s.cfg.vehicle.protocol == vv::Protocol::Iso9141) {
            tm.w1_ms = 299.95;
            s.what += ", W1 299.95";
        }
        break;
    default:
        break;
    }
    const char *commands[] = {"info", "freeze", "dtc"};
    s.opt.command = commands[pick(0, 2)];
    s.opt.format = kscan::Format::Json;
    s.what += ", " + s.opt.command;
    return s;
}

} // namespace

TEST(ScanCampaign, OneEcusFaultNeverCostsTheOtherItsAnswers) {
    int runs = 60;
    if (const char *n = std::getenv("KELVARA_CAMPAIGN_RUNS"))
        runs = std::max(1, std::atoi(n));
    int aborted = 0;
    for (int seed = 0; seed < runs; seed++) {
        TwoEcuSeed s = draw_two_ecus(static_cast<uint32_t>(seed));
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + s.what);
        vv::SimAdapter sim(s.cfg);
        kscan::Session session(sim, {}, kscan::Protocol::Auto);
        ASSERT_EQ(session.open(), "");
        ASSERT_EQ(session.wake(), "");
        const kelvara_test::Printed p = kelvara_test::run_command(session, s.opt);
        session.close();
        const bool ran = p.discovered && (p.status == 0 || p.status == 1);
        EXPECT_TRUE(ran) << p.text;
        const nlohmann::json doc = nlohmann::json::parse(p.text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << p.text;
        const nlohmann::json *other = nullptr;
        for (const auto &e : doc["ecus"])
            if (e["address"] == s.other)
                other = &e;
        ASSERT_NE(other, nullptr) << p.text;
        // the other ECU: no problem of its own, and what the command reads
        EXPECT_TRUE((*other)["problems"].empty()) << other->dump();
        const char *field = s.opt.command == "info"     ? "pids"
                            : s.opt.command == "freeze" ? "state"
                                                        : "stored";
        EXPECT_FALSE((*other)[field].is_null()) << other->dump();
        for (const std::string &e : p.problems)
            EXPECT_EQ(e.find("collision"), std::string::npos) << e;
        if (!ran || !(*other)["problems"].empty() || (*other)[field].is_null())
            aborted++;
        int low = 0;
        for (const auto &e : sim.trace())
            low += e.ev == vv::Ev::BreakOn ? 1 : e.ev == vv::Ev::BreakOff ? -1 : 0;
        EXPECT_EQ(low, 0);
    }
    std::printf("two-ECU campaign: seeds 0..%d, %d aborted or cost the other ECU its answers\n",
                runs - 1, aborted);
}
