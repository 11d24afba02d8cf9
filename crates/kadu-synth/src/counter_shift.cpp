#include "counter_shift.hpp"

#include <algorithm>
#include <cstddef>

namespace kadu_synth {

std::uint32_t counter_shift(std::vector<std::uint64_t> ends) {
  constexpr std::uint64_t k_counter_range = std::uint64_t{1} << 32;
  if (ends.empty()) {
    return 0;
  }
  const std::size_t rank = ends.size() * 99 / 100;
  std::ranges::nth_element(ends, ends.begin() + static_cast<std::ptrdiff_t>(rank));
  // The remainder is below 2^32, so the difference fits once 2^32 wraps to 0.
  return static_cast<std::uint32_t>(k_counter_range - ends[rank] % k_counter_range);
}

}  // namespace kadu_synth
