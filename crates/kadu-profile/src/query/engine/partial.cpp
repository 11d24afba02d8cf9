/*
 * Folds the totals of a later run of tiles into those of an earlier one, group by group, and takes
 * over the later groups' contents as it goes.
 */
#include "query/engine/partial.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kadu_profile::internal {

void Partial::absorb(Partial& later) {
  // Both sides number their phases independently, so each later id needs its counterpart here
  // before groups are absorbed: if later's id 0 has a key known here as id 3, phase_id[0] is 3.
  std::vector<std::uint32_t> phase_id(later.phases.size());
  for (std::uint32_t id = 0; id < phase_id.size(); ++id) {
    phase_id[id] = phases.id_of(later.phases.key_of(id));
  }
  for (std::size_t index = 0; index < later.groups.size(); ++index) {
    GroupState& moved = later.groups.group(index);
    GroupState& group = groups.find_or_open(later.groups.name(index), [&moved] {
      return GroupState::opened(std::move(moved.dimensions), moved.first_offset);
    });
    group.absorb(moved, phase_id);
    moved = GroupState{};  // its members are ours now: free them before the next group's
  }
  candidates.absorb(later.candidates);
  matched_sample_count += later.matched_sample_count;
  sample_count += later.sample_count;
  profile_span = std::max(profile_span, later.profile_span);
}

}  // namespace kadu_profile::internal
