// SPDX-License-Identifier: MIT
// fuzz_vehicle - the vehicle-file reader on any text. It gives a vehicle or
// a VehicleFileError whose message is one printable line naming the file;
// never another exception, a crash, undefined behaviour or memory beyond the
// text's size. A vehicle it gives keeps the reader's ranges, and answers
// each of its PIDs with 1 to 5 bytes at any time of a run, and each answer
// on an ECU's own address in one frame.
#include "vehicle_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

[[noreturn]] void broke(const std::string &text, const std::string &what) {
    std::fprintf(stderr, "fuzz_vehicle: %s; the text (%zu bytes):\n%.2000s\n", what.c_str(),
                 text.size(), text.c_str());
    std::abort();
}

bool printable_line(const std::string &s) {
    return vv::printable(s) == s;
}

void check_timing(const std::string &text, const vv::Timing &t) {
    for (double ms : {t.w1_ms, t.w2_ms, t.w3_ms, t.w4_ms, t.w4_accept_min_ms, t.w4_accept_max_ms,
                      t.p1_ms, t.p3_min_ms, t.p3_max_ms, t.p4_max_ms})
        if (!std::isfinite(ms) || ms < 0 || ms > 60000)
            broke(text, "a time out of its range: " + std::to_string(ms));
    if (!std::isfinite(t.p2_ms) || t.p2_ms > 60000)
        broke(text, "P2 out of its range");
}

// What an ECU answers on its own address fits one answer of its vehicle's
// header at any time of a run.
void check_diag(const std::string &text, const vv::Vehicle &first, const vv::Vehicle &v) {
    if (!v.diag)
        return;
    const size_t max = first.kwp.answer_header == vv::KwpHeader::LengthByte ? 255 : 63;
    size_t table = 2;
    for (const auto &[option, bytes] : v.diag->ident) {
        if (bytes.empty() || bytes.size() + 2 > max)
            broke(text, "an identification record of " + std::to_string(bytes.size()) + " bytes");
        table += 2 + bytes.size();
    }
    if (v.diag->whole_table && table > max)
        broke(text, "a whole identification table that does not fit");
    if (2 + 3 * v.diag->codes.size() > max)
        broke(text, "more codes than one answer holds");
    for (const vv::LocalId &l : v.diag->locals)
        for (double t : {0.0, 1.0, 1e5, 1e7})
            if (size_t n = l.data(t).size(); n < 1 || n + 2 > max)
                broke(text, "a local identifier of " + std::to_string(n) + " bytes");
}

// A KW1281 ECU's times in their ranges; a window below 0 means its default.
void check_kw1281_timing(const std::string &text, const vv::Kw1281Timing &t) {
    for (double ms : {t.idle_before_ms, t.w1_ms, t.w2_ms, t.w3_ms, t.resync_ms,
                      t.complement_delay_ms, t.byte_pause_ms, t.block_pause_ms, t.idle_timeout_ms})
        if (!std::isfinite(ms) || ms < 0 || ms > 60000)
            broke(text, "a KW1281 time out of its range: " + std::to_string(ms));
    for (double ms :
         {t.w4_min_ms, t.w4_max_ms, t.complement_window_ms, t.byte_timeout_ms, t.tester_pause_ms})
        if (!std::isfinite(ms) || ms > 60000) // < 0: the default
            broke(text, "a KW1281 window out of its range: " + std::to_string(ms));
}

// A KW1281 ECU's blocks fit LEN's byte at any time of a run: 252 data bytes
// at most.
void check_kw1281_blocks(const std::string &text, const vv::Kw1281 &k) {
    if (k.ident.empty() || k.more_ident.size() > 3)
        broke(text, "KW1281 identification of no block, or too much further identification");
    for (const auto *texts : {&k.ident, &k.more_ident})
        for (const std::string &s : *texts)
            if (s.empty() || s.size() > 252)
                broke(text, "a KW1281 identification block of " + std::to_string(s.size()));
    if (k.faults_per_block < 1 || 3 * k.faults_per_block > 252)
        broke(text, "KW1281 fault blocks of " + std::to_string(k.faults_per_block) + " codes");
    for (const vv::Kw1281Group &g : k.groups)
        for (double s : {0.0, 1.0, 1e5, 1e7})
            if (g.data(s).size() > 252)
                broke(text, "a KW1281 group of " + std::to_string(g.data(s).size()) + " bytes");
}

// A KW1281 ECU: its address of 7 bits, its key bytes and its rate one of
// the five, then its times and its blocks.
void check_kw1281(const std::string &text, const vv::Vehicle &v) {
    if (!v.kw1281)
        return;
    const vv::Kw1281 &k = *v.kw1281;
    if (v.ecu_address > 0x7F || v.kb1 != 0x01 || (v.kb2 != 0x8A && v.kb2 != 0x0A))
        broke(text, "a KW1281 address or key bytes out of their range");
    if (k.baud != 1200 && k.baud != 2400 && k.baud != 4800 && k.baud != 9600 && k.baud != 10400)
        broke(text, "a KW1281 bit rate of " + std::to_string(k.baud));
    check_kw1281_timing(text, k.timing);
    check_kw1281_blocks(text, k);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        vv::Vehicle v = vv::parse_vehicle(text, "fuzz.json");
        if (v.name.empty() || !printable_line(v.name) || !printable_line(v.description))
            broke(text, "a name or description that is empty or not printable");
        check_timing(text, v.timing);
        check_diag(text, v, v);
        check_kw1281(text, v);
        for (const auto &e : v.more_ecus) {
            check_diag(text, v, *e);
            check_kw1281(text, *e);
        }
        std::set<int> pids;
        for (const vv::PidSignal &s : v.pids) {
            if (s.pid < 1 || s.pid > 0xFF || s.pid % 0x20 == 0 || !pids.insert(s.pid).second)
                broke(text, "PID " + std::to_string(s.pid) + " taken");
            // from the first answer to a run of days
            for (double t : {0.0, 0.12, 1.0, 1e3, 1e5, 1e7}) {
                size_t n = s.data(t).size();
                if (n < 1 || n > 5)
                    broke(text, "PID " + std::to_string(s.pid) + " answers " + std::to_string(n) +
                                    " bytes");
            }
        }
    } catch (const vv::VehicleFileError &e) {
        const std::string what = e.what();
        if (what.rfind("fuzz.json:", 0) != 0 || !printable_line(what) || what.size() > 400)
            broke(text, "an error that is not one short line naming the file: " + what);
    }
    return 0;
}
