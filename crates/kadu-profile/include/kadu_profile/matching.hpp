#pragma once

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"

#include <cstdint>

namespace kadu_profile {

// True when `sample`, held by physical tile `tile` and placed at `offset` with
// `sample_duration` cycles on the cropped time base, passes every filter of
// `query`. Texts compare as exact bytes; the point-in-time end saturates.
[[nodiscard]] bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                                 std::uint64_t offset, std::uint32_t sample_duration) noexcept;

}  // namespace kadu_profile
