// SPDX-License-Identifier: MIT
// vehicle_value.h - the typed reading of a vehicle file's values.
//
// Every value is read through a Value, which knows its path, so that what
// does not fit says where: "FILE:LINE: FIELD: what is wrong". Numbers may be
// JSON numbers or "0x.." strings, and each lies in a range.
#pragma once

#include "vehicle_json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vv::vfile {

// A number's allowed range, in the words of its message.
struct Range {
    double lo, hi;
    const char *unit; // "" or " ms"
};
inline constexpr Range kMs = {0, 60000, " ms"};
// base, slope, amplitude, rate, phase, offset and scale: wide enough for any
// PID, narrow enough that the value model stays finite (see PidField::encode)
inline constexpr Range kModel = {-1e9, 1e9, ""};

// The file a document came from, by its name and its text: where the errors
// point.
class Source {
  public:
    Source(std::string file, const std::string &text) : file_(std::move(file)), positions_(text) {}

    // "FILE:LINE: PATH: what", LINE that of `path` or of its nearest
    // enclosing value.
    [[noreturn]] void fail(const std::string &path, const std::string &what) const;

  private:
    std::string file_;
    Positions positions_;
};

// One value of the document at its path ("pids[3].fields[0].scale"), or a
// member that is absent, which reads as null.
class Value {
  public:
    // The whole document.
    Value(const Source &source, const json &doc) : source_(&source), v_(&doc) {}
    // `v`, named as `where`: a part whose errors are those of the whole.
    Value(const Value &where, const json &v) : source_(where.source_), v_(&v), path_(where.path_) {}

    bool present() const { return v_ != nullptr; }
    const json &raw() const;
    const std::string &path() const { return path_; }
    // A member or an element; absent when there is none.
    Value operator[](const std::string &key) const;
    Value operator[](size_t i) const;
    bool has(const std::string &key) const { return raw().is_object() && raw().contains(key); }
    // The elements of an array or the members of an object; 0 for others.
    size_t size() const { return raw().is_structured() ? raw().size() : 0; }

    [[noreturn]] void fail(const std::string &what) const { source_->fail(path_, what); }

    // A JSON number, or a string "0x" and 1 to 16 hexadecimal digits.
    double number() const;
    // A number within `r`: every number of a vehicle is one, so that no
    // infinity or absurd value reaches the ECU's arithmetic.
    double number(const Range &r) const;
    int integer(int lo, int hi) const;
    uint8_t byte() const { return static_cast<uint8_t>(integer(0, 255)); }
    bool boolean() const;
    // One of `names` (a string), as its index.
    size_t choice(const std::vector<std::string> &names) const;

    // Each member in the document's order; fails when this is no object.
    void each(const std::function<void(const std::string &, const Value &)> &fn) const;
    // Fails at the first member that `known` does not take.
    void only(const std::function<bool(const std::string &)> &known) const;

  private:
    Value(const Source *source, const json *v, std::string path)
        : source_(source), v_(v), path_(std::move(path)) {}

    const Source *source_;
    const json *v_; // nullptr: absent
    std::string path_;
};

// obj[key] within `r` into `out` when it is there.
inline void optional(const Value &obj, const char *key, const Range &r, double &out) {
    if (obj.has(key))
        out = obj[key].number(r);
}

} // namespace vv::vfile
