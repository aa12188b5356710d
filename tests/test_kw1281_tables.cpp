// SPDX-License-Identifier: MIT
// test_kw1281_tables.cpp - KW1281's tables: every formula type the sources
// agree on, against values worked out by hand from the formulas; the unsure
// types shown raw; the fault codes' numbers, OBD forms and elaboration texts;
// group, fault and identification blocks, whole and malformed.
#include "kw1281_tables.h"

#include "kw1281_decode.h"

#include <gtest/gtest.h>

#include <set>

using kscan::Kw1281Kind;
using kscan::Kw1281Value;

namespace {

// One reading and the answer expected for it. Because word is compared with the decoded text on
// each row, the "" rows also check that a plain number comes without any text of its own. An
// angle's expected value is its size without a sign: type 0x04 at b = 0 is 127.0 with "BTDC", not
// -127.0.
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

// A reading whose answer is words, not a number. The text is compared both with the value's own
// text and with to_text(), so for these kinds the two must agree and no unit or "raw" prefix may
// be added.
struct TextRow {
    uint8_t type, a, b;
    Kw1281Kind kind;
    const char *text;
};

// The pairs sit on either side of each choice: type 0x1D gives "map 1" at b = 9 and "map 2" at b =
// 10 with a = 10, so equal bytes belong to "map 2". Type 0x2C is a as hours and b as minutes, each
// padded to two digits. Type 0x10 writes a before b, highest bit first.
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

// The types whose formula independent descriptions agree on (and 0x10's
// bits); every other type must stay raw.
const std::set<int> kDecoded = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21,
    0x23, 0x24, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x44, 0x45, 0x46};

} // namespace

// Runs the whole number table through kw1281_value(). The first row, for example, is 0.2 * 25 *
// 162 = 810.0 for type 0x01. Beside the number it pins the kind, the type and the two source
// bytes, which callers still get after decoding.
TEST(Kw1281Values, NumbersByHand) {
    for (const NumberRow &r : kNumbers) {
        // The int{} conversions matter: a uint8_t would be streamed as a character. std::hex stays
        // in force until std::dec, which is why the switch back comes before a and b.
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int{r.type} << " a " << std::dec
                                        << int{r.a} << " b " << int{r.b});
        const Kw1281Value v = kscan::kw1281_value(r.type, r.a, r.b);
        EXPECT_EQ(v.kind, Kw1281Kind::Number);
        // ASSERT and not EXPECT, since reading an empty optional on the next line is undefined. It
        // leaves the test at once, so the rows after a failing one are not tried.
        ASSERT_TRUE(v.number.has_value());
        // The margin allows for expected values that had to be rounded: type 0x3B at 255, 255 is
        // 65535 / 32768 = 1.999969482421875, entered as 1.999969482.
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
        // The empty optional is how a caller tells these kinds from a measurement, so even a time
        // or a bit field must not fill it.
        EXPECT_FALSE(v.number.has_value());
        EXPECT_EQ(v.text, r.text);
        EXPECT_EQ(kscan::to_text(v), r.text);
    }
}

// Every type that gives a value is one the sources agree on, and each is
// checked above at two values at least.
TEST(Kw1281Values, OnlyAgreedTypesDecodedEachCheckedTwice) {
    // Collects the types that the table itself marks as something other than Raw, so a formula
    // added there shows up here without a test being written for it.
    std::set<int> decoded;
    for (const kscan::Kw1281Type &t : kscan::kw1281_types())
        if (t.kind != Kw1281Kind::Raw)
            decoded.insert(t.type);
    // Comparing whole sets catches both directions: a type decoded without being listed in
    // kDecoded, and a listed type that has fallen back to Raw.
    EXPECT_EQ(decoded, kDecoded);
    // Counts the rows of both tables together, as a type may give numbers or text. A newly decoded
    // type therefore needs its entry in kDecoded and two rows in kNumbers or kTexts before this
    // passes.
    for (int type : kDecoded) {
        int rows = 0;
        for (const NumberRow &r : kNumbers)
            rows += r.type == type;
        for (const TextRow &r : kTexts)
            rows += r.type == type;
        EXPECT_GE(rows, 2) << "type 0x" << std::hex << type;
    }
}

