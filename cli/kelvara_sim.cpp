// kelvara_sim.cpp - kelvara-sim: the program run against the virtual vehicle.
//
// The options belong to the simulator, not to the program: they choose the
// vehicle and the clock before the program's own run starts.
#include "main.h"
#include "vehicle.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(std::FILE *to) {
    std::fprintf(to, "usage: kelvara-sim [--vehicle NAME] [--fast]\n"
                     "  --vehicle NAME  the virtual vehicle:");
    for (const vv::Vehicle &v : vv::vehicles())
        std::fprintf(to, " %s", v.name.c_str());
    std::fprintf(to,
                 " (default %s)\n"
                 "  --fast          virtual clock: the run takes milliseconds\n",
                 vv::vehicles().front().name.c_str());
}

} // namespace

int main(int argc, char **argv) {
    vv::Config cfg;
    cfg.vehicle = vv::vehicles().front();
    cfg.virtual_clock = false;
    cfg.announce = true;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--vehicle") == 0 && i + 1 < argc) {
            const vv::Vehicle *v = vv::find_vehicle(argv[++i]);
            if (v == nullptr) {
                std::fprintf(stderr, "kelvara-sim: unknown vehicle '%s'\n", argv[i]);
                usage(stderr);
                return 2;
            }
            cfg.vehicle = *v;
        } else if (std::strcmp(argv[i], "--fast") == 0) {
            cfg.virtual_clock = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kelvara-sim: unknown argument '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    vv::configure(cfg);
    // as the program's own entry point does: each line as it happens
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return kelvara_main();
}
