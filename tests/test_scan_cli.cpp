// SPDX-License-Identifier: MIT
// test_scan_cli.cpp - kelvara-scan as a user runs it: whole runs against the
// virtual vehicle compared with tests/golden/scan/, csv read by Python's
// csv module and json by a JSON parser, bad usage, failing writes and
// Ctrl-C. KELVARA_UPDATE_GOLDEN=1 rewrites the expected files.
#include "command_table.h"
#include "units.h"
#include "vehicle.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A user's own meanings file would change what the runs print: none is read.
const bool kNoUserConfig = setenv("XDG_CONFIG_HOME", "/nonexistent/kelvara-tests", 1) == 0;

// What one shell command line left behind: all its standard output, all its standard error, and
// its exit status, which is -1 when the shell did not end by exiting.
struct Ran {
    std::string out, err;
    int status;
};

// Reads a whole file byte for byte. A file that cannot be opened gives an empty string, just as an
// empty file does, so a caller that must tell the two apart has to check for itself, as
// expect_golden does.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps test processes that run side by side out of each other's files. Within one
// process the name alone separates them, so two files in use at the same time need different
// names, and "stderr" is taken by shell().
std::string temp_path(const std::string &name) {
    return testing::TempDir() + "kelvara_scan_" + std::to_string(getpid()) + "_" + name;
}

// Runs a shell command line; `$SCAN` stands for the program, `$SRC` for the
// source tree.
Ran shell(const std::string &line) {
    const std::string err_file = temp_path("stderr");
    std::string cmd = std::regex_replace(line, std::regex("\\$SCAN"), KELVARA_SCAN_PATH);
    cmd = std::regex_replace(cmd, std::regex("\\$SRC"), KELVARA_SOURCE_DIR);
    FILE *p = popen(("bash -c '" + cmd + "' 2>" + err_file).c_str(), "r");
    EXPECT_NE(p, nullptr);
    Ran r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(err_file);
    std::remove(err_file.c_str());
    return r;
}

// Arguments reach bash unquoted, so a caller can append a redirection such as "> file", as the csv
// test does. Standard output then lands in the file and Ran::out stays empty.
Ran scan(const std::string &args) {
    return shell("$SCAN " + args);
}

// The wall clock of a log is the run's own: the same run at another hour.
std::string without_wall_clock(const std::string &s) {
    // Only the ISO time with its three decimals is masked. The milliseconds in time_ms are left as
    // they are and remain part of the comparison.
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    return std::regex_replace(s, iso, "YYYY-MM-DDThh:mm:ss.sssZ");
}

// Compares one output with its expected file, or writes that file when the variable's value starts
// with 1. The ASSERT in here leaves only this function, so a missing file fails its own case and
// the caller's loop goes on to the next one.
void expect_golden(const std::string &name, const std::string &out) {
    const std::string path = std::string(KELVARA_SCAN_GOLDEN_DIR) + "/" + name;
    if (const char *u = std::getenv("KELVARA_UPDATE_GOLDEN"); u != nullptr && *u == '1') {
        std::ofstream(path, std::ios::binary) << out;
        return;
    }
    // Opened just to see that the file exists: slurp would turn a missing file into an empty
    // string, and an empty output would then pass as equal.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no expected output " << path;
    EXPECT_EQ(out, slurp(path)) << "differs from " << path;
}

// One run: the expected file's name and the arguments that follow --fast. The name also steers
// JsonIsReadByAJsonParser, which picks the files ending in .json and treats those starting with
// "log" as one object a line.
struct GoldenCase {
    const char *file;
    const char *args;
};

const GoldenCase kGolden[] = {
    {"info_large.txt", "--cable sim:large info"},
    {"info_large.json", "--cable sim:large --format json info"},
    {"info_two_ecus.txt", "--cable sim:two-ecus info"},
    {"info_j1979.txt", "--cable sim:j1979 info"},
    {"dtc_large.txt", "--cable sim:large dtc"},
    {"dtc_large.json", "--cable sim:large --format=json dtc"},
    {"dtc_two_ecus.txt", "--cable sim:two-ecus dtc"},
    {"dtc_small.txt", "--cable sim:small dtc"},
    {"freeze_large.txt", "--cable sim:large freeze"},
    {"freeze_large.json", "--cable sim:large --format json freeze"},
    {"freeze_two_ecus.txt", "--cable sim:two-ecus freeze"},
    {"tests_test_results.txt", "--cable sim:test-results tests"},
    {"tests_test_results.csv", "--cable sim:test-results --format csv tests"},
    {"tests_test_results.json", "--cable sim:test-results --format json tests"},
    {"clear_large.txt", "--cable sim:large clear --yes"},
    {"clear_large.json", "--cable sim:large --format json clear --yes"},
    {"dump_large.txt", "--cable sim:large dump"},
    {"dump_small.json", "--cable sim:small --format json dump"},
    // the oxygen sensors by each ECU's layout, and one ECU's own maxima
    {"dump_wide_range.txt", "--cable sim:wide-range dump"},
    {"freeze_wide_range.json", "--cable sim:wide-range --format json freeze"},
    {"log_drive.txt", "--cable sim:drive log 0C 0D 04 --count 4 --interval 1000"},
    {"log_drive.json", "--cable sim:drive --format json log 0x0C 0x0D --count 3"},
    {"log_two_ecus.txt", "--cable sim:two-ecus log 0D --count 2"},
    {"readiness_j1979.txt", "--cable sim:j1979 readiness"},
    {"readiness_j1979_1996.csv", "--cable sim:j1979 --format csv readiness --rule 1996"},
    {"readiness_two_ecus.json", "--cable sim:two-ecus --format json readiness"},
    // KWP2000: slow init with the length in the format byte, both inits with
    // the extra length byte, fast init with two ECUs, and the strict ECU's
    // fast init with one-byte headers
    {"info_kwp_slow.txt", "--cable sim:kwp-slow info"},
    {"dtc_kwp_slow.txt", "--cable sim:kwp-slow dtc"},
    {"log_kwp_slow.txt", "--cable sim:kwp-slow log 0C 05 --count 3"},
    {"info_kwp_length.txt", "--cable sim:kwp-length info"},
    {"info_kwp_length_fast.json", "--cable sim:kwp-length --protocol kwp-fast --format json info"},
    {"dtc_kwp_length.txt", "--cable sim:kwp-length dtc"},
    {"log_kwp_length.txt", "--cable sim:kwp-length log 0C 11 --count 3"},
    {"info_kwp_fast.txt", "--cable sim:kwp-fast info"},
    {"info_kwp_fast.json", "--cable sim:kwp-fast --format json info"},
    {"dtc_kwp_fast.txt", "--cable sim:kwp-fast dtc"},
    {"log_kwp_fast.txt", "--cable sim:kwp-fast log 0D 0C --count 3"},
    {"info_kwp_strict.txt", "--cable sim:kwp-strict info"},
    {"dtc_kwp_strict.txt", "--cable sim:kwp-strict --protocol kwp-fast dtc"},
    {"log_kwp_strict.txt", "--cable sim:kwp-strict log 0C --count 3"},
    // the multi-ECU car, each ECU by its address: the survey, and the
    // identification, codes and clearing of one ECU (0x10 gives its whole
    // table, 0x28 its options one by one)
    {"dtc_multi_10.txt", "--cable sim:multi --ecu 0x10 dtc"}, // an OBD command, physically
    {"ecus_multi.txt", "--cable sim:multi ecus"},
    {"ecus_multi_all.csv", "--cable sim:multi --format csv ecus --addresses all"},
    {"ecus_multi_fast.json", "--cable sim:multi --format json ecus --init fast"},
    {"ident_multi_10.txt", "--cable sim:multi --ecu 0x10 ident"},
    {"ident_multi_28.csv", "--cable sim:multi --ecu 0x28 --format csv ident"},
    {"ident_multi_28.json", "--cable sim:multi --ecu 0x28 --format json ident"},
    {"codes_multi_10.txt", "--cable sim:multi --ecu 0x10 codes"},
    {"codes_multi_18.csv", "--cable sim:multi --ecu 0x18 --format csv codes"},
    {"codes_multi_10.json", "--cable sim:multi --ecu 0x10 --format json codes"},
    {"clear_codes_multi_10.txt", "--cable sim:multi --ecu 0x10 clear-codes --yes"},
    {"clear_codes_multi_17.csv", "--cable sim:multi --ecu 0x17 --format csv clear-codes --yes"},
    {"clear_codes_multi_10.json", "--cable sim:multi --ecu 0x10 --format json clear-codes --yes"},
    // one group: the ABS's network code stays; the engine's body group is empty
    {"clear_codes_multi_28_chassis.txt",
     "--cable sim:multi --ecu 0x28 clear-codes --yes --group chassis"},
    {"clear_codes_multi_10_body.json",
     "--cable sim:multi --ecu 0x10 --format json clear-codes --yes --group body"},
    // local identifiers: records of fields that follow the clock, one the ECU
    // does not have (0x03 is the transmission's)
    {"read_multi_10.txt", "--cable sim:multi --ecu 0x10 read 02 05 03"},
    {"read_multi_28.csv", "--cable sim:multi --ecu 0x28 --format csv read 04"},
    {"read_multi_18.json", "--cable sim:multi --ecu 0x18 --format json read 03 0x04"},
    // their values by the sample definitions: scaled, signed, bits, one past
    // the record's end, a record the file does not describe, one refused
    {"read_multi_10_defs.txt",
     "--cable sim:multi --ecu 0x10 read 02 05 03 --defs $SRC/vehicles/scan/multi.defs"},
    {"read_multi_17_defs.csv",
     "--cable sim:multi --ecu 0x17 --format csv read 06 02 --defs $SRC/vehicles/scan/multi.defs"},
    {"read_multi_18_defs.json",
     "--cable sim:multi --ecu 0x18 --format json read 03 04 --defs $SRC/vehicles/scan/multi.defs"},
    // one request of any service: an answer, a refusal, a change with --yes
    {"raw_multi_10.txt", "--cable sim:multi --ecu 0x10 raw 1A 90"},
    {"raw_multi_28.csv", "--cable sim:multi --ecu 0x28 --format csv raw 21 0x09"},
    {"raw_multi_17.json", "--cable sim:multi --ecu 0x17 --format json raw 10 89 --yes"},
    // local identifiers logged: at the default timing and at the ABS's
    // shortest windows, two in turn, and the same in every format
    {"log_lid_multi_28.txt", "--cable sim:multi --ecu 0x28 log --lid 04 --count 3"},
    {"log_lid_multi_28_fast.txt",
     "--cable sim:multi --ecu 0x28 --timing fast log --lid 04 --count 3"},
    {"log_lid_multi_10.csv", "--cable sim:multi --ecu 0x10 --format csv log --lid 02 05 --count 3"},
    {"log_lid_multi_10.json",
     "--cable sim:multi --ecu 0x10 --format json log --lid 02 05 --count 3"},
    // with the values the multi car's definitions give the records
    {"log_lid_multi_28_defs.txt",
     "--cable sim:multi --ecu 0x28 --timing fast log --lid 04 --count 2 "
     "--defs $SRC/vehicles/scan/multi.defs"},
    {"log_lid_multi_10_defs.csv", "--cable sim:multi --ecu 0x10 --format csv log --lid 02 05 "
                                  "--count 2 --defs $SRC/vehicles/scan/multi.defs"},
    {"log_lid_multi_10_defs.json", "--cable sim:multi --ecu 0x10 --format json log --lid 02 05 "
                                   "--count 3 --defs $SRC/vehicles/scan/multi.defs"},
    {"log_lid_multi_17.txt", "--cable sim:multi --ecu 0x17 log --lid 06 --count 2 --interval 6000"},
};

} // namespace

