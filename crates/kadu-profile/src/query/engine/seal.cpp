/*
 * Converts what a scan gathered into the form that partials are merged in. sealed_totals moves the
 * groups out of the scan's table and sorts them, and the seal template then appends one
 * listed_sample record per kept candidate. The totals are used up by this, so they can be sealed
 * only once.
 */
#include "query/engine/seal.hpp"

#include "statistics/internal/duration_counts.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kadu_profile::internal {

QueryPartial sealed_totals(ScanTotals& found, const Query& query, const TimeFrame& frame,
                           const ScanPlace& place) {
  QueryPartial partial{
      .query = query,
      .capture_id = {},
      .frame = frame,
      .clock_hz = place.clock_hz,
      .capture_tiles = place.capture_tiles,
      .first_tile = place.first_tile,
      .end_tile = place.end_tile,
      .sample_count = found.sample_count,
      .matched_sample_count = found.matched_sample_count,
      .profile_span = found.profile_span,
      .groups = {},
      .samples = {},
  };
  partial.groups.reserve(found.groups.size());
  HistogramScratch scratch;
  for (std::size_t index = 0; index < found.groups.size(); ++index) {
    // Group states refer to phases by the scan's own ids, so found.phases has to stay intact until
    // the last group is sealed.
    partial.groups.push_back(
        std::move(found.groups.group(index))
            .sealed(std::move(found.groups.name(index)), found.phases, scratch));
    // The state and its sealed form are not held at once, as memory goes.
    found.groups.group(index) = GroupState{};
  }
  // Merging pairs up groups by name, which relies on this ascending order.
  std::ranges::sort(partial.groups, {}, &PartialGroup::name);
  return partial;
}

SampleRecord listed_sample(const Candidate& candidate, const CycleSample& sample,
                           std::uint64_t sample_number) {
  const ProfileStep& step = sample.step;
  // Offset and duration come from the candidate because scan has already cropped them and clipped
  // them to the query's window; the remaining fields describe the sample as recorded.
  SampleRecord record{
      .physical_tile = candidate.tile,
      .offset = candidate.offset,
      .duration = candidate.sample_duration,
      .phase = step.phase,
      .epoch = step.epoch,
      .kind = std::string(kind_name(sample)),
      .operation = step.operation,
      .kernel = step.kernel,
      .metadata = {},
      .sample = sample_number,
      .local_index = step.local_index,
  };
  record.metadata.reserve(step.metadata.size());
  for (const ProfileMetadata& entry : step.metadata) {
    record.metadata.push_back({entry.name, entry.value});
  }
  return record;
}

}  // namespace kadu_profile::internal
