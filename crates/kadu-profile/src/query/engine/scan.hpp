#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"
#include "query/engine/group_table.hpp"
#include "query/engine/longest_samples.hpp"
#include "query/internal/phase_membership.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kadu_profile::internal {

// Where samples land: the common `shared_base` and the `crop` of one query.
struct TimeFrame {
  std::uint32_t shared_base = 0;
  std::uint64_t crop = 0;
};

// Each thread writes its partial's counters for every sample; partials on
// cache lines of their own keep those writes from invalidating the lines the
// neighbouring partial's thread reads (false sharing).
constexpr std::size_t k_cache_line = 64;

// What one scan over a run of tiles found.
struct alignas(k_cache_line) Partial {
  explicit Partial(std::uint64_t sample_limit) : candidates(sample_limit) {}

  GroupTable groups;
  PhaseIndex phases;
  CandidateList candidates;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t profile_span = 0;

  // Folds in a partial of tiles visited after these.
  void absorb(Partial& later);
};

// Adds every sample of `tiles` to `found`: all of them to the counts and the
// span, the ones with a length after the crop that match `query` to their
// groups and, when `query` lists samples, to the candidates. The first sample
// is number `first_visit` in the report's visiting order.
void scan(std::span<const TileProfile> tiles, std::uint64_t first_visit, const Query& query,
          const TimeFrame& frame, Partial& found);

}  // namespace kadu_profile::internal
