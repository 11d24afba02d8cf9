/*
 * Counts exchange roles by testing the activities afresh at each cycle, so overlapping activities
 * of one kind count a cycle once.
 */
#include "testing/role_model.hpp"

#include <algorithm>

namespace kadu_profile::testing {

ExchangeRoleCycles per_cycle_roles(std::span<const ProfileExchangeActivity> activities,
                                   std::uint64_t event_cycles) {
  ExchangeRoleCycles expected;
  for (std::uint64_t cycle = 0; cycle < event_cycles; ++cycle) {
    auto active = [&](ExchangeActivityKind kind) {
      return std::ranges::any_of(activities, [&](const ProfileExchangeActivity& activity) {
        return activity.kind == kind && activity.start_cycle <= cycle && cycle < activity.end_cycle;
      });
    };
    const bool send = active(ExchangeActivityKind::Send);
    const bool receive = active(ExchangeActivityKind::Receive);
    const bool partner_busy = active(ExchangeActivityKind::PartnerBusy);
    expected.send += send ? 1 : 0;
    expected.receive += receive ? 1 : 0;
    // Simultaneous cycles also stay in both role totals: send over [0, 3) and receive over [2, 5)
    // give 3, 3 and 1, leaving one idle cycle in six.
    expected.simultaneous += send && receive ? 1 : 0;
    expected.partner_busy += partner_busy ? 1 : 0;
    expected.idle += !send && !receive && !partner_busy ? 1 : 0;
  }
  return expected;
}

}  // namespace kadu_profile::testing
