#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/records.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kadu_profile::internal {

// A part of the common time base: the samples that start in slice `index`
// of a TimeSlicing. Threads that share a capture by time rather than by
// tiles each see every tile, so each group's union of intervals is built once
// over all tiles, a slice at a time, rather than once a run of tiles, each of
// which pays again for the union's fragmented start.
struct TimeSlice {
  std::size_t index = 0;
};

// Equal slices of the time a capture's samples start in, and where each tile
// crosses from one to the next. Read by any number of threads.
class TimeSlicing {
 public:
  // `slices` slices (at least 1) of `profile` placed by `frame`, worked out
  // on up to `threads` threads.
  TimeSlicing(const ColumnarProfile& profile, const TimeFrame& frame, std::size_t slices,
              unsigned threads);

  [[nodiscard]] std::size_t size() const noexcept { return slices_; }
  [[nodiscard]] TimeSlice slice(std::size_t index) const noexcept { return {index}; }

  // The samples of tile `tile` (an index of the profile) that start in
  // `slice`: [first, end) in the capture's numbering. A tile whose samples
  // do not start in time order cannot be cut: the first slice holds it whole.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> samples_in(std::size_t tile,
                                                                   const TimeSlice& slice) const {
    const std::uint64_t* const cuts = cuts_.data() + tile * (slices_ + 1);
    return {cuts[slice.index], cuts[slice.index + 1]};
  }

 private:
  std::size_t slices_;
  // By tile, slices_ + 1 sample numbers: the tile's first sample, the first
  // that starts in each slice after the first, and the tile's end.
  std::vector<std::uint64_t> cuts_;
};

}  // namespace kadu_profile::internal
