#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace kadu_profile::internal {

// Room for the longest formatted name, "phase 4294967295/4294967295".
using GroupNameBuffer = std::array<char, 32>;

// The group name of `sample` under `query`, as a view into the sample, the
// query, a constant or `buffer`: no allocation. Valid while those live and
// `buffer` is not reused.
[[nodiscard]] std::string_view group_name(const Query& query, std::uint32_t tile,
                                          const CycleSample& sample,
                                          GroupNameBuffer& buffer) noexcept;

// The metadata key `query` groups by under GroupBy::Metadata; empty when it
// names none.
[[nodiscard]] inline std::string_view metadata_key_of(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

}  // namespace kadu_profile::internal
