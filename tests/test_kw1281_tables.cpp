// SPDX-License-Identifier: MIT
// test_kw1281_tables.cpp - KW1281's tables: every formula type the sources
// agree on, against values worked out by hand from the formulas; the unsure
// types shown raw; the fault codes' numbers, OBD forms and elaboration texts.
#include "kw1281_tables.h"

#include <gtest/gtest.h>

#include <set>

using kscan::Kw1281Kind;
using kscan::Kw1281Value;

namespace {

struct NumberRow {
    uint8_t type, a, b;
    double expected;
    const char *word; // ATDC/BTDC beside an angle, else ""
};

// Two values a type at least, one at an edge (a = 0, b = 0, b = 255, or b on
// either side of the sign's middle); the expected values by hand.
const NumberRow kNumbers[] = {
    {0x01, 25, 162, 810.0, ""},
    {0x01, 100, 255, 5100.0, ""},
    {0x01, 0, 200, 0.0, ""},
    {0x02, 50, 100, 10.0, ""},
    {0x02, 255, 255, 130.05, ""},
    {0x03, 100, 50, 10.0, ""},
    {0x03, 0, 77, 0.0, ""},
    {0x04, 100, 150, 23.0, "ATDC"},
    {0x04, 100, 127, 0.0, "BTDC"},
    {0x04, 100, 0, 127.0, "BTDC"},
    {0x04, 100, 128, 1.0, "ATDC"},
    {0x05, 9, 100, 0.0, ""},
    {0x05, 11, 64, -39.6, ""},
    {0x05, 11, 155, 60.5, ""},
    {0x05, 10, 0, -100.0, ""},
    {0x06, 50, 200, 10.0, ""},
    {0x06, 255, 255, 65.025, ""},
    {0x07, 100, 100, 100.0, ""},
    {0x07, 0, 255, 0.0, ""},
    {0x08, 3, 7, 2.1, ""},
    {0x08, 255, 0, 0.0, ""},
    {0x09, 50, 128, 1.0, ""},
    {0x09, 50, 0, -127.0, ""},
    {0x0B, 100, 128, 1.0, ""},
    {0x0B, 100, 0, -0.28, ""},
    {0x0B, 100, 255, 2.27, ""},
    {0x0C, 10, 100, 1.0, ""},
    {0x0C, 0, 50, 0.0, ""},
    {0x0D, 10, 127, 0.0, ""},
    {0x0D, 10, 255, 1.28, ""},
    {0x0E, 200, 10, 10.0, ""},
    {0x0E, 0, 255, 0.0, ""},
    {0x0F, 100, 25, 25.0, ""},
    {0x0F, 255, 255, 650.25, ""},
    {0x12, 0xFF, 0x60, 979.2, ""},
    {0x12, 0, 96, 0.0, ""},
    {0x13, 10, 50, 5.0, ""},
    {0x13, 255, 0, 0.0, ""},
    {0x14, 64, 192, 32.0, ""},
    {0x14, 128, 0, -128.0, ""},
    {0x14, 128, 128, 0.0, ""},
    {0x15, 10, 120, 1.2, ""},
    {0x15, 255, 255, 65.025, ""},
    {0x16, 2, 250, 0.5, ""},
    {0x16, 0, 1, 0.0, ""},
    {0x17, 128, 128, 64.0, ""},
    {0x17, 255, 255, 254.00390625, ""},
    {0x18, 100, 20, 2.0, ""},
    {0x18, 0, 0, 0.0, ""},
    {0x1A, 40, 100, 60.0, ""},
    {0x1A, 255, 0, -255.0, ""},
    {0x1B, 100, 118, 10.0, "ATDC"},
    {0x1B, 100, 128, 0.0, "BTDC"},
    {0x1B, 100, 255, 127.0, "BTDC"},
    {0x1B, 100, 127, 1.0, "ATDC"},
    {0x1C, 5, 3, -2.0, ""},
    {0x1C, 0, 255, 255.0, ""},
    {0x1E, 12, 5, 5.0, ""},
    {0x1E, 255, 255, 5418.75, ""},
    {0x1F, 128, 40, 2.0, ""},
    {0x1F, 0, 9, 0.0, ""},
    {0x20, 0, 127, 127.0, ""},
    {0x20, 0, 128, -128.0, ""},
    {0x20, 0, 255, -1.0, ""},
    {0x21, 200, 100, 50.0, ""},
    {0x21, 0, 3, 300.0, ""},
    {0x23, 10, 55, 5.5, ""},
    {0x23, 0, 0, 0.0, ""},
    {0x24, 1, 2, 2580.0, ""},
    {0x24, 255, 255, 655350.0, ""},
    {0x26, 100, 138, 1.0, ""},
    {0x26, 100, 0, -12.8, ""},
    {0x28, 157, 10, 3604.5, ""},
    {0x28, 0, 0, -400.0, ""},
    {0x29, 2, 3, 513.0, ""},
    {0x29, 0, 255, 255.0, ""},
    {0x2A, 16, 0, 8.0, ""},
    {0x2A, 0, 0, -400.0, ""},
    {0x2B, 0, 125, 12.5, ""},
    {0x2B, 1, 255, 51.0, ""},
    {0x2F, 2, 130, 4.0, ""},
    {0x2F, 255, 0, -32640.0, ""},
    {0x30, 1, 1, 256.0, ""},
    {0x30, 255, 255, 65280.0, ""},
    {0x31, 40, 10, 10.0, ""},
    {0x31, 0, 255, 0.0, ""},
    {0x32, 50, 138, 20.0, ""},
    {0x32, 100, 0, -128.0, ""},
    {0x33, 255, 138, 10.0, ""},
    {0x33, 255, 0, -128.0, ""},
    {0x34, 10, 100, 10.0, ""},
    {0x34, 10, 0, -10.0, ""},
    {0x35, 180, 128, 1.0, ""},
    {0x35, 0, 0, -182.044444444, ""},
    {0x36, 1, 0, 256.0, ""},
    {0x36, 255, 255, 65535.0, ""},
    {0x37, 100, 10, 5.0, ""},
    {0x37, 0, 0, 0.0, ""},
    {0x38, 0x09, 0x15, 2325.0, ""},
    {0x38, 0, 0, 0.0, ""},
    {0x39, 0, 0, 65536.0, ""},
    {0x39, 255, 255, 131071.0, ""},
    {0x3B, 0x40, 0, 0.5, ""},
    {0x3B, 255, 255, 1.999969482, ""},
    {0x3C, 1, 0, 2.56, ""},
    {0x3C, 0, 255, 2.55, ""},
    {0x3D, 4, 136, 2.0, ""},
    {0x3D, 0, 0, -128.0, ""},
    {0x3E, 10, 100, 256.0, ""},
    {0x3E, 1, 1, 0.256, ""},
    {0x40, 200, 55, 255.0, ""},
    {0x40, 255, 255, 510.0, ""},
    {0x41, 100, 127, 0.0, ""},
    {0x41, 100, 255, 128.0, ""},
    {0x42, 0, 200, 0.0, ""},
    {0x42, 255, 255, 127.220613555, ""},
    {0x44, 0, 100, 13.58, ""},
    {0x44, 255, 255, 8899.653, ""},
    {0x45, 0, 100, 32.55, ""},
    {0x45, 0, 0, 0.0, ""},
    {0x46, 0, 50, 9.6, ""},
    {0x46, 1, 0, 49.152, ""},
};

struct TextRow {
    uint8_t type, a, b;
    Kw1281Kind kind;
    const char *text;
};

const TextRow kTexts[] = {
    {0x0A, 7, 0, Kw1281Kind::Text, "cold"},
    {0x0A, 0, 1, Kw1281Kind::Text, "warm"},
    {0x0A, 0, 255, Kw1281Kind::Text, "warm"},
    {0x11, 'A', 'B', Kw1281Kind::Text, "AB"},
    {0x11, 0x1B, 'x', Kw1281Kind::Text, ".x"}, // no control byte reaches a terminal
    {0x1D, 10, 9, Kw1281Kind::Text, "map 1"},
    {0x1D, 10, 10, Kw1281Kind::Text, "map 2"},
    {0x1D, 0, 0, Kw1281Kind::Text, "map 2"},
    {0x2C, 9, 5, Kw1281Kind::Time, "09:05"},
    {0x2C, 23, 59, Kw1281Kind::Time, "23:59"},
    {0x2C, 0, 0, Kw1281Kind::Time, "00:00"},
    {0x3F, 'O', 'K', Kw1281Kind::Text, "OK"},
    {0x3F, 0x7F, 0x20, Kw1281Kind::Text, ". "},
    {0x10, 0xF0, 0x0F, Kw1281Kind::Binary, "11110000 00001111"},
    {0x10, 0x00, 0xFF, Kw1281Kind::Binary, "00000000 11111111"},
};

// The types the sources agree on (and 0x10's bits), as the facts sheet
// lists them; every other type must stay raw.
const std::set<int> kDecoded = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21,
    0x23, 0x24, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x44, 0x45, 0x46};

} // namespace

