#pragma once

#include "failure.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool {

// The cycles [begin, end) of the trace's time base (cycles from the common
// origin, the events' offset_cycles) that `trace --window` keeps.
struct CycleWindow {
  std::uint64_t begin = 0;
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();

  // Whether a sample at `offset` lasting `cycles` overlaps the window; a
  // zero-length sample counts as the one cycle it sits at.
  [[nodiscard]] bool overlaps(std::uint64_t offset, std::uint64_t cycles) const noexcept {
    return offset < end && offset + std::max<std::uint64_t>(cycles, 1) > begin;
  }
};

// `text` as START:END, START: or :END (cycles, START below END); otherwise a
// usage failure that names --window and the text.
[[nodiscard]] Outcome<CycleWindow> parse_window(std::string_view text);

// Which samples `kadu trace` writes: those in the window, on the tiles in
// `tiles` (physical numbers; every tile when empty).
struct TraceSelection {
  CycleWindow window;
  std::set<std::uint32_t> tiles;
};

}  // namespace kadu_tool
