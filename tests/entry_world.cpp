// SPDX-License-Identifier: MIT
// Linked with src/flow/entry.cpp into kelvara_on_virtual_clock: kelvara as its sim
// backend builds it, except that the world is set up on the virtual clock
// before main runs, so that a test runs the real entry point in
// milliseconds. KELVARA_TEST_FAULT, when set, is one --fault SPEC.
#include "options.h"
#include "vehicle.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[maybe_unused]] const bool world_configured = [] {
    vv::Config cfg;
    cfg.vehicle = vv::default_vehicle();
    cfg.virtual_clock = true;
    if (const char *spec = std::getenv("KELVARA_TEST_FAULT")) {
        std::string err = apply_fault(spec, cfg.faults);
        if (!err.empty()) {
            std::fprintf(stderr, "kelvara_on_virtual_clock: %s\n", err.c_str());
            std::exit(2);
        }
    }
    vv::configure(cfg);
    return true;
}();

} // namespace
