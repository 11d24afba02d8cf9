#include "query/engine/report_scan.hpp"

#include "kadu_profile/group_key.hpp"
#include "kadu_profile/matching.hpp"
#include "query/internal/cycle_window.hpp"
#include "query/internal/group_name.hpp"
#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_profile::internal {
namespace {

std::uint64_t phase_key(const ProfileStep& step) noexcept {
  return std::uint64_t{step.phase} << 32 | step.epoch;
}

// True when some filter of `query` can reject a sample; otherwise the query
// keeps every sample with a length and matching can be skipped.
bool filters_anything(const Query& query) noexcept {
  return query.kind || query.kernel || query.operation_contains || !query.tiles.empty() ||
         !query.phases.empty() || query.at_offset || !query.metadata.empty() ||
         !query.kinds.empty() || !query.kernels.empty() || !query.excluded_kinds.empty() ||
         !query.excluded_kernels.empty() || !query.excluded_tiles.empty() || has_window(query);
}

constexpr std::ptrdiff_t k_prefetch_distance = 8;

}  // namespace

void scan(std::span<const TileProfile> tiles, std::uint64_t first_visit, const Query& query,
          const TimeFrame& frame, ScanTotals& found) {
  const bool filtered = filters_anything(query);
  const bool windowed = has_window(query);
  const CycleWindow window = cycle_window(query);
  std::uint64_t visit = first_visit;
  // Steps of one phase come in runs, so the id lookup is mostly skipped.
  std::uint64_t last_phase_key = 0;
  std::uint32_t last_phase_id = found.phases.id_of(last_phase_key);
  for (const TileProfile& tile : tiles) {
    found.sample_count += tile.samples.size();
    const CycleSample* const end_of_tile = tile.samples.data() + tile.samples.size();
    for (const CycleSample& sample : tile.samples) {
      // The loop does enough per sample that the hardware's own prefetch
      // falls behind; ask for a sample a few places ahead.
      if (const CycleSample* ahead = &sample + k_prefetch_distance; ahead < end_of_tile) {
        __builtin_prefetch(ahead);
        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 128);
      }
      SamplePlacement placement = internal::place_sample(sample, frame.shared_base, frame.crop);
      // The sample's cropped end, which is what the report span measures.
      found.profile_span =
          std::max(found.profile_span, placement.offset + placement.sample_duration);
      const std::uint64_t this_visit = visit++;
      if (placement.sample_duration == 0 ||
          (filtered && !matches_query(query, tile.physical_tile, sample, placement.offset,
                                      placement.sample_duration))) {
        continue;
      }
      if (windowed) {
        placement = window.clipped(placement);
      }
      ++found.matched_sample_count;
      GroupNameBuffer buffer;
      const std::string_view name = group_name(query, tile.physical_tile, sample, buffer);
      GroupState& group = found.groups.find_or_open(name, [&] {
        return GroupState::opened(group_key(query, tile.physical_tile, sample).dimensions);
      });
      if (const std::uint64_t key = phase_key(sample.step); key != last_phase_key) {
        last_phase_key = key;
        last_phase_id = found.phases.id_after(last_phase_id, key);
      }
      group.fold(tile.physical_tile, placement);
      group.note_phase(last_phase_id);
      if (query.sample_limit > 0) {
        found.candidates.offer(
            {tile.physical_tile, placement.offset, placement.sample_duration, &sample, this_visit});
      }
    }
  }
}

}  // namespace kadu_profile::internal
