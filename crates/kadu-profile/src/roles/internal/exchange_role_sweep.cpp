#include "roles/internal/exchange_role_sweep.hpp"

#include <algorithm>
#include <array>

namespace kadu_profile::internal {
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

// Attributes the window [0, event_cycles) by the sorted `events`.
ExchangeRoleCycles attribute(std::span<const Event> events, std::uint64_t event_cycles) noexcept {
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

}  // namespace

// `activity_at(i)` gives activity i of `count` as a ProfileExchangeActivity,
// so each form of the activities is read in place.
template <class ActivityAt>
ExchangeRoleCycles ExchangeRoleSweep::sweep(std::size_t count, ActivityAt activity_at,
                                            std::uint64_t event_cycles) {
  events_.clear();
  events_.reserve(2 * count);
  for (std::size_t index = 0; index < count; ++index) {
    const ProfileExchangeActivity activity = activity_at(index);
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, event_cycles);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
    if (end <= start || activity.kind > ExchangeActivityKind::PartnerBusy) {
      continue;  // empty, reversed, at or past the window end, or of no known kind
    }
    events_.push_back(event(start, activity.kind, true));
    events_.push_back(event(end, activity.kind, false));
  }
  std::ranges::sort(events_);
  return attribute(events_, event_cycles);
}

ExchangeRoleCycles ExchangeRoleSweep::operator()(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles) {
  return sweep(
      activities.size(), [activities](std::size_t index) { return activities[index]; },
      event_cycles);
}

ExchangeRoleCycles ExchangeRoleSweep::operator()(const SampleChunk& chunk, std::size_t position) {
  const auto [first, end] = chunk.activity_span(position);
  return sweep(
      end - first,
      [&chunk, first](std::size_t index) {
        const std::size_t activity = first + index;
        return ProfileExchangeActivity{chunk.activity_kind[activity],
                                       chunk.activity_start[activity],
                                       chunk.activity_end[activity]};
      },
      chunk.exchange_event_cycles[position]);
}

}  // namespace kadu_profile::internal
