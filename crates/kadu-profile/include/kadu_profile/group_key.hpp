#pragma once

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"

#include <cstdint>
#include <string>

namespace kadu_profile {

// A group's identity and the attributes that describe it.
struct GroupKey {
  std::string name;
  Dimensions dimensions;
  bool operator==(const GroupKey&) const = default;
};

// The group `sample` (held by physical tile `tile`) falls into under
// `query.group_by`: "compute", "(no kernel)", "phase 3/0", "tile 9", a
// metadata value or "(missing)", with the matching dimensions.
[[nodiscard]] GroupKey group_key(const Query& query, std::uint32_t tile, const CycleSample& sample);

}  // namespace kadu_profile
