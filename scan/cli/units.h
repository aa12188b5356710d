// SPDX-License-Identifier: MIT
// units.h - the units a reading is shown in to people. The ECU's values and
// json stay in the metric units the standard defines; text and csv may show
// them in imperial units instead.
#pragma once

#include "scan_pid.h"

#include <optional>
#include <string_view>

namespace kscan {

enum class Units { Metric, Imperial };

// "metric" or "imperial"; nullopt for anything else.
std::optional<Units> units_named(std::string_view name);

// The reading as shown in `u`: its number and unit converted, its resolution
// in print kept about the same; a reading without a number, or whose unit
// has no other form, as it is.
Reading in_units(const Reading &r, Units u);

} // namespace kscan
