#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"

#include <array>
#include <cstdint>
#include <string_view>

// Group names and dimensions, made alike for a record and for the columns:
// both query engines and group_key name their groups through these.
namespace kadu_profile::internal {

// Room for the longest formatted name, "phase 4294967295/4294967295".
using GroupNameBuffer = std::array<char, 32>;

// The name of a metadata group whose members have no entry of the key.
inline constexpr std::string_view k_missing_metadata = "(missing)";

// The group of `kernel`: the kernel itself, or "(no kernel)" for the empty text.
[[nodiscard]] std::string_view kernel_group_name(std::string_view kernel) noexcept;

// "phase 3/0", written into `buffer`.
[[nodiscard]] std::string_view phase_group_name(std::uint32_t phase, std::uint32_t epoch,
                                                GroupNameBuffer& buffer) noexcept;

// "tile 9", written into `buffer`.
[[nodiscard]] std::string_view tile_group_name(std::uint32_t tile,
                                               GroupNameBuffer& buffer) noexcept;

// The group name of `sample` under `query`, as a view into the sample, the
// query, a constant or `buffer`: no allocation. Valid while those live and
// `buffer` is not reused.
[[nodiscard]] std::string_view group_name(const Query& query, std::uint32_t tile,
                                          const CycleSample& sample,
                                          GroupNameBuffer& buffer) noexcept;

// The dimensions of the group `name` under `query`, for a member held by
// physical tile `tile` that ran in `phase` and `epoch`. Every member of a
// group gives the same dimensions.
[[nodiscard]] Dimensions group_dimensions(const Query& query, std::string_view name,
                                          std::uint32_t tile, std::uint32_t phase,
                                          std::uint32_t epoch);

// The metadata key `query` groups by under GroupBy::Metadata; empty when it
// names none.
[[nodiscard]] inline std::string_view metadata_key_of(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

}  // namespace kadu_profile::internal
