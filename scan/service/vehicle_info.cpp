// SPDX-License-Identifier: MIT
// vehicle_info.cpp - see vehicle_info.h.
#include "vehicle_info.h"

#include "freeze_frame.h"

#include <algorithm>

namespace kscan {

namespace {

constexpr size_t kMessageLen = 3 + 4; // 49 INFOTYPE N A B C D
constexpr size_t kCountLen = 3;       // 49 INFOTYPE COUNT
constexpr size_t kMessageData = 4;
constexpr size_t kVinMessages = 5;
constexpr size_t kVinPadding = 3;
constexpr size_t kCalibrationIdLen = 16;
constexpr size_t kCvnLen = 4;

// InfoType 0x08's counters in their order, as the OBD services name them.
struct CounterName {
    const char *key, *name;
};
// The position is the meaning: read_in_use takes the entry at byte offset / 2, so moving or
// inserting a line renames every counter after it. The 20 entries fill 40 bytes, or ten messages.
constexpr CounterName kInUse[] = {
    {"OBDCOND", "OBD monitoring conditions encountered"},
    {"IGNCNTR", "ignition cycles"},
    {"CATCOMP1", "catalyst monitor completions, bank 1"},
    {"CATCOND1", "catalyst monitor conditions encountered, bank 1"},
    {"CATCOMP2", "catalyst monitor completions, bank 2"},
    {"CATCOND2", "catalyst monitor conditions encountered, bank 2"},
    {"O2SCOMP1", "oxygen sensor monitor completions, bank 1"},
    {"O2SCOND1", "oxygen sensor monitor conditions encountered, bank 1"},
    {"O2SCOMP2", "oxygen sensor monitor completions, bank 2"},
    {"O2SCOND2", "oxygen sensor monitor conditions encountered, bank 2"},
    {"EGRCOMP", "EGR monitor completions"},
    {"EGRCOND", "EGR monitor conditions encountered"},
    {"AIRCOMP", "secondary air monitor completions"},
    {"AIRCOND", "secondary air monitor conditions encountered"},
    {"EVAPCOMP", "evaporative system monitor completions"},
    {"EVAPCOND", "evaporative system monitor conditions encountered"},
    {"SO2SCOMP1", "secondary oxygen sensor monitor completions, bank 1"},
    {"SO2SCOND1", "secondary oxygen sensor monitor conditions encountered, bank 1"},
    {"SO2SCOMP2", "secondary oxygen sensor monitor completions, bank 2"},
    {"SO2SCOND2", "secondary oxygen sensor monitor conditions encountered, bank 2"},
};

// The refusal's code plays no part: whatever reason the ECU gave, it counts as having refused.
bool refused(const Answer &a, Address addr) {
    return std::any_of(a.refusals.begin(), a.refusals.end(),
                       [addr](const Refusal &r) { return r.ecu == addr; });
}

// An ECU whose map is not known counts as not having the InfoType, so it is not asked for it.
std::set<Address> having(const std::map<Address, VehicleInfo> &info, int type) {
    std::set<Address> out;
    for (const auto &[addr, i] : info)
        if (i.supports(type))
            out.insert(addr);
    return out;
}

using Bytes = std::vector<std::optional<uint8_t>>;

// "message 3 of 5 is missing", "messages 2, 3 of 5 are missing"
std::string missing_text(const std::vector<size_t> &missing, size_t of) {
    std::string list;
    for (size_t n : missing)
        list += (list.empty() ? "" : ", ") + std::to_string(n);
    return (missing.size() == 1 ? "message " : "messages ") + list + " of " + std::to_string(of) +
           (missing.size() == 1 ? " is missing" : " are missing");
}

// The message counts that the odd InfoType `count_type` gives for the item
// after it, of the ECUs whose map names it; an ECU left out has no count.
std::map<Address, size_t> counts(Services &s, const std::map<Address, VehicleInfo> &info,
                                 uint8_t count_type, const char *what) {
    std::map<Address, size_t> out;
    const std::set<Address> ecus = having(info, count_type);
    // An empty set must not reach ask(): read_info_maps passes one to mean whoever answers.
    if (ecus.empty() || s.stopped())
        return out;
    // Each ECU owes one frame of three bytes, so the collector can finish as soon as all have sent
    // theirs.
    const Asked a = s.ask({{0x09, count_type}, kCountLen, ecus, 1});
    for (Address addr : ecus) {
        const auto frames = a.of(addr);
        if (frames.empty()) {
            if (!s.stopped())
                s.problems().of_ecu(addr, std::string(what) + ": no answer for its message count");
        } else if (frames.front()[2] == 0) {
            // A count of 0 is reported and then left out like a missing one, so item() still asks
            // for the messages and takes as many as come.
            s.problems().of_ecu(addr, std::string(what) + ": announces no message");
        } else {
            out[addr] = frames.front()[2];
        }
    }
    return out;
}

// The bytes of one item in message order, with an empty place for each byte that did not come, so
// that every offset still holds.
struct Raw {
    Bytes bytes;
    bool complete = true;
};

// InfoType `type` of the ECUs whose map names it, checked against their
// counts (an ECU without one: as many as came).
std::map<Address, Raw> item(Services &s, const std::map<Address, VehicleInfo> &info, uint8_t type,
                            const std::map<Address, size_t> &count, const char *what) {
    std::map<Address, Raw> out;
    const std::set<Address> ecus = having(info, type);
    if (ecus.empty() || s.stopped())
        return out;
    // one count for all, or the collector waits for the line to fall silent
    std::set<size_t> each;
    // The set holds the distinct counts, 0 standing for an ECU without one. Counts 4 and 4 leave
    // {4}, and 4 is asked for; 4 and 8, or 4 and none, leave two members, and 0 is asked for.
    for (Address addr : ecus)
        each.insert(count.count(addr) != 0 ? count.at(addr) : 0);
    const Asked a = s.ask({{0x09, type}, kMessageLen, ecus, each.size() == 1 ? *each.begin() : 0});
    for (Address addr : ecus) {
        const auto frames = a.of(addr);
        // Even when the request went out without a common count, each ECU is checked against its
        // own.
        const size_t n = count.count(addr) != 0 ? count.at(addr) : 0;
        Raw r;
        std::vector<size_t> missing;
        if (frames.empty()) {
            if (!s.stopped())
                s.problems().of_ecu(addr, std::string(what) + ": no answer");
            continue;
        }
        // A malformed, misnumbered or repeated message costs the ECU the whole item, since the
        // order can no longer be relied on. A missing one leaves a gap, and the rest is kept.
        if (std::string err = collect_numbered(frames, n, r.bytes, missing); !err.empty()) {
            s.problems().of_ecu(addr, std::string(what) + ": " + err);
            continue;
        }
        // Without a count, the total named is the highest number that came, as collect_numbered
        // fills the bytes up to there.
        if (!missing.empty())
            s.problems().of_ecu(addr, std::string(what) + ": " +
                                          missing_text(missing, n != 0 ? n : r.bytes.size() / 4));
        // without a count, a last message lost to a bad frame cannot be told
        r.complete = missing.empty() && (n != 0 || a.clean(addr));
        out[addr] = r;
    }
    return out;
}

// Characters of `bytes`, kUnread for those that did not come; "" with a
// problem where a byte came that is no character (or, for a VIN, a space).
bool characters(Services &s, Address addr, const Bytes &bytes, bool vin, const char *what,
                std::string &out) {
    out.clear();
    for (const auto &b : bytes) {
        // A missing byte still takes up a character, so those after it keep their places.
        if (!b) {
            out += kUnread;
            continue;
        }
        // In a VIN a zero is not skipped: it falls to the range check below and rejects the text.
        if (*b == 0 && !vin)
            continue; // padding
        if (*b < (vin ? 0x21 : 0x20) || *b > 0x7E) {
            s.problems().of_ecu(addr, std::string(what) + ": byte " + hex_byte(*b) + " is no " +
                                          (vin ? "character of a VIN" : "character"));
            // The caller gets no half text: what was gathered before the bad byte is dropped too.
            out.clear();
            return false;
        }
        out += static_cast<char>(*b);
    }
    return true;
}

// The result has `len` places in every case; those past the end of `b` stay empty and read as not
// received. Twelve bytes asked for as 16 give 12 and four empty ones.
Bytes slice(const Bytes &b, size_t from, size_t len) {
    Bytes out(len);
    for (size_t i = 0; i < len && from + i < b.size(); i++)
        out[i] = b[from + i];
    return out;
}

} // namespace

namespace {

using Infos = std::map<Address, VehicleInfo>;

// Who has what: the map of service $09, from whoever answers; an ECU silent
// to it that still answers $01 refuses it.
void read_info_maps(Services &s, const Ecus &ecus, Infos &out) {
    // The set of expected ECUs is empty, so the collector cannot tell when all have answered and
    // listens until the line falls silent.
    const Asked sup = s.ask({{0x09, 0x00}, kMessageLen, {}, 1});
    std::set<Address> silent;
    for (Address addr : ecus.addresses()) {
        // emplace() without arguments stores an empty set, meaning that nothing is supported;
        // leaving the optional alone would mean not known. An ECU is held as silent only if
        // nothing broken came from it, since a damaged answer is no sign of a missing service.
        if (refused(sup, addr))
            out[addr].supported.emplace();
        else if (sup.of(addr).empty() && sup.clean(addr))
            silent.insert(addr);
        else if (sup.of(addr).empty())
            s.problems().of_ecu(addr, "no answer for the map of service 0x09");
    }
    for (const EcuFrame &f : sup.frames) {
        VehicleInfo &i = out[f.ecu];
        // The set is started afresh, so a refusal noted above, or an earlier map from the same
        // ECU, gives way to this frame.
        i.supported.emplace();
        // 49 00 N A B C D: the map after the message number
        const std::vector<uint8_t> map(f.data.begin() + 3, f.data.end());
        // InfoTypes 0x01 to 0x1F are looked up; the bit for 0x20 is not read.
        for (int t = 1; t < 0x20; t++)
            if (map_bit(map, 0, t))
                i.supported->insert(t);
    }
    // Silence alone could also mean a lost connection, so the silent ECUs are tried once more
    // before their silence is taken as a refusal.
    const std::set<Address> there = still_answering(s, silent);
    for (Address addr : silent) {
        if (there.count(addr) != 0)
            out[addr].supported.emplace();
        else if (!s.stopped())
            s.problems().of_ecu(addr, "no answer to service 0x09, nor since");
    }
}

// The VIN always takes five messages: a count that says otherwise is the
// ECU's fault, and five are read.
void read_vin(Services &s, Infos &out) {
    // The announced count serves only for the report below; the loop after it puts five for every
    // ECU that names the VIN, also for one that gave no count.
    std::map<Address, size_t> vin_count = counts(s, out, 0x01, "VIN");
    for (auto &[addr, n] : vin_count)
        if (n != kVinMessages)
            s.problems().of_ecu(addr, "VIN: announces " + std::to_string(n) + " messages, not 5");
    for (Address addr : having(out, 0x02))
        vin_count[addr] = kVinMessages;
    for (const auto &[addr, raw] : item(s, out, 0x02, vin_count, "VIN")) {
        std::string v;
        // With the count fixed at five there are 20 bytes here, gaps included, so the subtraction
        // leaves 17 and cannot wrap. If message 2 is lost, bytes 4 to 7 are empty and characters 2
        // to 5 of the VIN become '?'.
        if (characters(s, addr, slice(raw.bytes, kVinPadding, raw.bytes.size() - kVinPadding), true,
                       "VIN", v))
            out[addr].vin = {v, raw.complete};
    }
}

void read_calibration_ids(Services &s, Infos &out) {
    const auto cal_count = counts(s, out, 0x03, "calibration ID");
    for (const auto &[addr, raw] : item(s, out, 0x04, cal_count, "calibration ID")) {
        InfoItem<std::vector<std::string>> ids{{}, raw.complete};
        // An ID takes 16 bytes, four messages. Six messages make 24 bytes: the problem is
        // reported, and the second ID is kept with its last eight characters as '?'.
        if (raw.bytes.size() % kCalibrationIdLen != 0) {
            s.problems().of_ecu(addr, "calibration ID: " + std::to_string(raw.bytes.size() / 4) +
                                          " messages, not 4 for each");
            ids.complete = false;
        }
        // One byte that is no character stops the loop and drops all the IDs of this ECU, not just
        // the one it stands in.
        bool good = true;
        for (size_t i = 0; good && i < raw.bytes.size(); i += kCalibrationIdLen) {
            std::string id;
            good = characters(s, addr, slice(raw.bytes, i, kCalibrationIdLen), false,
                              "calibration ID", id);
            ids.value.push_back(id);
        }
        if (good)
            out[addr].calibration_ids = ids;
    }
}

// A CVN is as long as one message's data, so the bytes always divide evenly and need no length
// check as the calibration IDs do.
void read_cvns(Services &s, Infos &out) {
    const auto cvn_count = counts(s, out, 0x05, "CVN");
    for (const auto &[addr, raw] : item(s, out, 0x06, cvn_count, "CVN")) {
        InfoItem<std::vector<std::string>> cvns{{}, raw.complete};
        for (size_t i = 0; i < raw.bytes.size(); i += kCvnLen) {
            std::string c;
            for (const auto &b : slice(raw.bytes, i, kCvnLen))
                c += b ? hex_byte(*b).substr(2) : std::string(2, kUnread);
            cvns.value.push_back(c);
        }
        out[addr].cvns = cvns;
    }
}

void read_in_use(Services &s, Infos &out) {
    const auto ipt_count = counts(s, out, 0x07, "in-use performance tracking");
    for (const auto &[addr, raw] : item(s, out, 0x08, ipt_count, "in-use performance tracking")) {
        InfoItem<std::vector<InUseCounter>> ipt{{}, raw.complete};
        // Each message carries two counters, high byte first: 02 1C is 540. Both bytes of a
        // counter come from the same message, so they are there or missing together.
        for (size_t i = 0; i + 1 < raw.bytes.size(); i += 2) {
            const auto &hi = raw.bytes[i], &lo = raw.bytes[i + 1];
            std::optional<uint16_t> v;
            if (hi && lo)
                v = static_cast<uint16_t>(*hi << 8 | *lo);
            // A counter without a value is still listed. If message 2 is lost, CATCOMP1 and
            // CATCOND1 have none, and CATCOMP2 still comes from message 3.
            ipt.value.push_back({in_use_key(i / 2), in_use_name(i / 2), v});
        }
        out[addr].in_use = ipt;
    }
}

} // namespace

std::map<Address, VehicleInfo> read_vehicle_info(Services &s, const Ecus &ecus) {
    Infos out;
    // Indexing creates the entry, so an ECU that answers nothing at all still appears in the
    // result.
    for (Address addr : ecus.addresses())
        out[addr];
    // This has to run first: the four readers after it choose whom to ask by the `supported` sets
    // it fills. They don't depend on one another.
    read_info_maps(s, ecus, out);
    read_vin(s, out);
    read_calibration_ids(s, out);
    read_cvns(s, out);
    read_in_use(s, out);
    return out;
}

std::string collect_numbered(const std::vector<std::vector<uint8_t>> &frames, size_t count,
                             std::vector<std::optional<uint8_t>> &out,
                             std::vector<size_t> &missing) {
    // Both outputs are cleared first and filled only after every check has passed, so an error
    // leaves them empty.
    out.clear();
    missing.clear();
    // Keyed by message number, so the order of arrival does not matter.
    std::map<size_t, std::vector<uint8_t>> by_number;
    for (const auto &f : frames) {
        if (f.size() != kMessageLen)
            return "a message of " + std::to_string(f.size()) + " bytes, not 7";
        const size_t n = f[2];
        // With a count of 0 there is no upper bound but the byte itself, 255.
        if (n == 0 || (count != 0 && n > count))
            return "message number " + std::to_string(n) + " out of 1 to " +
                   (count != 0 ? std::to_string(count) : std::string("n"));
        // emplace() does not replace an entry, and its false result shows the repeat. A repeat is
        // an error even when the two messages are alike.
        if (!by_number.emplace(n, std::vector<uint8_t>(f.begin() + 3, f.end())).second)
            return "message " + std::to_string(n) + " came twice";
    }
    // If messages 1 to 4 came and the count is 5, message 5 is listed as missing; without a count
    // the end is taken to be 4, and nothing is missing.
    const size_t last = count != 0 ? count : (by_number.empty() ? 0 : by_number.rbegin()->first);
    if (last == 0)
        return "no message";
    for (size_t n = 1; n <= last; n++) {
        auto it = by_number.find(n);
        if (it == by_number.end()) {
            missing.push_back(n);
            // Four empty places stand in for the message, so message n always begins at byte 4 *
            // (n - 1).
            out.insert(out.end(), kMessageData, std::nullopt);
        } else {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
    }
    return "";
}

std::string join_numbered(const std::vector<std::vector<uint8_t>> &frames, size_t count,
                          std::vector<uint8_t> &out) {
    out.clear();
    std::vector<std::optional<uint8_t>> bytes;
    std::vector<size_t> missing;
    if (std::string err = collect_numbered(frames, count, bytes, missing); !err.empty())
        return err;
    // Only the first gap is named. Returning here also means that every byte below has a value and
    // can be dereferenced.
    if (!missing.empty())
        return "message " + std::to_string(missing.front()) + " of " +
               std::to_string(bytes.size() / kMessageData) + " is missing";
    for (const auto &b : bytes)
        out.push_back(*b);
    return "";
}

std::string assemble_vin(const std::vector<std::vector<uint8_t>> &frames, std::string &vin) {
    vin.clear();
    std::vector<uint8_t> bytes;
    std::string err = join_numbered(frames, kVinMessages, bytes);
    if (!err.empty())
        return "VIN: " + err;
    // The three padding bytes are skipped unchecked; the other 17 must lie in 0x21 to 0x7E, the
    // range characters() uses for a VIN.
    for (size_t i = kVinPadding; i < bytes.size(); i++) {
        if (bytes[i] <= 0x20 || bytes[i] >= 0x7F) {
            vin.clear();
            return "VIN: byte " + hex_byte(bytes[i]) + " is no character of a VIN";
        }
        vin += static_cast<char>(bytes[i]);
    }
    return "";
}

// `i` counts from 0 and the made-up names from 1, so the first place past the table, 20, is
// "COUNTER21".
std::string in_use_key(size_t i) {
    return i < std::size(kInUse) ? std::string(kInUse[i].key) : "COUNTER" + std::to_string(i + 1);
}

std::string in_use_name(size_t i) {
    return i < std::size(kInUse) ? std::string(kInUse[i].name) : "counter " + std::to_string(i + 1);
}

} // namespace kscan