TEST(ScanCli, WholeRunsMatchTheirGoldenOutput) {
    for (const GoldenCase &c : kGolden) {
        SCOPED_TRACE(c.args);
        Ran r = scan(std::string("--fast ") + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A run that succeeds must also be silent on standard error; a warning beside a correct
        // output would otherwise go unnoticed.
        EXPECT_EQ(r.err, "");
        expect_golden(c.file, without_wall_clock(r.out));
    }
}

// Each KW1281 ECU of the kw1281 car, found by auto at its own rate, with
// each command in each format: one golden a command and format, the ECUs
// one after the other, each with its exit status and standard error; and
// the survey naming them with their rates.
TEST(ScanCli, WholeRunsOfTheKw1281CarMatchTheirGoldenOutput) {
    const char *ecus[] = {"0x01", "0x03", "0x17", "0x56"};
    const struct {
        const char *name, *args;
    } commands[] = {{"ident", "ident"},
                    {"codes", "codes"},
                    {"clear_codes", "clear-codes --yes"},
                    {"groups", "groups 1 2 3 4"},
                    {"log_group", "log --group 1 2 --count 2 --interval 400"}};
    for (const auto &c : commands)
        for (const char *format : {"txt", "csv", "json"}) {
            SCOPED_TRACE(std::string(c.name) + "." + format);
            const std::string fmt = std::string(format) == "txt" ? "text" : format;
            std::string all;
            for (const char *ecu : ecus) {
                Ran r = scan("--fast --cable sim:kw1281 --format " + fmt + " --ecu " + ecu + " " +
                             c.args);
                // an ECU that refuses is a run that exits 1, said on stderr
                all += "# --ecu " + std::string(ecu) + ": exit " + std::to_string(r.status) +
                       (r.err.empty() ? "" : ", " + r.err) + "\n" + without_wall_clock(r.out);
            }
            expect_golden("kw1281_" + std::string(c.name) + "." + format, all);
        }
    for (const char *format : {"txt", "csv", "json"}) {
        const std::string fmt = std::string(format) == "txt" ? "text" : format;
        Ran r = scan("--fast --cable sim:kw1281 --format " + fmt +
                     " ecus --addresses 0x01,0x03,0x10,0x17,0x56");
        EXPECT_EQ(r.status, 0) << r.err;
        expect_golden("kw1281_ecus." + std::string(format), r.out);
    }
}

// --protocol auto, the default, finds every built-in car's protocol: the
// five-baud wake-up for ISO 9141-2 and the KWP2000 cars that answer it, the
// fast init for those that only wake to it.
TEST(ScanCli, AutoFindsTheProtocolOfEveryBuiltInVehicle) {
    std::vector<const vv::Vehicle *> all;
    for (const vv::Vehicle &v : vv::vehicles())
        all.push_back(&v);
    for (const vv::Vehicle &v : vv::scan_vehicles())
        all.push_back(&v);
    for (const vv::Vehicle *v : all) {
        SCOPED_TRACE(v->name);
        if (v->protocol == vv::Protocol::Kw1281)
            continue; // its ECUs wake on their own addresses, none on the OBD one
        const bool kwp = v->protocol == vv::Protocol::Kwp2000;
        const bool fast = kwp && v->kwp.init == vv::KwpInit::Fast;
        Ran r = scan("--fast --cable sim:" + v->name + " --format json info");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["protocol"]["name"], kwp ? "ISO 14230-4 (KWP2000)" : "ISO 9141-2");
        EXPECT_EQ(doc["protocol"]["id"], kwp ? "kwp2000" : "iso9141");
        EXPECT_EQ(doc["protocol"]["init"], fast ? "fast" : "slow");
        EXPECT_EQ(doc["protocol"]["key_bytes"], (std::vector<int>{v->kb1, v->kb2}));
        EXPECT_FALSE(doc["ecus"].empty());
    }
}

