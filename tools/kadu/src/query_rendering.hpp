#pragma once

#include "time_base.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <string>

namespace kadu_tool {

// `report` for people: a heading line about `profile` that names the time
// base `base` its offsets count on, the groups as an
// aligned table (or a line saying why there is none), and the listed
// samples, if any, as a second table. Numbers are rounded to the places each
// column shows; without a clock, times in ms show as "-".
[[nodiscard]] std::string render_table(const kadu_profile::QueryReport& report,
                                       const std::string& profile, const TimeBase& base);

// The groups of `report` as CSV, one row per group, with one column per
// dimension name after the group's own columns (see Table::csv for how texts
// are escaped). Listed samples are left out; without a clock, times in ms
// are empty cells.
[[nodiscard]] std::string render_csv(const kadu_profile::QueryReport& report);

// `report` as one JSON document, indented by two spaces: every figure in
// full precision, the time base `base` under "time_base", groups and samples
// under the field names of their columns; without a clock, times in ms are
// null.
[[nodiscard]] std::string render_json(const kadu_profile::QueryReport& report,
                                      const TimeBase& base);

}  // namespace kadu_tool