TEST(Kw1281Values, NumbersByHand) {
    for (const NumberRow &r : kNumbers) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int{r.type} << " a " << std::dec
                                        << int{r.a} << " b " << int{r.b});
        const Kw1281Value v = kscan::kw1281_value(r.type, r.a, r.b);
        EXPECT_EQ(v.kind, Kw1281Kind::Number);
        ASSERT_TRUE(v.number.has_value());
        EXPECT_NEAR(*v.number, r.expected, 1e-6);
        EXPECT_EQ(v.text, r.word);
        EXPECT_EQ(v.type, r.type);
        EXPECT_EQ(v.bytes, (std::vector<uint8_t>{r.a, r.b}));
    }
}

TEST(Kw1281Values, TextsTimesAndBits) {
    for (const TextRow &r : kTexts) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int{r.type} << " a " << std::dec
                                        << int{r.a} << " b " << int{r.b});
        const Kw1281Value v = kscan::kw1281_value(r.type, r.a, r.b);
        EXPECT_EQ(v.kind, r.kind);
        EXPECT_FALSE(v.number.has_value());
        EXPECT_EQ(v.text, r.text);
        EXPECT_EQ(kscan::to_text(v), r.text);
    }
}

// Every type that gives a value is one the sources agree on, and each is
// checked above at two values at least.
TEST(Kw1281Values, OnlyAgreedTypesDecodedEachCheckedTwice) {
    std::set<int> decoded;
    for (const kscan::Kw1281Type &t : kscan::kw1281_types())
        if (t.kind != Kw1281Kind::Raw)
            decoded.insert(t.type);
    EXPECT_EQ(decoded, kDecoded);
    for (int type : kDecoded) {
        int rows = 0;
        for (const NumberRow &r : kNumbers)
            rows += r.type == type;
        for (const TextRow &r : kTexts)
            rows += r.type == type;
        EXPECT_GE(rows, 2) << "type 0x" << std::hex << type;
    }
}