TEST(ScanCli, JsonIsReadByAJsonParser) {
    for (const GoldenCase &c : kGolden) {
        const std::string file = c.file;
        if (!file.ends_with(".json"))
            continue;
        SCOPED_TRACE(c.args);
        Ran r = scan(std::string("--fast ") + c.args);
        if (file.starts_with("log")) {
            // one object a line, each with its time
            std::istringstream lines(r.out);
            std::string line;
            int n = 0;
            while (std::getline(lines, line)) {
                nlohmann::json j = nlohmann::json::parse(line);
                EXPECT_TRUE(j["time_ms"].is_number_integer());
                EXPECT_TRUE(j["time"].is_string());
                if (j.contains("lid"))
                    EXPECT_TRUE(j["bytes"].is_array() && !j["bytes"].empty());
                else
                    EXPECT_TRUE(j["readings"][0]["value"].is_number());
                n++;
            }
            EXPECT_EQ(n, 6);
            continue;
        }
        nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_TRUE(j["problems"].is_array() && j["problems"].empty());
        // the first ECU: 0x10, or the one of --ecu
        const size_t ecu = std::string(c.args).find("--ecu 0x");
        const int first = ecu == std::string::npos
                              ? 0x10
                              : std::stoi(std::string(c.args).substr(ecu + 8, 2), nullptr, 16);
        EXPECT_EQ(j["ecus"][0]["address"], first);
        EXPECT_TRUE(j["ecus"][0]["problems"].empty());
    }
    nlohmann::json info =
        nlohmann::json::parse(scan("--fast --cable sim:large --format json info").out);
    EXPECT_EQ(info["ecus"][0]["vin"], "KVL9141LARGE00133");
    EXPECT_EQ(info["ecus"][0]["stored_code_count"], 3);
    EXPECT_EQ(info["ecus"][0]["mil"], true);
    nlohmann::json dump =
        nlohmann::json::parse(scan("--fast --cable sim:small --format json dump").out);
    bool rpm = false;
    for (const auto &p : dump["ecus"][0]["pids"])
        for (const auto &rd : p["readings"])
            if (rd["name"] == "Engine speed") {
                rpm = true;
                EXPECT_EQ(rd["unit"], "rpm");
                EXPECT_GT(rd["value"].get<double>(), 1000);
            }
    EXPECT_TRUE(rpm);
}

