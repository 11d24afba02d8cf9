#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/query_report.hpp"

#include <cstdint>

namespace kadu_profile::internal {

// The summary of one group of a whole capture's partial, as its report
// gives it; the group is only read.
[[nodiscard]] GroupSummary partial_summary(const PartialGroup& group, std::uint64_t clock_hz);

}  // namespace kadu_profile::internal
