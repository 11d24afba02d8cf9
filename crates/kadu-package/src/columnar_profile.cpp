/*
 * Converts profiles between nested records and chunked columns, and rebuilds single samples from
 * the columns. Going to columns, a builder turns texts and metadata lists into ids; going back,
 * the ids are looked up again and copied into records that own their strings. The column
 * descriptions in k_chunk_columns drive the way back, so each value finds its record field without
 * being named here.
 */
#include "kadu_package/columnar_profile.hpp"

#include "kadu_package/chunk_columns.hpp"
#include "kadu_package/columnar_builder.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace kadu_package {
namespace {

// Finds the first chunk that starts after `sample` and steps back one. With chunks starting at 0,
// 100 and 250, sample 100 finds the one at 250 and returns the one at 100. The chunks must be in
// ascending order and the first must start at or before `sample`, or there is nothing to step back
// to.
const SampleChunk& chunk_holding(const ColumnarProfile& profile, std::uint64_t sample) noexcept {
  const auto after =
      std::ranges::upper_bound(profile.chunks, sample, std::less<>{}, &SampleChunk::first_sample);
  return *std::prev(after);
}

// The entries of metadata list `list`, as texts.
std::vector<ProfileMetadata> metadata_of(const ColumnarProfile& profile, std::uint32_t list) {
  const MetadataLists& lists = profile.metadata;
  std::vector<ProfileMetadata> entries;
  entries.reserve(lists.end_of(list) - lists.begin_of(list));
  for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
    entries.push_back({std::string(profile.texts[lists.names[entry]]),
                       std::string(profile.texts[lists.values[entry]])});
  }
  return entries;
}

// The exchange activities of sample `position` of `chunk`.
std::vector<ProfileExchangeActivity> activities_of(const SampleChunk& chunk, std::size_t position) {
  const auto [first, end] = chunk.activity_span(position);
  std::vector<ProfileExchangeActivity> activities(end - first);
  // Fills the records one column at a time: each activity column sets its own field in all of
  // them, and the other columns are passed over.
  for_each_chunk_column_index([&]<std::size_t I>() {
    constexpr auto& column = k_chunk_column<I>;
    if constexpr (column.length == ColumnLength::Activities) {
      for (std::size_t activity = first; activity < end; ++activity) {
        activities[activity - first].*column.field = (chunk.*column.member)[activity];
      }
    }
  });
  return activities;
}

// Visits every column once. A column with one value per sample sets a field of the sample or of
// its step; the column described by exchange_activities stands for the whole activity list, so the
// activity columns themselves match neither branch and are read in activities_of.
CycleSample record_of(const ColumnarProfile& profile, const SampleChunk& chunk,
                      std::size_t position) {
  CycleSample sample;
  for_each_chunk_column_index([&]<std::size_t I>() {
    constexpr auto& column = k_chunk_column<I>;
    using Record = typename MemberTraits<std::remove_const_t<decltype(column.field)>>::Record;
    if constexpr (column.length == ColumnLength::Samples) {
      const auto value = (chunk.*column.member)[position];
      // The field belongs either to CycleSample or to the ProfileStep inside it; the record type
      // in the member pointer decides which object it is applied to.
      auto& out = [&]() -> auto& {
        if constexpr (std::is_same_v<Record, CycleSample>) {
          return sample.*column.field;
        } else {
          static_assert(std::is_same_v<Record, ProfileStep>);
          return sample.step.*column.field;
        }
      }
      ();
      if constexpr (k_same_member<column.field, &ProfileStep::metadata>) {
        out = metadata_of(profile, value);
      } else if constexpr (std::is_same_v<MemberValueOf<column.field>, std::string>) {
        // Here the value is a text id. This case must come before the plain copy: assigning the
        // bare number to a string would compile and store a single character.
        out = profile.texts[value];
      } else {
        out = value;
      }
    } else if constexpr (k_same_member<column.field, &ProfileStep::exchange_activities>) {
      sample.step.exchange_activities = activities_of(chunk, position);
    }
  });
  return sample;
}

}  // namespace

// Scans the texts in id order, so the cost grows with the dictionary; the builder's hash map is
// dropped when it finishes.
std::optional<std::uint32_t> TextDictionary::find(std::string_view text) const noexcept {
  for (std::uint32_t id = 0; id < size(); ++id) {
    if ((*this)[id] == text) {
      return id;
    }
  }
  return std::nullopt;
}