// Unsure formulas (one source, or sources that disagree) and unknown
// types: no number, the bytes kept, the type named.
TEST(Kw1281Values, UnsureAndUnknownTypesStayRaw) {
    // These go straight to kw1281_value(), which takes exactly two bytes for a type. In a group
    // block the length depends on the type, and that is left to parse_kw1281_group() and its own
    // tests.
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
    // A division by zero must not reach the caller as infinity or a made-up number. The result
    // falls back to Raw, and its text gives the reason. With a usable divisor the same type does
    // decode: a = 50, b = 138 gives 100 * 10 / 50 = 20.
    EXPECT_EQ(v.kind, Kw1281Kind::Raw);
    EXPECT_FALSE(v.number.has_value());
    EXPECT_EQ(v.text, "no value for a = 0");
}

// The number of decimals belongs to the type, not to the value, so trailing zeros stay: 23.00 has
// two, -0.2800 has four and 256 has none. A type without a unit ends at its last digit, with no
// space after it.
TEST(Kw1281Values, InWordsAtTheirResolution) {
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x01, 25, 162)), "810.0 rpm");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x04, 100, 150)), "23.00 ° ATDC");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x05, 11, 64)), "-39.6 °C");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x0B, 100, 0)), "-0.2800");
    EXPECT_EQ(kscan::to_text(kscan::kw1281_value(0x36, 1, 0)), "256");
}

// The number is the 16-bit code in decimal, padded to five digits. From 0x4000 to 0x7FFF it may
// also have an OBD form: bits 13-12 choose P, C, B or U, bits 11-10 the first digit, and bits 9-0
// hold the last three digits as one binary number. So 18011 - 16384 = 1627 = 1024 + 603 gives
// P1603.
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
        // An absent OBD code is turned into "" to match the table, where "" stands for none.
        EXPECT_EQ(obd.value_or(""), r.obd);
        // The range is wider than the set of codes with an OBD form: 17384 lies inside it, yet has
        // none because its low ten bits are 1000. Being in range is therefore no promise that
        // kw1281_obd_code() returns a value.
        EXPECT_EQ(kscan::kw1281_obd_range(r.code), r.code >= 0x4000 && r.code <= 0x7FFF);
    }
    // The two-byte form is J2012's, as service $03 carries it.
    EXPECT_EQ(kscan::kw1281_obd_bytes(16683), 0x0299);
    // This form gives each of the last three digits four bits of its own. U3000 is 11 for U, 11
    // for the digit 3, then 0, 0, 0, hence 0xF000. Likewise 16683 is 0x412B with 299 in binary,
    // and becomes 0x0299.
    EXPECT_EQ(kscan::kw1281_obd_bytes(0x7C00), 0xF000);
}

// Bit 7 of the elaboration byte means intermittent and is written as "-10", otherwise "-00"; bits
// 6-0 are the fault type in decimal. So 0x9B is 0x80 + 27, giving "27-10", and shares its text
// with 0x1B.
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
        // The empty string and a null pointer mean different things: "" is a type in the table
        // that has no words to show, while null is a number the table does not reach. Callers have
        // to check for null before they print.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.text);
    }
    // No table names types past 82.
    EXPECT_EQ(kscan::kw1281_fault_type_text(83), nullptr);
    // 0xFF without bit 7 is type 127, also past the end of the table. Its code can still be
    // written, and two digits are a minimum width, not a limit.
    EXPECT_EQ(kscan::kw1281_fault_type_text(kscan::kw1281_fault_type(0xFF)), nullptr);
    EXPECT_EQ(kscan::kw1281_elaboration_code(0xFF), "127-10");
    // The marker is the code and the whole elaboration byte together. 0x88 and 0x08 differ just in
    // bit 7, so a comparison on the fault type alone, which is 8 for both, would take a stored
    // fault for the marker.
    EXPECT_TRUE(kscan::kw1281_no_faults_marker(0xFFFF, 0x88));
    EXPECT_FALSE(kscan::kw1281_no_faults_marker(0xFFFF, 0x08));
}

