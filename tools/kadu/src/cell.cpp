#include "cell.hpp"

namespace kadu_tool {

std::string entries_text(const Entries& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += (text.empty() ? "" : " ") + entry.name + "=" + entry.value;
  }
  return text;
}

}  // namespace kadu_tool
