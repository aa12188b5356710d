// SPDX-License-Identifier: MIT
// local_defs.cpp - see local_defs.h.
#include "local_defs.h"

#include "scan_pid.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kscan {

namespace {

// Just space and tab part the fields. Other space characters, such as a UTF-8 no-break space, stay
// inside a word and are left to the field checks.
bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The words are views into the line, so they must not outlive the text behind it. Runs of blanks
// count as one gap, and no word is ever empty, which lets the parsers read the first character of
// a word without a test.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && blank(line[i]))
            i++;
        size_t end = i;
        while (end < line.size() && !blank(line[end]))
            end++;
        // After trailing blanks the scan reaches the end of the line with nothing collected;
        // without this test "02 " would give a second, empty word.
        if (end > i)
            out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// The digit limit counts what follows the prefix, leading zeros included, so with a limit of 2
// both "02" and "0x02" pass and "002" does not. A bare "0x" keeps its prefix and fails at the x.
std::optional<unsigned long> hex_number(std::string_view w, size_t max_digits) {
    if (w.size() > 2 && (w.starts_with("0x") || w.starts_with("0X")))
        w.remove_prefix(2);
    if (w.empty() || w.size() > max_digits)
        return std::nullopt;
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // must be checked too; otherwise "1G" would be read as 1.
    if (ec != std::errc() || end != w.data() + w.size())
        return std::nullopt;
    return v;
}

// Nine digits at most keep the number below 2^32, so it fits an unsigned long of 32 bits and the
// callers can do their range checks on a true value. Empty input does occur: bits_mask passes it
// for "4-" or "-7".
std::optional<unsigned long> decimal(std::string_view w) {
    if (w.empty() || w.size() > 9)
        return std::nullopt;
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 10);
    if (ec != std::errc() || end != w.data() + w.size())
        return std::nullopt;
    return v;
}

