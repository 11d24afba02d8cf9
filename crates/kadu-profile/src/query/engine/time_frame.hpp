#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/timebase.hpp"

#include <cstdint>

namespace kadu_profile::internal {

// The time frame of `query` over `capture`, a ProfileReport or a
// ColumnarProfile: the entry span is cropped unless the query keeps the
// shared clock.
template <typename Capture>
[[nodiscard]] TimeFrame time_frame(const Capture& capture, const Query& query) noexcept {
  const std::uint32_t shared_base = cycle_origin(capture);
  return {shared_base, query.shared_clock ? 0 : initial_sample_entry_span(capture, shared_base)};
}

}  // namespace kadu_profile::internal
