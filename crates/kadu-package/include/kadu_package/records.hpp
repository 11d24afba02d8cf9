#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_package {

enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3
};

enum class ExchangeActivityKind : std::uint8_t { Send = 0, Receive = 1, PartnerBusy = 2 };

// One name/value annotation of a step. Names may repeat within a step.
struct ProfileMetadata {
  std::string name;
  std::string value;
  bool operator==(const ProfileMetadata&) const = default;
};

// One activity inside a step's exchange window: [start_cycle, end_cycle) as
// offsets from the window's first cycle, not raw counter readings.
struct ProfileExchangeActivity {
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  bool operator==(const ProfileExchangeActivity&) const = default;
};

// What a tile executed. `kernel` may be empty (steps that run no kernel).
struct ProfileStep {
  std::uint32_t local_index = 0;  // the step's index on its tile; carried, never analysed
  std::uint32_t phase = 0;        // number of the program phase the step belongs to
  std::uint32_t epoch = 0;        // which run of that phase: (phase, epoch) names one run
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;
  std::vector<ProfileMetadata> metadata;  // in capture order
  std::vector<ProfileExchangeActivity> exchange_activities;
  // Length in cycles of the exchange window [0, exchange_event_cycles) that
  // the activities lie in.
  std::uint32_t exchange_event_cycles = 0;
  bool operator==(const ProfileStep&) const = default;
};

// One executed step with two raw readings of its tile's wrapping 32-bit
// counter; `end_cycle` may be numerically below `start_cycle`.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  bool operator==(const CycleSample&) const = default;
};

// The samples of one tile in execution order. Physical tile numbers may repeat
// within a report.
struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;
  bool operator==(const TileProfile&) const = default;
};

// One captured profile; tiles in capture order, which is significant.
struct ProfileReport {
  // Hertz of the clock that drives the tiles' counters; 0 means unknown, and
  // every conversion of cycles to milliseconds then gives 0.
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;
  bool operator==(const ProfileReport&) const = default;
};

// Every step kind and every activity kind, in declaration order.
inline constexpr std::array<ProfileStepKind, 4> k_step_kinds = {
    ProfileStepKind::Exchange, ProfileStepKind::Compute, ProfileStepKind::Synchronization,
    ProfileStepKind::Idle};
inline constexpr std::array<ExchangeActivityKind, 3> k_activity_kinds = {
    ExchangeActivityKind::Send, ExchangeActivityKind::Receive, ExchangeActivityKind::PartnerBusy};

// Every value of the kind enumeration `Kind`, in declaration order.
template <class Kind>
constexpr std::span<const Kind> all_kinds() noexcept;
template <>
constexpr std::span<const ProfileStepKind> all_kinds<ProfileStepKind>() noexcept {
  return k_step_kinds;
}
template <>
constexpr std::span<const ExchangeActivityKind> all_kinds<ExchangeActivityKind>() noexcept {
  return k_activity_kinds;
}

// The step kind of `sample`.
[[nodiscard]] ProfileStepKind kind_of(const CycleSample& sample) noexcept;

// Lower-case text of a step kind: "exchange", "compute", "synchronization" or
// "idle". The text is a constant with static storage.
[[nodiscard]] std::string_view kind_name(ProfileStepKind kind) noexcept;

// Lower-case text of `sample`'s kind, as kind_name(kind_of(sample)).
[[nodiscard]] std::string_view kind_name(const CycleSample& sample) noexcept;

// Text of an activity kind: "send", "receive" or "partner_busy". A constant
// with static storage.
[[nodiscard]] std::string_view kind_name(ExchangeActivityKind kind) noexcept;

// The kind of enumeration `Kind` whose kind_name is exactly `name`; nothing
// for any other text.
template <class Kind>
[[nodiscard]] std::optional<Kind> kind_from_name(std::string_view name) noexcept {
  for (const Kind kind : all_kinds<Kind>()) {
    if (kind_name(kind) == name) {
      return kind;
    }
  }
  return std::nullopt;
}

}  // namespace kadu_package
