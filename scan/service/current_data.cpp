// SPDX-License-Identifier: MIT
// current_data.cpp - see current_data.h.
#include "current_data.h"

namespace kscan {

namespace {

// Reads service $01 PIDs and decodes each ECU's bytes in that ECU's context. learn_contexts comes
// first: it sets the sensor layouts and fetches PIDs 0x4F and 0x50 through read_pid, without
// contexts since none are ready yet. Later read_pid calls given that Contexts copy the kept values
// and send one request for the ECUs left over, whose frames pid_value decodes.
constexpr size_t kMapDataLen = 2 + 4; // 41 RANGE A B C D

} // namespace

size_t pid_data_len(int pid, size_t extra) {
    if (pid % 0x20 == 0)
        return kMapDataLen + extra;
    // With 2 bytes defined, the length is 4 for service $01 and 5 with `extra` 1.
    const PidDef *def = find_pid(pid);
    if (def == nullptr || def->max_bytes > def->bytes)
        return 0; // not known before it comes
    return 2 + extra + def->bytes;
}

PidValue pid_value(int pid, const std::vector<uint8_t> &data, size_t skip,
                   const DecodeContext &ctx) {
    PidValue v;
    v.pid = pid;
    v.def = find_pid(pid);
    // A `skip` past the end is cut to the size, which leaves empty bytes instead of an invalid
    // iterator.
    const size_t from = std::min(skip, data.size());
    v.bytes = std::vector<uint8_t>(data.begin() + static_cast<long>(from), data.end());
    if (v.def != nullptr)
        v.readings = decode(*v.def, *v.bytes, ctx);
    return v;
}

const DecodeContext &Contexts::of(Address a) const {
    static const DecodeContext none;
    auto it = of_.find(a);
    return it != of_.end() ? it->second : none;
}

const PidValue *Contexts::kept(Address a, int pid) const {
    auto it = kept_.find({a, pid});
    return it != kept_.end() ? &it->second : nullptr;
}

Contexts learn_contexts(Services &s, const Ecus &ecus) {
    Contexts c;
    for (const Ecu &e : ecus.list())
        c.of_[e.address].o2 = o2_layout(e.supports(0x13), e.supports(0x1D));
    for (int pid : {0x4F, 0x50})
        for (auto &[addr, v] : read_pid(s, pid, ecus.supporting(pid))) {
            if (v.bytes)
                learn(c.of_[addr], pid, *v.bytes);
            // Moved last, since learn still needs the bytes above.
            c.kept_[{addr, pid}] = std::move(v);
        }
    return c;
}

std::map<Address, PidValue> read_pid(Services &s, int pid, const std::set<Address> &ecus,
                                     const Contexts *contexts) {
    std::map<Address, PidValue> out;
    std::set<Address> asked;
    for (Address addr : ecus) {
        const PidValue *kept = contexts != nullptr ? contexts->kept(addr, pid) : nullptr;
        // A kept value without bytes counts too: a failed read is neither repeated nor reported
        // twice.
        if (kept != nullptr)
            out[addr] = *kept;
        else
            asked.insert(addr);
    }
    // An empty set must not reach ask: discover passes one to ask whoever answers.
    if (asked.empty())
        return out;
    const Asked a = s.ask({{0x01, static_cast<uint8_t>(pid)}, pid_data_len(pid), asked, 1});
    for (Address addr : asked) {
        const auto frames = a.of(addr);
        if (frames.empty()) {
            if (!s.stopped())
                s.problems().of_ecu(addr,
                                    "no answer for PID " + hex_byte(static_cast<unsigned>(pid)));
            out[addr] = PidValue{pid, find_pid(pid), std::nullopt, {}};
            continue;
        }
        out[addr] = pid_value(pid, frames.front(), 2,
                              contexts != nullptr ? contexts->of(addr) : DecodeContext{});
    }
    return out;
}

} // namespace kscan
