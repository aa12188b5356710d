// kelvara_sim.cpp - kelvara-sim: the program run against the virtual vehicle.
#include "cable.h"
#include "face.h"
#include "main.h"
#include "options.h"

#include <cstdio>
#include <fstream>

#ifndef KELVARA_VERSION
#define KELVARA_VERSION "unknown"
#endif

namespace {

// Opened before the run, so that a bad path fails before two seconds of
// wake-up, not after.
bool open_output(const std::string &path, std::ofstream &out) {
    if (path.empty())
        return true;
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "kelvara-sim: cannot write '%s'\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    SimOptions opt;
    std::string err = parse_sim_options(argc, argv, opt);
    if (!err.empty()) {
        std::fprintf(stderr, "kelvara-sim: %s\n", err.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(sim_usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("kelvara-sim %s\n", KELVARA_VERSION);
        return 0;
    }
    std::ofstream trace, vcd;
    if (!open_output(opt.trace_file, trace) || !open_output(opt.vcd_file, vcd))
        return 2;

    kelvara::CableSpec spec;
    spec.vehicle = opt.config.vehicle;
    kelvara::Cable cable;
    if (std::string cerr = kelvara::open_cable(spec, opt.config, cable); !cerr.empty()) {
        std::fprintf(stderr, "kelvara-sim: %s\n", cerr.c_str());
        return 2;
    }
    kelvara::use_adapter(cable.adapter.get());
    // as the program's own entry point does: each line as it happens
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int status = kelvara_main();
    kelvara::use_adapter(nullptr);
    if (trace.is_open())
        trace << vv::trace_text(cable.sim->trace());
    if (vcd.is_open())
        vcd << cable.sim->vcd();
    return status;
}
