// SPDX-License-Identifier: MIT
// Vehicle files: the built-in ones load, values encode as OBD-II encodes
// them, and a bad file says which file, which line and which field.
#include "command.h"
#include "sim_run.h"
#include "vehicle_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara_test;

namespace {

std::string minimal(const std::string &pids, const std::string &extra = "") {
    return "{\n  \"name\": \"t\",\n  \"key_bytes\": [\"0x08\", \"0x08\"],\n" + extra +
           "  \"pids\": [\n" + pids + "\n  ]\n}\n";
}

// Takes the first entry with this PID and asks it for its data at time `t`, which drives the slope
// and the oscillation of a value. An unknown PID gives an empty vector, so a comparison with
// expected bytes fails instead of crashing.
std::vector<uint8_t> answer(const vv::Vehicle &v, int pid, double t = 0) {
    for (const auto &s : v.pids)
        if (s.pid == pid)
            return s.data(t);
    return {};
}

} // namespace

TEST(VehicleFile, BuiltinVehiclesComeFromTheirFiles) {
    const vv::Vehicle *small = vv::find_vehicle("small");
    const vv::Vehicle *large = vv::find_vehicle("large");
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    // Compares addresses, not contents: the default has to be the very object that the lookup by
    // name returns.
    EXPECT_EQ(&vv::default_vehicle(), small);
    EXPECT_EQ(hex({small->kb1, small->kb2}), "08 08");
    EXPECT_EQ(hex({large->kb1, large->kb2}), "94 94");
    EXPECT_EQ(large->last_range, 0xE0);
    // a file read from disk is the same vehicle as the built-in one
    vv::Config cfg = vehicle_config();
    // The path is built from the source directory given at compile time, so the test doesn't
    // depend on the directory it is run from.
    cfg.vehicle = vv::load_vehicle_file(std::string(KELVARA_SOURCE_DIR) + "/vehicles/small.json");
    // Compares the whole output of two complete runs, so a difference in any value the program
    // prints shows up without listing the fields here.
    EXPECT_EQ(run_program(cfg).out, run_program(vehicle_config("small")).out);
}

TEST(VehicleFile, FieldsEncodeAsObdDoes) {
    // The offset is added before the scale is applied, then the result is limited to the field's
    // range and written high byte first. PID 0x05 gives (83 + 40) * 1 = 123 = 0x7B. A PID may be a
    // hex string or a plain number: 12 here is the 0x0C asked for below.
    vv::Vehicle v = vv::parse_vehicle(
        minimal(R"(    { "pid": "0x05", "fields": [ { "size": 1, "offset": 40, "value": 83 } ] },
    { "pid": 12, "fields": [ { "size": 2, "scale": 4, "value": { "base": 800, "slope": 10 } } ] },
    { "pid": "0x32", "fields": [ { "size": 2, "scale": 4, "signed": true, "value": -80 } ] },
    { "pid": "0x04", "fields": [ { "size": 1, "scale": 2.55, "value": 180 } ] },
    { "pid": "0x0D", "fields": [ { "size": 1, "value": -5 } ] },
    { "pid": "0xA6", "fields": [ { "size": 4, "value": 1843210 } ] },
    { "pid": "0x01", "bytes": ["0x81", 7, "0x65", 0] })"),
        "t.json");
    EXPECT_EQ(hex(answer(v, 0x05)), "7B");
    EXPECT_EQ(hex(answer(v, 0x0C, 2.0)), "0C D0"); // (800 + 20) * 4
    // -80 * 4 = -320, and 65536 - 320 = 65216 = 0xFEC0.
    EXPECT_EQ(hex(answer(v, 0x32)), "FE C0");      // two's complement of -320
    // 180 * 2.55 = 459, beyond the 255 that one byte holds; cutting off the high bits would have
    // given 0xCB instead.
    EXPECT_EQ(hex(answer(v, 0x04)), "FF");         // clamped to the byte
    // A field not marked as signed has 0 as its lower limit, so -5 becomes 0 and not 0xFB.
    EXPECT_EQ(hex(answer(v, 0x0D)), "00");
    EXPECT_EQ(hex(answer(v, 0xA6)), "00 1C 20 0A");
    EXPECT_EQ(hex(answer(v, 0x01)), "81 07 65 00");
}

