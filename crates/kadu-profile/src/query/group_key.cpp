/*
 * Names the group a sample falls in and copies that name out of the local buffer, which a phase or
 * tile name points into.
 */
#include "kadu_profile/group_key.hpp"

#include "query/internal/group_name.hpp"

#include <string>

namespace kadu_profile {

GroupKey group_key(const Query& query, std::uint32_t tile, const CycleSample& sample) {
  internal::GroupNameBuffer buffer;
  const std::string_view name = internal::group_name(query, tile, sample, buffer);
  return {std::string(name),
          internal::group_dimensions(query, name, tile, sample.step.phase, sample.step.epoch)};
}

}  // namespace kadu_profile
