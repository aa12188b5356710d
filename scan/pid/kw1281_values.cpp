// SPDX-License-Identifier: MIT
// kw1281_values.cpp - the measured-value formula types of a KW1281 group
// reading and their decoding. a is the first byte after TYPE, b the second.
#include "kw1281_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kscan {

namespace {

using Num = std::optional<double>;

// A formula of a and b; divisions rather than decimal factors where the
// factor is a simple fraction, so that exact values come out exact.
#define KW_NUM(expr) (+[]([[maybe_unused]] int a, [[maybe_unused]] int b) -> Num { return (expr); })
// Like KW_NUM, this makes a captureless lambda and turns it into a plain function pointer with the
// unary plus, so that a row of the constexpr table can hold it. Both bytes arrive as int, so b -
// 127 may go below zero and a * b, at most 65025, does not overflow.
#define KW_WORD(expr)                                                                              \
    (+[]([[maybe_unused]] int a, [[maybe_unused]] int b) -> const char * { return (expr); })

using K = Kw1281Kind;
using L = Kw1281Layout;

// The rows marked unsure (two readings, or one source) keep their formulas in
// words, for people; their values are shown raw. (Unformatted: the formatter
// reads a product inside a macro as a pointer.)
// clang-format off
constexpr Kw1281Type kTypes[] = {
    {0x01, K::Number, "0.2*a*b", "rpm", "engine speed", 1, KW_NUM(a * b / 5.0)},
    {0x02, K::Number, "0.002*a*b", "%", "load", 3, KW_NUM(a * b / 500.0)},
    {0x03, K::Number, "0.002*a*b", "°", "throttle angle", 3, KW_NUM(a * b / 500.0)},
    {0x04, K::Number, "|b-127|*0.01*a; ATDC if b > 127, else BTDC", "°", "ignition", 2,
     KW_NUM(std::abs(b - 127) * a / 100.0), KW_WORD(b > 127 ? "ATDC" : "BTDC")},
    {0x05, K::Number, "a*(b-100)*0.1", "°C", "temperature", 1, KW_NUM(a * (b - 100) / 10.0)},
    {0x06, K::Number, "0.001*a*b", "V", "voltage", 3, KW_NUM(a * b / 1000.0)},
    {0x07, K::Number, "0.01*a*b", "km/h", "speed", 2, KW_NUM(a * b / 100.0)},
    {0x08, K::Number, "0.1*a*b", "", "", 1, KW_NUM(a * b / 10.0)},
    {0x09, K::Number, "(b-127)*0.02*a", "°", "angle", 2, KW_NUM((b - 127) * a / 50.0)},
    {0x0A, K::Text, "b = 0: cold, else warm", "", "engine state", 0, nullptr,
     KW_WORD(b == 0 ? "cold" : "warm")},
    {0x0B, K::Number, "1 + 0.0001*a*(b-128)", "", "lambda factor", 4,
     KW_NUM(1 + a * (b - 128) / 10000.0)},
    {0x0C, K::Number, "0.001*a*b", "Ω", "resistance", 3, KW_NUM(a * b / 1000.0)},
    {0x0D, K::Number, "(b-127)*0.001*a", "mm", "distance", 3, KW_NUM((b - 127) * a / 1000.0)},
    {0x0E, K::Number, "0.005*a*b", "bar", "pressure", 3, KW_NUM(a * b / 200.0)},
    {0x0F, K::Number, "0.01*a*b", "ms", "injection time", 2, KW_NUM(a * b / 100.0)},
    // One description shows b's bits, another a AND b, a third both bytes:
    // both bytes are shown as bits, none read into the other.
    {0x10, K::Binary, "a and b as bits", "", "bit field", 0},
    {0x11, K::Text, "chr(a) chr(b)", "", "characters", 0},
    {0x12, K::Number, "0.04*a*b", "mbar", "absolute pressure", 2, KW_NUM(a * b / 25.0)},
    {0x13, K::Number, "0.01*a*b", "l", "fuel level", 2, KW_NUM(a * b / 100.0)},
    {0x14, K::Number, "a*(b-128)/128", "%", "lambda integrator", 3, KW_NUM(a * (b - 128) / 128.0)},
    {0x15, K::Number, "0.001*a*b", "V", "voltage", 3, KW_NUM(a * b / 1000.0)},
    {0x16, K::Number, "0.001*a*b", "ms", "time", 3, KW_NUM(a * b / 1000.0)},
    {0x17, K::Number, "a*b/256", "%", "duty cycle", 2, KW_NUM(a * b / 256.0)},
    {0x18, K::Number, "0.001*a*b", "A", "current", 3, KW_NUM(a * b / 1000.0)},
    {0x19, K::Raw, "(256*b+a)/180 or 1.421*b+a/182", "g/s", "air mass", 0},
    {0x1A, K::Number, "b-a", "°C", "temperature", 0, KW_NUM(b - a)},
    {0x1B, K::Number, "|b-128|*0.01*a; ATDC if b < 128, else BTDC", "°", "ignition", 2,
     KW_NUM(std::abs(b - 128) * a / 100.0), KW_WORD(b < 128 ? "ATDC" : "BTDC")},
    {0x1C, K::Number, "b-a", "", "", 0, KW_NUM(b - a)},
    {0x1D, K::Text, "b < a: map 1, else map 2", "", "map", 0, nullptr,
     KW_WORD(b < a ? "map 1" : "map 2")},
    {0x1E, K::Number, "a*b/12", "°KW", "knock retard", 2, KW_NUM(a * b / 12.0)},
    {0x1F, K::Number, "a*b/2560", "", "", 4, KW_NUM(a * b / 2560.0)},
    {0x20, K::Number, "b as signed 8-bit", "", "", 0, KW_NUM(b > 127 ? b - 256 : b)},
    {0x21, K::Number, "100*b/a (a = 0: 100*b)", "%", "", 1,
     KW_NUM(a == 0 ? 100.0 * b : 100.0 * b / a)},
    {0x22, K::Raw, "(b-128)*0.01*a, in °KW or kW", "", "correction", 0},
    {0x23, K::Number, "0.01*a*b", "l/h", "fuel consumption", 2, KW_NUM(a * b / 100.0)},
    {0x24, K::Number, "(256*a+b)*10", "km", "odometer", 0, KW_NUM((256 * a + b) * 10)},
    {0x25, K::Raw, "a state from a table", "", "state", 0},
    {0x26, K::Number, "(b-128)*0.001*a", "°KW", "", 3, KW_NUM((b - 128) * a / 1000.0)},
    {0x27, K::Raw, "a*b/256 or a*b/255", "mg/stroke", "injection quantity", 0},
    {0x28, K::Number, "0.1*b + 25.5*a - 400", "A", "current", 1,
     KW_NUM((255 * a + b - 4000) / 10.0)},
    {0x29, K::Number, "255*a + b", "Ah", "charge", 0, KW_NUM(255 * a + b)},
    {0x2A, K::Number, "0.1*b + 25.5*a - 400", "kW", "power", 1,
     KW_NUM((255 * a + b - 4000) / 10.0)},
    {0x2B, K::Number, "0.1*b + 25.5*a", "V", "voltage", 1, KW_NUM((255 * a + b) / 10.0)},
    {0x2C, K::Time, "a:b", "", "time", 0},
    {0x2D, K::Raw, "0.001*a*b or 0.1*a*b", "", "consumption", 0},
    {0x2E, K::Raw, "(a*b-3200)*0.0027 or (256*a+b-32768)*0.00275", "°KW", "", 0},
    {0x2F, K::Number, "(b-128)*a", "ms", "time", 0, KW_NUM((b - 128) * a)},
    {0x30, K::Number, "255*a + b", "", "", 0, KW_NUM(255 * a + b)},
    {0x31, K::Number, "0.025*a*b", "mg/stroke", "injection quantity", 3, KW_NUM(a * b / 40.0)},
    {0x32, K::Number, "100*(b-128)/a", "mbar", "pressure", 1,
     KW_NUM(a == 0 ? Num{} : Num{100.0 * (b - 128) / a})},
    {0x33, K::Number, "a*(b-128)/255", "mg/stroke", "injection quantity", 3,
     KW_NUM(a * (b - 128) / 255.0)},
    {0x34, K::Number, "0.02*a*b - a", "Nm", "torque", 2, KW_NUM(a * (b - 50) / 50.0)},
    {0x35, K::Number, "((b-128)*256 + a)/180", "g/s", "air mass", 3,
     KW_NUM(((b - 128) * 256 + a) / 180.0)},
    {0x36, K::Number, "256*a + b", "", "count", 0, KW_NUM(256 * a + b)},
    {0x37, K::Number, "0.005*a*b", "s", "time", 3, KW_NUM(a * b / 200.0)},
    {0x38, K::Number, "256*a + b", "", "workshop code", 0, KW_NUM(256 * a + b)},
    {0x39, K::Number, "256*a + b + 65536", "", "workshop code", 0, KW_NUM(256 * a + b + 65536)},
    {0x3A, K::Raw, "1.0225 * b as signed 8-bit", "/s", "misfires", 0},
    {0x3B, K::Number, "(256*a + b)/32768", "", "", 5, KW_NUM((256 * a + b) / 32768.0)},
    {0x3C, K::Number, "(256*a + b)*0.01", "s", "time", 2, KW_NUM((256 * a + b) / 100.0)},
    {0x3D, K::Number, "(b-128)/a (a = 0: b-128)", "", "", 3,
     KW_NUM(a == 0 ? b - 128.0 : (b - 128.0) / a)},
    {0x3E, K::Number, "0.256*a*b", "s", "time", 3, KW_NUM(a * b * 256 / 1000.0)},
    {0x3F, K::Text, "ASCII text: the rest of the block", "", "text", 0, nullptr, nullptr, L::Rest},
    {0x40, K::Number, "a + b", "Ω", "resistance", 0, KW_NUM(a + b)},
    {0x41, K::Number, "(b-127)*0.01*a", "mm", "distance", 2, KW_NUM((b - 127) * a / 100.0)},
    {0x42, K::Number, "a*b/511.12", "V", "voltage", 3, KW_NUM(a * b / 511.12)},
    {0x43, K::Raw, "2.5*(256*a + b), signed or not", "°", "steering angle", 0},
    {0x44, K::Number, "(256*a + b)*0.1358", "°/s", "turn rate", 2,
     KW_NUM((256 * a + b) * 1358 / 10000.0)},
    {0x45, K::Number, "(256*a + b)*0.3255", "bar", "pressure", 2,
     KW_NUM((256 * a + b) * 3255 / 10000.0)},
    {0x46, K::Number, "(256*a + b)*0.192", "m/s²", "acceleration", 2,
     KW_NUM((256 * a + b) * 192 / 1000.0)},
    // Values longer than a b: what they mean is from one description only,
    // but their length moves every value after them, so it is kept.
    {0x5F, K::Raw, "text after a count byte", "", "text", 0, nullptr, nullptr, L::Counted},
    {0x76, K::Raw, "bytes after a count byte", "", "", 0, nullptr, nullptr, L::Counted},
    {0xA0, K::Raw, "five bytes, unit chosen inside", "", "", 0, nullptr, nullptr, L::Five},
};
// clang-format on

#undef KW_NUM
#undef KW_WORD

// Compares each row with the one before it while compiling. The test is >=, so a type listed twice
// fails as well as one that steps back; gaps, such as 0x46 followed by 0x5F, are allowed.
constexpr bool in_type_order() {
    for (size_t i = 1; i < std::size(kTypes); i++)
        if (kTypes[i - 1].type >= kTypes[i].type)
            return false;
    return true;
}
// find_kw1281_type searches this table by halves, so a row out of place could be missed at run
// time without any error. Stopping the build keeps new rows in their place.
static_assert(in_type_order(), "the types are listed in order, each once");

// Gives eight characters, the most significant bit first and leading zeros kept: 0x0C becomes
// 00001100.
std::string bits(uint8_t v) {
    std::string s;
    for (int i = 7; i >= 0; i--)
        s += (v >> i & 1) != 0 ? '1' : '0';
    return s;
}

} // namespace

