/*
 * Reads the --window text into a cycle range, and judges from an event count alone whether a trace
 * deserves a size warning before it is written.
 */
#include "trace_selection.hpp"

#include "arguments.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

namespace kadu_tool {

Outcome<CycleWindow> parse_window(std::string_view text) {
  const std::size_t colon = text.find(':');
  // With a colon found, a size of 1 means a lone ":", which bounds neither side.
  if (colon == std::string_view::npos || text.size() == 1) {
    return std::unexpected(
        usage_failure("--window: expected START:END in cycles (either may be "
                      "left out, not both), got " +
                      kadu_io::quoted(text)));
  }
  CycleWindow window;
  const std::string_view begin = text.substr(0, colon);
  const std::string_view end = text.substr(colon + 1);
  if (!begin.empty()) {
    if (auto failed = parse_into("--window START", begin, window.begin)) {
      return std::unexpected(*failed);
    }
  }
  if (!end.empty()) {
    if (auto failed = parse_into("--window END", end, window.end)) {
      return std::unexpected(*failed);
    }
  }
  // This covers open sides too: "5:" passes, as its end is the largest 64-bit value, while ":0" is
  // refused because the start is 0 as well.
  if (window.end <= window.begin) {
    return std::unexpected(
        usage_failure("--window: the end must lie after the start, got " + kadu_io::quoted(text)));
  }
  return window;
}

std::optional<std::string> size_warning(std::string_view output, std::uint64_t events,
                                        TraceArgs args) {
  // Bytes of JSON an event takes, about: the example's events, rounded up
  // (metadata and long kernel names make some longer).
  const std::uint64_t event_bytes = args == TraceArgs::Work ? 160 : 420;
  // No sample count reaches 2^64 / 420, so the product cannot wrap.
  const std::uint64_t estimate = events * event_bytes;
  // The limit is 268435456 bytes. At 160 bytes an event, 1677721 events come to 268435360 and pass
  // silently; one more gives 268435520 and the warning.
  if (estimate <= k_large_trace_bytes) {
    return std::nullopt;
  }
  return fmt::format(
      "warning: {} will hold {} events, about {} MB of JSON, more than a viewer in a browser "
      "tab opens comfortably; cut it with --window START:END or --tile LIST",
      kadu_io::quoted_path(output), events, estimate >> 20);
}

}  // namespace kadu_tool
