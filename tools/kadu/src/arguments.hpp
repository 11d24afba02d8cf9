#pragma once

#include "failure.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace kadu_tool {

// `text` as an unsigned decimal number no larger than `maximum`: digits only,
// no sign, no spaces. Otherwise a usage failure that names `flag`.
[[nodiscard]] Outcome<std::uint64_t> parse_unsigned(std::string_view flag, std::string_view text,
                                                    std::uint64_t maximum);

[[nodiscard]] inline Outcome<std::uint32_t> parse_u32(std::string_view flag,
                                                      std::string_view text) {
  auto value = parse_unsigned(flag, text, std::numeric_limits<std::uint32_t>::max());
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return static_cast<std::uint32_t>(*value);  // parse_unsigned checked the range
}

[[nodiscard]] inline Outcome<std::uint64_t> parse_u64(std::string_view flag,
                                                      std::string_view text) {
  return parse_unsigned(flag, text, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace kadu_tool
