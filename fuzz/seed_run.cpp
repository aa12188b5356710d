// SPDX-License-Identifier: MIT
// seed_run.cpp - writes fuzz_run's seeds: whole runs against the virtual
// vehicle, turned into the byte stream of script.h, so that the fuzzer
// starts from conversations a car really has, failures included.
//   fuzz_seed_run DIR    writes one file per run into DIR
#include "main.h"
#include "script.h"
#include "sim_run.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// One run to record: `name` becomes the file name in DIR, `vehicle` picks the base configuration,
// and `setup` then changes that configuration in place, so it can add faults or replace the
// serial.
struct Seed {
    const char *name, *vehicle;
    std::function<void(vv::Config &)> setup;
};

// The stream that makes the scripted adapter answer every call as the
// virtual vehicle did.
std::vector<uint8_t> stream_of(const vv::Config &cfg, const std::vector<vv::TraceEntry> &trace) {
    // The layout is one status byte per adapter call, in call order. A successful ListDevices or
    // Read adds a count byte and that many bytes of payload.
    std::vector<uint8_t> s;
    for (const vv::TraceEntry &e : trace) {
        if (e.ev != vv::Ev::Call)
            continue;
        s.push_back(script::byte_of(e.status));
        // A failed call carries no payload, so its status byte is directly followed by the status
        // of the next call.
        if (e.status != FT_OK)
            continue;
        if (e.op == vv::Op::ListDevices) {
            // The serial comes from the configuration, not from the trace, and is cut to
            // script::kSerialSize. The longest one below has 5 + 61 = 66 characters.
            size_t n = std::min<size_t>(cfg.serial.size(), script::kSerialSize);
            s.push_back(static_cast<uint8_t>(n));
            s.insert(s.end(), cfg.serial.begin(), cfg.serial.begin() + static_cast<long>(n));
        } else if (e.op == vv::Op::Read) {
            s.push_back(static_cast<uint8_t>(e.data.size()));
            s.insert(s.end(), e.data.begin(), e.data.end());
        }
    }
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_run DIR\n");
        return 2;
    }
    using kelvara_test::answer_frame;
    const std::vector<Seed> seeds = {
        {"small_car", "small", [](vv::Config &) {}},
        {"large_car", "large", [](vv::Config &) {}},
        {"pid_0x100_bit_set", "large", [](vv::Config &c) { c.vehicle.supports_pid_0x100 = true; }},
        {"dump_bad_checksum", "small", [](vv::Config &c) { c.faults.bad_checksum = {0x0C}; }},
        {"short_answer", "small",
         [](vv::Config &c) {
             c.faults.raw_answer[0x05] = answer_frame({0x41, 0x05, 0x7B});
         }},
        {"no_answer_to_first_discovery", "small",
         [](vv::Config &c) { c.faults.unanswered = {0x00}; }},
        {"discovery_read_fails_at_third_range", "large",
         [](vv::Config &c) {
             c.faults.calls.push_back({vv::Op::Read, 3, FT_IO_ERROR, 11});
         }},
        {"noisy_line", "small",
         [](vv::Config &c) {
             c.faults.noise.flipped = 0.02;
             c.faults.noise.added = 0.01;
         }},
        {"serial_fills_buffer", "small",
         [](vv::Config &c) { c.serial = "VKL\x01\x7f" + std::string(61, 'S'); }},
    };
    for (const Seed &sd : seeds) {
        vv::Config cfg = kelvara_test::vehicle_config(sd.vehicle);
        // The setup has to run before the program does, and stream_of needs this same changed
        // configuration, since it takes the serial from there.
        sd.setup(cfg);
        kelvara_test::RunResult r = kelvara_test::run_program(cfg);
        std::vector<uint8_t> s = stream_of(cfg, r.trace);
        std::string path = std::string(argv[1]) + "/" + sd.name;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        // The order matters: nothing is written to a file that did not open, and fclose is checked
        // too because buffered bytes may reach the disk only then.
        if (f == nullptr || std::fwrite(s.data(), 1, s.size(), f) != s.size() ||
            std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        // A nonzero exit status of the run is printed but does not stop the loop, as several seeds
        // are meant to hold failing conversations.
        std::printf("%s: %zu bytes, exit status %d\n", sd.name, s.size(), r.status);
    }
    return 0;
}
