// SPDX-License-Identifier: MIT
// vehicle_info.cpp - see vehicle_info.h.
#include "vehicle_info.h"

#include "freeze_frame.h"

#include <algorithm>

namespace kscan {

namespace {

constexpr size_t kMessageLen = 3 + 4; // 49 INFOTYPE N A B C D
constexpr size_t kVinMessages = 5;
constexpr size_t kCalibrationIdLen = 16;
constexpr size_t kCvnLen = 4;

bool refused(const Answer &a, Address addr) {
    return std::any_of(a.refusals.begin(), a.refusals.end(),
                       [addr](const Refusal &r) { return r.ecu == addr; });
}

// InfoType `type` from the ECUs that have it, as the joined bytes of its
// numbered messages; `count` 0: as many as came.
std::map<Address, std::vector<uint8_t>> item(Services &s, const std::set<Address> &ecus,
                                             uint8_t type, size_t count, const char *what) {
    std::map<Address, std::vector<uint8_t>> out;
    if (ecus.empty() || s.stopped())
        return out;
    const Asked a = s.ask({{0x09, type}, kMessageLen, ecus, count});
    for (Address addr : ecus) {
        std::vector<uint8_t> bytes;
        const auto frames = a.of(addr);
        if (frames.empty())
            s.problems().of_ecu(addr, std::string(what) + ": no answer");
        else if (std::string err = join_numbered(frames, count, bytes); !err.empty())
            s.problems().of_ecu(addr, std::string(what) + ": " + err);
        else
            out[addr] = bytes;
    }
    return out;
}

std::set<Address> having(const std::map<Address, VehicleInfo> &info, int type) {
    std::set<Address> out;
    for (const auto &[addr, i] : info)
        if (i.supported && i.supported->count(type) != 0)
            out.insert(addr);
    return out;
}

} // namespace

std::map<Address, VehicleInfo> read_vehicle_info(Services &s, const Ecus &ecus) {
    std::map<Address, VehicleInfo> out;
    for (Address addr : ecus.addresses())
        out[addr];
    // who has what: the map of service $09, from whoever answers
    const Asked sup = s.ask({{0x09, 0x00}, kMessageLen, {}, 1});
    std::set<Address> silent;
    for (Address addr : ecus.addresses()) {
        if (refused(sup, addr))
            out[addr].supported.emplace();
        else if (sup.of(addr).empty() && sup.clean(addr))
            silent.insert(addr);
        else if (sup.of(addr).empty())
            s.problems().of_ecu(addr, "no answer for the map of service 0x09");
    }
    for (const EcuFrame &f : sup.frames) {
        VehicleInfo &i = out[f.ecu];
        i.supported.emplace();
        // 49 00 N A B C D: the map after the message number
        const std::vector<uint8_t> map(f.data.begin() + 3, f.data.end());
        for (int t = 1; t < 0x20; t++)
            if (map_bit(map, 0, t))
                i.supported->insert(t);
    }
    const std::set<Address> there = still_answering(s, silent);
    for (Address addr : silent) {
        if (there.count(addr) != 0)
            out[addr].supported.emplace();
        else if (!s.stopped())
            s.problems().of_ecu(addr, "no answer to service 0x09, nor since");
    }
    std::set<Address> vin = having(out, 0x02);
    if (!vin.empty() && !s.stopped()) {
        const Asked a = s.ask({{0x09, 0x02}, kMessageLen, vin, kVinMessages});
        for (Address addr : vin) {
            std::string v;
            if (std::string err = assemble_vin(a.of(addr), v); !err.empty())
                s.problems().of_ecu(addr, err);
            else
                out[addr].vin = v;
        }
    }
    for (const auto &[addr, bytes] : item(s, having(out, 0x04), 0x04, 0, "calibration ID")) {
        std::vector<std::string> ids;
        bool good = true;
        for (size_t i = 0; i + kCalibrationIdLen <= bytes.size(); i += kCalibrationIdLen) {
            std::string id(bytes.begin() + static_cast<long>(i),
                           bytes.begin() + static_cast<long>(i + kCalibrationIdLen));
            id.erase(id.find_last_not_of('\0') + 1); // padded with 00
            auto bad =
                std::find_if(id.begin(), id.end(), [](char c) { return c < 0x20 || c > 0x7E; });
            if (bad != id.end()) {
                s.problems().of_ecu(addr, "calibration ID: byte " +
                                              hex_byte(static_cast<uint8_t>(*bad)) +
                                              " is no character");
                good = false;
            } else {
                ids.push_back(id);
            }
        }
        if (good)
            out[addr].calibration_ids = ids;
    }
    for (const auto &[addr, bytes] : item(s, having(out, 0x06), 0x06, 0, "CVN")) {
        std::vector<std::string> cvns;
        for (size_t i = 0; i + kCvnLen <= bytes.size(); i += kCvnLen) {
            std::string c = hex({bytes.begin() + static_cast<long>(i),
                                 bytes.begin() + static_cast<long>(i + kCvnLen)});
            std::erase(c, ' ');
            cvns.push_back(c);
        }
        out[addr].cvns = cvns;
    }
    return out;
}

std::string join_numbered(const std::vector<std::vector<uint8_t>> &frames, size_t count,
                          std::vector<uint8_t> &out) {
    out.clear();
    std::map<size_t, std::vector<uint8_t>> by_number;
    for (const auto &f : frames) {
        if (f.size() != kMessageLen)
            return "a message of " + std::to_string(f.size()) + " bytes, not 7";
        const size_t n = f[2];
        if (n == 0 || (count != 0 && n > count))
            return "message number " + std::to_string(n) + " out of 1 to " +
                   (count != 0 ? std::to_string(count) : std::string("n"));
        if (!by_number.emplace(n, std::vector<uint8_t>(f.begin() + 3, f.end())).second)
            return "message " + std::to_string(n) + " came twice";
    }
    const size_t last = count != 0 ? count : (by_number.empty() ? 0 : by_number.rbegin()->first);
    if (last == 0)
        return "no message";
    for (size_t n = 1; n <= last; n++) {
        auto it = by_number.find(n);
        if (it == by_number.end())
            return "message " + std::to_string(n) + " of " + std::to_string(last) + " is missing";
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return "";
}

std::string assemble_vin(const std::vector<std::vector<uint8_t>> &frames, std::string &vin) {
    vin.clear();
    std::vector<uint8_t> bytes;
    std::string err = join_numbered(frames, kVinMessages, bytes);
    if (!err.empty())
        return "VIN: " + err;
    // 20 bytes: three of padding, then the 17 characters
    for (size_t i = 3; i < bytes.size(); i++) {
        if (bytes[i] <= 0x20 || bytes[i] >= 0x7F) {
            vin.clear();
            return "VIN: byte " + hex_byte(bytes[i]) + " is no character of a VIN";
        }
        vin += static_cast<char>(bytes[i]);
    }
    return "";
}

} // namespace kscan
