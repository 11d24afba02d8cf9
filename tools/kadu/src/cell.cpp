/*
 * Puts metadata lists and counts into words for people.
 */
#include "cell.hpp"

namespace kadu_tool {

std::string entries_text(const Entries& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += (text.empty() ? "" : " ") + entry.name + "=" + entry.value;
  }
  return text;
}

// Zero takes the plural, as in "0 samples".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace kadu_tool
