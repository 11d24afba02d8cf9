#pragma once

#include <kadu_profile/partial.hpp>

#include <cstdint>
#include <map>
#include <vector>

namespace kadu_profile::testing {

// The histogram of `values` counted the plain way, in a map: ascending by
// duration, one entry a distinct value.
inline std::vector<DurationCount> plain_histogram(const std::vector<std::uint32_t>& values) {
  std::map<std::uint32_t, std::uint64_t> counts;
  for (const std::uint32_t value : values) {
    ++counts[value];
  }
  std::vector<DurationCount> histogram;
  for (const auto& [cycles, count] : counts) {
    histogram.push_back({cycles, count});
  }
  return histogram;
}

}  // namespace kadu_profile::testing
