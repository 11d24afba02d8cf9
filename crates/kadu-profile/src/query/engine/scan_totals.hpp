#pragma once

// Internal to kadu_profile: not part of the public API.

#include "query/engine/group_table.hpp"
#include "query/engine/longest_samples.hpp"
#include "query/internal/phase_membership.hpp"

#include <cstddef>
#include <cstdint>

namespace kadu_profile::internal {

// Each thread writes its totals for every sample; totals on
// cache lines of their own keep those writes from invalidating the lines the
// neighbouring thread reads (false sharing).
constexpr std::size_t k_cache_line = 64;

// What one scan over a run of tiles found, from a report or from the
// columns alike, until seal() makes it a partial.
struct alignas(k_cache_line) ScanTotals {
  explicit ScanTotals(std::uint64_t sample_limit) : candidates(sample_limit) {}

  GroupTable groups;
  PhaseIndex phases;
  CandidateList candidates;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t profile_span = 0;
};

}  // namespace kadu_profile::internal
