#pragma once

#include "failure.hpp"
#include "names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool {

// The cycles [begin, end) of the trace's time base (the query's: cycles from
// the common origin, the entry span cropped unless --shared-clock) that
// `trace --window` keeps.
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

// Which fields of a sample its event's args carry. A viewer that names a
// frame by its name and its whole args (speedscope) groups only events with
// equal args, so by default they hold what names the work alone.
enum class TraceArgs { Work, Sample };

inline constexpr std::array<Named<TraceArgs>, 2> k_trace_args_names = {{
    {"work", TraceArgs::Work},
    {"sample", TraceArgs::Sample},
}};

// Traces past this size often load slowly or not at all in a browser tab.
inline constexpr std::uint64_t k_large_trace_bytes = std::uint64_t{256} << 20;

// A warning naming `output`, the events and the megabytes of JSON, and the
// flags that cut a trace, when `events` events with `args` will take more
// than k_large_trace_bytes (estimated at a fixed size per event; gzip
// shrinks the file, not what a viewer holds); nothing otherwise.
[[nodiscard]] std::optional<std::string> size_warning(std::string_view output, std::uint64_t events,
                                                      TraceArgs args);

}  // namespace kadu_tool