// Raw leaves the switch and shares the last return with values outside the enumeration. There is
// no default label, which lets a compiler warn when a new kind has no case here.
const char *kw1281_kind_name(Kw1281Kind k) {
    switch (k) {
    case Kw1281Kind::Number:
        return "number";
    case Kw1281Kind::Text:
        return "text";
    case Kw1281Kind::Binary:
        return "binary";
    case Kw1281Kind::Time:
        return "time";
    case Kw1281Kind::Raw:
        break;
    }
    return "raw";
}

// The span looks at the static table itself, so it stays valid for the whole run and lists the
// types in ascending order.
std::span<const Kw1281Type> kw1281_types() {
    return kTypes;
}

// Takes an int, so a number beyond a byte is compared as it is and finds nothing: 0x101 is not cut
// down to 0x01. The result points into the static table, and the caller must not free it; it is
// null for a type without a row.
const Kw1281Type *find_kw1281_type(int type) {
    auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), type,
                               [](const Kw1281Type &t, int v) { return t.type < v; });
    // lower_bound stops at the first row that is not below the type, which need not be a match:
    // 0x47 lands on the row of 0x5F. For 0xA1 it gives the end, which must not be read, so that
    // test comes first.
    return it != std::end(kTypes) && it->type == type ? &*it : nullptr;
}