TEST(VehicleFile, BadFileNamesFileLineAndField) {
    const std::pair<std::string, std::string> cases[] = {
        {"{ \"name\": \"t\",\n  \"pids\": [ }", "bad.json:2: not JSON: "},
        {"[1, 2]", "bad.json:1: (top): must be an object"},
        {minimal("    { \"pid\": \"0x0C\", \"bytes\": [1] }", "  \"colour\": \"red\",\n"),
         "bad.json:4: colour: unknown field"},
        {"{\n  \"key_bytes\": [8, 8],\n  \"pids\": []\n}", "bad.json:1: name: needs a name"},
        {"{\n  \"name\": \"t\",\n  \"key_bytes\": [8],\n  \"pids\": []\n}",
         "bad.json:3: key_bytes: needs the two key bytes"},
        {"{\n  \"name\": \"t\",\n  \"key_bytes\": [8, 300],\n  \"pids\": []\n}",
         "bad.json:3: key_bytes[1]: must be a whole number from 0 to 255"},
        {minimal("    { \"pid\": \"0x0C\", \"bytes\": [1] },\n    { \"pid\": \"0xZZ\", \"bytes\": "
                 "[1] }"),
         "bad.json:6: pids[1].pid: \"0xZZ\" is not a number"},
        {minimal("    { \"pid\": \"0x20\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: the supported-PID ranges"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] },\n    { \"pid\": 5, \"bytes\": [2] }"),
         "bad.json:6: pids[1].pid: this PID is listed twice"},
        {minimal("    { \"pid\": 5 }"),
         "bad.json:5: pids[0]: needs either \"bytes\" or \"fields\""},
        {minimal("    { \"pid\": 5,\n      \"fields\": [\n        { \"size\": 3, \"value\": 1 },\n"
                 "        { \"size\": 9, \"value\": 1 } ] }"),
         "bad.json:8: pids[0].fields[1].size: must be a whole number from 1 to 4"},
        {minimal(
             "    { \"pid\": 5, \"fields\": [ { \"size\": 1,\n        \"value\": { \"bsae\": 1 } "
             "} ] }"),
         "bad.json:6: pids[0].fields[0].value.bsae: unknown field"},
        {minimal("    { \"pid\": 5, \"fields\": [ { \"size\": 4, \"value\": 1 }, { \"size\": 2, "
                 "\"value\": 1 } ] }"),
         "bad.json:5: pids[0].fields: more than 5 data bytes"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] }", "  \"timing\": { \"w1_ms\": -3 },\n"),
         "bad.json:4: timing.w1_ms: must be from 0 to 60000 ms"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] }", "  \"last_range\": \"0x30\",\n"),
         "bad.json:4: last_range: must be one of 0x00, 0x20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        try {
            vv::parse_vehicle(c.first, "bad.json");
            // Reached only when the parser did not throw. It records a failure without ending the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "accepted:\n" << c.first;
        } catch (const vv::VehicleFileError &e) {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // wording after the prefix is left free.
            EXPECT_EQ(std::string(e.what()).rfind(c.second, 0), 0u) << e.what();
        }
    }
    // A file that can't be opened is reported with the same exception type as one with bad
    // contents, so callers need a single catch.
    EXPECT_THROW(vv::load_vehicle_file("/nonexistent/car.json"), vv::VehicleFileError);
}

namespace {

// Whether `s` is one line of text that a terminal shows as it is.
bool one_printable_line(const std::string &s) {
    for (size_t i = 0; i < s.size(); i++) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative there
        // and count as control characters, so "é" would be refused.
        auto c = static_cast<unsigned char>(s[i]);
        // Refuses the ASCII controls, newline included, and DEL. The controls U+0080 to U+009F are
        // two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F, so 0xC2 alone isn't enough to refuse:
        // U+00A0 is C2 A0 and passes. The bounds check covers a 0xC2 that ends the string.
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(s[i + 1]) <= 0x9F))
            return false;
    }
    return true;
}

// nested(2) is "[[]]": balanced brackets, twice `depth` bytes long.
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

} // namespace

