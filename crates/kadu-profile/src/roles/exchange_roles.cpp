#include "kadu_profile/exchange_roles.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

namespace kadu_profile {
namespace {

// One end of a kept activity packed into one word, so the sort compares
// plain integers: the time (an activity's ends are 32-bit readings, clamped
// to the window, so it fits the high bits), the kind, and whether the
// activity begins there. Events of one time are applied together, so their
// order among themselves does not matter.
using Event = std::uint64_t;

constexpr unsigned k_kind_shift = 1;
constexpr unsigned k_time_shift = 3;

Event event(std::uint64_t time, ExchangeActivityKind kind, bool begins) noexcept {
  return time << k_time_shift | std::uint64_t{static_cast<std::uint8_t>(kind)} << k_kind_shift |
         (begins ? 1U : 0U);
}

std::uint64_t time_of(Event packed) noexcept {
  return packed >> k_time_shift;
}
std::size_t kind_of(Event packed) noexcept {
  return (packed >> k_kind_shift) & 3U;
}
std::int64_t delta_of(Event packed) noexcept {
  return (packed & 1U) != 0 ? 1 : -1;
}

std::vector<Event> clamped_events(std::span<const ProfileExchangeActivity> activities,
                                  std::uint64_t event_cycles) {
  std::vector<Event> events;
  events.reserve(2 * activities.size());
  for (const ProfileExchangeActivity& activity : activities) {
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, event_cycles);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
    if (end <= start || activity.kind > ExchangeActivityKind::PartnerBusy) {
      continue;  // empty, reversed, at or past the window end, or of no known kind
    }
    events.push_back(event(start, activity.kind, true));
    events.push_back(event(end, activity.kind, false));
  }
  std::ranges::sort(events);
  return events;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << "ExchangeRoleCycles { send: " << cycles.send << ", receive: " << cycles.receive
             << ", simultaneous: " << cycles.simultaneous
             << ", partner_busy: " << cycles.partner_busy << ", idle: " << cycles.idle << " }";
}

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  const std::vector<Event> events = clamped_events(activities, event_cycles);
  // Depths are 64-bit so no number of overlapping activities can overflow them.
  std::array<std::int64_t, 3> depth{};
  auto active = [&depth](ExchangeActivityKind kind) {
    return depth[static_cast<std::size_t>(kind)] > 0;
  };

  ExchangeRoleCycles cycles;
  std::uint64_t cursor = 0;
  for (std::size_t index = 0; index < events.size();) {
    const std::uint64_t time = time_of(events[index]);
    // Attribute the span before `time` with the depths as they stood over it;
    // all events at one time apply together, so an end and a start at the same
    // cycle leave neither a gap nor an overlap.
    const std::uint64_t span = time - cursor;
    const bool send = active(ExchangeActivityKind::Send);
    const bool receive = active(ExchangeActivityKind::Receive);
    const bool partner_busy = active(ExchangeActivityKind::PartnerBusy);
    cycles.send += send ? span : 0;
    cycles.receive += receive ? span : 0;
    cycles.simultaneous += send && receive ? span : 0;
    cycles.partner_busy += partner_busy ? span : 0;
    cycles.idle += !send && !receive && !partner_busy ? span : 0;
    for (; index < events.size() && time_of(events[index]) == time; ++index) {
      depth[kind_of(events[index])] += delta_of(events[index]);
    }
    cursor = time;
  }
  // Every event time is clamped to the window, so the tail never underflows.
  cycles.idle += event_cycles - cursor;
  return cycles;
}

}  // namespace kadu_profile
