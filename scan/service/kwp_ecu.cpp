// SPDX-License-Identifier: MIT
// kwp_ecu.cpp - see kwp_ecu.h.
#include "kwp_ecu.h"

#include "kwp.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kscan {

namespace {

// Runs the KWP2000 services of one ECU: session start, identification, fault codes, local records
// and timing. The services build a request with to(), send it through Services::ask with the
// refusal codes they expect, and sort the result with positive() and refusal(). Where ECUs differ
// in the code request they accept, the forms are tried in order, and only a refusal for format or
// range leads to the next. set_fast_timing changes the session's windows once the ECU has agreed
// to them, and restore_default_timing takes them back over the Session directly.
constexpr uint8_t kStartSession = 0x10, kStandardSession = 0x81;
constexpr uint8_t kReadIdent = 0x1A, kWholeTable = 0x80, kVin = 0x90;
constexpr uint8_t kClearDtcs = 0x14;
constexpr uint8_t kReadDtcs = kReadDtcsService;
constexpr uint8_t kNotSupported = 0x11, kBadFormat = 0x12, kOutOfRange = 0x31;

// The one positive frame of `ecu` to a request, or none; a frame with the
// wrong service byte is the ECU's problem.
std::optional<std::vector<uint8_t>> positive(Services &s, const Asked &a, Address ecu,
                                             uint8_t service) {
    // Frames before the matching one are reported as problems; those after it are not looked at. A
    // positive service byte is the request's plus 0x40, so 0x1A is answered by 0x5A.
    for (const std::vector<uint8_t> &d : a.of(ecu)) {
        if (!d.empty() && d[0] == service + 0x40)
            return d;
        s.problems().of_ecu(ecu, "an answer " + hex(d) + " to service " + hex_byte(service));
    }
    return std::nullopt;
}

std::optional<uint8_t> refusal(const Asked &a, Address ecu) {
    std::optional<uint8_t> code;
    // There is no early exit, so the last refusal from this ECU wins when there are several.
    for (const Refusal &r : a.refusals)
        if (r.ecu == ecu)
            code = r.code;
    return code;
}

Request to(Address ecu, std::vector<uint8_t> msg) {
    return {std::move(msg), 0, {ecu}, 1};
}

} // namespace

bool start_standard_session(Services &s, Address ecu) {
    const Asked a = s.ask(to(ecu, {kStartSession, kStandardSession}), {kNotSupported, kBadFormat});
    if (positive(s, a, ecu, kStartSession))
        return true;
    return refusal(a, ecu).has_value();
}

const char *ident_option_name(uint8_t option) {
    static const std::map<uint8_t, const char *> names = {
        {0x80, "whole identification table"},
        {0x81, "identification scaling table"},
        {0x86, "maker specific"},
        {0x87, "vehicle-maker spare part number"},
        {0x88, "vehicle-maker ECU software number"},
        {0x89, "vehicle-maker ECU software version"},
        {0x8A, "system supplier"},
        {0x8B, "ECU manufacturing date"},
        {0x8C, "ECU serial number"},
        {0x90, "VIN"},
        {0x91, "vehicle-maker ECU hardware number"},
        {0x92, "system-supplier ECU hardware number"},
        {0x93, "system-supplier ECU hardware version"},
        {0x94, "system-supplier ECU software number"},
        {0x95, "system-supplier ECU software version"},
        {0x96, "exhaust regulation or type approval number"},
        {0x97, "system name or engine type"},
        {0x98, "repair shop code or tester serial number"},
        {0x99, "programming date"},
        {0x9A, "calibration repair shop or equipment serial number"},
        {0x9B, "calibration date"},
        {0x9C, "calibration equipment software number"},
        {0x9D, "ECU installation date"},
    };
    auto it = names.find(option);
    return it == names.end() ? nullptr : it->second;
}

std::optional<std::string> ident_text(const std::vector<uint8_t> &bytes) {
    size_t n = bytes.size();
    // Only the tail is trimmed: 41 42 00 FF gives "AB", while a 0x00 between characters makes the
    // result none below. Bytes that are all padding give none too.
    while (n > 0 && (bytes[n - 1] == 0x00 || bytes[n - 1] == 0xFF || bytes[n - 1] == ' '))
        n--;
    if (n == 0)
        return std::nullopt;
    std::string s;
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return std::nullopt;
        s += static_cast<char>(bytes[i]);
    }
    return s;
}

