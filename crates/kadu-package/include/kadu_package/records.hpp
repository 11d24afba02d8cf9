#pragma once

#include <cstdint>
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
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;
  std::vector<ProfileMetadata> metadata;
  std::vector<ProfileExchangeActivity> exchange_activities;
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
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;
  bool operator==(const ProfileReport&) const = default;
};

// The step kind of `sample`.
[[nodiscard]] ProfileStepKind kind_of(const CycleSample& sample) noexcept;

// Lower-case text of a step kind: "exchange", "compute", "synchronization" or
// "idle". The text is a constant with static storage.
[[nodiscard]] std::string_view kind_name(ProfileStepKind kind) noexcept;

// Lower-case text of `sample`'s kind, as kind_name(kind_of(sample)).
[[nodiscard]] std::string_view kind_name(const CycleSample& sample) noexcept;

}  // namespace kadu_package