namespace {

// The data of a whole block as it is written on the line (LEN, counter,
// title, data, 03).
std::vector<uint8_t> data_of(const std::vector<uint8_t> &block, uint8_t title) {
    // LEN counts the bytes after itself, the closing 03 included: 0x0F heads a block of 16 bytes.
    // The block must hold at least LEN, counter, title and 03, as they are read without a check on
    // the size. These are EXPECTs because a gtest ASSERT needs a function that returns void.
    EXPECT_EQ(block.size(), block[0] + 1u);
    EXPECT_EQ(block[2], title);
    EXPECT_EQ(block.back(), 0x03);
    return {block.begin() + 3, block.end() - 1};
}

// Puts the values into words in block order, so one comparison covers the split into values, their
// decoding and their wording.
std::vector<std::string> texts(const kscan::Kw1281Group &g) {
    std::vector<std::string> out;
    for (const Kw1281Value &v : g.values)
        out.push_back(kscan::to_text(v));
    return out;
}

// A literal handed in ends at its first zero byte. A \x escape also swallows all hex digits that
// follow it, so a literal must go on with some other character, or be split as in "\xF6"
// "4Z7907401B".
std::vector<uint8_t> ascii(std::string_view s) {
    return {s.begin(), s.end()};
}

} // namespace

// A group's data is a run of values, here three bytes each: type, a, b. LEN 0x0F leaves 12 data
// bytes, which makes four values. The second, 05 0B 40, is 11 * (64 - 100) / 10 = -39.6.
TEST(Kw1281Group, WorkedAnswers) {
    const auto temps =
        kscan::parse_kw1281_group(data_of({0x0F, 0x35, 0xE7, 0x05, 0x09, 0x64, 0x05, 0x0B, 0x40,
                                           0x05, 0x0B, 0x9B, 0x05, 0x0B, 0x52, 0x03},
                                          0xE7));
    EXPECT_EQ(temps.error, "");
    // Must stop the test on a wrong count, since the loop indexes four values.
    ASSERT_EQ(temps.values.size(), 4u);
    const double want[] = {0.0, -39.6, 60.5, -19.8};
    for (size_t i = 0; i < 4; i++) {
        ASSERT_TRUE(temps.values[i].number.has_value());
        EXPECT_NEAR(*temps.values[i].number, want[i], 1e-9);
        EXPECT_EQ(temps.values[i].unit, "°C");
    }
    // A byte 0x3F in the place of a or b is a value's byte, not a text type.
    const auto mixed =
        kscan::parse_kw1281_group(data_of({0x0F, 0x2B, 0xE7, 0x01, 0x74, 0x00, 0x27, 0x50, 0x00,
                                           0x22, 0x3F, 0x80, 0x05, 0x0B, 0x52, 0x03},
                                          0xE7));
    // Types without a formula are no error. They still use up their two bytes, which keeps the
    // temperature after them in step.
    EXPECT_EQ(mixed.error, "");
    EXPECT_EQ(texts(mixed), (std::vector<std::string>{"0.0 rpm", "raw 0x27: 50 00",
                                                      "raw 0x22: 3F 80", "-19.8 °C"}));
}

// Covers the types that do not take two bytes: 0x3F takes all that is left, 0x5F and 0x76 a count
// byte and that many more, 0xA0 five. A wrong length would show in the temperature placed after
// the raw ones, which would then be read from the wrong offset.
TEST(Kw1281Group, LongerValues) {
    struct Row {
        std::vector<uint8_t> data;
        std::vector<std::string> values;
    };
    std::vector<uint8_t> text = {0x01, 0x19, 0xA2, 0x3F};
    // The text holds a control byte, 0x01, which has to come out as "." just as in a two-byte
    // text. The space after the escape in the literal is needed, because the d of "display" is a
    // hex digit.
    for (uint8_t c : ascii("IMMO  2x40\x01 display"))
        text.push_back(c);
    const Row rows[] = {
        // 0x3F: the rest of the block, after the values before it
        {text, {"810.0 rpm", "IMMO  2x40. display"}},
        {{0x3F}, {""}},
        // a count byte and that many bytes, raw; the value after them in its place
        {{0x5F, 0x03, 'A', 'B', 'C', 0x05, 0x0B, 0x52}, {"raw 0x5F: 03 41 42 43", "-19.8 °C"}},
        {{0x76, 0x00, 0x05, 0x0B, 0x52}, {"raw 0x76: 00", "-19.8 °C"}},
        {{0xA0, 1, 2, 3, 4, 5, 0x05, 0x0B, 0x52}, {"raw 0xA0: 01 02 03 04 05", "-19.8 °C"}},
        {{}, {}},
    };
    for (const Row &r : rows) {
        const auto g = kscan::parse_kw1281_group(r.data);
        // Empty data is a valid group of no values, and a count of 0 is a valid value made of its
        // count byte alone; neither may set the error.
        EXPECT_EQ(g.error, "");
        EXPECT_EQ(texts(g), r.values);
    }
    EXPECT_EQ(kscan::parse_kw1281_group(text).values.back().kind, Kw1281Kind::Text);
}