// Unsure formulas ([likely], [check], one description only) and unknown
// types: no number, the bytes kept, the type named.
TEST(Kw1281Values, UnsureAndUnknownTypesStayRaw) {
    for (int type :
         {0x19, 0x22, 0x25, 0x27, 0x2D, 0x2E, 0x3A, 0x43, 0x47, 0x7F, 0x83, 0xFF, 0x00}) {
        SCOPED_TRACE(type);
        const Kw1281Value v = kscan::kw1281_value(static_cast<uint8_t>(type), 0x12, 0x34);
        EXPECT_EQ(v.kind, Kw1281Kind::Raw);
        EXPECT_FALSE(v.number.has_value());
        EXPECT_EQ(v.bytes, (std::vector<uint8_t>{0x12, 0x34}));
        char want[32];
        std::snprintf(want, sizeof want, "raw 0x%02X: 12 34", type);
        EXPECT_EQ(kscan::to_text(v), want);
    }
    // A known type whose formula has no value for these bytes: 100*(b-128)/a at a = 0.
    const Kw1281Value v = kscan::kw1281_value(0x32, 0, 200);
    EXPECT_EQ(v.kind, Kw1281Kind::Raw);
    EXPECT_FALSE(v.number.has_value());
    EXPECT_EQ(v.text, "no value for a = 0");
}

