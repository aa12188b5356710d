// vehicles.cpp - the built-in vehicles: the files of vehicles/, compiled in
// so that kelvara-sim runs from anywhere.
#include "vehicle_file.h"

#include <utility>

namespace vv {

// Generated from vehicles/*.json at build time: file name and text.
const std::vector<std::pair<std::string, std::string>> &builtin_vehicle_files();

const std::vector<Vehicle> &vehicles() {
    static const std::vector<Vehicle> all = [] {
        std::vector<Vehicle> v;
        for (const auto &[file, text] : builtin_vehicle_files())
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

const Vehicle &default_vehicle() {
    return *find_vehicle("small");
}

} // namespace vv