// A value cut short is an error that names it; the values before it stay.
TEST(Kw1281Group, CutShort) {
    // The field whole is how many complete values come before the broken one and must be kept.
    struct Row {
        std::vector<uint8_t> data;
        size_t whole;
        const char *error;
    };
    // The message counts values from 1 but bytes from 0. For a counted type the need includes the
    // count byte: 5F 04 needs 1 + 4 = 5, and 0xFF needs 256, which no longer fits in a byte. When
    // the count itself is absent, one byte is all that can be asked for.
    const Row rows[] = {
        {{0x05},
         0,
         "value 1 (type 0x05) at byte 0 is cut short: it takes 2 bytes after its type, 0 are left"},
        {{0x05, 0x0B},
         0,
         "value 1 (type 0x05) at byte 0 is cut short: it takes 2 bytes after its type, 1 is left"},
        {{0x05, 0x0B, 0x52, 0x01, 0x19},
         1,
         "value 2 (type 0x01) at byte 3 is cut short: it takes 2 bytes after its type, 1 is left"},
        {{0x5F},
         0,
         "value 1 (type 0x5F) at byte 0 is cut short: it takes 1 bytes after its type, 0 are left"},
        {{0x5F, 0x04, 'A', 'B'},
         0,
         "value 1 (type 0x5F) at byte 0 is cut short: it takes 5 bytes after its type, 3 are left"},
        {{0x76, 0xFF},
         0,
         "value 1 (type 0x76) at byte 0 is cut short: it takes 256 bytes after its type, 1 is "
         "left"},
        {{0x05, 0x0B, 0x52, 0xA0, 1, 2, 3, 4},
         1,
         "value 2 (type 0xA0) at byte 3 is cut short: it takes 5 bytes after its type, 4 are left"},
    };
    for (const Row &r : rows) {
        const auto g = kscan::parse_kw1281_group(r.data);
        EXPECT_EQ(g.values.size(), r.whole);
        EXPECT_EQ(g.error, r.error);
    }
}

// Each fault is three bytes: the code, high byte first, then the elaboration. 05 26 25 is 0x0526 =
// 1318 with type 37. The next entry has the same code with type 49 and must stay a fault of its
// own, so entries may not be merged by code.
TEST(Kw1281Faults, WorkedBlock) {
    const auto got = kscan::parse_kw1281_faults(
        data_of({0x15, 0x69, 0xFC, 0x05, 0x26, 0x25, 0x05, 0x26, 0x31, 0x03, 0x09,
                 0x1B, 0x02, 0x1E, 0x1E, 0x05, 0xA1, 0x1E, 0x02, 0x0B, 0x1E, 0x03},
                0xFC));
    EXPECT_EQ(got.error, "");
    EXPECT_FALSE(got.none_stored);
    struct Want {
        const char *number;
        int type;
        const char *text;
    };
    const Want want[] = {{"01318", 37, "defective"},
                         {"01318", 49, "no communications"},
                         {"00777", 27, "implausible signal"},
                         {"00542", 30, "open or short to plus"},
                         {"01441", 30, "open or short to plus"},
                         {"00523", 30, "open or short to plus"}};
    ASSERT_EQ(got.faults.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const kscan::Kw1281Fault &f = got.faults[i];
        EXPECT_EQ(f.number, want[i].number);
        EXPECT_EQ(f.type, want[i].type);
        EXPECT_FALSE(f.intermittent);
        ASSERT_NE(f.type_text, nullptr);
        EXPECT_STREQ(f.type_text, want[i].text);
        // All six codes are below 0x4000, so they have no OBD form.
        EXPECT_FALSE(f.obd.has_value());
    }
}

