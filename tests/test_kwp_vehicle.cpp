// SPDX-License-Identifier: MIT
// test_kwp_vehicle.cpp - the virtual vehicle's KWP2000 (ISO 14230-4) ECUs,
// driven by raw adapter calls (kline_tester.h).
#include "kline_tester.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kelvara_test::hex;
using kelvara_test::scan_config;
using kelvara_test::Tester;
using kelvara_test::with_sum;

// Starts from kwp-slow and changes just key byte 1 and the permitted wake-up. Key byte 2 stays
// 0x8F and the answer header stays as kwp-slow has it, so an ECU made with 0x6D still answers with
// the length in the format byte.
vv::Config kwp_config(uint8_t kb1, vv::KwpInit init) {
    vv::Config cfg = scan_config("kwp-slow");
    cfg.vehicle.kb1 = kb1;
    cfg.vehicle.kwp.init = init;
    return cfg;
}

} // namespace

TEST(KwpVehicle, BuiltInVehiclesSpeakKwp2000) {
    // The low four bits of key byte 1 announce header forms: bit 0 a length in the format byte,
    // bit 1 a separate length byte, bit 2 a one-byte header, bit 3 address bytes. So 0xE9 (1001)
    // takes neither a length byte nor a one-byte header, 0x6B (1011) adds the first, 0x6D (1101)
    // the second and 0xEF (1111) both. The answer header in a row has to be one that its key byte
    // announces.
    const struct {
        const char *name;
        uint8_t kb1;
        vv::KwpInit init;
        vv::KwpHeader header;
        size_t ecus;
    } cases[] = {
        {"kwp-slow", 0xE9, vv::KwpInit::Slow, vv::KwpHeader::FormatLength, 1},
        {"kwp-length", 0x6B, vv::KwpInit::Both, vv::KwpHeader::LengthByte, 1},
        {"kwp-fast", 0xEF, vv::KwpInit::Fast, vv::KwpHeader::FormatLength, 2},
        {"kwp-strict", 0x6D, vv::KwpInit::Fast, vv::KwpHeader::OneByte, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vv::Config cfg = scan_config(c.name);
        EXPECT_EQ(cfg.vehicle.protocol, vv::Protocol::Kwp2000);
        // Both key bytes are compared as hex text, so a mismatch prints in the notation of the
        // table. Key byte 2 is 0x8F for each of the four vehicles.
        EXPECT_EQ(hex({cfg.vehicle.kb1, cfg.vehicle.kb2}), hex({c.kb1, 0x8F}));
        EXPECT_EQ(cfg.vehicle.kwp.init, c.init);
        EXPECT_EQ(cfg.vehicle.kwp.answer_header, c.header);
        // more_ecus holds the ECUs besides the vehicle's main one, hence the 1 added: kwp-fast has
        // one entry there and counts as two.
        EXPECT_EQ(1 + cfg.vehicle.more_ecus.size(), c.ecus);
        EXPECT_FALSE(cfg.vehicle.vin.empty());
        EXPECT_FALSE(cfg.vehicle.stored_codes.empty());
    }
    // These limits are what the wake-up window tests below rely on: their cases sit 0.1 ms either
    // side of 24, 26, 49 and 51 ms.
    const vv::FastInit strict = scan_config("kwp-strict").vehicle.kwp.fast_init;
    EXPECT_EQ(strict.idle_min_ms, 300);
    EXPECT_EQ(strict.low_min_ms, 24);
    EXPECT_EQ(strict.low_max_ms, 26);
    EXPECT_EQ(strict.total_min_ms, 49);
    EXPECT_EQ(strict.total_max_ms, 51);
    // the ISO 9141-2 vehicles stay ISO 9141-2
    EXPECT_EQ(vv::find_vehicle("small")->protocol, vv::Protocol::Iso9141);
    EXPECT_EQ(scan_config("two-ecus").vehicle.protocol, vv::Protocol::Iso9141);
}

TEST(KwpVehicle, SlowInitSendsTheKeyBytesAndConfirmsWithCC) {
    // A row with empty keys stands for a vehicle that stays silent after the 5-baud address.
    // Otherwise the text is the sync byte 0x55 followed by the two key bytes.
    const struct {
        const char *what;
        vv::Config cfg;
        std::string keys, confirm;
    } cases[] = {
        {"kwp-slow", scan_config("kwp-slow"), "55 E9 8F", "CC"},
        {"kwp-length", scan_config("kwp-length"), "55 6B 8F", "CC"},
        {"6D, slow", kwp_config(0x6D, vv::KwpInit::Slow), "55 6D 8F", "CC"},
        {"EF, both", kwp_config(0xEF, vv::KwpInit::Both), "55 EF 8F", "CC"},
        {"kwp-fast: fast init only", scan_config("kwp-fast"), "", ""},
        {"kwp-strict: fast init only", scan_config("kwp-strict"), "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tester t(c.cfg);
        EXPECT_EQ(t.five_baud(), c.keys);
        // With no key bytes received there is nothing to invert and no session to ask in, so
        // silence completes the case.
        if (c.keys.empty())
            continue;
        // The tester returns key byte 2 inverted, 0x8F becoming 0x70, and the ECU confirms with
        // the inverted address, 0x33 becoming 0xCC. The request below depends on this exchange
        // having finished.
        EXPECT_EQ(t.invert_kb2(), c.confirm);
        // no StartCommunication needed: the session is open
        const std::string speed = t.ask({0xC2, 0x33, 0xF1, 0x01, 0x0D});
        // Searches for the data alone because the headers differ: kwp-length answers 80 F1 10 03
        // 41 0D 00, the other slow-init rows 83 F1 10 41 0D 00.
        EXPECT_NE(speed.find("41 0D 00"), std::string::npos) << speed;
    }
}

TEST(KwpVehicle, FastInitAnswersStartCommunication) {
    // Each answer is the positive response 0xC1 (0x81 + 0x40) with the key bytes, in the vehicle's
    // answer header, ended by a checksum that is the low byte of the sum. For kwp-strict, 03 + C1
    // + 6D + 8F = 0x1C0, which gives C0.
    const struct {
        const char *what;
        vv::Config cfg;
        std::string answer;
    } cases[] = {
        {"E9, fast", kwp_config(0xE9, vv::KwpInit::Fast), "83 F1 10 C1 E9 8F BD"},
        {"kwp-length", scan_config("kwp-length"), "80 F1 10 03 C1 6B 8F 3F"},
        {"kwp-strict", scan_config("kwp-strict"), "03 C1 6D 8F C0"},
        {"kwp-fast: both ECUs, one after the other", scan_config("kwp-fast"),
         "83 F1 10 C1 EF 8F C3 83 F1 1A C1 EF 8F CD"},
        {"kwp-slow: slow init only", scan_config("kwp-slow"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tester t(c.cfg);
        EXPECT_EQ(t.fast_init(), c.answer);
    }
}

// P2 (30 ms in kwp-fast) from the end of the request to the first answer and
// from each answer to the next ECU's, P1 (1 ms) between an answer's bytes.
TEST(KwpVehicle, AnswersKeepP2AndP1) {
    Tester t(scan_config("kwp-fast"));
    // The wake-up must succeed first: the trace read below holds its StartCommunication request
    // and the two answers, and nothing else has been asked.
    ASSERT_NE(t.fast_init(), "");
    // Duration of one byte in ms: a start bit, eight data bits and a stop bit at 10.4 kbit/s,
    // about 0.96 ms. Trace times mark the start of a byte, so this is added to get its end before
    // a gap is measured.
    constexpr double kChar = 10 / 10.4;
    std::vector<double> tester, ecu;
    for (const auto &e : t.trace()) {
        if (e.ev == vv::Ev::TesterByte)
            tester.push_back(vv::to_ms(e.t));
        if (e.ev == vv::Ev::EcuByte)
            ecu.push_back(vv::to_ms(e.t));
    }
    // Two answers of seven bytes each. This has to be an ASSERT, since the lines after it index
    // into the vector and take index 7 as the first byte of the second ECU's answer.
    ASSERT_EQ(ecu.size(), 14u);
    EXPECT_NEAR(ecu[0] - (tester.back() + kChar), 30, 0.01);
    // From start to start, bytes of one answer lie about 1.96 ms apart and the two answers about
    // 30.96 ms, of which 0.96 ms is the byte itself.
    for (size_t i = 1; i < ecu.size(); i++)
        EXPECT_NEAR(ecu[i] - (ecu[i - 1] + kChar), i == 7 ? 30 : 1, 0.01) << i;
}

// A $01 request in each header form: answered in the vehicle's own form, or
// not at all when KB1 does not announce the request's form.
TEST(KwpVehicle, HeaderFormsOfRequestsAndAnswers) {
    // The top two bits of the format byte select the addressing, 11 functional and 10 physical,
    // and the low six bits give the data length: 0xC2 is functional with two bytes. In 0xC0 those
    // six bits are zero, so the length follows the addresses in a byte of its own. The one-byte
    // form has a length and no addresses at all. No list includes a checksum.
    const std::vector<uint8_t> functional = {0xC2, 0x33, 0xF1, 0x01, 0x0D},
                               physical = {0x82, 0x10, 0xF1, 0x01, 0x0D},
                               other_ecu = {0x82, 0x11, 0xF1, 0x01, 0x0D},
                               length_byte = {0xC0, 0x33, 0xF1, 0x02, 0x01, 0x0D},
                               one_byte = {0x02, 0x01, 0x0D},
                               wrong_source = {0xC2, 0x33, 0xF0, 0x01, 0x0D};
    // A functional request reaches both ECUs of kwp-fast, at 0x10 and 0x1A, and their answers come
    // joined in one string. A physical one is answered just by the ECU it names, and by none if
    // the address is 0x11.
    const struct {
        const char *vehicle;
        std::vector<uint8_t> request;
        std::string answer;
    } cases[] = {
        {"kwp-slow", functional, "83 F1 10 41 0D 00 D2"},
        {"kwp-slow", physical, "83 F1 10 41 0D 00 D2"},
        {"kwp-slow", other_ecu, ""},
        {"kwp-slow", wrong_source, ""},
        {"kwp-slow", length_byte, ""}, // E9: no length byte
        {"kwp-slow", one_byte, ""},    // E9: no one-byte header
        {"kwp-length", functional, "80 F1 10 03 41 0D 00 D2"},
        {"kwp-length", length_byte, "80 F1 10 03 41 0D 00 D2"},
        {"kwp-length", one_byte, ""}, // 6B: no one-byte header
        {"kwp-strict", functional, "03 41 0D 00 51"},
        {"kwp-strict", one_byte, "03 41 0D 00 51"},
        {"kwp-strict", length_byte, ""}, // 6D: no length byte
        {"kwp-fast", functional, "83 F1 10 41 0D 00 D2 83 F1 1A 41 0D 00 DC"},
        {"kwp-fast", length_byte, "83 F1 10 41 0D 00 D2 83 F1 1A 41 0D 00 DC"},
        {"kwp-fast", one_byte, "83 F1 10 41 0D 00 D2 83 F1 1A 41 0D 00 DC"},
        {"kwp-fast", {0x82, 0x1A, 0xF1, 0x01, 0x0D}, "83 F1 1A 41 0D 00 DC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.vehicle) + ": " + hex(c.request));
        vv::Config cfg = scan_config(c.vehicle);
        Tester t(cfg);
        // Vehicles that allow slow init, including kwp-length which allows both, are opened with
        // the 5-baud address. Either way the session must be open before the request, or the
        // silence expected in some rows would prove nothing about header forms.
        if (cfg.vehicle.kwp.init == vv::KwpInit::Fast) {
            EXPECT_NE(t.fast_init(), "");
        } else {
            EXPECT_NE(t.five_baud(), "");
            EXPECT_EQ(t.invert_kb2(), "CC");
        }
        EXPECT_EQ(t.ask(c.request), c.answer);
        // and a request in a form it takes is answered after one it ignored
        EXPECT_NE(t.ask(functional), "");
    }
}

// The strict ECU's windows, ±1 ms around 25 and 50 ms and 300 ms of idle:
// a pattern outside gets silence and the ECU stays asleep, so that a right
// one after it is answered.
TEST(KwpVehicle, StrictWakeUpWindows) {
    // Each row leaves two values well inside their limits and moves at most one near or past its
    // own, so a refusal can be put down to that value. For example 23.9 ms of low misses the 24 ms
    // minimum by 0.1 ms, while 24.1 ms passes.
    const struct {
        double low, total, idle;
        bool answered;
    } cases[] = {
        {23.9, 50, 300, false}, {24.1, 50, 300, true},  {25.9, 50, 300, true},
        {26.1, 50, 300, false}, {25, 48.9, 300, false}, {25, 49.1, 300, true},
        {25, 50.9, 300, true},  {25, 51.1, 300, false}, {25, 50, 250, false},
        {25, 50, 300, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("low " + std::to_string(c.low) + ", whole " + std::to_string(c.total) +
                     ", idle " + std::to_string(c.idle));
        Tester t(scan_config("kwp-strict"));
        EXPECT_EQ(t.fast_init(c.low, c.total, c.idle), c.answered ? "03 C1 6D 8F C0" : "");
        if (!c.answered) {
            // Called without arguments, the pattern uses the tester's default timing, which lies
            // inside the strict windows.
            EXPECT_EQ(t.fast_init(), "03 C1 6D 8F C0");
        }
    }
    // the lenient default takes what the strict one refuses
    vv::Config lenient = scan_config("kwp-strict");
    // Replaces just the timing windows; key bytes and the one-byte answer header stay those of
    // kwp-strict, so the expected answer is the same.
    lenient.vehicle.kwp.fast_init = vv::FastInit{};
    Tester t(lenient);
    // All three values fall outside the strict limits: 23.5 is below 24, 51.5 above 51 and 100
    // below 300.
    EXPECT_EQ(t.fast_init(23.5, 51.5, 100), "03 C1 6D 8F C0");
}

// The idle before a pattern counts from the last traffic however long ago it
// was, whether the run keeps the line's history or lets go of it.
TEST(KwpVehicle, ALongIdleCountsFromTheLastTraffic) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "history kept" : "history let go of");
        vv::Config cfg = scan_config("kwp-strict");
        // Raises the required idle to 10 s, so the line has to be quiet for far longer than the
        // 300 ms the vehicle normally asks for.
        cfg.vehicle.kwp.fast_init.idle_min_ms = 10000;
        cfg.record_line = keep;
        Tester t(cfg);
        // The order matters: the refused pattern is itself traffic, and the next idle is counted
        // after it. The 10100 ms then pass on their own, without the 5000 ms spent here.
        EXPECT_EQ(t.fast_init(25, 50, 5000), "");
        EXPECT_EQ(t.fast_init(25, 50, 10100), "03 C1 6D 8F C0");
    }
}

// A pattern whose whole may last longer than the address sampler's first
// look at it is measured the same whether the line's history is kept or not.
TEST(KwpVehicle, AWideWakeUpWindowIsMeasuredWholeAfterLongPatterns) {
    // With the window widened to 200 to 2000 ms, the first two rows fit and 2100 ms does not. In
    // the last row the whole fits, but the low of 40 ms exceeds the 26 ms kept from kwp-strict, so
    // the low alone causes the refusal.
    const struct {
        double low_ms, total_ms;
        std::string answer;
    } cases[] = {
        {25, 300, "03 C1 6D 8F C0"},
        {25, 1900, "03 C1 6D 8F C0"},
        {25, 2100, ""}, // past the window
        {40, 1000, ""}, // its low too long
    };
    for (bool keep : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(keep ? "history kept, " : "history let go of, ") +
                         std::to_string(c.total_ms));
            vv::Config cfg = scan_config("kwp-strict");
            // The limits are set on the config directly. A vehicle file could not give this
            // maximum, because the parser accepts total_max_ms only up to 1000 ms.
            cfg.vehicle.kwp.fast_init.total_min_ms = 200;
            cfg.vehicle.kwp.fast_init.total_max_ms = 2000;
            cfg.record_line = keep;
            // A new tester for each case keeps a refused pattern from counting towards the idle
            // time or the line history of the next one.
            Tester t(cfg);
            EXPECT_EQ(t.fast_init(c.low_ms, c.total_ms), c.answer);
        }
    }
}

TEST(KwpVehicle, ServicesOfASession) {
    Tester t(scan_config("kwp-fast"));
    ASSERT_NE(t.fast_init(), "");
    // The steps share one session and run in this order; StopCommunication has to come after the
    // requests that need an answer, since both ECUs sleep from then on. A positive answer starts
    // with the service plus 0x40 (0x3E gives 7E), a refusal with 7F, the service and a reason.
    // Stored codes take two bytes each and are padded with zeros to three per frame: ECU 0x1A has
    // four, so its second frame carries 07 00 and two empty places.
    const struct {
        const char *what;
        std::vector<uint8_t> request;
        std::string answer;
    } steps[] = {
        {"TesterPresent", {0xC1, 0x33, 0xF1, 0x3E}, "81 F1 10 7E 00 81 F1 1A 7E 0A"},
        {"TesterPresent, answer wanted",
         {0xC2, 0x33, 0xF1, 0x3E, 0x01},
         "81 F1 10 7E 00 81 F1 1A 7E 0A"},
        {"TesterPresent, no answer wanted", {0xC2, 0x33, 0xF1, 0x3E, 0x02}, ""},
        {"StartCommunication again",
         {0xC1, 0x33, 0xF1, 0x81},
         "83 F1 10 C1 EF 8F C3 83 F1 1A C1 EF 8F CD"},
        {"a service not supported",
         {0xC1, 0x33, 0xF1, 0x05},
         "83 F1 10 7F 05 11 19 83 F1 1A 7F 05 11 23"},
        {"$01 without its PID",
         {0xC1, 0x33, 0xF1, 0x01},
         "83 F1 10 7F 01 12 16 83 F1 1A 7F 01 12 20"},
        {"an unsupported PID: no answer (J1979)", {0xC2, 0x33, 0xF1, 0x01, 0x0E}, ""},
        {"a PID only the transmission has", {0xC2, 0x33, 0xF1, 0x01, 0x1C}, "83 F1 1A 41 1C 06 F1"},
        {"stored codes: three a frame",
         {0xC1, 0x33, 0xF1, 0x03},
         "87 F1 10 43 03 01 00 00 00 00 CF 87 F1 1A 43 07 15 07 30 C1 00 E9 "
         "87 F1 1A 43 07 00 00 00 00 00 DC"},
        {"StopCommunication", {0xC1, 0x33, 0xF1, 0x82}, "81 F1 10 C2 44 81 F1 1A C2 4E"},
        {"then asleep", {0xC1, 0x33, 0xF1, 0x3E}, ""},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(t.ask(s.request), s.answer);
    }
    // a new wake-up opens a new session
    EXPECT_EQ(t.fast_init(), "83 F1 10 C1 EF 8F C3 83 F1 1A C1 EF 8F CD");
    // TesterPresent is the request that went unanswered after StopCommunication, so an answer here
    // shows that the wake-up opened a session again.
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x3E}), "81 F1 10 7E 00 81 F1 1A 7E 0A");
}

