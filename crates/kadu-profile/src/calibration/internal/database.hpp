#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/calibration.hpp"
#include "kadu_profile/partial.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The parts of a calibration that do not depend on the captures' form: a
// capture's keys made into a partial, and the database of every capture,
// folded from their partials.
namespace kadu_profile::internal {

// The two ways a calibration fails.
inline constexpr std::string_view k_no_profile = "at least one profile is required";
inline constexpr std::string_view k_clocks_differ = "profile clock frequencies differ";

// A key and the cycles per invocation of each of its samples, in any order.
struct KeyCycles {
  CalibrationKey key;
  std::span<std::uint32_t> cycles;  // at least one
};

// The partial of one capture at `clock_hz` whose samples gave `keys`
// (distinct keys in ascending order). Sorts each key's cycles in place.
[[nodiscard]] CalibrationPartial capture_partial(std::uint64_t clock_hz,
                                                 std::vector<KeyCycles> keys);

// The database of every one of `profiles` (ProfileReports or
// ColumnarProfiles): their partials merged in order, then finished. Clocks
// that differ fail before any capture is read, as finishing would fail.
template <class Profile>
[[nodiscard]] std::expected<CalibrationDatabase, std::string> calibrate_each(
    std::span<const Profile> profiles, std::string_view target, std::string_view build_id) {
  if (!profiles.empty() && std::ranges::any_of(profiles, [&profiles](const Profile& profile) {
        return profile.clock_hz != profiles.front().clock_hz;
      })) {
    return std::unexpected(std::string(k_clocks_differ));
  }
  CalibrationPartial whole;
  for (const Profile& profile : profiles) {
    // Real captures never count past 2^64 samples between them.
    whole = merge_partials(std::move(whole), calibration_partial(profile)).value();
  }
  return finish_calibration(std::move(whole), target, build_id);
}

}  // namespace kadu_profile::internal