// Returns the ids in ascending order, each once, however often the column repeats them: a column
// holding 4, 1, 4 gives 1, 4.
std::vector<std::uint32_t> texts_named_by(const ColumnarProfile& profile,
                                          Column<std::uint32_t> SampleChunk::*column) {
  // A mark per text: the dictionary is small beside the samples, and a
  // capture names the same few texts millions of times.
  std::vector<bool> named(profile.texts.size(), false);
  for (const SampleChunk& chunk : profile.chunks) {
    for (const std::uint32_t id : chunk.*column) {
      // An id beyond the dictionary is passed over, since it has no mark to set.
      if (id < named.size()) {
        named[id] = true;
      }
    }
  }
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < named.size(); ++id) {
    if (named[id]) {
      ids.push_back(id);
    }
  }
  return ids;
}

ColumnarProfile to_columnar(const ProfileReport& report) {
  return to_columnar(report, ChunkBounds{});
}

ColumnarProfile to_columnar(const ProfileReport& report, const ChunkBounds& bounds) {
  ColumnarProfileBuilder builder(bounds);
  builder.set_clock_hz(report.clock_hz);
  // Both totals are counted before any sample is added, because the builder sizes a chunk's
  // columns from the reservation when it opens the chunk. They affect capacity only, not the
  // contents.
  std::uint64_t samples = 0;
  std::uint64_t activities = 0;
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
    for (const CycleSample& sample : tile.samples) {
      activities += sample.step.exchange_activities.size();
    }
  }
  builder.reserve(samples, activities);
  for (const TileProfile& tile : report.tiles) {
    // A tile without samples is begun too, so it keeps its place and its number in the profile.
    builder.begin_tile(tile.physical_tile);
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      // Texts get their ids in the order a profile file names them (the
      // operation, the kernel, then each metadata name and value), so that a
      // profile read from a file has the ids this conversion gives.
      const std::uint32_t operation = builder.intern(step.operation);
      const std::uint32_t kernel = builder.intern(step.kernel);
      for (const ProfileMetadata& entry : step.metadata) {
        // The name is interned in a statement of its own: as two arguments of one call, name and
        // value could be evaluated in either order, and new texts could then get different ids.
        const std::uint32_t name = builder.intern(entry.name);
        builder.add_metadata(name, builder.intern(entry.value));
      }
      for (const ProfileExchangeActivity& activity : step.exchange_activities) {
        builder.add_activity(activity);
      }
      // A report held in memory cannot hold a sample with 2^27 activities
      // and still leave room for anything else; treat it as the bug it is.
      [[maybe_unused]] const bool added = builder.add_sample({
          .start_cycle = sample.start_cycle,
          .end_cycle = sample.end_cycle,
          .kind = step.kind,
          .kernel = kernel,
          .operation = operation,
          .phase = step.phase,
          .epoch = step.epoch,
          .local_index = step.local_index,
          .exchange_event_cycles = step.exchange_event_cycles,
      });
      assert(added);
    }
  }
  // Finishing consumes the builder; its state becomes the storage that the profile holds on to.
  return std::move(builder).finish();
}

ProfileReport to_report(const ColumnarProfile& profile) {
  ProfileReport report{.clock_hz = profile.clock_hz, .tiles = {}};
  // All tiles are created up front, so a segment can address its tile by index and a tile without
  // samples stays as an empty entry.
  report.tiles.resize(profile.tile_count());
  for (std::size_t tile = 0; tile < profile.tile_count(); ++tile) {
    report.tiles[tile].physical_tile = profile.tiles.physical_tile[tile];
    report.tiles[tile].samples.reserve(profile.tiles.end_sample(tile) -
                                       profile.tiles.first_sample(tile));
  }
  // A tile's samples may be spread over several chunks. Appending restores execution order only
  // because a tile's segments are taken in sample order.
  for_each_tile_segment(profile, 0, profile.tile_count(), [&](const TileSegment& segment) {
    for (std::size_t position = segment.begin; position < segment.end; ++position) {
      report.tiles[segment.tile].samples.push_back(record_of(profile, *segment.chunk, position));
    }
  });
  return report;
}

// `sample` counts through the whole profile, not within a tile, and must be below the profile's
// sample count. Sample 130 in a chunk that starts at 100 is read at position 30.
CycleSample sample_record(const ColumnarProfile& profile, std::uint64_t sample) {
  const SampleChunk& chunk = chunk_holding(profile, sample);
  return record_of(profile, chunk, static_cast<std::size_t>(sample - chunk.first_sample));
}

}  // namespace kadu_package
