// SPDX-License-Identifier: MIT
// test_scan_contract.cpp - kelvara-scan's output contract: every command of
// the command table against every built-in car, clean and under faults
// that break the wake-up, the discovery and single answers, in every
// format; each json document validated against its JSON Schema
// (scan/schema/), each csv read as RFC 4180, and no run ending other than
// with 0 or 1.
#include "command_table.h"
#include "vehicle.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The arguments that make a command run on any car: each form of it.
std::vector<std::string> args_of(const kscan::Command &c) {
    std::string a(c.name);
    if (c.args == kscan::CommandArgs::Pids)
        a += " 0C --count 2";
    if (c.args == kscan::CommandArgs::Lids) // with the values of the sample definitions
        a += std::string(" 02 05 --defs ") + KELVARA_SOURCE_DIR + "/vehicles/scan/multi.defs";
    if (c.args == kscan::CommandArgs::Bytes)
        a += " 1A 90";
    if (c.args == kscan::CommandArgs::Groups)
        a += " 1 2";
    for (std::string_view o : c.options)
        if (o == "yes")
            a += " --yes";
    if (c.begin == kscan::Begin::OneEcu)
        a += " --ecu 0x10";
    if (c.name == "log") // one ECU's local identifiers with their values, its timing asked too
        return {a, a.substr(0, 3) + " --lid 02 05 --count 2 --ecu 0x10 --timing fast --defs " +
                       KELVARA_SOURCE_DIR + "/vehicles/scan/multi.defs"};
    return {a};
}

int run_shell(const std::string &cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

TEST(ScanContract, EveryCommandOnEveryCarInEveryFormatKeepsItsShape) {
    if (std::string(KELVARA_PYTHON).empty())
        GTEST_SKIP() << "no python3 to validate the documents";
    const std::string dir = testing::TempDir() + "scan_contract_" + std::to_string(getpid());
    ASSERT_EQ(run_shell("rm -rf " + dir + " && mkdir -p " + dir), 0);
    std::vector<std::string> cars;
    for (const vv::Vehicle &v : vv::vehicles())
        cars.push_back(v.name);
    for (const vv::Vehicle &v : vv::scan_vehicles())
        cars.push_back(v.name);
    // no fault; the first ECU's map broken, cut short, refused; an ECU
    // that falls silent part way; no ECU at all
    const char *faults[] = {"",
                            "--fault bad-checksum=0x00",
                            "--fault short=0x00:3",
                            "--fault negative=1:0x12",
                            "--fault silent-after=3",
                            "--fault silent-ecu"};
    std::ofstream jobs(dir + "/jobs"), manifest(dir + "/manifest");
    struct Job {
        std::string what, out;
    };
    std::vector<Job> all;
    for (const kscan::Command &c : kscan::commands())
        for (const std::string &car : cars)
            if (c.offline == nullptr) // plot writes a picture, no document
                for (const std::string &args : args_of(c))
                    for (const char *fault : faults)
                        for (const char *format : {"json", "csv", "text"}) {
                            const std::string out = dir + "/" + std::to_string(all.size());
                            std::string what = "--fast --quiet --cable sim:" + car;
                            what += " --format ";
                            what += format;
                            what += " ";
                            what += fault;
                            what += " ";
                            what += args;
                            jobs << KELVARA_SCAN_PATH << " " << what << " >" << out << " 2>" << out
                                 << ".err; echo $? >" << out << ".rc\n";
                            if (std::string(format) != "text")
                                manifest << format << " " << c.name << " " << out << "\n";
                            all.push_back({what, out});
                        }
    // the KW1281 car's ECUs, each by its address (its rate found by trying),
    // with the commands that read one ECU
    for (const char *ecu : {"0x01", "0x03", "0x17", "0x56"})
        for (const char *cmd : {"ident", "codes", "clear-codes --yes", "groups 1 2 3",
                                "log --group 1 3 --count 2", "ecus --addresses 0x01,0x56"})
            for (const char *fault : {"", "--fault silent-ecu"})
                for (const char *format : {"json", "csv", "text"}) {
                    const std::string out = dir + "/" + std::to_string(all.size());
                    const std::string name = std::string(cmd).substr(0, std::string(cmd).find(' '));
                    const std::string target = name == "ecus" ? "" : std::string(" --ecu ") + ecu;
                    const std::string what = "--fast --quiet --cable sim:kw1281 --format " +
                                             std::string(format) + " " + fault + target + " " + cmd;
                    jobs << KELVARA_SCAN_PATH << " " << what << " >" << out << " 2>" << out
                         << ".err; echo $? >" << out << ".rc\n";
                    if (std::string(format) != "text")
                        manifest << format << " " << name << " " << out << "\n";
                    all.push_back({what, out});
                }
    jobs.close();
    manifest.close();
    // four at a time: the runs are independent, each on its own virtual clock
    ASSERT_EQ(run_shell("xargs -P 4 -d '\\n' -n 1 bash -c <" + dir + "/jobs"), 0);
    for (const Job &j : all) {
        const std::string rc = slurp(j.out + ".rc");
        EXPECT_TRUE(rc == "0\n" || rc == "1\n")
            << j.what << ": exit " << rc << slurp(j.out + ".err");
    }
    const std::string check = std::string(KELVARA_PYTHON) + " " + KELVARA_SOURCE_DIR +
                              "/tests/check_output.py " + KELVARA_SOURCE_DIR + "/scan/schema " +
                              dir + "/manifest >" + dir + "/check 2>&1";
    const int st = run_shell(check);
    const std::string report = slurp(dir + "/check");
    EXPECT_EQ(st, 0) << report;
    std::printf("%s", report.c_str());
    if (!HasFailure())
        run_shell("rm -rf " + dir);
}