TEST(VehicleFile, HostileTextGetsAOneLineError) {
    const std::string digits(100000, '9');
    const std::pair<std::string, std::string> cases[] = {
        // numbers beyond a double, or beyond their field
        {minimal("    { \"pid\": 5, \"bytes\": [1] }", "  \"timing\": { \"w1_ms\": 1e400 },\n"),
         "bad.json:4: timing.w1_ms: number out of range: \"1e400\""},
        {minimal("    { \"pid\": 5, \"bytes\": [1] }", "  \"last_range\": " + digits + ",\n"),
         "bad.json:4: last_range: number out of range: \"999999999999"},
        {minimal("    { \"pid\": 5, \"bytes\": [-1e400] }"),
         "bad.json:5: pids[0].bytes[0]: number out of range: \"-1e400\""},
        {minimal("    { \"pid\": 5, \"fields\": [ { \"size\": 1,\n"
                 "      \"value\": { \"amplitude\": 1, \"rate\": 1.7e308 } } ] }"),
         "bad.json:6: pids[0].fields[0].value.rate: must be from -1e9 to 1e9"},
        {minimal("    { \"pid\": 5, \"fields\": [ { \"size\": 1, \"scale\": -2e9, \"value\": 1 } "
                 "] }"),
         "bad.json:5: pids[0].fields[0].scale: must be from -1e9 to 1e9"},
        {minimal("    { \"pid\": 5, \"fields\": [ { \"size\": 1, \"value\": 1e300 } ] }"),
         "bad.json:5: pids[0].fields[0].value: must be from -1e9 to 1e9"},
        {minimal("    { \"pid\": 1e20, \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: must be a whole number from 1 to 255"},
        {minimal("    { \"pid\": 18446744073709551616, \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: must be a whole number from 1 to 255"},
        {minimal("    { \"pid\": \"0x10000000000000005\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: \"0x10000000000000005\" is not a number"},
        {minimal("    { \"pid\": \"0x\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: \"0x\" is not a number"},
        {minimal("    { \"pid\": \" 0x05\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: \" 0x05\" is not a number"},
        {minimal("    { \"pid\": \"0x-5\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: \"0x-5\" is not a number"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] }",
                 "  \"timing\": { \"p3_max_ms\": 6e4001 },\n"),
         "bad.json:4: timing.p3_max_ms: number out of range"},
        {minimal("    { \"pid\": 5, \"bytes\": [[8]] }"),
         "bad.json:5: pids[0].bytes[0]: must be a number"},
        // a key twice: the second is refused, at its own line
        {"{\n  \"name\": \"a\",\n  \"key_bytes\": [8, 8],\n  \"name\": \"b\",\n  \"pids\": []\n}",
         "bad.json:4: name: given twice in one object"},
        {minimal("    { \"pid\": 5, \"bytes\": [1] },\n    { \"pid\": 6,\n      \"pid\": 7, "
                 "\"bytes\": [1] }"),
         "bad.json:7: pids[1].pid: given twice in one object"},
        {"{ \"name\": \"a\", \"key_bytes\": [8, 8], \"pids\": [],\n  \"\\u006eame\": \"b\" }",
         "bad.json:2: name: given twice in one object"},
        // nesting: refused before anything else looks at the text
        {nested(100000), "bad.json:1: nested deeper than 32 levels"},
        {"{\n \"name\": " + nested(33) + "}", "bad.json:2: nested deeper than 32 levels"},
        {"{\n \"name\": " + std::string(100000, '{'), "bad.json:2: nested deeper than 32 levels"},
        // what the file says reaches the terminal only as text
        {"{ \"name\": \"t\", \"key_bytes\": [8, 8], \"pids\": [], \"\\u001b[2J\": 1 }",
         "bad.json:1: ?[2J: unknown field"},
        {minimal("    { \"pid\": \"\\u001b]0;x\\u0007\", \"bytes\": [1] }"),
         "bad.json:5: pids[0].pid: \"?]0;x?\" is not a number"},
        // a key of any length gives a message of bounded length
        {"{ \"name\": \"t\", \"key_bytes\": [8, 8], \"pids\": [], \"" + std::string(100000, 'k') +
             "\": 1 }",
         "bad.json:1: kkkkkkkkkk"},
        {"{ \"name\": \"t\", \"key_bytes\": [8, 8], \"pids\": [], \"" + std::string(100000, 'k') +
             "\": 1,\n \"" + std::string(100000, 'k') + "\": 2 }",
         "bad.json:2: kkkkkkkkkk"},
        {"{ \"name\": \x1b[31m }", "bad.json:1: not JSON: "},
        {"{ \"name\": \"\x1b[31m\" }", "bad.json:1: not JSON: "},
        {"\xef\xbb", "bad.json:1: not JSON: "},
        {"", "bad.json:1: not JSON: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        try {
            vv::parse_vehicle(c.first, "bad.json");
            // Some of these texts are 200 KB long, so only their start is shown.
            ADD_FAILURE() << "accepted:\n" << c.first.substr(0, 200);
        } catch (const vv::VehicleFileError &e) {
            const std::string what = e.what();
            // The prefix alone would not be enough: a message could begin correctly and still
            // carry a raw escape sequence or a whole 100000-byte key further on. The next two
            // checks exclude that.
            EXPECT_EQ(what.rfind(c.second, 0), 0u) << what;
            EXPECT_TRUE(one_printable_line(what)) << what;
            EXPECT_LT(what.size(), 300u) << what;
        }
    }
}

TEST(VehicleFile, NamesShowControlCharactersAsQuestionMarks) {
    // and brackets inside a string are no nesting
    vv::Vehicle v = vv::parse_vehicle(
        "{ \"name\": \"car\\u001b[31m\\u0007\", \"description\": \"a\\nb\\u0085c\\u00e9 " +
            std::string(100, '[') + "\",\n  \"key_bytes\": [8, 8], \"pids\": [] }",
        "t.json");
    // Only the control character itself is replaced. The "[31m" after it stays, as it is ordinary
    // text without the escape.
    EXPECT_EQ(v.name, "car?[31m?");
    // U+0085 takes two bytes in UTF-8 but becomes one question mark, while the é is kept. The 100
    // brackets would be far over the limit of 32 levels if they were counted inside strings.
    EXPECT_EQ(v.description, "a?b?c\u00e9 " + std::string(100, '['));
}

TEST(VehicleFile, ExtremeValuesStayWithinTheirBytes) {
    // the edges of every range, over a long run: clamped, never undefined
    vv::Vehicle v =
        vv::parse_vehicle(minimal(R"(    { "pid": 5, "fields": [ { "size": 1, "scale": 1e9,
        "value": { "base": 1e9, "slope": -1e9, "amplitude": 1e9, "rate": 1e9, "phase": -1e9 } } ] },
    { "pid": 6, "fields": [ { "size": 4, "signed": true, "offset": -1e9, "scale": -1e9,
        "value": { "slope": 1e9, "rate": -1e9 } } ] })"),
                          "t.json");
    // Converting a double to an integer type that can't hold it is undefined in C++, so the limit
    // has to be applied before the conversion. The times take the slopes from nothing up to about
    // 1e15.
    for (double t : {0.0, 0.12, 1.0, 1e3, 1e6}) {
        SCOPED_TRACE(t);
        std::vector<uint8_t> a = answer(v, 5, t), b = answer(v, 6, t);
        EXPECT_EQ(a.size(), 1u);
        EXPECT_EQ(b.size(), 4u);
    }
    EXPECT_EQ(hex(answer(v, 5, 0)), "FF");          // 1e18 clamped to the byte
    // At time 0 the value is 0, so (0 - 1e9) * -1e9 = 1e18. This also pins the order of the steps:
    // scaling first would leave -1e9, which fits in the field.
    EXPECT_EQ(hex(answer(v, 6, 0)), "7F FF FF FF"); // 1e18 clamped to the signed word
    // The base and oscillation are small beside the slope: -1e9 * 1e3 = -1e12, times the scale of
    // 1e9.
    EXPECT_EQ(hex(answer(v, 5, 1e3)), "00");        // about -1e21
}