// The wake-up pattern's low reaches the ECU's UART as a 0x00 with a framing
// error; in a session that is no request byte, and the StartCommunication
// after it is answered. P3 max without a request ends the session.
TEST(KwpVehicle, AWakeUpInASessionAndTheEndOfASession) {
    Tester t(scan_config("kwp-length"));
    // The session is opened the slow way, so the fast pattern below arrives while the ECU is
    // already awake. That takes a vehicle that allows both inits, as kwp-length does.
    ASSERT_EQ(t.five_baud(), "55 6B 8F");
    ASSERT_EQ(t.invert_kb2(), "CC");
    EXPECT_EQ(t.fast_init(), "80 F1 10 03 C1 6B 8F 3F");
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x3E}), "80 F1 10 01 7E 00");
    // 4400 ms plus the 400 ms make 4800 ms without a request, just under the 5000 ms of P3 max.
    // The request that follows also restarts that time.
    t.sleep_ms(4400); // and the 400 ms the last answer was read for
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x3E}), "80 F1 10 01 7E 00") << "within P3 max";
    // Longer than P3 max by itself, so the result does not depend on how long the last answer was
    // read for.
    t.sleep_ms(5100);
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x3E}), "") << "after P3 max: asleep";
    EXPECT_EQ(t.fast_init(), "80 F1 10 03 C1 6B 8F 3F");
}