TEST(ScanCli, CsvIsReadByPythonsCsvModule) {
    if (std::string(KELVARA_PYTHON).empty())
        GTEST_SKIP() << "no python3";
    // the rows as Python's csv module reads them, handed back as JSON
    const std::string script = temp_path("read_csv.py"), csv = temp_path("out.csv");
    std::ofstream(script) << "import csv, json, sys\n"
                             "with open(sys.argv[1], newline='') as f:\n"
                             "    print(json.dumps(list(csv.reader(f))))\n";
    const struct {
        const char *args;
        std::vector<std::string> header;
        size_t rows;
        size_t row, col;
        std::string cell;
    } cases[] = {
        {"--cable sim:large dtc",
         {"ecu", "list", "state", "code", "meaning"},
         4,
         1,
         4,
         "oxygen sensor responds slowly, bank 1 sensor 1"}, // a comma, quoted
        {"--cable sim:drive log 0C 0D --count 5",
         {"time_ms", "time", "ecu", "pid", "name", "value", "unit", "note", "key"},
         10,
         2,
         4,
         "Vehicle speed"},
        {"--cable sim:large info", {"ecu", "item", "value", "status"}, 64, 2, 2, "94 94"},
        {"--cable sim:large freeze",
         {"ecu", "state", "code", "pid", "name", "value", "unit", "note", "key"},
         11,
         1,
         5,
         "closed loop"},
        {"--cable sim:small dump",
         {"ecu", "pid", "name", "value", "unit", "note", "key"},
         41,
         22,
         4,
         "rpm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = scan(std::string("--fast --format csv ") + c.args + " > " + csv);
        ASSERT_EQ(r.status, 0) << r.err;
        Ran py =
            shell(std::string(KELVARA_PYTHON).append(" ").append(script).append(" ").append(csv));
        ASSERT_EQ(py.status, 0) << py.err;
        auto rows = nlohmann::json::parse(py.out).get<std::vector<std::vector<std::string>>>();
        ASSERT_EQ(rows.size(), c.rows + 1);
        EXPECT_EQ(rows[0], c.header);
        for (const auto &row : rows)
            EXPECT_EQ(row.size(), c.header.size());
        EXPECT_EQ(rows[c.row][c.col], c.cell);
    }
    std::remove(csv.c_str());
    std::remove(script.c_str());
}

TEST(ScanCli, BadUsageExitsTwoWithOneLineAndSendsNothing) {
    const std::string bad_file = temp_path("bad.json");
    std::ofstream(bad_file) << "{ \"name\": \"x\",\n  \"key_bytes\": [8] }\n";
    const std::string bad_defs = temp_path("bad.defs");
    std::ofstream(bad_defs) << "# a value\n02 speed 0 2 x 0 rpm unsigned\n";
    const struct {
        std::string args, error;
    } cases[] = {
        {"", "no command given"},
        {"--bogus info", "unknown option --bogus"},
        {"-x info", "unknown option -x"},
        {"--format xml info", "--format xml: use text, csv or json"},
        {"--format", "--format needs text, csv or json"},
        {"--p4 21 info", "--p4 must be 0 to 20, not 21"},
        {"--p4=-1 info", "--p4 must be 0 to 20, not -1"},
        {"--p4= info", "--p4 needs MS"},
        {"--protocol kwp info", "--protocol kwp: use auto, iso9141, kwp-slow, kwp-fast or kw1281"},
        {"--protocol kw1281 info", "--protocol kw1281 reads one ECU"},
        {"--baud 4801 --ecu 0x01 ident", "--baud 4801: a KW1281 rate"},
        {"--ecu 0x01 groups", "groups needs the groups to read"},
        {"--ecu 0x01 groups 0", "group must be"},
        {"--ecu 0x01 groups 256", "group must be"},
        {"log --group 1", "log --group reads one KW1281 ECU"},
        {"--ecu 0x01 log --group", "--group needs a GROUP"},
        {"--ecu 0x01 log --group 0", "--group must be"},
        {"--ecu 0x01 log --group 1 --lid 02", "--lid and --group exclude each other"},
        {"--ecu 0x01 info --group 1", "--group is not an option of info"},
        {"--protocol KWP-FAST info", "--protocol KWP-FAST: use auto"},
        {"--protocol", "--protocol needs auto, iso9141, kwp-slow, kwp-fast or kw1281"},
        {"--protocol auto --protocol=auto info", "--protocol given twice"},
        {"--cable", "--cable needs a SPEC"},
        {"--cable=foo info", "--cable foo names no cable"},
        {"--cable sim:tractor info",
         "no such vehicle (built in: large, small, drive, j1979, kw1281, "
         "kwp-fast, kwp-length, kwp-slow, kwp-strict, multi, test-results, "
         "two-ecus, wide-range)"},
        {"--cable sim:" + bad_file + " info", "bad.json:2: key_bytes: needs the two key bytes"},
        {"--cable tty: info", "tty: needs the PATH"},
        {"--fast info", "--fast runs the virtual vehicle"},
        {"--cable sim --fast=yes info", "--fast takes no value"},
        {"--cable sim --fault gremlins info", "--fault gremlins: unknown fault"},
        {"--cable sim --fault vin-missing=9 info", "expected vin-missing=N, N 1 to 5"},
        {"--cable sim --fault negative=3 info", "expected negative=SERVICE:CODE"},
        {"--cable sim --fault negative=3:0x100 info", "expected negative=SERVICE:CODE"},
        {"--cable sim --fault pending-count=0x3E:0 info", "expected pending-count=SERVICE:N"},
        {"--cable sim --fault pending-count=x:2 info", "expected pending-count=SERVICE:N"},
        {"--fault silent-ecu info", "--fault needs the virtual vehicle"},
        {"scan", "unknown command scan"},
        {"-- --help", "unknown command --help"}, // -- ends the options
        {"info extra", "info takes no argument"},
        {"dtc --yes", "--yes is not an option of dtc"},
        {"dump --count 3", "--count is not an option of dump"},
        {"log", "log needs the PIDs"},
        {"log zz", "zz is no PID"},
        {"log 0x100", "0x100 is no PID"},
        {"log 20", "PID 20 is a map of supported PIDs"},
        {"log 0C --count 0", "--count must be 1 to 1000000000, not 0"},
        {"log 0C --count 3 --duration 2", "--count and --duration exclude each other"},
        {"log 0C --duration 0", "--duration 0: give seconds"},
        {"log 0C --interval 1.5", "--interval must be 0 to 3600000, not 1.5"},
        {"log 0C --output", "--output needs a FILE"},
        {"--cable sim log 0C --output /nonexistent/dir/log.csv",
         "--output /nonexistent/dir/log.csv"},
        {"--cable sim clear", "nothing was sent. Add --yes"},
        {"readiness --rule 2002", "--rule 2002: use 2001 (model years 2001 and later) or 1996"},
        {"readiness --rule", "--rule needs 2001 or 1996"},
        {"dtc --rule 2001", "--rule is not an option of dtc"},
        {"--ecu 0 ident", "--ecu must be 1 to 127, not 0"},
        {"--ecu 0x80 ident", "--ecu must be 1 to 127, not 0x80"},
        {"--ecu 010 ident", "--ecu 010: write an ECU address in hexadecimal: 0x10 as workshop "
                            "lists name it, or 0x0A for 010 in decimal"},
        {"--ecu 17 ident", "--ecu 17: write an ECU address in hexadecimal: 0x17 as workshop "
                           "lists name it, or 0x11 for 17 in decimal"},
        {"ecus --addresses 01,0x17", "--addresses 01: write an ECU address in hexadecimal: 0x01"},
        {"--ecu 0x33 ident", "0x33 is the OBD functional address"},
        {"--ecu ident", "--ecu must be 1 to 127, not ident"},
        {"ident", "ident reads one ECU: give its address, e.g. --ecu 0x10"},
        {"codes", "codes reads one ECU"},
        {"--cable sim --ecu 0x10 clear-codes", "clear-codes would erase the trouble codes"},
        {"--ecu 0x10 ecus", "ecus wakes every address in turn: use --addresses"},
        {"ecus --addresses 0x10,,0x18", "--addresses must be 1 to 127, not "},
        {"ecus --addresses 0x10,0x18,0x10", "--addresses names 0x10 twice"},
        {"ecus --addresses 0x10,0x33", "0x33 is the OBD functional address"},
        {"ecus --addresses", "--addresses needs a LIST"},
        {"ecus --init medium", "--init medium: use slow, fast or both"},
        {"ecus --protocol kwp-fast", "protocol by its key bytes: choose its wake-ups with --init "
                                     "slow|fast|both, not --protocol"},
        {"ecus --protocol iso9141", "not --protocol"},
        {"--ecu 0x10 clear-codes --yes --group sideways",
         "--group sideways: use all, powertrain, chassis, body, network or two bytes"},
        {"--ecu 0x10 clear-codes --yes --group 0x12345", "--group 0x12345: use all"},
        {"--ecu 0x10 codes --group body", "--group is not an option of codes"},
        {"--ecu 0x10 read 02 --defs /nonexistent/x.defs", "/nonexistent/x.defs: cannot open"},
        {"--ecu 0x10 read 02 --defs " + bad_defs, "bad.defs:2: scale x is not a number"},
        {"--ecu 0x10 codes --defs " + bad_defs, "--defs is not an option of codes"},
        {"info --addresses all", "--addresses is not an option of info"},
        {"--ecu 0x10 ident --init fast", "--init is not an option of ident"},
        {"--ecu 0x10 read", "read needs the local identifiers to read, e.g. read 01 02"},
        {"--ecu 0x10 read 02 zz", "zz is no local identifier"},
        {"--ecu 0x10 read 0x100", "0x100 is no local identifier"},
        {"--ecu 0x10 read FF", "local identifier FF is reserved: use 01 to FE"},
        {"read 02", "read reads one ECU"},
        {"--ecu 0x10 raw", "raw needs the bytes of a request in hexadecimal, e.g. raw 1A 90"},
        {"--ecu 0x10 raw 1A zz", "zz is no byte"},
        {"--ecu 0x10 raw 1A 0x190", "0x190 is no byte"},
        {"--ecu 0x10 raw 11 01",
         "service 0x11 changes what the ECU holds or does; nothing was sent"},
        {"--ecu 0x10 raw 0x14 FF 00", "service 0x14 changes what the ECU holds"},
        {"--ecu 0x10 raw 3B 01 02", "service 0x3B changes what the ECU holds"},
        {"log --lid 04", "log --lid reads one ECU: give its address"},
        {"log 0C --defs x.defs", "log --defs says what local identifiers hold: it needs --lid"},
        {"--ecu 0x28 log --lid", "log --lid needs the local identifiers to sample"},
        {"--ecu 0x28 log --lid 04 FF", "local identifier FF is reserved"},
        {"--ecu 0x28 log --lid=04", "--lid takes no value"},
        {"--ecu 0x28 read 04 --lid", "--lid is not an option of read"},
        {"--timing fast info", "--timing fast sets the windows of one KWP2000 ECU"},
        {"--ecu 0x28 --timing quick ident", "--timing quick: use default or fast"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = scan(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        std::string err = std::regex_replace(r.err, std::regex("'"), "");
        EXPECT_NE(err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("kelvara-scan: "), 0u);
    }
    std::remove(bad_file.c_str());
    std::remove(bad_defs.c_str());
    EXPECT_EQ(scan("--help").status, 0);
    EXPECT_NE(scan("--help").out.find("log PID... [--interval MS]"), std::string::npos);
    EXPECT_EQ(scan("--version").out.find("kelvara-scan "), 0u);
}

// --timing fast to an ECU without AccessTimingParameter: the run goes on at
// the default timing, and the refusal is a problem of that ECU, where the
// format puts problems (standard error, or the document), so the exit is 1.
TEST(ScanCli, ARefusedTimingKeepsTheDefaultAndSaysSo) {
    const std::string said =
        "ECU 0x10: AccessTimingParameter refused (service not supported, 0x11): the default "
        "timing is kept";
    Ran text = scan("--fast --cable sim:multi --ecu 0x10 --timing fast read 02");
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "kelvara-scan: " + said + "\n");
    EXPECT_NE(text.out.find("1 of 1 local identifiers read"), std::string::npos) << text.out;
    Ran log = scan("--fast --cable sim:multi --ecu 0x10 --timing fast --format json log --lid 05 "
                   "--count 1");
    EXPECT_EQ(log.status, 1);
    EXPECT_EQ(log.err, "kelvara-scan: " + said + "\n");
    EXPECT_EQ(nlohmann::json::parse(log.out)["bytes"], nlohmann::json::parse("[1, 2, 3]"));
    Ran json = scan("--fast --cable sim:multi --ecu 0x10 --timing fast --format json read 02");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "");
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["ecus"][0]["problems"][0], said.substr(10));
    EXPECT_EQ(doc["ecus"][0]["records"][0]["bytes"].size(), 3u);
}

