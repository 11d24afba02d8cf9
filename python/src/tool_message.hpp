#pragma once

#include <string>
#include <string_view>

namespace kadu_python {

// `text` without the "kadu: " that opens every message the tool writes:
// Python's exceptions carry the message alone.
[[nodiscard]] inline std::string without_tool_prefix(std::string text) {
  constexpr std::string_view prefix = "kadu: ";
  if (text.starts_with(prefix)) {
    text.erase(0, prefix.size());
  }
  return text;
}

}  // namespace kadu_python
