#pragma once

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>
#include <span>

namespace kadu_profile::testing {

// The per-cycle meaning of exchange role accounting: every activity tested at
// every cycle of [0, event_cycles). Costs window × activities; the reference
// for small windows only.
[[nodiscard]] ExchangeRoleCycles per_cycle_roles(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles);

}  // namespace kadu_profile::testing
