#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/diff.hpp"
#include "kadu_profile/rank_test.hpp"

#include <cstdint>
#include <vector>

namespace kadu_profile::internal {

// The status of a change present on both sides, from its test and its
// Holm-adjusted p-value.
[[nodiscard]] ChangeStatus noise_verdict(const std::optional<RankTest>& test,
                                         std::optional<double> adjusted_p_value,
                                         double alpha) noexcept;

// Adjusts the p-values of every tested change (a GroupChange or a
// KeyChange) of `changes` as one family and sets each status; changes
// present on one side only keep theirs. Returns the family's size.
template <typename Change>
std::uint64_t settle_statuses(std::vector<Change>& changes, double alpha) {
  std::vector<double> p_values;
  std::vector<Change*> tested;
  for (Change& change : changes) {
    if (change.test) {
      p_values.push_back(change.test->p_value);
      tested.push_back(&change);
    }
  }
  const std::vector<double> adjusted = holm_adjusted(p_values);
  for (std::size_t index = 0; index < tested.size(); ++index) {
    tested[index]->adjusted_p_value = adjusted[index];
  }
  for (Change& change : changes) {
    if (change.base && change.changed) {
      change.status = noise_verdict(change.test, change.adjusted_p_value, alpha);
    }
  }
  return tested.size();
}

}  // namespace kadu_profile::internal