// The emission services answer with the data of an ISO 9141-2 ECU, one
// message a frame: the same vehicle with ISO 9141-2 headers sends the same
// messages.
TEST(KwpVehicle, EmissionServicesAnswerAsOnIso9141) {
    // Both configs come from the same vehicle, so the ECUs, their data and stored codes are equal
    // and just the protocol and key bytes differ. The comparison below also needs kwp-fast's
    // answer header, which has the length in the format byte.
    vv::Config kwp = scan_config("kwp-fast");
    vv::Config iso = kwp;
    iso.vehicle.protocol = vv::Protocol::Iso9141;
    iso.vehicle.kb1 = iso.vehicle.kb2 = 0x08;
    // The order is part of the test: service $04 clears the diagnostic data, and the three
    // requests after it repeat earlier ones to compare what both vehicles report once that is
    // done. Moving $04 forward would leave the stored codes uncompared.
    const std::vector<std::vector<uint8_t>> requests = {{0x01, 0x00},
                                                        {0x01, 0x01},
                                                        {0x01, 0x0C},
                                                        {0x01, 0x11},
                                                        {0x02, 0x00, 0x00},
                                                        {0x02, 0x02, 0x00},
                                                        {0x02, 0x0C, 0x00},
                                                        {0x03},
                                                        {0x07},
                                                        {0x09, 0x00},
                                                        {0x09, 0x02},
                                                        {0x04},
                                                        {0x03},
                                                        {0x01, 0x01},
                                                        {0x01, 0x0C}};
    Tester k(kwp), i(iso);
    ASSERT_NE(k.fast_init(), "");
    ASSERT_EQ(i.five_baud(), "55 08 08");
    // Key byte 2 is passed explicitly because this vehicle sends 0x08, where the calls without an
    // argument deal with 0x8F.
    ASSERT_EQ(i.invert_kb2(0x08), "CC");
    for (const auto &r : requests) {
        SCOPED_TRACE(hex(r));
        // The length goes into the low six bits of the format byte: {0x03} gives 0xC1 and {0x02,
        // 0x00, 0x00} gives 0xC3. A request of 64 bytes or more would spill into the addressing
        // bits.
        std::vector<uint8_t> kwp_request = {static_cast<uint8_t>(0xC0 | r.size()), 0x33, 0xF1};
        kwp_request.insert(kwp_request.end(), r.begin(), r.end());
        std::vector<uint8_t> iso_request = {0x68, 0x6A, 0xF1};
        iso_request.insert(iso_request.end(), r.begin(), r.end());
        // the KWP2000 answer's frames, each with the ISO 9141-2 header instead
        const std::string answer = k.ask(kwp_request);
        std::vector<uint8_t> bytes;
        // Each byte takes three characters, two digits and a space, with no space after the last.
        // Testing p + 1 against the size covers that last byte and also an empty answer, where
        // subtracting from the unsigned size would wrap around.
        for (size_t p = 0; p + 1 < answer.size(); p += 3)
            bytes.push_back(static_cast<uint8_t>(std::stoi(answer.substr(p, 2), nullptr, 16)));
        std::vector<uint8_t> as_iso;
        // Walks the answer frame by frame. In 83 F1 10 41 0D 00 D2 the low six bits give n = 3,
        // the data are bytes 3 to 5, and the next frame starts at 3 + 3 + 1 = 7. A header with a
        // separate length byte would read as n = 0 here.
        for (size_t p = 0; p < bytes.size();) {
            const size_t n = bytes[p] & 0x3F;
            // 0x48 0x6B opens an ISO 9141-2 answer. The third byte is the sender's address, taken
            // over from the KWP2000 header, so answers of the two ECUs stay distinguishable.
            std::vector<uint8_t> frame = {0x48, 0x6B, bytes[p + 2]};
            frame.insert(frame.end(), bytes.begin() + static_cast<long>(p + 3),
                         bytes.begin() + static_cast<long>(p + 3 + n));
            // The checksum covers the header, so the one received cannot be reused once the header
            // is replaced.
            frame = with_sum(frame);
            as_iso.insert(as_iso.end(), frame.begin(), frame.end());
            p += 3 + n + 1;
        }
        // Without this check, two vehicles that both stayed silent would compare as equal.
        EXPECT_FALSE(as_iso.empty());
        EXPECT_EQ(i.ask(iso_request), hex(as_iso));
    }
}

