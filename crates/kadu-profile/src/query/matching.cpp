/*
 * Decides whether one placed sample passes a query. The filters are joined by "and": the first
 * that fails rejects the sample, and one left unset passes everything. The metadata lists, which
 * need a nested search, are compared last.
 */
#include "kadu_profile/matching.hpp"

#include "query/internal/cycle_window.hpp"
#include "query/internal/running_at.hpp"
#include "query/internal/set_filter.hpp"

#include <algorithm>
#include <string_view>

namespace kadu_profile {
namespace {

bool satisfies(const std::vector<ProfileMetadata>& metadata,
               const MetadataFilter& filter) noexcept {
  // Name and value must hold on one entry, not on two different ones.
  return std::ranges::any_of(metadata, [&filter](const ProfileMetadata& entry) {
    return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
  });
}

}  // namespace

bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) noexcept {
  const ProfileStep& step = sample.step;
  const ProfileStepKind kind = kind_of(sample);
  // The single kind and the kind sets apply together, so a sample must pass both; the kernel
  // filters below work the same way.
  if ((query.kind && kind != *query.kind) ||
      !internal::passes_sets(query.kinds, query.excluded_kinds, kind)) {
    return false;
  }
  if ((query.kernel && step.kernel != *query.kernel) ||
      !internal::passes_sets(query.kernels, query.excluded_kernels, step.kernel)) {
    return false;
  }
  if (query.operation_contains &&
      std::string_view(step.operation).find(*query.operation_contains) == std::string_view::npos) {
    return false;
  }
  if (!internal::passes_sets(query.tiles, query.excluded_tiles, tile)) {
    return false;
  }
  if (!query.phases.empty() && !query.phases.contains(step.phase)) {
    return false;
  }
  // The end is exclusive: a sample at offset 90 lasting 10 cycles runs at 99 but not at 100.
  if (query.at_offset && !internal::running_at(*query.at_offset, offset, sample_duration)) {
    return false;
  }
  if (has_window(query) && !internal::cycle_window(query).overlaps(offset, sample_duration)) {
    return false;
  }
  // Every filter needs a matching entry, though different filters may match different entries.
  // With no filters, all_of is true and the sample passes.
  return std::ranges::all_of(query.metadata, [&step](const MetadataFilter& filter) {
    return satisfies(step.metadata, filter);
  });
}

}  // namespace kadu_profile
