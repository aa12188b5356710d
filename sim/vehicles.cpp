// SPDX-License-Identifier: MIT
// vehicles.cpp - the built-in vehicles: the files of vehicles/, compiled in
// so that kelvara-sim runs from anywhere.
#include "vehicle_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace vv {

// Generated from vehicles/*.json and vehicles/scan/*.json at build time:
// file name and text.
const std::vector<std::pair<std::string, std::string>> &builtin_vehicle_files();
const std::vector<std::pair<std::string, std::string>> &builtin_scan_vehicle_files();

// The files are parsed on the first call only. Later calls return the same vector, so pointers
// into it stay valid. If parsing throws, the static stays unset and the next call parses again.
const std::vector<Vehicle> &vehicles() {
    static const std::vector<Vehicle> all = [] {
        std::vector<Vehicle> v;
        for (const auto &[file, text] : builtin_vehicle_files())
            v.push_back(parse_vehicle(text, file));
        return v;
    }();
    return all;
}

// Kept apart from vehicles(), so find_vehicle() does not see these.
const std::vector<Vehicle> &scan_vehicles() {
    static const std::vector<Vehicle> all = [] {
        std::vector<Vehicle> v;
        for (const auto &[file, text] : builtin_scan_vehicle_files())
            v.push_back(parse_vehicle(text, file));
        return v;
    }();
    return all;
}

const Vehicle *find_vehicle(const std::string &name) {
    for (const Vehicle &v : vehicles())
        if (v.name == name)
            return &v;
    return nullptr;
}

// Needs a built-in vehicle whose name is "small", since the pointer is not checked.
const Vehicle &default_vehicle() {
    return *find_vehicle("small");
}

std::string vehicle_names() {
    std::string names;
    for (const Vehicle &v : vehicles())
        names += (names.empty() ? "" : ", ") + v.name;
    return names;
}

std::string scan_vehicle_names() {
    std::string names;
    for (const Vehicle &v : vehicles())
        names += (names.empty() ? "" : ", ") + v.name;
    // Every name here gets a leading comma, which relies on vehicles() having put at least one
    // name in front.
    for (const Vehicle &v : scan_vehicles())
        names += ", " + v.name;
    return names;
}

namespace {

// Names win over paths: "small" picks the built-in even if a file of that name exists, while
// "./small" reaches the file.
std::string choose(const std::string &name_or_file, bool scan, Vehicle &out) {
    if (const Vehicle *builtin = find_vehicle(name_or_file)) {
        out = *builtin;
        return "";
    }
    if (scan)
        for (const Vehicle &v : scan_vehicles())
            if (v.name == name_or_file) {
                out = v;
                return "";
            }
    // a file that is there but cannot be read says why when it is loaded
    struct stat sb;
    // ENOTDIR arises when a file stands where a directory is needed, as in "car.json/x".
    if (stat(name_or_file.c_str(), &sb) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return "'" + name_or_file +
               "': no such vehicle (built in: " + (scan ? scan_vehicle_names() : vehicle_names()) +
               ") and no such file";
    try {
        // A throw comes before the assignment, so `out` keeps its old content on error.
        out = load_vehicle_file(name_or_file);
    } catch (const VehicleFileError &e) {
        return e.what();
    }
    return "";
}

} // namespace

// With scan false, a name found only in scan_vehicles() is tried as a path.
std::string choose_vehicle(const std::string &name_or_file, Vehicle &out) {
    return choose(name_or_file, false, out);
}

std::string choose_scan_vehicle(const std::string &name_or_file, Vehicle &out) {
    return choose(name_or_file, true, out);
}

} // namespace vv