TEST(Kw1281Values, InWordsAtTheirResolution) {
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x01, 25, 162)), "810.0 rpm");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x04, 100, 150)), "23.00 ° ATDC");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x05, 11, 64)), "-39.6 °C");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x0B, 100, 0)), "-0.2800");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x36, 1, 0)), "256");
}

TEST(Kw1281Faults, NumbersAndObdForms) {
    struct Row {
        uint16_t code;
        const char *number;
        const char *obd; // "" where there is none
    };
    const Row rows[] = {
        {0x0214, "00532", ""},      {0x0526, "01318", ""},
        {0, "00000", ""},           {0x3FFF, "16383", ""},
        {16683, "16683", "P0299"},  {16684, "16684", "P0300"},
        {17087, "17087", "P0703"},  {17114, "17114", "P0730"},
        {18011, "18011", "P1603"},  {18156, "18156", "P1748"},
        {0x465A, "18010", "P1602"}, {0x4000, "16384", "P0000"}, // a code, not J2012's padding
        {0x4FE7, "20455", "P3999"}, {0x5001, "20481", "C0001"},
        {0x6BE7, "27623", "B2999"}, {0x7C00, "31744", "U3000"},
        {0x7FFF, "32767", ""}, // bits 9-0 = 1023: no three decimal digits
        {0x43E8, "17384", ""}, // 1000
        {0x8000, "32768", ""},      {0xFFFF, "65535", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(kscan::kw1281_code_number(r.code), r.number);
        auto obd = kscan::kw1281_obd_code(r.code);
        EXPECT_EQ(obd.value_or(""), r.obd);
        EXPECT_EQ(kscan::kw1281_obd_range(r.code), r.code >= 0x4000 && r.code <= 0x7FFF);
    }
    // The two-byte form is J2012's, as service $03 carries it.
    EXPECT_EQ(kscan::kw1281_obd_bytes(16683), 0x0299);
    EXPECT_EQ(kscan::kw1281_obd_bytes(0x7C00), 0xF000);
}

TEST(Kw1281Faults, Elaborations) {
    struct Row {
        uint8_t elaboration;
        const char *code;
        bool intermittent;
        const char *text;
    };
    const Row rows[] = {
        {0x00, "00-00", false, ""},
        {0x80, "00-10", true, ""},
        {0x1B, "27-00", false, "implausible signal"},
        {0x9B, "27-10", true, "implausible signal"},
        {0x23, "35-00", false, ""}, // the OBD code carries the text
        {0x25, "37-00", false, "defective"},
        {0x1E, "30-00", false, "open or short to plus"},
        {0x0C, "12-00", false, "adaptation limit (multiplicative) exceeded"},
        {0x0F, "15-00", false, "adaptation limit (additive) not reached"},
        {0x22, "34-00", false, "no elaboration available, or no basic setting"},
        {0x31, "49-00", false, "no communications"},
        {0xC4, "68-10", true, "cylinder 1"},
        {0x52, "82-00", false, "activated"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int{r.elaboration});
        EXPECT_EQ(kscan::kw1281_elaboration_code(r.elaboration), r.code);
        EXPECT_EQ(kscan::kw1281_intermittent(r.elaboration), r.intermittent);
        const char *text = kscan::kw1281_fault_type_text(kscan::kw1281_fault_type(r.elaboration));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.text);
    }
    // No table names types past 82.
    EXPECT_EQ(kscan::kw1281_fault_type_text(83), nullptr);
    EXPECT_EQ(kscan::kw1281_fault_type_text(kscan::kw1281_fault_type(0xFF)), nullptr);
    EXPECT_EQ(kscan::kw1281_elaboration_code(0xFF), "127-10");
    EXPECT_TRUE(kscan::kw1281_no_faults_marker(0xFFFF, 0x88));
    EXPECT_FALSE(kscan::kw1281_no_faults_marker(0xFFFF, 0x08));
}