TEST(VehicleFile, OnlyRegularFilesOfBoundedSize) {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // string literal.
    char dir_tmpl[] = "/tmp/kelvara-vf-XXXXXX";
    ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
    const std::string dir = dir_tmpl;
    const std::string fifo = dir + "/fifo.json", big = dir + "/big.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // The inner scope closes the stream, so the file has its full size on disk before it is
        // loaded.
        std::ofstream out(big);
        // Blanks after the closing brace are valid JSON, so size is the only ground for refusing
        // this file.
        out << minimal("    { \"pid\": 5, \"bytes\": [1] }")
            << std::string(vv::kMaxVehicleFileBytes, ' ');
    }
    const std::pair<std::string, std::string> cases[] = {
        {dir, dir + ": is a directory, not a vehicle file"},
        {fifo, fifo + ": is a FIFO, not a regular file"}, // and no reader blocks on it
        {"/dev/zero", "/dev/zero: is a device, not a regular file"},
        {"/dev/urandom", "/dev/urandom: is a device, not a regular file"},
        {big, big + ": is larger than a vehicle file may be (4194304 bytes)"},
        {dir + "/none.json", dir + "/none.json: cannot be read: No such file or directory"},
    };
    for (const auto &[path, want] : cases) {
        SCOPED_TRACE(path);
        try {
            vv::load_vehicle_file(path);
            ADD_FAILURE() << "accepted";
        } catch (const vv::VehicleFileError &e) {
            // The whole message is compared here, not just its start.
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
    // exactly at the limit still loads
    std::string text = minimal("    { \"pid\": 5, \"bytes\": [1] }");
    // Pads to the limit itself: size + (limit - size). Together with the larger file above, this
    // catches a comparison that is off by one.
    text += std::string(vv::kMaxVehicleFileBytes - text.size(), ' ');
    std::ofstream(big, std::ios::trunc) << text;
    EXPECT_EQ(vv::load_vehicle_file(big).name, "t");
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(fifo.c_str());
    unlink(big.c_str());
    rmdir(dir.c_str());
}

TEST(VehicleFile, DeepNestingIsRefusedFastInLittleMemory) {
    // 200 KB of brackets once took gigabytes in the line scanner. kelvara-sim
    // reads it in a child whose address space is held to 50 MB, where a
    // sanitizer's shadow memory does not make that impossible; 200 KB nested
    // objects, arrays and members in turn. The peak RSS is shown, not held:
    // it counts the forked test binary's before the exec.
    char tmpl[] = "/tmp/kelvara-deep-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = tmpl;
    constexpr size_t kDepth = 100000;
    std::string members;
    // 40000 copies of a five-byte opening make 200000 bytes, the same size as the other two texts,
    // but nothing is ever closed.
    for (size_t i = 0; i < kDepth * 2 / 5; i++)
        members += "{\"a\":";
    const std::string texts[] = {nested(kDepth),
                                 std::string(kDepth, '{') + std::string(kDepth, '}'), members};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves a huge range of addresses for its shadow memory, so a limited
    // child could not even start. GCC announces it with a macro and Clang through __has_feature,
    // hence the separate branches.
    const bool limit_as = false;
#elif defined(__has_feature)
    const bool limit_as = !__has_feature(address_sanitizer);
#else
    const bool limit_as = true;
#endif
    constexpr long kLimit = 50L << 20;
    for (const std::string &text : texts) {
        std::ofstream(path, std::ios::trunc) << text;
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child, after the fork, so the test process keeps its own limits; exec
            // preserves them for the simulator.
            rlimit lim{static_cast<rlim_t>(kLimit), static_cast<rlim_t>(kLimit)};
            if (limit_as && setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(100);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(KELVARA_SIM_PATH, "kelvara-sim", "--fast", "--vehicle", path.c_str(), nullptr);
            // Reached only if exec failed. The codes 100 and 101 keep a failed setup apart from
            // the expected status 2, and _exit leaves without running the exit handlers or
            // flushing the buffers copied from the parent.
            _exit(101);
        }
        int status = 0;
        rusage ru{};
        // wait4 reports the resource use of this one child; getrusage for children would mix in
        // those that ended earlier.
        ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A child killed by a signal, as after a stack overflow or an abort, fails here too,
        // because it has no exit status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
        EXPECT_LT(s, 0.5);
        std::printf("nested %zu bytes: refused in %.3f s, peak RSS %ld KB%s\n", text.size(), s,
                    ru.ru_maxrss, limit_as ? ", address space held to 50 MB" : "");
    }
    unlink(path.c_str());
}

TEST(VehicleFile, TheManPageExampleIsAVehicleThatRuns) {
    // kelvara-sim(1) shows a whole file under VEHICLE FILES: it must stay one
    std::ifstream in(std::string(KELVARA_SOURCE_DIR) + "/man/kelvara-sim.1");
    // If the page can't be opened, the text stays empty and the search for the section fails
    // below.
    std::stringstream page;
    page << in.rdbuf();
    const std::string roff = page.str();
    size_t section = roff.find(".SH VEHICLE FILES");
    ASSERT_NE(section, std::string::npos);
    size_t from = roff.find(".EX\n{", section);
    // Searching from npos finds nothing, so a missing start is still caught by the checks that
    // follow.
    size_t to = roff.find(".EE\n", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // Skips the four characters of ".EX\n" but keeps the brace that was part of the search, and
    // stops before ".EE".
    const std::string json = roff.substr(from + 4, to - from - 4);
    // A backslash starts an escape in roff, so the source would differ from what a reader of the
    // page sees and copies.
    ASSERT_EQ(json.find('\\'), std::string::npos) << "roff escapes in the example:\n" << json;

    vv::Config cfg = vehicle_config();
    cfg.vehicle = vv::parse_vehicle(json, "kelvara-sim.1");
    RunResult r = run_program(cfg);
    EXPECT_EQ(r.status, 0);
    // the values the page says: 85 degrees, about 800 rpm
    EXPECT_NE(r.out.find("0x05 0x7d000000: Engine Coolant Temperature: 85[^C]\n"),
              std::string::npos)
        << r.out;
    size_t rpm = r.out.find(": Engine RPM: ");
    ASSERT_NE(rpm, std::string::npos) << r.out;
    // 14 is the length of ": Engine RPM: ", so atoi starts at the first digit and stops at the
    // unit.
    int value = std::atoi(r.out.c_str() + rpm + 14);
    EXPECT_GE(value, 780);
    EXPECT_LE(value, 820);
}
