// exchange_role_cycles over arbitrary activities and windows: the per-cycle
// meaning wherever the window is small enough to walk, the identities
// between the five counts always, and the same counts from the column form.
#include "fuzz_check.hpp"
#include "fuzz_codec.hpp"
#include "testing/role_model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The window as the second sample of a chunk, after a sample holding the
// first half of its activities, so that its own begin at a later offset of
// the activity columns. Windows of 2^32 cycles or more have no column form.
void check_columns(const ExchangeWindow& window, const ExchangeRoleCycles& roles) {
  if (window.event_cycles > std::numeric_limits<std::uint32_t>::max()) {
    return;
  }
  const auto event_cycles = static_cast<std::uint32_t>(window.event_cycles);
  const std::span<const ProfileExchangeActivity> half =
      std::span(window.activities).first(window.activities.size() / 2);
  CycleSample before;
  before.step.exchange_activities.assign(half.begin(), half.end());
  before.step.exchange_event_cycles = event_cycles;
  CycleSample whole;
  whole.step.exchange_activities = window.activities;
  whole.step.exchange_event_cycles = event_cycles;
  const ColumnarProfile profile = kadu_package::to_columnar(
      {.clock_hz = 0, .tiles = {{.physical_tile = 0, .samples = {before, whole}}}});
  const SampleChunk& chunk = profile.chunks.front();
  KADU_FUZZ_REQUIRE(exchange_role_cycles(chunk, 0) == exchange_role_cycles(half, event_cycles));
  KADU_FUZZ_REQUIRE(exchange_role_cycles(chunk, 1) == roles);
}

}  // namespace
}  // namespace kadu_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kadu_fuzz;
  const auto window = decode<ExchangeWindow>(std::span(data, size));
  const ExchangeRoleCycles roles = exchange_role_cycles(window.activities, window.event_cycles);
  check_identities(roles, window.event_cycles);
  check_symmetries(window, roles);
  check_columns(window, roles);
  if (window.event_cycles <= k_walkable_window) {
    KADU_FUZZ_REQUIRE(
        roles == kadu_profile::testing::per_cycle_roles(window.activities, window.event_cycles));
  }
  return 0;
}
