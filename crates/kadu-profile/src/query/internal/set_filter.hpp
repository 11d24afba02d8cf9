#pragma once

// Internal to kadu_profile: not part of the public API.

#include <set>

namespace kadu_profile::internal {

// Whether `value` passes a pair of set filters: in `kept` (an empty set keeps
// every value) and not in `excluded`.
template <typename Value>
[[nodiscard]] bool passes_sets(const std::set<Value>& kept, const std::set<Value>& excluded,
                               const Value& value) noexcept {
  return (kept.empty() || kept.contains(value)) && !excluded.contains(value);
}

}  // namespace kadu_profile::internal
