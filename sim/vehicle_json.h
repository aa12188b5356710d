// SPDX-License-Identifier: MIT
// vehicle_json.h - the JSON of a vehicle file, and the positions the JSON
// library does not keep: the line of a value by its path, for the errors.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vv::vfile {

using json = nlohmann::json;

constexpr int kMaxDepth = 32; // a vehicle needs 6 levels; the scans keep a stack of this

// The document of `text`, or a VehicleFileError that names `file` and the
// line: nested deeper than kMaxDepth (refused before the JSON library sees
// the text), not JSON, a number beyond a double, or a key given twice in one
// object.
json parse_json(const std::string &text, const std::string &file);

// Where the values of a text that parse_json() accepted are. It walks the
// text for each question, keeping only the stack of open objects and arrays.
class Positions {
  public:
    explicit Positions(const std::string &text) : text_(text) {}

    // The line on which the value at `path` ("pids[3].fields[0].scale")
    // starts, else the line of its nearest enclosing value that was found.
    int line_of(const std::string &path) const;

  private:
    const std::string &text_;
};

// A path in a message: "(top)" for the document, and a key of any length
// makes no message of any length.
std::string shown_path(const std::string &path);

// A piece of the file quoted in a message: printable, and not too long.
std::string excerpt(const std::string &s);

} // namespace vv::vfile
