#include "trace_selection.hpp"

#include "arguments.hpp"

#include <kadu_io/message_text.hpp>

namespace kadu_tool {

Outcome<CycleWindow> parse_window(std::string_view text) {
  const std::size_t colon = text.find(':');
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
  if (window.end <= window.begin) {
    return std::unexpected(
        usage_failure("--window: the end must lie after the start, got " + kadu_io::quoted(text)));
  }
  return window;
}

}  // namespace kadu_tool
