#include "kadu_profile/matching.hpp"

#include "query/internal/running_at.hpp"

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
  if (query.kind && kind_of(sample) != *query.kind) {
    return false;
  }
  if (query.kernel && step.kernel != *query.kernel) {
    return false;
  }
  if (query.operation_contains &&
      std::string_view(step.operation).find(*query.operation_contains) == std::string_view::npos) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(tile)) {
    return false;
  }
  if (!query.phases.empty() && !query.phases.contains(step.phase)) {
    return false;
  }
  if (query.at_offset && !internal::running_at(*query.at_offset, offset, sample_duration)) {
    return false;
  }
  return std::ranges::all_of(query.metadata, [&step](const MetadataFilter& filter) {
    return satisfies(step.metadata, filter);
  });
}

}  // namespace kadu_profile
