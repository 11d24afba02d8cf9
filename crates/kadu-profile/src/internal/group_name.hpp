#pragma once

#include "kadu_profile/query.hpp"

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

}  // namespace kadu_profile::internal