// Each byte gives one character, so the text is as long as the input and positions can be
// compared. Bytes outside 0x20 to 0x7E, those of 0x80 and up included, become a dot: 41 07 gives
// "A.".
std::string kw1281_ascii(std::span<const uint8_t> bytes) {
    std::string s;
    for (uint8_t c : bytes)
        s += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
    return s;
}

// Decodes one value of two data bytes by its table row. The type and bytes are stored before
// anything can fail, so to_text can still print them in hexadecimal when the type is unknown or
// its formula gives nothing.
Kw1281Value kw1281_value(uint8_t type, uint8_t a, uint8_t b) {
    Kw1281Value v;
    v.type = type;
    v.bytes = {a, b};
    const Kw1281Type *t = find_kw1281_type(type);
    if (t == nullptr)
        return v;
    v.unit = t->unit;
    v.quantity = t->quantity;
    v.decimals = t->decimals;
    switch (t->kind) {
    case Kw1281Kind::Number:
        // The formula may decline to answer: type 0x32 divides by a and returns an empty optional
        // for a = 0, while 0x21 and 0x3D have their own result for that case. With type 0x05, a =
        // 10 and b = 130 the result is 10 * 30 / 10 = 30.0.
        v.number = t->number(a, b);
        if (!v.number) {
            v.text = "no value for a = " + std::to_string(a);
            return v; // stays raw
        }
        // Some numbers carry a word that completes them. Type 0x04 with a = 50 and b = 147 gives
        // |20| * 50 / 100 = 10, and the side lost by the absolute value comes back as "ATDC".
        if (t->word != nullptr)
            v.text = t->word(a, b);
        break;
    case Kw1281Kind::Text:
        // Types 0x0A and 0x1D choose a word from the bytes; 0x11 and 0x3F have no word function
        // and show the bytes as characters. For 0x3F this covers just the two bytes passed in, not
        // the rest of its block.
        v.text = t->word != nullptr ? t->word(a, b) : kw1281_ascii(v.bytes);
        break;
    case Kw1281Kind::Binary:
        v.text = bits(a) + " " + bits(b);
        break;
    case Kw1281Kind::Time: {
        char buf[16];
        // Two digits are a minimum, not a limit: 9 and 5 give "09:05", and the longest result,
        // "255:255", still fits the buffer with its terminator.
        std::snprintf(buf, sizeof buf, "%02u:%02u", a, b);
        v.text = buf;
        break;
    }
    case Kw1281Kind::Raw:
        // The unit and quantity from the row are already set here, but no number is worked out,
        // and to_text will show the bytes.
        v.text = "formula unsure";
        return v;
    }
    // Set last, after decoding has worked: to_text picks its form by the kind, so setting it
    // earlier would make a value without a result look decoded.
    v.kind = t->kind;
    return v;
}

// Puts a number together as value, unit and word, leaving out the empty parts: type 0x04 with a =
// 50 and b = 147 prints "10.00 ° ATDC". Text, bits and times print their text alone, and raw
// values their type and bytes.
std::string to_text(const Kw1281Value &v) {
    std::string s;
    if (v.kind == Kw1281Kind::Number && v.number) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", v.decimals, *v.number);
        s = buf;
        if (!v.unit.empty())
            s += " " + v.unit;
        if (!v.text.empty())
            s += " " + v.text;
        return s;
    }
    if (v.kind != Kw1281Kind::Raw)
        return v.text;
    // A raw value of type 0x19 with bytes 0A and 80 prints as "raw 0x19: 0A 80"; without bytes the
    // colon is left out too. The buffer can be used again for each byte because s already holds a
    // copy.
    char buf[16];
    std::snprintf(buf, sizeof buf, "raw 0x%02X", v.type);
    s = buf;
    if (!v.bytes.empty())
        s += ":";
    for (uint8_t c : v.bytes) {
        std::snprintf(buf, sizeof buf, " %02X", c);
        s += buf;
    }
    return s;
}

} // namespace kscan
