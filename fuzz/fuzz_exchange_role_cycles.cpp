// exchange_role_cycles over arbitrary activities and windows: the per-cycle
// meaning wherever the window is small enough to walk, and the identities
// between the five counts always.
#include "fuzz_check.hpp"
#include "fuzz_codec.hpp"
#include "testing/role_model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kadu_fuzz {
namespace {

constexpr std::uint64_t k_walkable_window = 4096;

void check_identities(const ExchangeRoleCycles& roles, std::uint64_t event_cycles) {
  KADU_FUZZ_REQUIRE(roles.idle <= event_cycles);
  const std::uint64_t active = event_cycles - roles.idle;
  KADU_FUZZ_REQUIRE(roles.simultaneous <= std::min(roles.send, roles.receive));
  // Cycles with a send or a receive, counted once each.
  const std::uint64_t transferring = roles.send + roles.receive - roles.simultaneous;
  KADU_FUZZ_REQUIRE(transferring <= active);
  KADU_FUZZ_REQUIRE(roles.partner_busy <= active);
  KADU_FUZZ_REQUIRE(active <= transferring + roles.partner_busy);
}

// Order of the activities never matters, and a window already past every
// activity only gains idle cycles when it grows.
void check_symmetries(const ExchangeWindow& window, const ExchangeRoleCycles& roles) {
  std::vector<ProfileExchangeActivity> reversed(window.activities.rbegin(),
                                                window.activities.rend());
  KADU_FUZZ_REQUIRE(exchange_role_cycles(reversed, window.event_cycles) == roles);

  std::uint64_t reach = 0;
  for (const ProfileExchangeActivity& activity : window.activities) {
    reach = std::max<std::uint64_t>(reach, activity.end_cycle);
  }
  if (window.event_cycles >= reach &&
      window.event_cycles < std::numeric_limits<std::uint64_t>::max()) {
    ExchangeRoleCycles longer = roles;
    ++longer.idle;
    KADU_FUZZ_REQUIRE(exchange_role_cycles(window.activities, window.event_cycles + 1) == longer);
  }
}

}  // namespace
}  // namespace kadu_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kadu_fuzz;
  const auto window = decode<ExchangeWindow>(std::span(data, size));
  const ExchangeRoleCycles roles = exchange_role_cycles(window.activities, window.event_cycles);
  check_identities(roles, window.event_cycles);
  check_symmetries(window, roles);
  if (window.event_cycles <= k_walkable_window) {
    KADU_FUZZ_REQUIRE(
        roles == kadu_profile::testing::per_cycle_roles(window.activities, window.event_cycles));
  }
  return 0;
}