// Each record takes 2 + length bytes: 87 02 41 42 90 01 43 gives option 0x87 with two bytes at
// index 0, then option 0x90 with one byte at index 4, and ends exactly at 7. One bad record drops
// the whole split, since every later position depends on its length.
std::optional<std::vector<IdentRecord>> split_ident_table(const std::vector<uint8_t> &table) {
    std::vector<IdentRecord> out;
    for (size_t i = 0; i < table.size();) {
        const uint8_t option = table[i];
        // Option 0x80 is the table itself and is not taken as a record in it. An option with no
        // length byte after it also fails here, before table[i + 1] is read.
        if (option <= kWholeTable || option > 0xBF || i + 1 >= table.size())
            return std::nullopt;
        const size_t len = table[i + 1];
        if (i + 2 + len > table.size())
            return std::nullopt;
        out.push_back(
            {option, std::vector<uint8_t>(table.begin() + static_cast<long>(i + 2),
                                          table.begin() + static_cast<long>(i + 2 + len))});
        i += 2 + len;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// Tries the whole table first. If it splits, its records replace the single raw one; if it is
// accepted but does not split, the raw table stays and only the VIN is asked for; otherwise the
// options are asked one by one.
Identification read_identification(Services &s, Address ecu) {
    Identification id;
    // Records of options the ECU does not have are refused as out of range
    // or in a wrong form: no problem, the option is simply left out.
    auto read = [&](uint8_t option, bool &service_refused) -> bool {
        const Asked a =
            s.ask(to(ecu, {kReadIdent, option}), {kNotSupported, kBadFormat, kOutOfRange});
        // Set anew at each read. With no refusal the optional is empty and compares unequal, so a
        // missing answer does not end the loop over the options, while 0x11 does.
        service_refused = refusal(a, ecu) == kNotSupported;
        std::optional<std::vector<uint8_t>> d = positive(s, a, ecu, kReadIdent);
        if (!d)
            return false;
        if (d->size() < 2 || (*d)[1] != option) {
            s.problems().of_ecu(ecu, "an answer " + hex(*d) + " to identification option " +
                                         hex_byte(option));
            return false;
        }
        id.records.push_back({option, std::vector<uint8_t>(d->begin() + 2, d->end())});
        id.answered = true;
        return true;
    };
    bool service_refused = false;
    id.whole_table = read(kWholeTable, service_refused);
    if (id.whole_table) {
        if (std::optional<std::vector<IdentRecord>> split =
                split_ident_table(id.records[0].bytes)) {
            id.records = *split;
            for (const IdentRecord &rec : id.records)
                if (rec.option == kVin)
                    id.vin = ident_text(rec.bytes);
            return id;
        }
        // a table of the ECU's own layout: the VIN is asked for apart
        if (read(kVin, service_refused))
            id.vin = ident_text(id.records.back().bytes);
        return id;
    }
    // A refusal 0x11 to the whole table skips this loop entirely, as service_refused is still set
    // from that read. read() stands left of the VIN test so that options other than the VIN are
    // asked for as well.
    for (unsigned o = kIdentFirst; o <= kIdentLast && !service_refused && !s.stopped(); o++)
        if (read(static_cast<uint8_t>(o), service_refused) && o == kVin)
            id.vin = ident_text(id.records.back().bytes);
    return id;
}

const std::vector<DtcRequestForm> &dtc_request_forms() {
    static const std::vector<DtcRequestForm> forms = {
        {0x02, 0xFF00}, {0x02, 0xFFFF}, {0x00, 0xFF00}, {0x00, 0xFFFF}};
    return forms;
}

// Example: 0xE1 has symptom 1, "above maximum"; bit 4 is clear, so the test is complete; bits 5-6
// are both set for "present and stored"; and the lamp is on.
DtcStatus decode_dtc_status(uint8_t raw) {
    static const char *const symptoms[] = {"none", "above maximum", "below minimum", nullptr,
                                           "no signal"};
    static const char *const storage[] = {"no fault", "stored, not present", "present, not stored",
                                          "present and stored"};
    DtcStatus st{raw, "", (raw & 0x10) == 0, storage[(raw >> 5) & 3], (raw & 0x80) != 0};
    const unsigned sym = raw & 0x0F;
    // The nullptr at index 3 keeps "no signal" at index 4; symptom 3 ends in the numbered text,
    // like 5-7 and 9-15.
    if (sym < 5 && symptoms[sym] != nullptr)
        st.symptom = symptoms[sym];
    else if (sym == 8)
        st.symptom = "invalid signal";
    else
        st.symptom = "symptom " + hex_byte(sym);
    return st;
}

// A whole answer is 2 + 3n bytes: 58 01 03 00 61 gives code 0x0300 with status 0x61. `problem` is
// reset on each call, and `form` is left for the caller to fill in.
KwpCodes codes_of_58(const std::vector<uint8_t> &answer, std::string &problem) {
    KwpCodes out{};
    problem.clear();
    if (answer.size() < 2) {
        out.complete = false;
        problem = "an answer " + hex(answer) + " without its count of codes";
        return out;
    }
    const size_t n = answer[1];
    // Stops at the last whole entry or at the announced count, whichever comes first: with n = 2
    // and only 5 bytes in all, one code is kept and the length check below marks the list
    // incomplete.
    for (size_t i = 2; i + 3 <= answer.size() && out.codes.size() < n; i += 3)
        out.codes.push_back({static_cast<uint16_t>(answer[i] << 8 | answer[i + 1]), answer[i + 2]});
    if (answer.size() != 2 + 3 * n) {
        out.complete = false;
        problem = "the ECU announced " + std::to_string(n) + " codes and sent " +
                  std::to_string(answer.size() - 2) + " bytes for them";
    }
    return out;
}

std::optional<KwpCodes> read_kwp_codes(Services &s, Address ecu) {
    for (const DtcRequestForm &f : dtc_request_forms()) {
        const Asked a = s.ask(to(ecu, {kReadDtcs, f.status, static_cast<uint8_t>(f.group >> 8),
                                       static_cast<uint8_t>(f.group)}),
                              {kBadFormat, kOutOfRange});
        if (std::optional<std::vector<uint8_t>> d = positive(s, a, ecu, kReadDtcs)) {
            std::string problem;
            KwpCodes c = codes_of_58(*d, problem);
            c.form = f;
            if (!problem.empty())
                s.problems().of_ecu(ecu, problem);
            if (!a.clean(ecu))
                c.complete = false;
            return c;
        }
        const std::optional<uint8_t> r = refusal(a, ecu);
        // Another form is tried only when this one was refused for its format or range; a stop,
        // silence or any other code ends the tries.
        if (s.stopped() || !r || (*r != kBadFormat && *r != kOutOfRange))
            return std::nullopt;
    }
    s.problems().of_ecu(ecu, "refused every form of ReadDTCByStatus (0x18)");
    return std::nullopt;
}

// Compares all 16 bits: 0x4000 is chassis, but the code 0x4001 gives the empty string.
const char *clear_group_name(uint16_t group) {
    switch (group) {
    case kGroupPowertrain:
        return "powertrain";
    case kGroupChassis:
        return "chassis";
    case kGroupBody:
        return "body";
    case kGroupNetwork:
        return "network";
    default:
        return "";
    }
}

KwpClearOutcome clear_kwp_codes(Services &s, Address ecu, std::optional<uint16_t> one) {
    KwpClearOutcome o;
    const std::vector<unsigned> groups =
        one ? std::vector<unsigned>{*one} : std::vector<unsigned>{0xFF00u, 0xFFFFu};
    for (unsigned group : groups) {
        const Asked a = s.ask(
            to(ecu, {kClearDtcs, static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group)}),
            {kBadFormat, kOutOfRange});
        if (positive(s, a, ecu, kClearDtcs)) {
            o.confirmed = true;
            // FF 00 may have been refused before FF FF was accepted; that refusal must not remain
            // beside a confirmation.
            o.refusal.reset();
            break;
        }
        o.refusal = refusal(a, ecu);
        if (s.stopped() || !o.refusal || (*o.refusal != kBadFormat && *o.refusal != kOutOfRange))
            break;
    }
    if (!o.confirmed && !s.stopped()) {
        std::string why = o.refusal ? "refused: " + negative_code_name(*o.refusal) + " (" +
                                          hex_byte(*o.refusal) + ")"
                                    : "no answer";
        s.problems().of_ecu(ecu, "did not confirm the clearing (" + why + ")");
    }
    // Read back whether or not the clearing was confirmed, so the caller can see what the ECU
    // still reports.
    if (!s.stopped())
        o.after = read_kwp_codes(s, ecu);
    return o;
}

// Records follow the order of `lids`, and a stop leaves the result shorter than that list. An
// answer that echoes another LID leaves `bytes` empty and is reported.
std::vector<LocalRecord> read_local_ids(Services &s, Address ecu, const std::vector<int> &lids) {
    constexpr uint8_t kReadLocal = 0x21;
    std::vector<LocalRecord> out;
    for (int l : lids) {
        if (s.stopped())
            break;
        const auto lid = static_cast<uint8_t>(l);
        LocalRecord rec{lid, std::nullopt, std::nullopt};
        // a LID the ECU does not have is its answer, not a problem
        const Asked a = s.ask(to(ecu, {kReadLocal, lid}), {kBadFormat, kOutOfRange});
        if (std::optional<std::vector<uint8_t>> d = positive(s, a, ecu, kReadLocal)) {
            if (d->size() >= 2 && (*d)[1] == lid)
                rec.bytes = std::vector<uint8_t>(d->begin() + 2, d->end());
            else
                s.problems().of_ecu(ecu, "an answer " + hex(*d) + " to local identifier " +
                                             hex_byte(lid));
        }
        rec.refusal = refusal(a, ecu);
        out.push_back(rec);
    }
    return out;
}

namespace {

constexpr uint8_t kTiming = 0x83;
constexpr uint8_t kTpiLimits = 0x00, kTpiDefaults = 0x01, kTpiSet = 0x03;

// P2max and P3max are the ECU's, minimums are kept by the tester: in ms.
double half_ms(uint8_t v) {
    return v * 0.5;
}

std::string timing_refused(uint8_t code) {
    return "AccessTimingParameter refused (" + negative_code_name(code) + ", " + hex_byte(code) +
           "): the default timing is kept";
}

} // namespace

std::optional<TimingValues> shortest_windows(const TimingValues &l) {
    TimingValues w = l;
    // the smallest P2max that is still a window: at or above P2min
    w.p2max = static_cast<uint8_t>(std::ceil(half_ms(l.p2min) / 25.0));
    w.p3max = std::min(kDefaultTiming.p3max, l.p3max);
    // No window is left when P2max would have to exceed the ECU's highest. P3min is at most 127.5
    // ms and one P3max step is 250 ms, so the second test holds only for a P3max of 0.
    if (w.p2max > l.p2max || half_ms(w.p3min) >= w.p3max * 250.0)
        return std::nullopt;
    return w;
}

// The default set gives P2max 50, P3min 55, P4 5 and P3max 5000 ms. Fields not set here keep the
// values of the `t` passed in.
SessionTiming timing_of(const TimingValues &w, SessionTiming t) {
    t.p2max_ms = w.p2max * 25u;
    t.p3min_ms = static_cast<unsigned>(std::ceil(half_ms(w.p3min)));
    t.p4_ms = static_cast<unsigned>(std::ceil(half_ms(w.p4min)));
    t.p3max_ms = w.p3max * 250u;
    // Only ever lowered: with P3max at 5000 ms the keep-alive is at most 4000 ms, which leaves a
    // fifth of the window as margin.
    t.keep_alive_ms = std::min(t.keep_alive_ms, t.p3max_ms * 4 / 5);
    return t;
}

FastTiming set_fast_timing(Services &s, Address ecu) {
    FastTiming out;
    // every refusal is said once, here, with what it means for the timing
    std::set<uint8_t> any;
    // The counter is wider than a byte because a uint8_t would wrap from 0xFF to 0 and never end
    // the loop.
    for (unsigned c = 0; c < 0x100; c++)
        if (c != kCodePending)
            any.insert(static_cast<uint8_t>(c));
    // Sends one message and returns its frame only when the size matches and the second byte
    // repeats the TPI. out.refusal is overwritten each time, so it ends up as that of the last
    // message sent.
    auto answer = [&](const std::vector<uint8_t> &msg, size_t size) {
        const Asked a = s.ask(to(ecu, msg), any);
        out.refusal = refusal(a, ecu);
        std::optional<std::vector<uint8_t>> d = positive(s, a, ecu, kTiming);
        if (d && (d->size() != size || (*d)[1] != msg[1])) {
            s.problems().of_ecu(ecu, "an answer " + hex(*d) + " to AccessTimingParameter " +
                                         hex(msg) + ": the default timing is kept");
            d.reset();
        } else if (out.refusal) {
            s.problems().of_ecu(ecu, timing_refused(*out.refusal));
        } else if (!d && a.of(ecu).empty() && !s.stopped()) {
            // Frames with a wrong service byte were already reported by positive(), so this is
            // said only when no frame came.
            s.problems().of_ecu(ecu, "no answer to AccessTimingParameter " + hex(msg) +
                                         ": the default timing is kept");
        }
        return d;
    };
    const std::optional<std::vector<uint8_t>> lim = answer({kTiming, kTpiLimits}, 7);
    if (!lim)
        return out;
    const std::vector<uint8_t> &v = *lim;
    // C3 00 takes the first two bytes and the five values follow in the order of TimingValues; the
    // size of 7 checked above keeps these indexes in range.
    out.limits = TimingValues{v[2], v[3], v[4], v[5], v[6]};
    out.windows = shortest_windows(*out.limits);
    if (!out.windows) {
        s.problems().of_ecu(ecu, "the timing limits " + hex({v.begin() + 2, v.end()}) +
                                     " leave no window: the default timing is kept");
        return out;
    }
    const TimingValues &w = *out.windows;
    if (!answer({kTiming, kTpiSet, w.p2min, w.p2max, w.p3min, w.p3max, w.p4min}, 2))
        return out;
    // the new windows hold from the ECU's answer on
    s.session().set_timing(timing_of(w, s.session().timing()));
    out.set = true;
    return out;
}

std::string restore_default_timing(Session &session, Address ecu) {
    if (!session.awake())
        return "the session was lost before the default timing was set again";
    const Answer a = session.request(to(ecu, {kTiming, kTpiDefaults}));
    for (const EcuFrame &f : a.frames)
        if (f.ecu == ecu && f.data.size() == 2 && f.data[0] == (kTiming | 0x40) &&
            f.data[1] == kTpiDefaults) {
            // The session's windows go back only once the ECU has confirmed; otherwise the two
            // sides would disagree on the timing.
            session.reset_timing();
            return "";
        }
    for (const Refusal &r : a.refusals)
        if (r.ecu == ecu)
            return "AccessTimingParameter 83 01 (the default windows) refused (" +
                   negative_code_name(r.code) + ", " + hex_byte(r.code) + ")";
    return "no answer to AccessTimingParameter 83 01 (the default windows)" +
           (a.errors.empty() ? std::string() : ": " + a.errors.front().text());
}

// A service not listed counts as changing nothing, so a new one that writes or controls must be
// added here. 0x18, 0x1A and 0x21, used above for reading, give false.
bool changes_the_ecu(uint8_t service) {
    switch (service) {
    case 0x04: // OBD: clear codes
    case 0x10: // StartDiagnosticSession
    case 0x11: // ECUReset
    case 0x14: // ClearDiagnosticInformation
    case 0x27: // SecurityAccess
    case 0x2C: // DynamicallyDefineLocalIdentifier
    case 0x2E: // WriteDataByCommonIdentifier
    case 0x30: // InputOutputControlByLocalIdentifier
    case 0x31: // StartRoutineByLocalIdentifier
    case 0x32: // StopRoutineByLocalIdentifier
    case 0x34: // RequestDownload
    case 0x35: // RequestUpload
    case 0x36: // TransferData
    case 0x37: // RequestTransferExit
    case 0x38: // StartRoutineByAddress
    case 0x3B: // WriteDataByLocalIdentifier
    case 0x3D: // WriteMemoryByAddress
    case 0x81: // StartCommunication
    case 0x82: // StopCommunication
    case 0x83: // AccessTimingParameter
        return true;
    default:
        return false;
    }
}

} // namespace kscan
