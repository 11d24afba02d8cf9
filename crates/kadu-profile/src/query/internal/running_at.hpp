#pragma once

// Internal to kadu_profile: not part of the public API.

#include <cstdint>
#include <limits>

namespace kadu_profile::internal {

// The end of a sample placed at `offset` for `sample_duration` cycles,
// saturated at the top of the 64-bit range.
[[nodiscard]] inline std::uint64_t saturated_end(std::uint64_t offset,
                                                 std::uint32_t sample_duration) noexcept {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  return offset > top - sample_duration ? top : offset + sample_duration;
}

// Whether a sample placed at `offset` for `sample_duration` cycles runs at
// cycle `at`: its start at or before, its end after. The end saturates at the
// top of the 64-bit range.
[[nodiscard]] inline bool running_at(std::uint64_t at, std::uint64_t offset,
                                     std::uint32_t sample_duration) noexcept {
  return offset <= at && at < saturated_end(offset, sample_duration);
}

}  // namespace kadu_profile::internal
