#pragma once

#include "kadu_profile/records.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>

namespace kadu_profile {

// Cycles of one exchange window by role. Not a partition: a simultaneous
// cycle counts in send, receive and simultaneous; only idle is exclusive.
struct ExchangeRoleCycles {
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
  bool operator==(const ExchangeRoleCycles&) const = default;
};

// Prints `ExchangeRoleCycles { send: 10, receive: 10, simultaneous: 5, partner_busy: 0, idle: 5 }`.
std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles);

// Splits the window [0, event_cycles) by the roles of `activities`. Activities
// are clamped to the window; empty and reversed ones count nothing. One
// allocation; O(n log n) in the activities, independent of the window length.
[[nodiscard]] ExchangeRoleCycles exchange_role_cycles(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles);

// The same for sample `position` of `chunk` (below chunk.size()), over its
// own window of exchange_event_cycles: its activity columns are read in
// place, with the one allocation of the sweep.
[[nodiscard]] ExchangeRoleCycles exchange_role_cycles(const SampleChunk& chunk,
                                                      std::size_t position);

}  // namespace kadu_profile
