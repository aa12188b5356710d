// SPDX-License-Identifier: MIT
// results_file.h - how each bench program hands its results to bench/run: one
// JSON document in a file, a failed write an error and never a silent one.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

inline void write_results(const std::string &path, const nlohmann::json &doc) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << doc.dump() << "\n";
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

} // namespace bench
