// SPDX-License-Identifier: MIT
// vehicle_value.cpp - a vehicle file's values by type, and where they are
// when they do not fit.
#include "vehicle_value.h"

#include "vehicle_file.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <sstream>

namespace vv::vfile {

namespace {

std::string join(const std::string &path, const std::string &key) {
    return path.empty() ? key : path + "." + key;
}

// "0x" and 1 to 16 hex digits, nothing else
std::optional<double> hex(const std::string &s) {
    // Eighteen characters are the prefix and 16 digits, exactly 64 bits, so the shifts below lose
    // no digit.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return std::nullopt;
    uint64_t n = 0;
    for (size_t i = 2; i < s.size(); i++) {
        // The casts matter because the character functions are undefined for negative char values.
        // A letter maps from 'a' to 10, so "0x0C" gives 0 * 16 + 12 = 12.
        int d = std::isxdigit(static_cast<unsigned char>(s[i])) == 0 ? -1
                : std::isdigit(static_cast<unsigned char>(s[i])) != 0
                    ? s[i] - '0'
                    : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10;
        if (d < 0)
            return std::nullopt;
        n = n << 4 | static_cast<uint64_t>(d);
    }
    // A double holds whole numbers exactly up to 2^53; larger ones are rounded here.
    return static_cast<double>(n);
}

// 60000, 1.5, 1e9
std::string shown(double d) {
    std::ostringstream o;
    o << d;
    std::string t = o.str();
    // Drops the plus sign and one leading zero of the exponent: "1e+09" becomes "1e9" and "1e+10"
    // becomes "1e10".
    if (size_t e = t.find("e+"); e != std::string::npos)
        t.erase(e + 1, t[e + 2] == '0' ? 2 : 1);
    return t;
}

} // namespace

// Every failed check ends in this throw, which is why callers go on without a return after fail().
void Source::fail(const std::string &path, const std::string &what) const {
    throw VehicleFileError(printable(file_ + ":" + std::to_string(positions_.line_of(path)) + ": " +
                                     shown_path(path) + ": " + what));
}

// An absent value reads as this shared null, so type tests on it are false, its size is 0 and
// lookups can be chained without checking each step.
const json &Value::raw() const {
    static const json absent;
    return v_ != nullptr ? *v_ : absent;
}

// A missing member, or a parent that is no object, still yields a Value with the full path, so a
// later failure can name it. The result points into the document, which must outlive it.
Value Value::operator[](const std::string &key) const {
    const json *member = nullptr;
    if (raw().is_object())
        if (auto it = raw().find(key); it != raw().end())
            member = &*it;
    return {source_, member, join(path_, key)};
}

Value Value::operator[](size_t i) const {
    const json *element = raw().is_array() && i < raw().size() ? &raw()[i] : nullptr;
    return {source_, element, path_ + "[" + std::to_string(i) + "]"};
}

double Value::number() const {
    const json &v = raw();
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        const std::string &s = v.get_ref<const std::string &>();
        if (std::optional<double> n = hex(s))
            return *n;
        fail(excerpt(s) + " is not a number (write 12, 1.5 or \"0x0C\")");
    }
    fail("must be a number");
}

double Value::number(const Range &r) const {
    double d = number();
    // NaN compares false with both bounds and would slip through them, hence the separate test.
    if (!std::isfinite(d) || d < r.lo || d > r.hi)
        fail("must be from " + shown(r.lo) + " to " + shown(r.hi) + r.unit);
    return d;
}

int Value::integer(int lo, int hi) const {
    double d = number();
    // 12.0 passes and 12.5 does not. The range is checked before the cast because converting a
    // double that does not fit in an int is undefined.
    if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi)
        fail("must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<int>(d);
}

bool Value::boolean() const {
    if (!raw().is_boolean())
        fail("must be true or false");
    return raw().get<bool>();
}

size_t Value::choice(const std::vector<std::string> &names) const {
    // The match is exact, including case; a value that is no string skips the loop and reaches the
    // failure with the list of names.
    for (size_t i = 0; raw().is_string() && i < names.size(); i++)
        if (raw().get_ref<const std::string &>() == names[i])
            return i;
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += (i == 0 ? "\"" : i + 1 == names.size() ? " or \"" : ", \"") + names[i] + "\"";
    fail("must be " + list);
}

void Value::each(const std::function<void(const std::string &, const Value &)> &fn) const {
    if (!raw().is_object())
        fail("must be an object");
    for (auto it = raw().begin(); it != raw().end(); ++it)
        fn(it.key(), Value(source_, &it.value(), join(path_, it.key())));
}

// A value that is no object fails here as well, through each(), so a caller that starts with
// only() can go on to read members.
void Value::only(const std::function<bool(const std::string &)> &known) const {
    each([&](const std::string &key, const Value &v) {
        if (!known(key))
            v.fail("unknown field");
    });
}

} // namespace vv::vfile
