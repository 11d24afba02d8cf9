/*
 * Gives the role cycles of a single window, from a list of activities or from a chunk's sample,
 * and prints them as text.
 */
#include "kadu_profile/exchange_roles.hpp"

#include "roles/internal/exchange_role_sweep.hpp"

#include <ostream>

namespace kadu_profile {

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << "ExchangeRoleCycles { send: " << cycles.send << ", receive: " << cycles.receive
             << ", simultaneous: " << cycles.simultaneous
             << ", partner_busy: " << cycles.partner_busy << ", idle: " << cycles.idle << " }";
}

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  // The sweep lives for this call only, so its event buffer is not reused; a loop over many
  // windows saves allocations by keeping one ExchangeRoleSweep.
  return internal::ExchangeRoleSweep{}(activities, event_cycles);
}

ExchangeRoleCycles exchange_role_cycles(const SampleChunk& chunk, std::size_t position) {
  return internal::ExchangeRoleSweep{}(chunk, position);
}

}  // namespace kadu_profile