// A bad argument is found before the cable is looked at: a tty cable on a
// port that is no serial line is refused only once the arguments passed.
TEST(ScanCli, BadArgumentsNeverReachTheCable) {
    Ran r = scan("--cable tty:/dev/null log 0C --count 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--count must be 1 to 1000000000, not '0'"), std::string::npos) << r.err;
    Ran good_args = scan("--cable tty:/dev/null info");
    EXPECT_EQ(good_args.status, 1) << "the cable's own failure, after the arguments passed";
    EXPECT_NE(good_args.err.find("'/dev/null' is not a serial port"), std::string::npos)
        << good_args.err;
}

// A tty: path is the machine's: one that is not there or is no serial port
// is a failure (1), not bad usage, and the message names it and says why.
TEST(ScanCli, ATtyPathThatIsNoSerialPortExitsOneAndIsNamed) {
    const struct {
        const char *path, *why;
    } cases[] = {
        {"/nonexistent/ttyUSB9",
         "no serial port '/nonexistent/ttyUSB9': No such file or directory"},
        {"/dev/null", "'/dev/null' is not a serial port (no terminal device)"},
        {"/dev/zero", "'/dev/zero' is not a serial port (no terminal device)"},
        {"/dev/tty", "'/dev/tty' is not a serial port (it is the controlling terminal)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        for (const char *format : {"text", "json"}) {
            Ran r = scan(std::string("--cable tty:") + c.path + " --format " + format + " dtc");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("kelvara-scan: ") + c.why + "\n");
        }
    }
}

TEST(ScanCli, FaultsOfTheCarShowAsErrorsAndExitOne) {
    const struct {
        std::string args, error;
    } cases[] = {
        {"--fault vin-missing=3 info", "ECU 0x10: VIN: message 3 of 5 is missing"},
        {"--fault bad-code-frame=1 dtc", "ECU 0x10: bad checksum"},
        {"--fault silent-ecu info", "no answer to the wake-up"},
        {"--protocol kwp-slow info", "key bytes 94 94: not KWP2000"},
        {"--protocol kwp-fast info", "no answer to StartCommunication (C1 33 F1 81 66)"},
        {"--fault bad-checksum=0x0C dump", "ECU 0x10: bad checksum (48 6B 10 41 0C"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = scan("--fast --cable sim:large " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // one ECU of the multi-ECU car refuses the clearing: named, never "cleared"
    // (its codes still read back); an address where no ECU answers fails
    const struct {
        std::string args, error, out;
    } by_address[] = {
        {"--ecu 0x18 clear-codes --yes",
         "ECU 0x18: refused service 0x14: code 0x22, conditions not correct",
         "ECU 0x18: NOT cleared (refused: conditions not correct or request sequence error, "
         "0x22); 2 codes read back\n"},
        {"--ecu 0x20 codes",
         "then the fast init failed: no answer to StartCommunication "
         "(81 20 F1 81 13)",
         ""},
        {"ecus --addresses 0x20,0x21 --init slow",
         "no answer to the wake-up at any of the 2 addresses woken",
         "0 ECUs answered, of 2 addresses woken\n"},
    };
    for (const auto &c : by_address) {
        SCOPED_TRACE(c.args);
        Ran r = scan("--fast --cable sim:multi " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    }
    Ran unsupported = scan("--fast --cable sim:small log 0C 42 --count 1");
    EXPECT_EQ(unsupported.status, 1);
    EXPECT_EQ(unsupported.out, "") << "not one sample of a log that cannot be taken";
    EXPECT_NE(unsupported.err.find("PID 0x42: no ECU supports it"), std::string::npos);
    // codes that could not be read are not shown as no codes
    Ran dtc = scan("--fast --cable sim:large --fault bad-code-frame=1 dtc");
    EXPECT_NE(dtc.err.find("no answer to service 0x03"), std::string::npos) << dtc.err;
    EXPECT_NE(dtc.out.find("ECU 0x10: stored codes not read"), std::string::npos) << dtc.out;
    EXPECT_EQ(dtc.out.find("no stored codes"), std::string::npos) << dtc.out;
    // the announced count and the codes sent disagree: said, not hidden
    const std::string four = temp_path("four_codes.json");
    std::ofstream(four) << R"({ "name": "four", "key_bytes": ["0x08", "0x08"],
  "stored_codes": ["P0101", "P0102", "P0103", "P0104"],
  "pids": [ { "pid": "0x01", "bytes": ["0x84", "0x07", "0x65", "0x00"] } ] })";
    Ran fewer = scan("--fast --cable sim:" + four + " --fault bad-code-frame=2 dtc");
    EXPECT_EQ(fewer.status, 1);
    EXPECT_NE(fewer.err.find("announces 4 stored codes and sent 3"), std::string::npos)
        << fewer.err;
    std::remove(four.c_str());
    // an ECU that says "pending" for ever is given up, and the other's answer
    // is still read; the next request waits for the line to fall silent
    Ran pending = scan("--fast --cable sim:kwp-fast --fault pending-count=3:12 dtc");
    EXPECT_EQ(pending.status, 1);
    EXPECT_NE(pending.err.find("ECU 0x10: said its answer was pending 10 times in a row"),
              std::string::npos)
        << pending.err;
    EXPECT_NE(pending.out.find("ECU 0x1A: 4 stored"), std::string::npos) << pending.out;
    EXPECT_EQ(pending.err.find("collision"), std::string::npos) << pending.err;
    // a json log has samples only: its problems go to standard error
    Ran log =
        scan("--fast --cable sim:small --format json --fault bad-checksum=0x0C log 0C --count 1");
    EXPECT_EQ(log.status, 1);
    EXPECT_NE(log.err.find("ECU 0x10: bad checksum"), std::string::npos) << log.err;
    EXPECT_NE(log.out.find("\"gap\":\"no good answer\""), std::string::npos) << log.out;
    // json carries them in the document
    Ran json = scan("--fast --cable sim:large --format json --fault vin-missing=2 info");
    EXPECT_EQ(json.status, 1);
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_TRUE(doc["ecus"][0]["vin"].is_null());
    // the part read, apart and marked: the characters of message 2 unread
    EXPECT_EQ(doc["ecus"][0]["partial"]["vin"], "K????41LARGE00133");
    EXPECT_EQ(doc["ecus"][0]["vin_complete"], false);
    ASSERT_EQ(doc["ecus"][0]["problems"].size(), 1u);
    EXPECT_EQ(doc["ecus"][0]["problems"][0], "VIN: message 2 of 5 is missing");
}

// An ECU that falls silent, or a list with a broken frame, is never shown
// as an ECU that has nothing: not "none stored", not "not supported", not a
// complete list.
TEST(ScanCli, SilenceAndBrokenFramesAreNeverShownAsNothingThere) {
    const std::string four = temp_path("four_pending.json");
    std::ofstream(four) << R"({ "name": "four", "key_bytes": ["0x08", "0x08"],
  "stored_codes": ["P0101"], "pending_codes": ["P0201", "P0202", "P0203", "P0204"],
  "pids": [ { "pid": "0x01", "bytes": ["0x81", "0x07", "0x65", "0x00"] } ] })";
    const struct {
        std::string args, shown, never;
    } cases[] = {
        // silent from the freeze frame's first map on
        {"--cable sim:large --fault silent-after=8 freeze", "freeze frame 0: not read",
         "none stored"},
        // silent from service $09's map on
        {"--cable sim:large --fault silent-after=9 info", "VIN         not read", "not supported"},
        // the second frame of the pending codes broken
        {"--cable sim:" + four + " --fault bad-code-frame=2 dtc",
         "1 stored, 3 pending (incomplete)", "4 pending"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = scan("--fast " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(c.never), std::string::npos) << r.out;
    }
    std::remove(four.c_str());
}

// The verdict follows the rule chosen, and says which it is; a monitor
// status that did not come is "not read", never complete, and a verdict
// without PID 0x01 is unknown. "Not ready" is a reading: exit 0.
TEST(ScanCli, ReadinessJudgesByTheRuleItStates) {
    // compression ignition since the codes were cleared, spark this cycle
    const std::string diesel = temp_path("diesel.json");
    std::ofstream(diesel) << R"({ "name": "diesel", "key_bytes": ["0x08", "0x08"],
  "pids": [ { "pid": "0x01", "bytes": ["0x00", "0x0F", "0x0B", "0x08"] },
            { "pid": "0x41", "bytes": ["0x00", "0x07", "0x0B", "0x00"] } ] })";
    const struct {
        std::string args;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {"--cable sim:j1979 readiness",
         0,
         {"at most 1 incomplete monitor (the default; --rule 1996",
          "ECU 0x10      not ready: 2 incomplete monitors, at most 1 allowed",
          "  EGR system monitor                incomplete      disabled",
          "Vehicle       not ready"}},
        {"--cable sim:j1979 readiness --rule=1996",
         0,
         {"model years 1996 to 2000: at most 2 incomplete monitors (--rule 1996)",
          "ECU 0x10      ready: lamp off, 2 of 8 supported monitors incomplete, at most 2 allowed",
          "Vehicle       ready"}},
        {"--cable sim:j1979 --fault unanswered=0x41 readiness",
         1,
         {"  Catalyst monitor                  complete        not read",
          "ECU 0x10      not ready: 2 incomplete monitors"}},
        {"--cable sim:j1979 --fault unanswered=0x01 readiness",
         1,
         {"ECU 0x10      unknown: PID 0x01 not read", "Vehicle       unknown"}},
        // the lamp alone decides, whatever the monitors
        {"--cable sim:two-ecus readiness --rule 1996",
         0,
         {"ECU 0x10      not ready: lamp on", "ECU 0x18      not ready: lamp on"}},
        // the diesel monitors by PID 0x01's ignition; a drive cycle of the
        // other ignition is not read against them
        {"--cable sim:" + diesel + " readiness",
         1,
         {"  Ignition    compression",
          "  Boost pressure monitor            incomplete      not read",
          "ECU 0x10      ready: lamp off, 1 of 6 supported monitors incomplete"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = scan("--fast " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string &line : c.shown)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_NE(scan("--fast --cable sim:" + diesel + " readiness")
                  .err.find("PID 0x41 says spark ignition, PID 0x01 compression"),
              std::string::npos);
    std::remove(diesel.c_str());
}

// An ECU that falls silent mid-log: the log marks the gaps, invents no
// sample, wakes the ECU again and goes on.
TEST(ScanCli, ALogMarksTheGapsOfASilentEcu) {
    // Each of the 6 counts has to leave exactly one line, a sample or a gap: 2 + 4 = 6. Any other
    // line fails the test, so made-up or doubled output cannot slip through.
    Ran r = scan("--fast --cable sim:small --fault silent-after=3 log 0C --count 6");
    EXPECT_EQ(r.status, 1) << "a log with gaps is no complete log";
    std::istringstream lines(r.out);
    std::string line;
    int samples = 0, gaps = 0;
    while (std::getline(lines, line)) {
        if (line.find("Engine speed") != std::string::npos)
            samples++;
        else if (line.find("-- no answer") != std::string::npos)
            gaps++;
        else
            ADD_FAILURE() << line;
    }
    // the map, 2 samples, then silence: two requests, a new wake-up, two more
    EXPECT_EQ(samples, 2);
    EXPECT_EQ(gaps, 4);
}

TEST(ScanCli, AFailingWriteEndsTheLogWithAClearMessage) {
    // csv fails at its header, before any sample
    for (const char *format : {"text", "csv"}) {
        Ran full = scan(std::string("--fast --cable sim:small --format ") + format +
                        " log 0C --count 3 --output /dev/full");
        EXPECT_EQ(full.status, 1) << format;
        EXPECT_NE(full.err.find("cannot write the log: No space left on device"), std::string::npos)
            << format << ": " << full.err;
    }
    // a reader that goes away: a failed write, not a silent death
    Ran pipe = shell("$SCAN --fast --cable sim:small log 0C --count 20000 | head -n 1 >/dev/null; "
                     "exit ${PIPESTATUS[0]}");
    EXPECT_EQ(pipe.status, 1);
    EXPECT_NE(pipe.err.find("cannot write the log: Broken pipe"), std::string::npos) << pipe.err;
    // a file that cannot grow: it ends with the last whole line
    const std::string f = temp_path("small.log");
    Ran big = shell("trap \"\" XFSZ; ulimit -f 2; $SCAN --fast --cable sim:small --format csv "
                    "log 0C 0D --count 200 --output " +
                    f);
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.err.find("File too large"), std::string::npos) << big.err;
    const std::string text = slurp(f);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_LE(text.size(), 2048u);
    EXPECT_EQ(text.back(), '\n') << "the file never ends in half a line";
    std::remove(f.c_str());
}

// On the real clock: Ctrl-C ends the log, each line written whole; a log of
// local identifiers at the ABS's fast windows then has them set back to the
// defaults, which the ABS takes (else a problem, and exit 1).
TEST(ScanCli, CtrlCEndsALogWithCompleteLines) {
    const struct {
        const char *args;
        long commas;
    } cases[] = {
        {"--cable sim:small --format csv log 0C 0D", 8},
        {"--cable sim:multi --ecu 0x28 --timing fast --format csv log --lid 04", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string f = temp_path("ctrl_c.csv");
        Ran r = shell(std::string("$SCAN ") + c.args + " --output " + f +
                      " & pid=$!; sleep 3.5; kill -INT $pid; wait $pid");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string text = slurp(f);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) {
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), c.commas) << line;
            n++;
        }
        EXPECT_GE(n, 3) << "the header and some samples, taken in real time";
        std::remove(f.c_str());
    }
}