TEST(KwpVehicle, NegativeResponsesAsFaults) {
    // The fault maps are keyed by service. A negative entry gives the reason byte of the 7F
    // answer, 0x22 for instance. The pending entries send 7F with reason 0x78 before the real
    // answer: a count of 3 sends it three times, and pending_ms alone sends it once.
    const struct {
        const char *what;
        std::function<void(vv::Faults &)> set;
        std::vector<uint8_t> request;
        std::string answer;
    } cases[] = {
        {"negative",
         [](vv::Faults &f) { f.negative[0x03] = 0x22; },
         {0xC1, 0x33, 0xF1, 0x03},
         "83 F1 10 7F 03 22 28"},
        {"negative for $01",
         [](vv::Faults &f) { f.negative[0x01] = 0x21; },
         {0xC2, 0x33, 0xF1, 0x01, 0x0D},
         "83 F1 10 7F 01 21 25"},
        {"pending once",
         [](vv::Faults &f) { f.pending_ms[0x03] = 200; },
         {0xC1, 0x33, 0xF1, 0x03},
         "83 F1 10 7F 03 78 7E 87 F1 10 43 01 71 03 00 00 00 40"},
        {"pending three times",
         [](vv::Faults &f) { f.pending_count[0x01] = 3; },
         {0xC2, 0x33, 0xF1, 0x01, 0x0D},
         "83 F1 10 7F 01 78 7C 83 F1 10 7F 01 78 7C 83 F1 10 7F 01 78 7C 83 F1 10 41 0D 00 D2"},
        {"negative for $04: nothing cleared",
         [](vv::Faults &f) { f.negative[0x04] = 0x22; },
         {0xC1, 0x33, 0xF1, 0x04},
         "83 F1 10 7F 04 22 29"},
        {"pending for TesterPresent",
         [](vv::Faults &f) { f.pending_count[0x3E] = 1; },
         {0xC1, 0x33, 0xF1, 0x3E},
         "83 F1 10 7F 3E 78 B9 81 F1 10 7E 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vv::Config cfg = scan_config("kwp-slow");
        // The fault goes into the config before the tester is built from it; the callback lets
        // each row fill a different map.
        c.set(cfg.faults);
        Tester t(cfg);
        ASSERT_NE(t.five_baud(), "");
        ASSERT_EQ(t.invert_kb2(), "CC");
        EXPECT_EQ(t.ask(c.request), c.answer);
    }
    // a refused $04 clears nothing
    vv::Config cfg = scan_config("kwp-slow");
    // Needs a session of its own that asks for the codes after the refusal, because each row above
    // ends with its single request.
    cfg.faults.negative[0x04] = 0x22;
    Tester t(cfg);
    ASSERT_NE(t.five_baud(), "");
    ASSERT_EQ(t.invert_kb2(), "CC");
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x04}), "83 F1 10 7F 04 22 29");
    // Both codes, 01 71 and 03 00, are still there, followed by one empty place. It is the same
    // frame the pending case gives after its 7F answer.
    EXPECT_EQ(t.ask({0xC1, 0x33, 0xF1, 0x03}), "87 F1 10 43 01 71 03 00 00 00 40");
}