std::optional<double> real(std::string_view w) {
    // from_chars takes a minus sign but no plus, so the plus is removed by hand. It also reads
    // "inf" and "nan", which the isfinite test below turns away.
    if (w.starts_with('+'))
        w.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Compares ASCII ranges directly, so the answer does not depend on the locale and the bytes of a
// multi-byte UTF-8 character are refused.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// The decimals of a value: as many as show each step of the scale and the
// add exactly, but no more than two past the scale's first digit (a scale
// of 100/255 does not print six).
int decimals_of(double scale, double add) {
    // The decimal place where the scale's first digit appears: 0 for scales of 1 or more, 1 for
    // 0.392. The scale must not be 0, since its logarithm has no finite value; parse_formula
    // refuses it beforehand.
    const int first = std::max(0, static_cast<int>(std::ceil(-std::log10(std::fabs(scale)))));
    const int most = std::min(6, first + 2);
    for (int d = 0; d < most; d++) {
        // Looks for the fewest decimals at which both numbers become whole. Scale 0.5 with add -40
        // fails at d = 0 and passes at d = 1 as 5 and -400. The tolerance is needed because a
        // double such as 0.29 times 100 is not exactly 29. For 100/255 nothing fits, and the limit
        // of 3 is returned.
        const double k = std::pow(10.0, d);
        if (std::fabs(scale * k - std::round(scale * k)) < 1e-6 &&
            std::fabs(add * k - std::round(add * k)) < 1e-6)
            return d;
    }
    return most;
}

// The mask of BITS within a field of `length` bytes, or why not.
std::string bits_mask(std::string_view w, size_t length, uint32_t &mask) {
    // Relies on a length of 1 to 4, checked by parse_placement. Four bytes need their own case,
    // because shifting a 32-bit number by 32 is undefined.
    const unsigned width = static_cast<unsigned>(length * 8);
    const uint32_t all = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    if (w.starts_with("0x") || w.starts_with("0X")) {
        const std::optional<unsigned long> m = hex_number(w, 8);
        if (!m || *m == 0)
            return "bits " + quoted_word(w) + " is no mask (0x01 to 0xFFFFFFFF)";
        mask = static_cast<uint32_t>(*m);
        if ((mask & ~all) != 0)
            return "the mask " + quoted_word(w) + " reaches past the value's " +
                   std::to_string(length) + (length == 1 ? " byte" : " bytes");
        // Once shifted down, a single run of ones plus 1 shares no bit with the run: 0x0C becomes
        // 3, and 3 & 4 is 0. With 0x05 a gap remains, and 5 & 6 gives 4. A full 32-bit mask wraps
        // to 0 and passes. Zero was refused above, as it would make the shift count 32.
        const uint32_t shifted = mask >> std::countr_zero(mask);
        if ((shifted & (shifted + 1)) != 0)
            return "the mask " + quoted_word(w) + " has bits that are not next to each other";
        return "";
    }
    // Without a dash the whole word is the low bit and the high bit is the same, so "7" means 7-7.
    const size_t dash = w.find('-');
    const std::optional<unsigned long> lo = decimal(w.substr(0, dash));
    const std::optional<unsigned long> hi =
        dash == std::string_view::npos ? lo : decimal(w.substr(dash + 1));
    if (!lo || !hi)
        return "bits " + quoted_word(w) + " are none of a bit (7), a range (4-7) or a mask (0x0C)";
    if (*lo > *hi)
        return "bits " + quoted_word(w) + " run downwards: give the low bit first (4-7)";
    if (*hi >= width)
        return "bit " + std::to_string(*hi) + " is past the value's " + std::to_string(width) +
               " bits";
    // For 4-7, n is 4 and the mask is 15 << 4 = 0xF0. An n of 32 is possible just for 0-31, so the
    // shift by the low bit is then 0.
    const unsigned n = static_cast<unsigned>(*hi - *lo + 1);
    mask = (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1) << *lo;
    return "";
}

// The local identifier and the value's name: which value of which block.
std::string parse_identity(const std::vector<std::string_view> &w, LocalValue &v) {
    const std::optional<unsigned long> lid = hex_number(w[0], 2);
    if (!lid)
        return quoted_word(w[0]) + " is no local identifier: give it in hexadecimal, 02 or 0x02";
    if (*lid == 0x00 || *lid == 0xFF)
        return "local identifier " + quoted_word(w[0]) + " is reserved: use 01 to FE";
    v.lid = static_cast<uint8_t>(*lid);
    if (w[1].size() > 32)
        return "the name " + quoted_word(w[1]) + " is longer than 32 characters";
    for (char c : w[1])
        if (!name_char(c))
            return "the name " + quoted_word(w[1]) +
                   " holds a character other than letters, digits, "
                   "'_', '.' or '-'";
    v.name = w[1];
    return "";
}

// Where the value sits in the answer: its offset and length in bytes.
std::string parse_placement(const std::vector<std::string_view> &w, LocalValue &v) {
    // The offset is checked by itself, not against a record, whose length is unknown here;
    // local_value tests that for each answer.
    const std::optional<unsigned long> offset = decimal(w[2]);
    if (!offset || *offset > 254)
        return "offset " + quoted_word(w[2]) + " is not a number from 0 to 254";
    v.offset = *offset;
    const std::optional<unsigned long> length = decimal(w[3]);
    if (!length || *length < 1 || *length > 4)
        return "length " + quoted_word(w[3]) + " is not 1 to 4 bytes";
    v.length = *length;
    return "";
}

// The linear formula from raw to physical: scale, then add.
std::string parse_formula(const std::vector<std::string_view> &w, LocalValue &v) {
    const std::optional<double> scale = real(w[4]);
    if (!scale)
        return "scale " + quoted_word(w[4]) + " is not a number";
    if (*scale == 0)
        return "scale 0 makes every value the same";
    // With both limits a 32-bit raw value gives at most about 4.3e18, 19 digits before the point,
    // which fits the buffer of local_value_text along with sign and decimals.
    if (std::fabs(*scale) > 1e9)
        return "scale " + quoted_word(w[4]) + " is beyond 1e9";
    const std::optional<double> add = real(w[5]);
    if (!add)
        return "add " + quoted_word(w[5]) + " is not a number";
    if (std::fabs(*add) > 1e9)
        return "add " + quoted_word(w[5]) + " is beyond 1e9";
    v.scale = *scale;
    v.add = *add;
    return "";
}

// The unit as shown ("-" for none) and whether the raw value is signed.
std::string parse_unit_and_sign(const std::vector<std::string_view> &w, LocalValue &v) {
    // The limit is in bytes, not characters: "°C" counts as 3, since the degree sign takes two
    // bytes in UTF-8.
    if (w[6].size() > 16)
        return "the unit " + quoted_word(w[6]) + " is longer than 16 bytes";
    // The cast matters where char is signed: the bytes of a UTF-8 character would then be negative
    // and be taken for control characters.
    for (char c : w[6])
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return "the unit " + quoted_word(w[6]) + " holds a control character, a quote or '\\'";
    v.unit = w[6] == "-" ? "" : std::string(w[6]);
    if (w[7] != "signed" && w[7] != "unsigned")
        return "sign " + quoted_word(w[7]) + ": use signed or unsigned";
    v.is_signed = w[7] == "signed";
    return "";
}

// One line that is neither blank nor a comment: its value, or why not.
std::string parse_value(std::string_view line, LocalValue &v) {
    // The parse steps read their fields by fixed index, so the count must be checked before any of
    // them runs. They go from left to right, and the first complaint ends the line.
    const std::vector<std::string_view> w = words_of(line);
    if (w.size() < 8)
        return "too few fields: give LID NAME OFFSET LENGTH SCALE ADD UNIT SIGN [BITS]";
    if (w.size() > 9)
        return "too many fields: " + quoted_word(w[9]) + " after BITS";
    for (auto step : {parse_identity, parse_placement, parse_formula, parse_unit_and_sign})
        if (std::string why = step(w, v); !why.empty())
            return why;
    // The default mask covers the whole field and needs the length from parse_placement; a BITS
    // word then replaces it. The decimals likewise wait until the scale is known not to be 0.
    v.mask = v.length == 4 ? 0xFFFFFFFFu : (1u << (8 * v.length)) - 1;
    if (w.size() == 9)
        if (std::string why = bits_mask(w[8], v.length, v.mask); !why.empty())
            return why;
    v.decimals = decimals_of(v.scale, v.add);
    return "";
}

} // namespace