TEST(ScanCli, WithoutACableTheFirstFtdiPortOrHowToNameOne) {
    // With such a port present the program could find a real cable, and the result would depend on
    // the machine.
    if (shell("ls /sys/class/tty/ | grep -q ttyUSB").status == 0)
        GTEST_SKIP() << "a USB serial port is attached here";
    Ran r = scan("info");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no FTDI serial port found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--cable tty:/dev/ttyUSB0"), std::string::npos) << r.err;
}

// On a terminal, text is a table redrawn in place over its own rows (the
// cursor moved up, never a new line per sample), left once at the end.
TEST(ScanCli, OnATerminalTheLogRedrawsItsTableInPlace) {
    if (shell("command -v script").status != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    Ran r = shell(
        "script -qec \"$SCAN --fast --quiet --cable sim:drive log 0C 0D --count 3\" /dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex up("\033\\[([0-9]+)A");
    std::vector<std::string> moves;
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), up); m != std::sregex_iterator();
         ++m)
        moves.push_back((*m)[1]);
    // one draw a sample and one at the end; each after the first goes back
    // to the table's top: 1 row up from the first one's two lines, then 2
    EXPECT_EQ(moves, std::vector<std::string>({"1", "2", "2", "2", "2", "2"})) << r.out;
    const std::string last = r.out.substr(r.out.rfind("\033[2A"));
    EXPECT_NE(last.find("Engine speed   800.00  rpm"), std::string::npos) << last;
    EXPECT_NE(last.find("Vehicle speed       0  km/h"), std::string::npos) << last;
    EXPECT_TRUE(r.out.ends_with("\033[J\r\r\n")) << "left on the line below, once";
}

