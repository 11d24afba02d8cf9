#pragma once

#include <kadu_profile/kadu_profile.hpp>

#include <string>
#include <vector>

namespace kadu_tool {

// `database` as the JSON document `kadu calibrate` writes, indented by two
// spaces: its fields, then each measurement's key (kernel and dimensions)
// and statistics, in the database's order.
[[nodiscard]] std::string render_json(const kadu_profile::CalibrationDatabase& database);

// The first file of each distinct clock, in the order given:
// "a.json" has clock_hz 1330000000, "b.json" has 1850000000. Empty when the
// clocks agree. `paths[i]` names `profiles[i]`.
[[nodiscard]] std::string clock_differences(
    const std::vector<std::string>& paths,
    const std::vector<kadu_package::ColumnarProfile>& profiles);

}  // namespace kadu_tool
