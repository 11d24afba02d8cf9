#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/records.hpp"
#include "kadu_profile/timeline.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadu_profile::internal {

// A timeline's group resolved once against a capture's texts, so that a
// sample is judged by an array read or two compares, never by its name.
class TimelineGroupMatcher {
 public:
  // `group` must be under Kernel, Operation or Phase grouping; a name no
  // sample can carry matches nothing.
  TimelineGroupMatcher(const ColumnarProfile& profile, const TimelineGroup& group);

  [[nodiscard]] bool matches(const SampleChunk& chunk, std::size_t position) const noexcept {
    if (by_phase_) {
      return phase_ && chunk.phase[position] == phase_number_ && chunk.epoch[position] == epoch_;
    }
    const std::uint32_t id = (chunk.*column_)[position];
    return id < texts_.size() && texts_[id] != 0;
  }

 private:
  bool by_phase_ = false;
  bool phase_ = false;  // whether the name is a phase's at all
  std::uint32_t phase_number_ = 0;
  std::uint32_t epoch_ = 0;
  Column<std::uint32_t> SampleChunk::*column_ = &SampleChunk::kernel;
  std::vector<std::uint8_t> texts_;  // by text id: whether the text names the group
};

}  // namespace kadu_profile::internal
