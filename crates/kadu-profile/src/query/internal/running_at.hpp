#pragma once

// Internal to kadu_profile: not part of the public API.

#include <cstdint>
#include <limits>

namespace kadu_profile::internal {

// Whether a sample placed at `offset` for `sample_duration` cycles runs at
// cycle `at`: its start at or before, its end after. The end saturates at the
// top of the 64-bit range.
[[nodiscard]] inline bool running_at(std::uint64_t at, std::uint64_t offset,
                                     std::uint32_t sample_duration) noexcept {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = offset > top - sample_duration ? top : offset + sample_duration;
  return offset <= at && at < end;
}

}  // namespace kadu_profile::internal
