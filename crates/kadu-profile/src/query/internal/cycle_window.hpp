#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/placement.hpp"
#include "kadu_profile/query_definition.hpp"
#include "query/internal/running_at.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kadu_profile::internal {

// A query's cycle window as bounds [start, end), an open side at 0 or at the
// top of the 64-bit range.
struct CycleWindow {
  std::uint64_t start = 0;
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();

  // Whether a sample placed at `offset` for `sample_duration` cycles (more
  // than 0) shares a cycle with the window; its end saturates. A window
  // whose end is not after its start holds no cycle, so nothing overlaps it
  // (validate() refuses such a window; an engine called without it must
  // still not clip a sample to a negative length).
  [[nodiscard]] bool overlaps(std::uint64_t offset, std::uint32_t sample_duration) const noexcept {
    return start < end && offset < end && saturated_end(offset, sample_duration) > start;
  }

  // The part of `placement`, which overlaps the window, inside it. Never
  // longer than `placement`, so the duration still fits 32 bits.
  [[nodiscard]] SamplePlacement clipped(const SamplePlacement& placement) const noexcept {
    const std::uint64_t first = std::max(placement.offset, start);
    const std::uint64_t last =
        std::min(saturated_end(placement.offset, placement.sample_duration), end);
    return {first, static_cast<std::uint32_t>(last - first)};
  }
};

[[nodiscard]] inline CycleWindow cycle_window(const Query& query) noexcept {
  CycleWindow window;
  window.start = query.window_start.value_or(window.start);
  window.end = query.window_end.value_or(window.end);
  return window;
}

}  // namespace kadu_profile::internal
