#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/records.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a compute sample's metadata says about its calibration: the key
// dimensions and the invocation count its cycles are divided by. Written over
// any list of entries with `name` and `value` texts, so the records and the
// columns of a capture follow one set of rules.
namespace kadu_profile::internal {

inline constexpr std::string_view k_invocations = "invocations";

// One or more ASCII digits, after at most one plus sign, up to 4294967295;
// leading zeros allowed. Anything else does not parse.
[[nodiscard]] std::optional<std::uint32_t> parse_invocations(std::string_view text) noexcept;

// False for the entries that describe one run rather than the kernel's
// configuration: "reason", "value" and "invocations", matched byte by byte.
[[nodiscard]] bool describes_kernel(std::string_view name) noexcept;

// The divisor of a sample: only the first "invocations" entry counts, and a
// count that is absent, unparsable or 0 stands for one invocation.
template <class Entries>
[[nodiscard]] std::uint32_t invocations_of(const Entries& entries) noexcept {
  for (const auto& entry : entries) {
    if (std::string_view(entry.name) == k_invocations) {
      return std::max<std::uint32_t>(parse_invocations(entry.value).value_or(1), 1);
    }
  }
  return 1;
}

// Sets dimension `name` to `value`: a record's strings go in as they are, so
// the map copies only what it keeps; views of the columns become strings.
inline void set_dimension(Dimensions& dimensions, const std::string& name,
                          const std::string& value) {
  dimensions.insert_or_assign(name, value);
}
inline void set_dimension(Dimensions& dimensions, std::string_view name, std::string_view value) {
  dimensions.insert_or_assign(std::string(name), std::string(value));
}

// The entries that describe the kernel, by name; of a repeated name the last
// entry wins.
template <class Entries>
[[nodiscard]] Dimensions dimensions_of(const Entries& entries) {
  Dimensions dimensions;
  for (const auto& entry : entries) {
    if (describes_kernel(entry.name)) {
      set_dimension(dimensions, entry.name, entry.value);
    }
  }
  return dimensions;
}

// A sample of `duration` cycles over `invocations` (at least 1), rounded up.
[[nodiscard]] inline std::uint32_t cycles_per_invocation(std::uint32_t duration,
                                                         std::uint32_t invocations) noexcept {
  // Ceiling division in 64 bits so duration + invocations - 1 cannot wrap;
  // the quotient is at most `duration`, so it fits 32 bits again.
  return static_cast<std::uint32_t>((std::uint64_t{duration} + invocations - 1) / invocations);
}

}  // namespace kadu_profile::internal
