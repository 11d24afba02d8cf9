/*
 * Tells whether a query narrows the samples, tests one placed sample against it and writes that
 * sample's JSON fields. The test and the writer take samples as for_each_placed_sample builds
 * them, already tied to a chunk and placed on the time base, so neither has to place a sample
 * again.
 */
#include "serve/tile_samples.hpp"

namespace kadu_tool::serve {

bool filters_samples(const kadu_profile::Query& query) {
  kadu_profile::Query filters = query;
  const kadu_profile::Query none;
  // Fields that only group, list or choose the clock go back to their defaults, so any difference
  // left is a filter. A field added to Query counts as a filter unless it is reset here too.
  filters.group_by = none.group_by;
  filters.sort_by = none.sort_by;
  filters.metadata_key = none.metadata_key;
  filters.shared_clock = none.shared_clock;
  filters.limit = none.limit;
  filters.sample_limit = none.sample_limit;
  return filters != none;
}

bool passes(const kadu_package::ColumnarProfile& profile, const kadu_profile::Query& query,
            const PlacedSample& sample) {
  return kadu_profile::matches_query(query, profile.tiles.physical_tile[sample.tile],
                                     kadu_package::sample_record(profile, sample.number),
                                     sample.placement.offset, sample.placement.sample_duration);
}

void write_sample_fields(kadu_json::JsonWriter& json, const kadu_package::ColumnarProfile& profile,
                         const PlacedSample& sample) {
  const kadu_package::SampleChunk& chunk = *sample.chunk;
  // The chunk's arrays are indexed by the position within it, not by the capture-wide sample
  // number.
  const std::size_t at = sample.position;
  json.key("sample").integer(sample.number);
  json.key("local_index").integer(chunk.local_index[at]);
  json.key("tile").integer(sample.tile);
  json.key("physical_tile").integer(profile.tiles.physical_tile[sample.tile]);
  json.key("kind").string(kadu_package::kind_name(chunk.kind[at]));
  json.key("kernel").string(profile.texts[chunk.kernel[at]]);
  json.key("operation").string(profile.texts[chunk.operation[at]]);
  json.key("phase").integer(chunk.phase[at]);
  json.key("epoch").integer(chunk.epoch[at]);
  json.key("offset").integer(sample.placement.offset);
  json.key("cycles").integer(sample.placement.sample_duration);
  json.key("start_cycle").integer(chunk.start_cycle[at]);
  json.key("end_cycle").integer(chunk.end_cycle[at]);
  json.key("exchange_event_cycles").integer(chunk.exchange_event_cycles[at]);
}

}  // namespace kadu_tool::serve
