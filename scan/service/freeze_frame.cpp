// SPDX-License-Identifier: MIT
// freeze_frame.cpp - see freeze_frame.h.
#include "freeze_frame.h"

namespace kscan {

namespace {

constexpr uint8_t kFrame = 0;          // the first freeze frame, all an OBD ECU must keep
constexpr size_t kMapDataLen = 3 + 4;  // 42 RANGE FRAME A B C D
constexpr size_t kCodeDataLen = 3 + 2; // 42 02 FRAME A B
constexpr int kLastRange = 0xE0;

bool refused(const Answer &a, Address addr) {
    for (const Refusal &r : a.refusals)
        if (r.ecu == addr)
            return true;
    return false;
}

} // namespace

std::set<Address> still_answering(Services &s, const std::set<Address> &silent) {
    if (silent.empty() || s.stopped())
        return {};
    const Asked a = s.ask({{0x01, 0x00}, kMapDataLen - 1, silent, 1});
    std::set<Address> out;
    for (Address addr : silent)
        if (!a.of(addr).empty())
            out.insert(addr);
    return out;
}

namespace {

using Maps = std::map<Address, std::set<int>>;
using Frames = std::map<Address, FreezeFrame>;

// An ECU that brought no map of `range`: refusing, silent (to the first
// range), or a problem.
void no_map(Services &s, const Asked &a, Address addr, int range, Frames &out,
            std::set<Address> &silent) {
    if (range == 0 && refused(a, addr))
        out[addr].state = FreezeState::NotSupported;
    else if (range == 0 && a.clean(addr))
        silent.insert(addr);
    else
        s.problems().of_ecu(addr, "freeze frame: no answer for the map of PID " +
                                      hex_byte(static_cast<unsigned>(range)));
}

// The PIDs of `range` that a map's answer names, added to `pids`; true where
// it chains to the next range.
bool take_map(const std::vector<uint8_t> &answer, int range, std::set<int> &pids) {
    // 42 RANGE FRAME A B C D: the map after the frame number
    std::vector<uint8_t> map(answer.begin() + 3, answer.end());
    for (int p = range + 1; p < range + 0x20; p++)
        if (map_bit(map, range, p))
            pids.insert(p);
    return map_bit(map, range, range + 0x20);
}

// The PID maps of frame 0, range by range while an ECU chains to the next;
// an ECU silent to the first is put in `silent`, one refusing it is marked.
Maps read_maps(Services &s, const Ecus &ecus, Frames &out, std::set<Address> &silent) {
    Maps maps; // the ECUs whose first map came
    std::set<Address> chained;
    for (int range = 0; range <= kLastRange && !s.stopped(); range += 0x20) {
        if (range > 0 && chained.empty())
            break;
        const std::set<Address> asked = range == 0 ? ecus.addresses() : chained;
        const Asked a = s.ask({{0x02, static_cast<uint8_t>(range), kFrame}, kMapDataLen, asked, 1});
        std::set<Address> next;
        for (Address addr : asked) {
            const auto frames = a.of(addr);
            // maps[addr] is made even where the map names none: a map all the same
            if (frames.empty())
                no_map(s, a, addr, range, out, silent);
            else if (take_map(frames.front(), range, maps[addr]))
                next.insert(addr);
        }
        chained = next;
    }
    return maps;
}

// An ECU silent to service $02 that still answers $01 refuses it.
void judge_silent(Services &s, const std::set<Address> &silent, Frames &out) {
    const std::set<Address> there = still_answering(s, silent);
    for (Address addr : silent) {
        if (there.count(addr) != 0) {
            out[addr].state = FreezeState::NotSupported;
        } else if (!s.stopped()) {
            s.problems().of_ecu(addr, "freeze frame: no answer to service 0x02, nor since");
            out[addr].state = FreezeState::NotRead;
        }
    }
}

// Which ECUs hold a frame: those whose map names PIDs, with the code that
// stored it where the map names PID 0x02 and the code is not 0.
std::set<Address> holding_frames(Services &s, const Maps &maps, Frames &out) {
    std::set<Address> with_code, stored;
    for (const auto &[addr, pids] : maps) {
        if (pids.count(0x02) != 0)
            with_code.insert(addr);
        else if (pids.empty())
            out[addr].state = FreezeState::NoneStored;
        else
            stored.insert(addr); // PIDs, but no code to name: a frame all the same
    }
    if (with_code.empty() || s.stopped())
        return stored;
    const Asked c = s.ask({{0x02, 0x02, kFrame}, kCodeDataLen, with_code, 1});
    for (Address addr : with_code) {
        const auto frames = c.of(addr);
        if (frames.empty()) {
            s.problems().of_ecu(addr, "freeze frame: no answer for PID 0x02, its code");
            continue;
        }
        const auto code = static_cast<uint16_t>(frames.front()[3] << 8 | frames.front()[4]);
        if (code == 0) {
            out[addr].state = FreezeState::NoneStored;
        } else {
            out[addr].code = code;
            stored.insert(addr);
        }
    }
    return stored;
}

// The PIDs of each stored frame, each asked of all that hold it at once.
void read_frame_pids(Services &s, const Maps &maps, const std::set<Address> &stored,
                     const Contexts &contexts, Frames &out,
                     const std::function<void(Address, const FreezeFrame &)> &on_pid) {
    std::set<int> all;
    for (Address addr : stored) {
        out[addr].state = FreezeState::Stored;
        all.insert(maps.at(addr).begin(), maps.at(addr).end());
    }
    all.erase(0x02);
    for (int pid : all) {
        if (s.stopped())
            break;
        std::set<Address> holding;
        for (Address addr : stored)
            if (maps.at(addr).count(pid) != 0)
                holding.insert(addr);
        const Asked a =
            s.ask({{0x02, static_cast<uint8_t>(pid), kFrame}, pid_data_len(pid, 1), holding, 1});
        for (Address addr : holding) {
            const auto frames = a.of(addr);
            PidValue v{pid, find_pid(pid), std::nullopt, {}};
            if (frames.empty())
                s.problems().of_ecu(addr, "freeze frame: no answer for PID " +
                                              hex_byte(static_cast<unsigned>(pid)));
            else
                v = pid_value(pid, frames.front(), 3, contexts.of(addr));
            out[addr].pids.push_back(v);
            if (on_pid)
                on_pid(addr, out[addr]);
        }
    }
}

} // namespace

std::map<Address, FreezeFrame>
read_freeze(Services &s, const Ecus &ecus, const Contexts &contexts,
            const std::function<void(Address, const FreezeFrame &)> &on_pid) {
    Frames out;
    std::set<Address> silent;
    const Maps maps = read_maps(s, ecus, out, silent);
    judge_silent(s, silent, out);
    const std::set<Address> stored = holding_frames(s, maps, out);
    read_frame_pids(s, maps, stored, contexts, out, on_pid);
    for (Address addr : ecus.addresses())
        out.try_emplace(addr);
    return out;
}

} // namespace kscan
