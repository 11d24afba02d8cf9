#include "kadu_profile/timebase.hpp"

#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <bit>

namespace kadu_profile {
namespace {

using internal::forward_distance;

const CycleSample* first_sample(const TileProfile& tile) noexcept {
  return tile.samples.empty() ? nullptr : &tile.samples.front();
}

}  // namespace

std::uint32_t cycle_origin(const ProfileReport& report) noexcept {
  const CycleSample* reference = nullptr;
  for (const TileProfile& tile : report.tiles) {
    reference = first_sample(tile);
    if (reference != nullptr) {
      break;
    }
  }
  if (reference == nullptr) {
    return 0;
  }
  // Two's-complement reading of the wrapped difference: a first reading up to
  // 2^31 - 1 cycles before the reference counts as earlier, so a tile whose
  // counter wrapped just after the others began is still judged later.
  std::int32_t minimum_delta = 0;
  for (const TileProfile& tile : report.tiles) {
    if (const CycleSample* first = first_sample(tile)) {
      const auto delta = std::bit_cast<std::int32_t>(
          static_cast<std::uint32_t>(first->start_cycle - reference->start_cycle));
      minimum_delta = std::min(minimum_delta, delta);
    }
  }
  return reference->start_cycle + std::bit_cast<std::uint32_t>(minimum_delta);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                        std::uint32_t shared_base) noexcept {
  std::uint64_t span = 0;
  for (const TileProfile& tile : report.tiles) {
    if (const CycleSample* first = first_sample(tile)) {
      span = std::max(span, forward_distance(shared_base, first->start_cycle));
    }
  }
  return span;
}

std::uint32_t duration(const CycleSample& sample) noexcept {
  return internal::duration(sample);
}

SamplePlacement place_sample(const CycleSample& sample, std::uint32_t shared_base,
                             std::uint64_t crop) noexcept {
  return internal::place_sample(sample, shared_base, crop);
}

std::uint64_t profile_span(const ProfileReport& report, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept {
  std::uint64_t span = 0;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      span = std::max(span, internal::cropped_end(sample, shared_base, crop));
    }
  }
  return span;
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) {
    return 0.0;
  }
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

}  // namespace kadu_profile
