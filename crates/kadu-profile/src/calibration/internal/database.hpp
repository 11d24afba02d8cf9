#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/calibration.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The parts of a calibration that do not depend on the captures' form: which
// sets of captures fail, and the database made of the cycles gathered per key.
namespace kadu_profile::internal {

// A key and the cycles per invocation of each of its samples, in any order.
struct KeyCycles {
  CalibrationKey key;
  std::span<std::uint32_t> cycles;  // at least one
};

// Why `profiles` (ProfileReports or ColumnarProfiles) cannot be merged, or
// nothing: none at all, or clocks that differ.
template <class Profile>
[[nodiscard]] std::optional<std::string> calibration_error(std::span<const Profile> profiles) {
  if (profiles.empty()) {
    return "at least one profile is required";
  }
  const std::uint64_t clock_hz = profiles.front().clock_hz;
  if (std::ranges::any_of(
          profiles, [clock_hz](const Profile& profile) { return profile.clock_hz != clock_hz; })) {
    return "profile clock frequencies differ";
  }
  return std::nullopt;
}

// The database of `target` and `build_id` at `clock_hz`, one measurement per
// entry of `keys` (distinct keys in ascending order): minimum, nearest-rank
// median and 95th percentile, and maximum. Sorts each key's cycles in place.
[[nodiscard]] CalibrationDatabase calibration_database(std::string_view target,
                                                       std::string_view build_id,
                                                       std::uint64_t clock_hz,
                                                       std::vector<KeyCycles> keys);

}  // namespace kadu_profile::internal
