// SPDX-License-Identifier: MIT
// current_data.cpp - see current_data.h.
#include "current_data.h"

namespace kscan {

namespace {

constexpr size_t kMapDataLen = 2 + 4; // 41 RANGE A B C D

} // namespace

size_t pid_data_len(int pid, size_t extra) {
    if (pid % 0x20 == 0)
        return kMapDataLen + extra;
    const PidDef *def = find_pid(pid);
    if (def == nullptr || def->max_bytes > def->bytes)
        return 0; // not known before it comes
    return 2 + extra + def->bytes;
}

PidValue pid_value(int pid, const std::vector<uint8_t> &data, size_t skip) {
    PidValue v;
    v.pid = pid;
    v.def = find_pid(pid);
    const size_t from = std::min(skip, data.size());
    v.bytes = std::vector<uint8_t>(data.begin() + static_cast<long>(from), data.end());
    if (v.def != nullptr)
        v.readings = decode(*v.def, *v.bytes);
    return v;
}

std::map<Address, PidValue> read_pid(Services &s, int pid, const std::set<Address> &ecus) {
    std::map<Address, PidValue> out;
    if (ecus.empty())
        return out;
    const Asked a = s.ask({{0x01, static_cast<uint8_t>(pid)}, pid_data_len(pid), ecus, 1});
    for (Address addr : ecus) {
        const auto frames = a.of(addr);
        if (frames.empty()) {
            if (!s.stopped())
                s.problems().of_ecu(addr,
                                    "no answer for PID " + hex_byte(static_cast<unsigned>(pid)));
            out[addr] = PidValue{pid, find_pid(pid), std::nullopt, {}};
            continue;
        }
        out[addr] = pid_value(pid, frames.front(), 2);
    }
    return out;
}

} // namespace kscan
