#pragma once

#include <kadu_profile/kadu_profile.hpp>

#include <string>

namespace kadu_tool {

// `report` for people: a heading line about `profile`, the groups as an
// aligned table, and the listed samples, if any, as a second table. Numbers
// are rounded to the places each column shows.
[[nodiscard]] std::string render_table(const kadu_profile::QueryReport& report,
                                       const std::string& profile);

// The groups of `report` as CSV, one row per group, with one column per
// dimension name after the group's own columns. Listed samples are left out.
[[nodiscard]] std::string render_csv(const kadu_profile::QueryReport& report);

// `report` as one JSON document, indented by two spaces: every figure in
// full precision, groups and samples under the field names of their columns.
[[nodiscard]] std::string render_json(const kadu_profile::QueryReport& report);

}  // namespace kadu_tool
