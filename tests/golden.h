// SPDX-License-Identifier: MIT
// golden.h - comparison of an output with its expected file in tests/golden/
// (KELVARA_GOLDEN_DIR), byte for byte.
//
// KELVARA_UPDATE_GOLDEN=1 rewrites the expected files from the current
// output; read the diff before committing it.
#pragma once

#include "env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvara_test {

inline std::string golden_path(const std::string &name) {
    return std::string(KELVARA_GOLDEN_DIR) + "/" + name + ".txt";
}

// The expected output `name`, "" when there is none.
inline std::string golden(const std::string &name) {
    std::ifstream in(golden_path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void expect_golden(const std::string &name, const std::string &out) {
    const std::string path = golden_path(name);
    long update = 0;
    ASSERT_EQ(env_setting("KELVARA_UPDATE_GOLDEN", 0, 1, update), "");
    if (update == 1) {
        std::ofstream(path, std::ios::binary) << out;
        return;
    }
    ASSERT_TRUE(std::ifstream(path).good()) << "no expected output " << path;
    EXPECT_EQ(out, golden(name)) << "differs from " << path;
}

} // namespace kelvara_test
