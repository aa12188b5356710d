// SPDX-License-Identifier: MIT
// test_results.cpp - see test_results.h.
#include "test_results.h"

#include "current_data.h"
#include "freeze_frame.h"

#include <algorithm>

namespace kscan {

namespace {

constexpr uint8_t kO2 = 0x05, kMonitor = 0x06;
constexpr uint8_t kNotSupported = 0x11, kNotThisTest = 0x12;
constexpr int kLastO2Tid = 0x20;      // $05's one map names 0x01 to 0x20
constexpr int kLastStandardO2 = 0x0A; // asked one by one where there is no map
constexpr int kLastMap = 0xE0;
constexpr size_t kMonitorLen = 7; // 46 TID CID value(2) limit(2)
// Every request waits for the line to fall silent, whoever was asked: an ECU
// without the service may still refuse it (KWP2000: 7F <service> 11), and
// its answer must not be left to meet the next request.
const std::set<Address> kAnyone;

// The four bytes of a map answer (45/46 TID [byte] A B C D).
std::optional<std::vector<uint8_t>> map_of(const std::vector<uint8_t> &f) {
    if (f.size() != 6 && f.size() != 7)
        return std::nullopt;
    return std::vector<uint8_t>(f.end() - 4, f.end());
}

std::optional<uint8_t> refusal(const Answer &a, Address addr) {
    for (const Refusal &r : a.refusals)
        if (r.ecu == addr)
            return r.code;
    return std::nullopt;
}

// Those of `silent` that answer service $01 refused the service by their
// silence; the others stopped answering.
void settle_silent(Services &s, const std::set<Address> &silent, const char *what, uint8_t service,
                   std::map<Address, TestSet *> sets) {
    const std::set<Address> there = still_answering(s, silent);
    for (Address addr : silent) {
        if (there.count(addr) != 0) {
            sets[addr]->state = TestsState::NotSupported;
        } else if (!s.stopped()) {
            s.problems().of_ecu(addr, std::string(what) + ": no answer to service " +
                                          hex_byte(service) + ", nor since");
            sets[addr]->state = TestsState::NotRead;
        }
    }
}

// The test answer of $05 (45 TID O2S value [min max]) into `r`; "" or what
// is wrong with it.
std::string o2_result(const std::vector<uint8_t> &f, TestResult &r) {
    if (f.size() != 4 && f.size() != 6)
        return "an answer of " + std::to_string(f.size()) + " bytes, not 4 or 6";
    if (f[1] != r.tid || f[2] != r.id)
        return "an answer for TID " + hex_byte(f[1]) + " of sensor " + hex_byte(f[2]);
    r.status = TestStatus::Read;
    r.value = f[3];
    if (f.size() == 6) {
        r.min = f[4];
        r.max = f[5];
        r.passed = r.value >= *r.min && r.value <= *r.max;
    }
    return "";
}

// Each ECU's oxygen sensors (bits, four banks), from PID 0x13 or else 0x1D;
// an ECU that names none has no tests.
using O2Sensors = std::map<Address, std::pair<uint8_t, bool>>;
// Each ECU's TIDs of $05, by sensor bit.
using O2Tids = std::map<Address, std::map<int, std::set<int>>>;

constexpr const char *kO2What = "oxygen sensor tests";
constexpr const char *kMonitorWhat = "monitor tests";

O2Sensors o2_sensors(Services &s, const Ecus &ecus, std::map<Address, EcuTests> &out) {
    O2Sensors sensors;
    std::set<Address> two = ecus.supporting(0x13), four;
    for (Address a : ecus.supporting(0x1D))
        if (two.count(a) == 0)
            four.insert(a);
    for (Address a : ecus.addresses())
        out[a].o2.state =
            two.count(a) + four.count(a) != 0 ? TestsState::NotRead : TestsState::NotSupported;
    for (const auto &[pid, with] : {std::pair{0x13, &two}, {0x1D, &four}})
        for (const auto &[addr, v] : read_pid(s, pid, *with))
            if (v.bytes && !v.bytes->empty())
                sensors[addr] = {v.bytes->front(), pid == 0x1D};
    return sensors;
}

// The answer of `addr` to the map of sensor `bit`: its TIDs into `tids`, or
// why it is asked no more into `done` (and `silent`).
void o2_map_of(Services &s, const Asked &m, Address addr, int bit, bool four_banks, TestSet &set,
               O2Tids &tids, std::set<Address> &done, std::set<Address> &silent) {
    const bool first = set.state != TestsState::Read;
    const auto frames = m.of(addr);
    const std::optional<uint8_t> no = refusal(m, addr);
    if (!frames.empty()) {
        const auto map = map_of(frames.front());
        if (!map) {
            s.problems().of_ecu(addr, std::string(kO2What) + ": the map of " +
                                          sensor_name(bit, four_banks) + ": " +
                                          std::to_string(frames.front().size()) + " bytes");
            return;
        }
        set.state = TestsState::Read;
        for (int t = 1; t <= kLastO2Tid; t++)
            if (map_bit(*map, 0, t))
                tids[addr][bit].insert(t);
    } else if (no && *no == kNotThisTest) {
        // it has the service but gives no map: the standard tests, each asked
        set.state = TestsState::Read;
        for (int t = 1; t <= kLastStandardO2; t++)
            tids[addr][bit].insert(t);
    } else if (first && no && *no == kNotSupported) {
        set.state = TestsState::NotSupported;
        done.insert(addr);
    } else if (first && m.clean(addr)) {
        silent.insert(addr);
        done.insert(addr);
    } else {
        s.problems().of_ecu(addr, std::string(kO2What) + ": no answer for the map of " +
                                      sensor_name(bit, four_banks));
    }
}

// The map of each sensor; an ECU whose first refuses the service or is
// silent to it is asked no more. Returns the silent ones.
std::set<Address> o2_maps(Services &s, const std::set<Address> &asked, const O2Sensors &sensors,
                          std::map<Address, EcuTests> &out, O2Tids &tids) {
    std::set<Address> done, silent;
    for (int bit = 0x01; bit <= 0x80 && !s.stopped(); bit <<= 1) {
        std::set<Address> holding;
        for (Address addr : asked)
            if ((sensors.at(addr).first & bit) != 0 && done.count(addr) == 0)
                holding.insert(addr);
        if (holding.empty())
            continue;
        const Asked m = s.ask({{kO2, 0x00, static_cast<uint8_t>(bit)}, 0, kAnyone, 1},
                              {kNotSupported, kNotThisTest});
        for (Address addr : holding)
            o2_map_of(s, m, addr, bit, sensors.at(addr).second, out[addr].o2, tids, done, silent);
    }
    return silent;
}

// The answer of `addr` to TID `tid` of sensor `bit`.
TestResult o2_test(Services &s, const Asked &a, Address addr, int tid, int bit, bool four_banks) {
    TestResult r;
    r.tid = tid;
    r.id = bit;
    r.sensor = sensor_name(bit, four_banks);
    std::string which = kO2What;
    which += ": TID " + hex_byte(static_cast<unsigned>(tid));
    which += " of " + r.sensor;
    const auto frames = a.of(addr);
    if (!frames.empty()) {
        if (std::string err = o2_result(frames.front(), r); !err.empty())
            s.problems().of_ecu(addr, which + ": " + err);
    } else if (refusal(a, addr) == kNotThisTest) {
        r.status = TestStatus::NotSupported;
    } else if (!s.stopped()) {
        s.problems().of_ecu(addr, which + ": no answer");
    }
    return r;
}

// Each test of each sensor, asked of every ECU that has it at once.
void o2_tests(Services &s, const O2Sensors &sensors, const O2Tids &tids,
              std::map<Address, EcuTests> &out) {
    for (int bit = 0x01; bit <= 0x80 && !s.stopped(); bit <<= 1) {
        for (int tid = 1; tid <= kLastO2Tid && !s.stopped(); tid++) {
            std::set<Address> holding;
            for (const auto &[addr, t] : tids)
                if (auto it = t.find(bit); it != t.end() && it->second.count(tid) != 0)
                    holding.insert(addr);
            if (holding.empty())
                continue;
            const Asked a =
                s.ask({{kO2, static_cast<uint8_t>(tid), static_cast<uint8_t>(bit)}, 0, kAnyone, 1},
                      {kNotSupported, kNotThisTest});
            for (Address addr : holding)
                out[addr].o2.tests.push_back(
                    o2_test(s, a, addr, tid, bit, sensors.at(addr).second));
        }
    }
}

void read_o2(Services &s, const Ecus &ecus, std::map<Address, EcuTests> &out) {
    const O2Sensors sensors = o2_sensors(s, ecus, out);
    std::set<Address> asked;
    for (const auto &[addr, sn] : sensors) {
        if (sn.first == 0)
            out[addr].o2.state = TestsState::NotSupported;
        else
            asked.insert(addr);
    }
    if (asked.empty())
        return;
    O2Tids tids;
    const std::set<Address> silent = o2_maps(s, asked, sensors, out, tids);
    std::map<Address, TestSet *> sets;
    for (Address a : silent)
        sets[a] = &out[a].o2;
    settle_silent(s, silent, kO2What, kO2, sets);
    o2_tests(s, sensors, tids, out);
}

// The answer of `addr` to the map of the TIDs from `range`: its TIDs into
// `tids`, and true when it names a map after this one.
bool monitor_map_of(Services &s, const Asked &a, Address addr, int range, TestSet &set,
                    std::set<int> &tids, std::set<Address> &silent) {
    const auto frames = a.of(addr);
    const std::string map_name = "the map of TID " + hex_byte(static_cast<unsigned>(range));
    if (!frames.empty()) {
        const auto map = map_of(frames.front());
        if (!map) {
            s.problems().of_ecu(addr, std::string(kMonitorWhat) + ": " + map_name + " of " +
                                          std::to_string(frames.front().size()) + " bytes");
            return false;
        }
        if (range == 0)
            set.state = TestsState::Read;
        for (int t = range + 1; t < range + 0x20; t++)
            if (map_bit(*map, range, t))
                tids.insert(t);
        return map_bit(*map, range, range + 0x20);
    }
    if (const auto no = refusal(a, addr);
        range == 0 && no && (*no == kNotSupported || *no == kNotThisTest)) {
        // refused, or no map to name its tests by: none can be asked
        set.state = TestsState::NotSupported;
    } else if (range == 0 && a.clean(addr)) {
        silent.insert(addr);
    } else {
        s.problems().of_ecu(addr, std::string(kMonitorWhat) + ": no answer for " + map_name);
    }
    return false;
}

// The maps of $06, each range asked of the ECUs whose last map names it.
// Returns the silent ones.
std::set<Address> monitor_maps(Services &s, const Ecus &ecus, std::map<Address, EcuTests> &out,
                               std::map<Address, std::set<int>> &tids) {
    std::set<Address> silent, chained;
    for (int range = 0; range <= kLastMap && !s.stopped(); range += 0x20) {
        if (range > 0 && chained.empty())
            break;
        const std::set<Address> asked = range == 0 ? ecus.addresses() : chained;
        const Asked a = s.ask({{kMonitor, static_cast<uint8_t>(range)}, 0, kAnyone, 1},
                              {kNotSupported, kNotThisTest});
        std::set<Address> next;
        for (Address addr : asked)
            if (monitor_map_of(s, a, addr, range, out[addr].monitor, tids[addr], silent))
                next.insert(addr);
        chained = next;
    }
    return silent;
}

// The answer of `addr` to TID `tid` of $06: a result for each component.
void monitor_tests_of(Services &s, const Asked &a, Address addr, int tid, TestSet &set) {
    const std::string which =
        std::string(kMonitorWhat) + ": TID " + hex_byte(static_cast<unsigned>(tid));
    const auto frames = a.of(addr);
    TestResult r;
    r.tid = tid;
    if (frames.empty()) {
        if (refusal(a, addr) == kNotThisTest)
            r.status = TestStatus::NotSupported;
        else if (!s.stopped())
            s.problems().of_ecu(addr, which + ": no answer");
        set.tests.push_back(r);
        return;
    }
    for (const std::vector<uint8_t> &f : frames) {
        if (f[1] != tid) {
            s.problems().of_ecu(addr, which + ": an answer for TID " + hex_byte(f[1]));
            continue;
        }
        TestResult c = r;
        c.status = TestStatus::Read;
        c.id = f[2] & 0x7F;
        c.value = f[3] << 8 | f[4];
        const int limit = f[5] << 8 | f[6];
        // CID bit 7: the limit is a maximum; clear, a minimum
        if ((f[2] & 0x80) != 0) {
            c.max = limit;
            c.passed = c.value <= limit;
        } else {
            c.min = limit;
            c.passed = c.value >= limit;
        }
        set.tests.push_back(c);
    }
}

void read_monitor(Services &s, const Ecus &ecus, std::map<Address, EcuTests> &out) {
    std::map<Address, std::set<int>> tids;
    const std::set<Address> silent = monitor_maps(s, ecus, out, tids);
    std::map<Address, TestSet *> sets;
    for (Address a : silent)
        sets[a] = &out[a].monitor;
    settle_silent(s, silent, kMonitorWhat, kMonitor, sets);
    std::set<int> all;
    for (const auto &[addr, t] : tids)
        all.insert(t.begin(), t.end());
    for (int tid : all) {
        if (s.stopped())
            break;
        std::set<Address> holding;
        for (const auto &[addr, t] : tids)
            if (t.count(tid) != 0)
                holding.insert(addr);
        // a frame for each component: how many is not known before
        const Asked a = s.ask({{kMonitor, static_cast<uint8_t>(tid)}, kMonitorLen, kAnyone, 0},
                              {kNotSupported, kNotThisTest});
        for (Address addr : holding)
            monitor_tests_of(s, a, addr, tid, out[addr].monitor);
    }
}

} // namespace

const O2TestDef *o2_test_def(int tid) {
    static const O2TestDef defs[] = {
        {0x01, "Rich to lean sensor threshold voltage (constant)", "V", 200, 3},
        {0x02, "Lean to rich sensor threshold voltage (constant)", "V", 200, 3},
        {0x03, "Low sensor voltage for switch time (constant)", "V", 200, 3},
        {0x04, "High sensor voltage for switch time (constant)", "V", 200, 3},
        {0x05, "Rich to lean sensor switch time", "s", 250, 3},
        {0x06, "Lean to rich sensor switch time", "s", 250, 3},
        {0x07, "Minimum sensor voltage for test cycle", "V", 200, 3},
        {0x08, "Maximum sensor voltage for test cycle", "V", 200, 3},
        {0x09, "Time between sensor transitions", "s", 250, 3},
        {0x0A, "Sensor period", "s", 250, 3},
    };
    for (const O2TestDef &d : defs)
        if (d.tid == tid)
            return &d;
    return nullptr;
}

std::optional<double> o2_scaled(int tid, int count) {
    const O2TestDef *d = o2_test_def(tid);
    if (d == nullptr)
        return std::nullopt;
    return count / d->per_unit;
}

std::string sensor_name(int bit, bool four_banks) {
    int n = 0;
    while (n < 8 && (bit >> n) != 1)
        n++;
    const int per_bank = four_banks ? 2 : 4;
    // one digit each, put in place: g++ 12 at -O3 warns falsely of an overlap
    // when short strings are concatenated here
    std::string name = "B0S0";
    name[1] = static_cast<char>('1' + n / per_bank);
    name[3] = static_cast<char>('1' + n % per_bank);
    return name;
}

std::map<Address, EcuTests> read_test_results(Services &s, const Ecus &ecus) {
    std::map<Address, EcuTests> out;
    for (Address a : ecus.addresses())
        out[a];
    read_o2(s, ecus, out);
    if (!s.stopped())
        read_monitor(s, ecus, out);
    return out;
}

} // namespace kscan
