/*
 * Puts the tiles' 32-bit cycle readings on one shared time axis: it finds the earliest first
 * reading, how far the tiles' first samples lie from a given base, and where the last cropped
 * sample ends. The for_each_first_reading overloads hide how the readings are stored, so a report,
 * a columnar profile and a bare list go through the same two templates. The origin comes first in
 * use, since the span and placement functions take a shared base as given and do not work one out.
 */
#include "kadu_profile/timebase.hpp"

#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>

namespace kadu_profile {
namespace {

using internal::forward_distance;

// Calls `visit(reading)` with the first reading of every tile of `report`
// that holds a sample, in capture order.
template <typename Visit>
void for_each_first_reading(const ProfileReport& report, Visit&& visit) {
  for (const TileProfile& tile : report.tiles) {
    if (!tile.samples.empty()) {
      visit(tile.samples.front().start_cycle);
    }
  }
}

// The same for the columns: a tile's first piece holds its first sample.
template <typename Visit>
void for_each_first_reading(const ColumnarProfile& profile, Visit&& visit) {
  std::size_t next_tile = 0;
  kadu_package::for_each_tile_segment(
      profile, 0, profile.tile_count(), [&](const kadu_package::TileSegment& segment) {
        // A tile may be split over several pieces. Once one has given a reading, next_tile moves
        // past the tile and its later pieces are skipped; an empty piece leaves next_tile alone,
        // so the tile's next piece can still supply the reading.
        if (segment.tile >= next_tile && segment.begin < segment.end) {
          visit(segment.chunk->start_cycle[segment.begin]);
          next_tile = segment.tile + 1;
        }
      });
}

// The same for readings already gathered.
template <typename Visit>
void for_each_first_reading(std::span<const std::uint32_t> first_readings, Visit&& visit) {
  std::ranges::for_each(first_readings, visit);
}

template <typename Profile>
std::uint32_t origin_of(const Profile& profile) noexcept {
  // Two's-complement reading of the wrapped difference from the first tile's
  // reading: a first reading up to 2^31 - 1 cycles before it counts as
  // earlier, so a tile whose counter wrapped just after the others began is
  // still judged later.
  std::optional<std::uint32_t> reference;
  // Starts at 0, the reference's own distance from itself, so the result is the reference unless
  // some reading counts as earlier.
  std::int32_t minimum_delta = 0;
  for_each_first_reading(profile, [&](std::uint32_t reading) {
    if (!reference) {
      reference = reading;
    }
    // With a reference of 0xFFFFFFF0, a reading of 0x10 gives +32 and counts as later, while
    // 0xFFFFFFE0 gives -16 and counts as earlier. A plain compare of the two values would get the
    // first case backwards.
    const auto delta =
        std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(reading - *reference));
    minimum_delta = std::min(minimum_delta, delta);
  });
  // Added as unsigned, so stepping back past zero wraps as the counter does: reference 5 with a
  // minimum of -10 gives 0xFFFFFFFB. Without a sample in any tile the origin is 0.
  return reference ? *reference + std::bit_cast<std::uint32_t>(minimum_delta) : 0;
}

// The largest forward distance from the base handed in to a first reading, or 0 when there is
// none.
template <typename Profile>
std::uint64_t entry_span_of(const Profile& profile, std::uint32_t shared_base) noexcept {
  std::uint64_t span = 0;
  for_each_first_reading(profile, [&](std::uint32_t reading) {
    span = std::max(span, forward_distance(shared_base, reading));
  });
  return span;
}

}  // namespace

std::uint32_t cycle_origin(const ProfileReport& report) noexcept {
  return origin_of(report);
}

std::uint32_t cycle_origin(const ColumnarProfile& profile) noexcept {
  return origin_of(profile);
}

std::uint32_t cycle_origin(std::span<const std::uint32_t> first_readings) noexcept {
  return origin_of(first_readings);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                        std::uint32_t shared_base) noexcept {
  return entry_span_of(report, shared_base);
}

std::uint64_t initial_sample_entry_span(const ColumnarProfile& profile,
                                        std::uint32_t shared_base) noexcept {
  return entry_span_of(profile, shared_base);
}

std::uint64_t initial_sample_entry_span(std::span<const std::uint32_t> first_readings,
                                        std::uint32_t shared_base) noexcept {
  return entry_span_of(first_readings, shared_base);
}

std::uint32_t duration(const CycleSample& sample) noexcept {
  return internal::duration(sample);
}

std::uint32_t duration(std::uint32_t start_cycle, std::uint32_t end_cycle) noexcept {
  return internal::duration(start_cycle, end_cycle);
}

SamplePlacement place_sample(const CycleSample& sample, std::uint32_t shared_base,
                             std::uint64_t crop) noexcept {
  return internal::place_sample(sample, shared_base, crop);
}

SamplePlacement place_sample(std::uint32_t start_cycle, std::uint32_t end_cycle,
                             std::uint32_t shared_base, std::uint64_t crop) noexcept {
  return internal::place_sample(start_cycle, end_cycle, shared_base, crop);
}

std::uint64_t profile_span(const ProfileReport& report, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept {
  std::uint64_t span = 0;
  // Looks at every sample rather than each tile's last one, so the result does not depend on the
  // samples being in order.
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      span = std::max(span, internal::cropped_end(sample, shared_base, crop));
    }
  }
  return span;
}

std::uint64_t profile_span(const ColumnarProfile& profile, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept {
  std::uint64_t span = 0;
  // The chunks are read straight through without regard to tiles, as a maximum does not depend on
  // which tile a sample belongs to.
  for (const SampleChunk& chunk : profile.chunks) {
    for (std::size_t position = 0; position < chunk.size(); ++position) {
      span = std::max(span, internal::cropped_end(chunk.start_cycle[position],
                                                  chunk.end_cycle[position], shared_base, crop));
    }
  }
  return span;
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  // An unknown clock gives 0 ms instead of a division by zero.
  if (clock_hz == 0) {
    return 0.0;
  }
  // Converted to double before the multiplication, so a large cycle count cannot overflow 64 bits:
  // 1,500,000 cycles at 1,000,000,000 Hz are 1.5 ms.
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

}  // namespace kadu_profile
