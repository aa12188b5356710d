// SPDX-License-Identifier: MIT
// faces.cpp - the process-wide world that tests and kelvara's sim build run
// against: the simulated adapter chosen by configure(), which the global
// adapter functions serve while no other object is chosen.
#include "sim_adapter.h"

#include <memory>

namespace vv {

namespace {

std::unique_ptr<SimAdapter> g_world;

SimAdapter &world() {
    if (!g_world) {
        Config cfg;
        cfg.vehicle = default_vehicle();
        cfg.virtual_clock = false;
        cfg.announce = true;
        g_world = std::make_unique<SimAdapter>(cfg);
    }
    return *g_world;
}

} // namespace

void configure(const Config &config) {
    g_world.reset();
    g_world = std::make_unique<SimAdapter>(config);
}

const Config &config() {
    return world().cfg();
}
Nanos now() {
    return world().now();
}
std::vector<TraceEntry> trace() {
    return world().trace();
}
std::string trace_text() {
    return trace_text(world().trace());
}
void inject_ecu_bytes(const std::vector<uint8_t> &bytes) {
    world().inject(bytes);
}
std::string vcd() {
    return world().vcd();
}

} // namespace vv

kelvara::Adapter &kelvara::default_adapter() {
    return vv::world();
}
