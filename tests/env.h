// SPDX-License-Identifier: MIT
// env.h - the tests' settings from the environment, read as strictly as the
// command line's numbers: a setting that is there but not understood fails
// the test that reads it, never falls back to a default in silence.
#pragma once

#include "args.h"

#include <cstdlib>
#include <string>

namespace kelvara_test {

// `name` into `out`: unset or empty leaves `out` as it is; otherwise the
// value must be decimal or 0x hexadecimal within [lo, hi]. Returns "" or what
// is wrong.
[[nodiscard]] inline std::string env_setting(const char *name, long lo, long hi, long &out) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return "";
    if (!kargs::parse_number(v, lo, hi, out))
        return std::string(name) + "='" + v + "': expected a whole number from " +
               std::to_string(lo) + " to " + std::to_string(hi);
    return "";
}

} // namespace kelvara_test
