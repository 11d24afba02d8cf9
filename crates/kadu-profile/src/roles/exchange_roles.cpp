#include "kadu_profile/exchange_roles.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

namespace kadu_profile {
namespace {

// One end of a kept activity: at `time`, `delta` activities of `kind` begin
// (+1) or end (-1).
struct Event {
  std::uint64_t time = 0;
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  std::int8_t delta = 0;
};

std::size_t index_of(ExchangeActivityKind kind) noexcept {
  return static_cast<std::size_t>(kind);
}

std::vector<Event> clamped_events(std::span<const ProfileExchangeActivity> activities,
                                  std::uint64_t event_cycles) {
  std::vector<Event> events;
  events.reserve(2 * activities.size());
  for (const ProfileExchangeActivity& activity : activities) {
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, event_cycles);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
    if (end <= start) {
      continue;  // empty, reversed, or at or past the window end
    }
    events.push_back({start, activity.kind, +1});
    events.push_back({end, activity.kind, -1});
  }
  std::ranges::sort(events, {}, &Event::time);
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
  auto active = [&depth](ExchangeActivityKind kind) { return depth[index_of(kind)] > 0; };

  ExchangeRoleCycles cycles;
  std::uint64_t cursor = 0;
  for (std::size_t index = 0; index < events.size();) {
    const std::uint64_t time = events[index].time;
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
    for (; index < events.size() && events[index].time == time; ++index) {
      depth[index_of(events[index].kind)] += events[index].delta;
    }
    cursor = time;
  }
  // Every event time is clamped to the window, so the tail never underflows.
  cycles.idle += event_cycles - cursor;
  return cycles;
}

}  // namespace kadu_profile
