/*
 * Parses invocation counts and tells which metadata names belong in a calibration key.
 */
#include "calibration/internal/sample_key.hpp"

#include <limits>

namespace kadu_profile::internal {

std::optional<std::uint32_t> parse_invocations(std::string_view text) noexcept {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and cannot wrap 64 bits; 4294967296 is refused at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

bool describes_kernel(std::string_view name) noexcept {
  return name != "reason" && name != "value" && name != k_invocations;
}

}  // namespace kadu_profile::internal