TEST(Kw1281Faults, MarkerObdCodesAndMalformed) {
    const auto none = kscan::parse_kw1281_faults(std::vector<uint8_t>{0xFF, 0xFF, 0x88});
    EXPECT_TRUE(none.none_stored);
    // The marker sets the flag and is not itself listed as a fault, so the list is empty with no
    // error.
    EXPECT_TRUE(none.faults.empty());
    EXPECT_EQ(none.error, "");

    // 65535 with another elaboration is a fault (the ECU's own memory).
    const auto obd = kscan::parse_kw1281_faults(
        std::vector<uint8_t>{0x41, 0x2B, 0x23, 0x43, 0xE8, 0x9B, 0xFF, 0xFF, 0x08});
    // The three entries are 412B, 43E8 and FFFF, each with its elaboration. The first is 16384 +
    // 299, hence P0299. The second lies in the OBD range but still yields no OBD code, and its
    // number remains available.
    ASSERT_EQ(obd.faults.size(), 3u);
    EXPECT_EQ(obd.faults[0].obd.value_or(""), "P0299");
    EXPECT_EQ(obd.faults[0].elaboration_code, "35-00");
    EXPECT_EQ(obd.faults[1].obd, std::nullopt); // bits 9-0 are 1000
    EXPECT_EQ(obd.faults[1].number, "17384");
    EXPECT_EQ(obd.faults[1].elaboration_code, "27-10");
    EXPECT_TRUE(obd.faults[1].intermittent);
    EXPECT_EQ(obd.faults[2].number, "65535");
    EXPECT_FALSE(obd.none_stored);

    struct Row {
        std::vector<uint8_t> data;
        size_t whole;
        const char *error;
    };
    // Bytes that do not fill an entry are reported after the complete entries have been taken, and
    // those stay in the result. The message has its own singular for both counts, "1 byte" and "1
    // entry". No data at all is not an error.
    const Row rows[] = {
        {{}, 0, ""},
        {{0x05}, 0, "1 byte left after 0 entries of 3 bytes"},
        {{0x05, 0x26}, 0, "2 bytes left after 0 entries of 3 bytes"},
        {{0x05, 0x26, 0x25, 0x05}, 1, "1 byte left after 1 entry of 3 bytes"},
        {{0x05, 0x26, 0x25, 0x05, 0x26, 0x31, 0x03, 0x09},
         2,
         "2 bytes left after 2 entries of 3 bytes"},
    };
    for (const Row &r : rows) {
        const auto got = kscan::parse_kw1281_faults(r.data);
        EXPECT_EQ(got.faults.size(), r.whole);
        EXPECT_EQ(got.error, r.error);
    }
}

// A coding block is 00, two coding bytes and two workshop bytes. The coding is the first pair
// shifted right by one: 0x07EE = 2030 gives 1015. The bit shifted out becomes the top of a 17-bit
// workshop code, so with 07 EF the 2325 turns into 65536 + 2325 = 67861. Five digits are a
// minimum, as 131071 shows.
TEST(Kw1281Ident, CodingAndWorkshopCode) {
    struct Row {
        std::vector<uint8_t> block;
        const char *coding, *workshop;
    };
    const Row rows[] = {
        {data_of({0x08, 0x07, 0xF6, 0x00, 0x07, 0xEE, 0x09, 0x15, 0x03}, 0xF6), "01015", "02325"},
        {{0x00, 0x07, 0xEF, 0x09, 0x15}, "01015", "67861"}, // bit 0 of C2 is bit 16
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "32767", "131071"},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, "00000", "00000"},
    };
    for (const Row &r : rows) {
        const auto id = kscan::parse_kw1281_ident(std::vector<std::vector<uint8_t>>{r.block});
        EXPECT_EQ(id.coding_text, r.coding);
        EXPECT_EQ(id.workshop_text, r.workshop);
        EXPECT_EQ(id.error, "");
    }
    const auto ours = kscan::parse_kw1281_ident(
        std::vector<std::vector<uint8_t>>{{0x00, 0x07, 0xEE, 0x09, 0x15}});
    EXPECT_EQ(ours.coding, 1015);
    EXPECT_EQ(ours.workshop, 2325u);

    // 00 alone: the module has no coding; another length is an error.
    const auto uncoded = kscan::parse_kw1281_ident(std::vector<std::vector<uint8_t>>{{0x00}});
    // No coding is not the same as a coding of zero: five zero bytes give "00000" above, while a
    // lone 00 leaves both optionals empty and the text blank.
    EXPECT_FALSE(uncoded.coding.has_value());
    EXPECT_FALSE(uncoded.workshop.has_value());
    EXPECT_EQ(uncoded.coding_text, "");
    EXPECT_EQ(uncoded.error, "");
    const auto odd =
        kscan::parse_kw1281_ident(std::vector<std::vector<uint8_t>>{{0x00, 0x07, 0xEE}});
    EXPECT_FALSE(odd.coding.has_value());
    EXPECT_EQ(odd.error,
              "coding block of 3 bytes: 00 and then 4 bytes, or 00 alone, were expected");
}

