#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/exchange_roles.hpp"
#include "kadu_profile/records.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kadu_profile::internal {

// The one role sweep behind every exchange_role_cycles: activities clamped to
// the window, their ends sorted, the spans between them attributed. It keeps
// its event buffer between calls, so a run over many windows allocates only
// when a window outgrows every earlier one.
class ExchangeRoleSweep {
 public:
  [[nodiscard]] ExchangeRoleCycles operator()(std::span<const ProfileExchangeActivity> activities,
                                              std::uint64_t event_cycles);
  // Sample `position` of `chunk`, over its own window of exchange_event_cycles.
  [[nodiscard]] ExchangeRoleCycles operator()(const SampleChunk& chunk, std::size_t position);

 private:
  template <class ActivityAt>
  ExchangeRoleCycles sweep(std::size_t count, ActivityAt activity_at, std::uint64_t event_cycles);

  std::vector<std::uint64_t> events_;
};

}  // namespace kadu_profile::internal
