#pragma once

// The samples of one tile placed on a query's time base, for the endpoints
// that answer about single samples.

#include <kadu_json/json_writer.hpp>
#include <kadu_package/columnar_profile.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <cstddef>
#include <cstdint>

namespace kadu_tool::serve {

// One sample of a tile where it lies on the time base.
struct PlacedSample {
  std::uint64_t number = 0;  // in capture order
  std::size_t tile = 0;      // capture tile position
  const kadu_package::SampleChunk* chunk = nullptr;
  std::size_t position = 0;  // within `chunk`
  kadu_profile::SamplePlacement placement;
};

// Whether `query` filters samples at all (kinds, kernels, tiles, phases,
// metadata, operation, --at, window); its grouping and listing do not.
[[nodiscard]] bool filters_samples(const kadu_profile::Query& query);

// Whether `sample` passes the filters of `query` as query() matches it.
[[nodiscard]] bool passes(const kadu_package::ColumnarProfile& profile,
                          const kadu_profile::Query& query, const PlacedSample& sample);

// Calls `visit(sample)` for every sample of capture tile `tile` in capture
// order, placed on `frame`.
template <class Visit>
void for_each_placed_sample(const kadu_package::ColumnarProfile& profile, std::size_t tile,
                            const kadu_profile::TimeFrame& frame, Visit&& visit) {
  kadu_package::for_each_tile_segment(
      profile, tile, tile + 1, [&](const kadu_package::TileSegment& segment) {
        for (std::size_t position = segment.begin; position < segment.end; ++position) {
          const kadu_package::SampleChunk& chunk = *segment.chunk;
          visit(PlacedSample{
              chunk.first_sample + position, tile, &chunk, position,
              kadu_profile::place_sample(chunk.start_cycle[position], chunk.end_cycle[position],
                                         frame.shared_base, frame.crop)});
        }
      });
}

// Writes the fields of `sample` every sample answer holds (number, tile,
// kind, names, place and raw readings), inside an open object.
void write_sample_fields(kadu_json::JsonWriter& json, const kadu_package::ColumnarProfile& profile,
                         const PlacedSample& sample);

}  // namespace kadu_tool::serve
