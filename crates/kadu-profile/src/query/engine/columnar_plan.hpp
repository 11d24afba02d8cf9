#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/placement.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"
#include "query/engine/time_frame.hpp"
#include "query/internal/cycle_window.hpp"
#include "query/internal/running_at.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kadu_profile::internal {

// A query made ready for one columnar profile: its texts resolved to ids,
// and what its filters and its grouping make of each text and metadata list
// worked out once, so that a sample is judged by compares and array reads.
// Built before the scans and only read by them, on any number of threads.
class ColumnarPlan {
 public:
  // The plan of `query` over `profile`, whose samples `frame` places: the
  // whole capture's frame, when `profile` holds only part of it.
  ColumnarPlan(const ColumnarProfile& profile, const Query& query, const TimeFrame& frame);

  [[nodiscard]] const ColumnarProfile& profile() const noexcept { return profile_; }
  [[nodiscard]] const Query& query() const noexcept { return query_; }
  [[nodiscard]] const TimeFrame& frame() const noexcept { return frame_; }

  // Whether some sample of physical tile `tile` may match: false for every
  // tile when no text or metadata list of the capture passes a filter (a
  // kernel the capture never names, say).
  [[nodiscard]] bool may_match_tile(std::uint32_t tile) const {
    return may_match_ && (query_.tiles.empty() || query_.tiles.contains(tile)) &&
           !query_.excluded_tiles.contains(tile);
  }

  // Whether some filter below can reject a sample of a tile that may match.
  [[nodiscard]] bool filters_samples() const noexcept { return filters_samples_; }

  // Whether the sample at `position` of `chunk`, placed by `placement`,
  // passes every filter but the tile's.
  [[nodiscard]] bool matches(const SampleChunk& chunk, std::size_t position,
                             const SamplePlacement& placement) const noexcept {
    if (!kinds_.empty() && kinds_[static_cast<std::uint8_t>(chunk.kind[position])] == 0) {
      return false;
    }
    if (kernel_ && chunk.kernel[position] != *kernel_) {
      return false;
    }
    if (!kernel_texts_.empty() && kernel_texts_[chunk.kernel[position]] == 0) {
      return false;
    }
    if (!operation_texts_.empty() && operation_texts_[chunk.operation[position]] == 0) {
      return false;
    }
    if (!phases_.empty() && !std::ranges::binary_search(phases_, chunk.phase[position])) {
      return false;
    }
    if (!metadata_lists_.empty() && metadata_lists_[chunk.metadata[position]] == 0) {
      return false;
    }
    if (query_.at_offset &&
        !running_at(*query_.at_offset, placement.offset, placement.sample_duration)) {
      return false;
    }
    return !windowed_ || window_.overlaps(placement.offset, placement.sample_duration);
  }

  // Whether the query has a cycle window, whose part of a matching sample
  // clipped() gives.
  [[nodiscard]] bool windowed() const noexcept { return windowed_; }
  [[nodiscard]] SamplePlacement clipped(const SamplePlacement& placement) const noexcept {
    return window_.clipped(placement);
  }

  // Under metadata grouping, the text id of list `list`'s value of the key
  // (its first entry of that name), or missing_metadata_group() when it has
  // no such entry.
  [[nodiscard]] std::uint32_t metadata_group(std::uint32_t list) const noexcept {
    return metadata_groups_[list];
  }
  // One past every text id.
  [[nodiscard]] std::uint32_t missing_metadata_group() const noexcept {
    return profile_.texts.size();
  }

 private:
  void plan_kinds();
  void plan_kernels();
  void plan_operation(const std::string& part);
  void plan_metadata_filters();
  void plan_metadata_groups();

  const ColumnarProfile& profile_;
  const Query& query_;
  TimeFrame frame_;
  bool may_match_ = true;
  bool filters_samples_ = false;
  bool windowed_ = false;
  CycleWindow window_;
  // A table below is empty only when its filter is absent, or when the
  // capture has no texts or no lists for it, so that nothing passes the
  // filter, may_match_ is false and matches() is never asked.
  // By kind: whether the kind filters keep it.
  std::vector<std::uint8_t> kinds_;
  // The kernel filters: the one id they keep, or (when they keep several
  // texts, or the dictionary holds the text more than once, which a
  // well-formed profile never does) a flag per text id.
  std::optional<std::uint32_t> kernel_;
  std::vector<std::uint8_t> kernel_texts_;
  std::vector<std::uint8_t> operation_texts_;   // by text id: holds the part
  std::vector<std::uint32_t> phases_;           // ascending
  std::vector<std::uint8_t> metadata_lists_;    // by list id: passes every filter
  std::vector<std::uint32_t> metadata_groups_;  // by list id, under metadata grouping
};

}  // namespace kadu_profile::internal