// The pointers lead into `values`, so they hold until that vector changes or the LocalDefs is
// destroyed. An identifier without definitions gives an empty list.
std::vector<const LocalValue *> LocalDefs::of(uint8_t lid) const {
    std::vector<const LocalValue *> out;
    for (const LocalValue &v : values)
        if (v.lid == lid)
            out.push_back(&v);
    return out;
}

LocalDefs read_local_defs(std::string_view text, std::string_view name) {
    LocalDefs d;
    const std::string where(name);
    if (text.size() > kMaxDefsFileBytes) {
        d.error = where + ": larger than " + std::to_string(kMaxDefsFileBytes / 1024) + " KiB";
        return d;
    }
    size_t number = 0;
    // A last line without a newline ends at the end of the text, while a newline at the very end
    // starts no further line.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        // Counted before anything is skipped, so comments and blank lines are included and an
        // error names the line an editor shows.
        number++;
        // Drops the values read so far before it sets the error, so a bad third line leaves
        // nothing of the first two. The message has the form "name:3: why".
        auto fail = [&](const std::string &why) {
            d.values.clear();
            d.error = where;
            d.error += ':';
            d.error += std::to_string(number);
            d.error += ": ";
            d.error += why;
            return d;
        };
        // The CR goes before the length is tested, so a CR LF file may have lines just as long as
        // an LF file. Comment lines are not exempt from the length and UTF-8 tests, as these come
        // before the skip.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kMaxDefsLineBytes)
            return fail("longer than " + std::to_string(kMaxDefsLineBytes) + " bytes");
        if (!utf8_well_formed(line))
            return fail("not UTF-8 text");
        const std::vector<std::string_view> words = words_of(line);
        if (words.empty() || words[0].starts_with('#'))
            continue;
        // Tested before the line is parsed: the 1024th value is still taken and the next one
        // fails, while comments do not count.
        if (d.values.size() == kMaxDefsValues)
            return fail("more than " + std::to_string(kMaxDefsValues) + " values");
        LocalValue v{};
        if (std::string why = parse_value(line, v); !why.empty())
            return fail(why);
        // A name may return under another local identifier, and case makes a difference. The
        // search is linear, but the limit on values bounds it.
        for (const LocalValue &o : d.values)
            if (o.lid == v.lid && o.name == v.name) {
                char lid[8];
                std::snprintf(lid, sizeof lid, "0x%02X", v.lid);
                return fail(v.name + " of local identifier " + lid +
                            " is given twice (first at line " + std::to_string(o.line) + ")");
            }
        v.line = number;
        d.values.push_back(std::move(v));
    }
    return d;
}

LocalDefs load_local_defs(const std::string &path) {
    LocalDefs d;
    std::string text;
    // An empty string from read_text_file means success; otherwise its text becomes the error and
    // `values` stays empty.
    d.error = read_text_file(path, kMaxDefsFileBytes, text);
    if (!d.error.empty())
        return d;
    return read_local_defs(text, path);
}

std::optional<double> local_value(const LocalValue &v, const std::vector<uint8_t> &record) {
    // The offset is tested first so that the subtraction cannot wrap below zero. A record of 5
    // bytes with offset 4 and length 2 leaves 1 byte, so there is no value.
    if (v.offset >= record.size() || record.size() - v.offset < v.length)
        return std::nullopt;
    uint32_t field = 0;
    for (size_t i = 0; i < v.length; i++)
        field = field << 8 | record[v.offset + i];
    // Mask 0x0C gives low 2 and width 2, so a field of 0x08 becomes raw 2. This relies on a mask
    // of adjacent bits that is not 0, as bits_mask ensures.
    const int low = std::countr_zero(v.mask);
    const int width = std::popcount(v.mask);
    const uint64_t raw = (field & v.mask) >> low;
    auto n = static_cast<double>(raw);
    // The sign is the top bit of the masked bits, not of the byte: raw 2 in two bits becomes 2 - 4
    // = -2, and a full byte 0xF6 becomes 246 - 256 = -10.
    if (v.is_signed && (raw >> (width - 1)) & 1)
        n -= std::ldexp(1.0, width);
    return n * v.scale + v.add;
}

std::string local_value_text(const LocalValue &v, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", v.decimals, value);
    std::string s = buf;
    // Text made up of just '-', '0' and '.' has rounded to zero, as -0.04 does with one decimal.
    // "-0.5" holds another digit and keeps its sign.
    if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1); // no "-0.0"
    return s;
}

} // namespace kscan