// --output is opened only once everything else has been checked, and never
// the vehicle file itself, nor a FIFO that nobody reads; '-' is standard
// output.
TEST(ScanCli, OutputIsOpenedLastAndNeverClobbersWhatItMustNot) {
    const std::string kept = temp_path("kept.txt"), car = temp_path("car.json"),
                      fifo = temp_path("fifo");
    const std::string car_text = slurp(std::string(KELVARA_SOURCE_DIR) + "/vehicles/small.json");
    const struct {
        std::string args, file, error;
    } cases[] = {
        {"--cable sim:tractor info --output " + kept, kept, "no such vehicle"},
        {"--cable sim --fault gremlins info --output " + kept, kept, "unknown fault"},
        {"--cable sim:" + car + " info --output " + car, car, "is the vehicle file"},
        {"--cable sim info --output " + fifo, "", "a FIFO that nobody reads"},
    };
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::ofstream(kept) << "what was there\n";
        std::ofstream(car) << car_text;
        Ran r = scan("--fast " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        if (!c.file.empty()) {
            EXPECT_EQ(slurp(c.file), c.file == kept ? "what was there\n" : car_text);
        }
    }
    // a run that fails before writing a byte leaves no empty file of its own
    const std::string made = temp_path("made.txt");
    std::remove(made.c_str());
    Ran unsupported = scan("--fast --cable sim:small log A6 --count 2 --output " + made);
    EXPECT_EQ(unsupported.status, 1);
    EXPECT_NE(unsupported.err.find("PID 0xA6: no ECU supports it"), std::string::npos)
        << unsupported.err;
    EXPECT_NE(access(made.c_str(), F_OK), 0) << "no empty file left";
    Ran dash = scan("--fast --cable sim:small --output - dtc");
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_NE(dash.out.find("ECU 0x10: "), std::string::npos);
    EXPECT_NE(access("-", F_OK), 0) << "no file named '-'";
    for (const std::string &f : {kept, car, fifo})
        std::remove(f.c_str());
}

// Ctrl-C or SIGTERM in the middle of any command: what was read is written
// whole (text line by line, json as a document that says it is not
// complete), and the exit status is 130.
TEST(ScanCli, AStopEndsAnyCommandWithWhatWasReadWrittenWhole) {
    for (const char *format : {"text", "json"}) {
        SCOPED_TRACE(format);
        Ran r = shell(std::string("$SCAN --cable sim:large --format ") + format +
                      " dump & pid=$!; sleep 4; kill -TERM $pid; wait $pid");
        EXPECT_EQ(r.status, 130) << r.err;
        if (std::string(format) == "text") {
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), '\n');
            EXPECT_EQ(r.out.find("ECU 0x10\n"), 0u);
            EXPECT_NE(r.err.find("stopped before the end"), std::string::npos) << r.err;
            continue;
        }
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["complete"], false);
        EXPECT_FALSE(doc["ecus"][0]["pids"].empty()) << "the PIDs read before the stop";
        EXPECT_NE(doc["problems"].dump().find("stopped before the end"), std::string::npos);
    }
}

// A run that cannot begin still writes its command's document, carrying
// why, and exits 1.
TEST(ScanCli, AFailedWakeUpStillWritesTheDocument) {
    for (const kscan::Command &c : kscan::commands()) {
        if (c.offline != nullptr)
            continue; // it wakes no ECU
        SCOPED_TRACE(std::string(c.name));
        std::string args(c.name);
        if (c.args == kscan::CommandArgs::Pids)
            args += " 0C";
        if (c.args == kscan::CommandArgs::Lids)
            args += " 02";
        if (c.args == kscan::CommandArgs::Bytes)
            args += " 1A 90";
        if (c.args == kscan::CommandArgs::Groups)
            args += " 1";
        if (!c.guard.empty())
            args += " --yes";
        if (c.begin == kscan::Begin::OneEcu)
            args += " --ecu 0x10";
        // the survey takes no --protocol: it finds each ECU's
        const std::string protocol = c.begin == kscan::Begin::Survey ? "" : "--protocol iso9141 ";
        std::string line = "--fast --cable sim --fault silent-ecu ";
        line += protocol;
        line += "--format json ";
        line += args;
        Ran r = scan(line);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["command"], std::string(c.name));
        EXPECT_TRUE(doc["protocol"].is_null());
        EXPECT_EQ(doc["complete"], false);
        ASSERT_EQ(doc["problems"].size(), 1u);
        EXPECT_NE(doc["problems"][0].get<std::string>().find("no answer to the wake-up"),
                  std::string::npos);
    }
}

// The csv of a log of the drive car, as `log --format csv` writes it.
std::string drive_log_csv() {
    std::string csv = temp_path("drive.csv");
    Ran logged = scan("--fast --quiet --cable sim:drive --format csv log 0C 0D 05 --count 20 "
                      "--interval 500 --output " +
                      csv);
    EXPECT_EQ(logged.status, 0) << logged.err;
    return csv;
}