// Text blocks are joined in order with no separator, after bit 7 is cleared from the character
// that carries it and control bytes are turned into dots. The joined text is then split into part
// number and component. A block starting with 00 goes to the coding instead and adds nothing to
// the text.
TEST(Kw1281Ident, TextsJoinedAndSplit) {
    // The radio: 12 characters a block, the first with the "more" bit.
    std::vector<uint8_t> first = ascii("1J0035180B  ");
    first[0] |= 0x80;
    const auto radio = kscan::parse_kw1281_ident(std::vector<std::vector<uint8_t>>{
        first, ascii(" RADIO 3CP  "), ascii("       0001"), {0x00, 0x07, 0xEE, 0x09, 0x15}});
    EXPECT_TRUE(radio.more);
    EXPECT_EQ(radio.text, "1J0035180B   RADIO 3CP         0001");
    EXPECT_EQ(radio.part_number, "1J0035180B");
    // Spaces are trimmed at the ends of the component but kept inside it: the nine here are two
    // from the end of the second block and seven from the start of the third.
    EXPECT_EQ(radio.component, "RADIO 3CP         0001");
    // The separate blocks keep their padding, but the first one has already lost its bit 7, so it
    // starts with a plain "1".
    EXPECT_EQ(radio.blocks,
              (std::vector<std::string>{"1J0035180B  ", " RADIO 3CP  ", "       0001"}));
    EXPECT_EQ(radio.coding_text, "01015");

    // The engine: part number and component in one 24-character block.
    const auto engine = kscan::parse_kw1281_ident(
        std::vector<std::vector<uint8_t>>{data_of(ascii("\x1b\x01\xF6"
                                                        "4Z7907401B  2.5l/4VTEDC \x03"),
                                                  0xF6),
                                          ascii("G000"),
                                          ascii("SG D09  "),
                                          {0x00}});
    EXPECT_FALSE(engine.more);
    EXPECT_EQ(engine.part_number, "4Z7907401B");
    // The space before G000 is the last character of the first block; where a block has no
    // padding, as between G000 and SG, the texts run together.
    EXPECT_EQ(engine.component, "2.5l/4VTEDC G000SG D09");
    EXPECT_EQ(engine.text, "4Z7907401B  2.5l/4VTEDC G000SG D09  ");
    EXPECT_FALSE(engine.coding.has_value());

    // Short texts, control bytes and empty blocks break nothing.
    const auto short_text =
        kscan::parse_kw1281_ident(std::vector<std::vector<uint8_t>>{{}, {0x80 | 'A', 'B', 0x07}});
    // The flag is found although the first block is empty, so it must not be looked for in the
    // first block alone, nor may a block's first byte be read without checking that there is one.
    EXPECT_TRUE(short_text.more);
    EXPECT_EQ(short_text.text, "AB.");
    EXPECT_EQ(short_text.part_number, "AB.");
    EXPECT_EQ(short_text.component, "");
    EXPECT_TRUE(kscan::parse_kw1281_ident({}).text.empty());
}
