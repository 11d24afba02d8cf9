#pragma once

// Where samples lie on the common time base: the small types that the time
// base, the group summaries and the query engine all speak in.

#include <cstdint>
#include <utility>

namespace kadu_profile {

// Half-open range of cycles [first, second) on the common time base.
using Interval = std::pair<std::uint64_t, std::uint64_t>;

// A sample's place on the cropped common time base.
struct SamplePlacement {
  std::uint64_t offset = 0;           // start, in cycles after the crop point
  std::uint32_t sample_duration = 0;  // length left after the crop; 0 when none
  bool operator==(const SamplePlacement&) const = default;
};

}  // namespace kadu_profile