// plot draws a log of the drive car as it was written, as PNG (by default
// beside the log) or SVG.
TEST(ScanCli, PlotDrawsALogOfTheDriveCar) {
    if (shell("command -v gnuplot").status != 0)
        GTEST_SKIP() << "no gnuplot (tools/deps --ci installs it)";
    const std::string csv = drive_log_csv(), png = temp_path("drive.png"),
                      svg = temp_path("drive.svg");
    Ran drawn = scan("plot " + csv);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    const std::string picture = slurp(png);
    ASSERT_GT(picture.size(), 8u);
    EXPECT_EQ(picture.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Ran vector = scan("plot " + csv + " --output " + svg);
    EXPECT_EQ(vector.status, 0) << vector.err;
    const std::string text = slurp(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("Engine coolant temperature"), std::string::npos) << "a panel per PID";
    for (const std::string &f : {csv, png, svg})
        std::remove(f.c_str());
}

// Ctrl-C reaches gnuplot and kelvara-scan alike (one process group): the
// picture is not written and no temporary file of either is left behind.
TEST(ScanCli, PlotStoppedLeavesNoTemporaryFile) {
    const std::string csv = drive_log_csv(), dir = temp_path("plot-stop");
    ASSERT_EQ(shell("rm -rf " + dir + " && mkdir -p " + dir + "/bin " + dir + "/tmp").status, 0);
    std::ofstream(dir + "/bin/gnuplot") << "#!/bin/sh\nkill -INT 0\nsleep 5\n";
    ASSERT_EQ(chmod((dir + "/bin/gnuplot").c_str(), 0755), 0);
    Ran r = shell("PATH=" + dir + "/bin:$PATH TMPDIR=" + dir + "/tmp setsid --wait $SCAN plot " +
                  csv + " --output " + dir + "/drive.png");
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped: no picture written"), std::string::npos) << r.err;
    EXPECT_EQ(shell("ls -A " + dir + "/tmp").out, "") << "the data file is removed";
    EXPECT_EQ(shell("ls -A " + dir + " | grep -v '^bin$\\|^tmp$'").out, "")
        << "neither the picture nor its temporary file";
    shell("rm -rf " + dir);
    std::remove(csv.c_str());
}

// Without gnuplot, a file that is no such log, or a picture of another kind:
// one clear line (the file's line that is wrong), and nothing written.
TEST(ScanCli, PlotRefusesAnythingElse) {
    const std::string csv = drive_log_csv(), png = temp_path("drive.png");
    Ran none = shell("PATH=/nonexistent $SCAN plot " + csv);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("gnuplot, which is not on PATH: install it (apt-get install "
                            "gnuplot-nox)"),
              std::string::npos)
        << none.err;
    EXPECT_NE(access(png.c_str(), F_OK), 0);
    const std::string head = "time_ms,time,ecu,pid,name,value,unit,note\n",
                      row = "1,t,0x10,0x0C,Engine speed,800,rpm,\n";
    const struct {
        std::string text, error;
    } bad[] = {
        {"", "line 1: empty"},
        {"time,ecu,pid,value\n" + row, "line 1: not the header of 'log --format csv'"},
        {head + row + "2,t,0x10,0x0C,Engine speed,800,rpm\n", "line 3: 8 fields expected, 7 found"},
        {"time_ms,time,ecu,pid,name,value,unit,note,key\n" + row,
         "line 2: 9 fields expected, 8 found"},
        {head + "x,t,0x10,0x0C,Engine speed,800,rpm,\n", "line 2: time_ms 'x' is no whole number"},
        {head + "1,t,0x10,0x0C,\"Engine\nspeed\",800,rpm,\n2,t,0x10,0xZZ,Engine speed,1,rpm,\n",
         "line 4: pid '0xZZ' is no PID"},
        {head + row + "2,t,0x10,0x0C,\"Engine speed,800,rpm,\n",
         "line 3: a quoted field that does not end"},
        {head + "1,t,0x10,0x0C,Engine \"speed\",800,rpm,\n", "line 2: a quote inside field 5"},
        {head + "1,t,0x10,0x0C,,,,\n", "line 2: neither a value nor a note"},
        {head, "no number to draw"},
    };
    const std::string file = temp_path("bad.csv"), bad_png = temp_path("bad.png");
    for (const auto &c : bad) {
        SCOPED_TRACE(c.error);
        std::ofstream(file, std::ios::binary) << c.text;
        Ran r = scan("plot " + file);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("'" + file + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_NE(access(bad_png.c_str(), F_OK), 0);
    }
    Ran ext = scan("plot " + csv + " --output " + temp_path("drive.pdf"));
    EXPECT_EQ(ext.status, 2);
    EXPECT_NE(ext.err.find("a picture is a .png or a .svg file"), std::string::npos) << ext.err;
    for (const std::string &f : {csv, file})
        std::remove(f.c_str());
}

// The man page's COMMANDS section holds one entry per command of the table,
// and each entry names that command's own options.
TEST(ScanCli, TheManPageDescribesEveryCommandOfTheTable) {
    const std::string page = slurp(std::string(KELVARA_SOURCE_DIR) + "/man/kelvara-scan.1");
    const size_t from = page.find("\n.SH COMMANDS\n");
    ASSERT_NE(from, std::string::npos);
    const size_t to = page.find("\n.SH ", from + 1);
    std::istringstream section(page.substr(from, to - from));
    std::map<std::string, std::string> entries; // name -> its heading line
    std::string line;
    bool heading = false;
    const std::regex name(R"(^(?:\.B |\\fB)((?:[a-z]|\\-)+))");
    while (std::getline(section, line)) {
        std::smatch m;
        if (heading && std::regex_search(line, m, name)) {
            std::string n = m[1];
            n.erase(std::remove(n.begin(), n.end(), '\\'), n.end());
            entries[n] = line;
        }
        heading = line == ".TP";
    }
    std::set<std::string> names;
    for (const kscan::Command &c : kscan::commands()) {
        names.insert(std::string(c.name));
        SCOPED_TRACE(std::string(c.name));
        if (!entries.count(std::string(c.name))) {
            ADD_FAILURE() << "no entry in COMMANDS";
            continue;
        }
        for (std::string_view o : c.options) {
            std::string roff = "\\-\\-";
            for (char ch : o)
                roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(entries[std::string(c.name)].find(roff), std::string::npos)
                << "--" << o << " not in its heading";
        }
    }
    for (const auto &[n, heading_line] : entries)
        EXPECT_TRUE(names.count(n)) << n << ": in the man page, not in the table";
}

// A user's file of meanings adds to and overrides the built-in ones, given
// by --codes or found at the default path; a bad one is refused before
// anything is sent, with its file and line.
TEST(ScanCli, AUsersCodeMeaningsOverrideTheBuiltInOnes) {
    ASSERT_TRUE(kNoUserConfig);
    const std::string dir = temp_path("config"), good = dir + "/kelvara/codes.txt",
                      bad = temp_path("bad_codes.txt");
    ASSERT_EQ(shell("mkdir -p " + dir + "/kelvara " + dir + "/odd/kelvara/codes.txt").status, 0);
    std::ofstream(good) << "# mine\nP0133  my words for it\np0171  lean, as I say\n";
    std::ofstream(bad) << "P0133  fine\nP01  too short\n";
    const struct {
        std::string env, args;
        int status;
        std::string needle; // in stdout, or in stderr when the run is refused
    } cases[] = {
        {"", "--codes " + good + " dtc", 0, "stored   P0133  my words for it"},
        {"", "--codes " + good + " --format json dtc", 0, "\"meaning\": \"lean, as I say\""},
        {"", "--codes " + good + " dtc", 0, "stored   P0420  catalyst efficiency"},
        {"XDG_CONFIG_HOME=" + dir, "dtc", 0, "stored   P0133  my words for it"},
        {"", "--codes " + bad + " dtc", 2, bad + ":2: 'P01' is not a trouble code"},
        {"XDG_CONFIG_HOME=" + dir + "/odd", "dtc", 2, "odd/kelvara/codes.txt"}, // a directory
        {"", "--codes " + dir + "/absent.txt dtc", 2, "absent.txt: cannot open"},
        {"XDG_CONFIG_HOME=" + dir + "/absent", "dtc", 0, "stored   P0133  oxygen sensor responds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env + " " + c.args);
        Ran r = shell(c.env + " $SCAN --fast --cable sim:large " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << "nothing is read when the file is refused";
            EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_NE(r.out.find(c.needle), std::string::npos) << r.out;
        }
    }
    shell("rm -rf " + dir + " " + bad);
}

// Imperial units convert what people read; json keeps the metric values and
// units the standard defines, so that a program reads one form.
TEST(ScanCli, ImperialUnitsAreForTextAndCsvOnly) {
    const auto reading = [](const char *key, const char *unit, double v, int decimals) {
        kscan::Reading r;
        r.key = key;
        r.unit = unit;
        r.number = v;
        r.decimals = decimals;
        return r;
    };
    const struct {
        kscan::Reading in;
        const char *text; // in imperial units
    } cases[] = {
        {reading("coolant_temperature", "°C", 100, 0), "212 °F"},
        {reading("coolant_temperature", "°C", -40, 0), "-40 °F"},
        {reading("vehicle_speed", "km/h", 100, 0), "62 mph"},
        {reading("odometer", "km", 160.9344, 1), "100.0 mi"},
        {reading("intake_manifold_pressure", "kPa", 101, 0), "29.8 inHg"},
        {reading("barometric_pressure", "kPa", 100, 0), "29.5 inHg"},
        {reading("fuel_pressure", "kPa", 300, 0), "43.5 psi"},
        {reading("mass_air_flow", "g/s", 10, 2), "1.323 lb/min"},
        {reading("engine_fuel_rate", "L/h", 3.785411784, 2), "1.000 gal/h"},
        {reading("engine_speed", "rpm", 800, 2), "800.00 rpm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.key + " " + c.in.unit);
        EXPECT_EQ(kscan::to_text(kscan::in_units(c.in, kscan::Units::Imperial)), c.text);
        EXPECT_EQ(kscan::to_text(kscan::in_units(c.in, kscan::Units::Metric)),
                  kscan::to_text(c.in));
    }
    Ran text = scan("--fast --cable sim:large --units imperial dump");
    EXPECT_NE(text.out.find("Vehicle speed                           61 mph"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("km/h"), std::string::npos);
    Ran csv = scan("--fast --cable sim:large --units imperial --format csv freeze");
    EXPECT_NE(csv.out.find(",Engine coolant temperature,195.8,°F,"), std::string::npos) << csv.out;
    Ran log = scan("--fast --cable sim:drive --units imperial log 05 0D --count 1");
    EXPECT_NE(log.out.find(" °F"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find(" mph"), std::string::npos) << log.out;
    EXPECT_EQ(scan("--fast --cable sim:large --units imperial --format json dump").out,
              scan("--fast --cable sim:large --format json dump").out);
}