TEST(KwpVehicle, BadKwpFilesNameTheLineAndTheField) {
    auto car = [](const std::string &keys, const std::string &extra) {
        return "{\n  \"name\": \"t\",\n  \"protocol\": \"kwp2000\",\n  \"key_bytes\": " + keys +
               ",\n" + extra + "  \"pids\": [ { \"pid\": \"0x0C\", \"bytes\": [1, 2] } ]\n}\n";
    };
    // Valid key bytes, so that the error in a row using them comes from its kwp block. 0xE9
    // announces no length byte, which is why asking for a length-byte answer with it is refused.
    const std::string e9 = R"(["0xE9", "0x8F"])";
    const struct {
        std::string text, error;
    } cases[] = {
        {car(R"(["0x08", "0x08"])", ""),
         "t.json:4: key_bytes[0]: KWP2000 key byte 1 must be 0xE9, 0x6B, 0x6D or 0xEF"},
        {car(R"(["0xE9", "0x08"])", ""), "key_bytes[1]: KWP2000 key byte 2 must be 0x8F"},
        {car(e9, "  \"kwp\": { \"answer_header\": \"length-byte\" },\n"),
         "t.json:5: kwp.answer_header: \"length-byte\" needs a key byte 1 that announces"},
        {car(R"(["0x6B", "0x8F"])", "  \"kwp\": { \"answer_header\": \"one-byte\" },\n"),
         "kwp.answer_header: \"one-byte\" needs a key byte 1 that announces"},
        {car(e9, "  \"kwp\": { \"answer_header\": \"two-byte\" },\n"),
         "kwp.answer_header: must be \"format-length\", \"length-byte\" or \"one-byte\""},
        {car(e9, "  \"kwp\": { \"init\": \"medium\" },\n"),
         "kwp.init: must be \"slow\", \"fast\" or \"both\""},
        {car(e9, "  \"kwp\": { \"fast_init\": { \"low_min_ms\": 27, \"low_max_ms\": 23 } },\n"),
         "kwp.fast_init: low_min_ms is above low_max_ms"},
        {car(e9, "  \"kwp\": { \"fast_init\": { \"total_min_ms\": 52, \"total_max_ms\": 48 } },\n"),
         "kwp.fast_init: total_min_ms is above total_max_ms"},
        {car(e9, "  \"kwp\": { \"fast_init\": { \"low_max_ms\": 49 } },\n"),
         "kwp.fast_init: the low (low_max_ms) must end before the pattern can"},
        {car(e9, "  \"kwp\": { \"fast_init\": { \"total_max_ms\": 5000 } },\n"),
         "kwp.fast_init.total_max_ms: must be from 0 to 1000 ms"},
        {car(e9, "  \"kwp\": { \"fast_init\": { \"idle_min_ms\": -1 } },\n"),
         "kwp.fast_init.idle_min_ms: must be from 0 to 60000 ms"},
        {car(e9, "  \"kwp\": { \"fast_init\": { \"tidle\": 300 } },\n"),
         "kwp.fast_init.tidle: unknown field"},
        {car(e9, "  \"kwp\": { \"speed\": 1 },\n"), "kwp.speed: unknown field"},
        {"{\n  \"name\": \"t\",\n  \"protocol\": \"kwp\",\n  \"key_bytes\": [8, 8],\n  \"pids\": "
         "[]\n}",
         "t.json:3: protocol: must be \"iso9141\", \"kwp2000\" or \"kw1281\""},
        {"{\n  \"name\": \"t\",\n  \"key_bytes\": [8, 8],\n  \"kwp\": { \"init\": \"fast\" },\n"
         "  \"pids\": []\n}",
         "t.json:4: kwp: only for \"protocol\": \"kwp2000\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::string err;
        // If the text were accepted, err would stay empty and the search below would fail, so a
        // missing exception is caught too.
        try {
            vv::parse_vehicle(c.text, "t.json");
        } catch (const vv::VehicleFileError &e) {
            err = e.what();
        }
        // Looks for a part of the message: some rows include the file name and line, others just
        // the field and the reason.
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}
