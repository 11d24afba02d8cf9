#pragma once

#include "kadu_package/records.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_package {

// A captured profile as columns: the form that large captures are read,
// queried and stored in. It holds exactly what a ProfileReport holds
// (to_columnar and to_report are inverse), in far less memory, and without
// one allocation per sample.
//
// Every column is a read-only view of contiguous values. The memory behind
// the views belongs to `ColumnarProfile::storage`: vectors the builder
// filled, or a mapped file whose columns are used in place. Copying a
// profile shares that memory; it is never written through a profile.
template <class T>
using Column = std::span<const T>;

struct ChunkBounds;  // columnar_builder.hpp

// Every text of a capture (kernels, operations, metadata names and values),
// each stored once and referred to by its id, a dense index from 0.
struct TextDictionary {
  Column<char> bytes;  // every text's UTF-8 bytes, back to back, in id order
  Column<std::uint64_t>
      offsets;  // size() + 1 entries: text `id` is bytes [offsets[id], offsets[id + 1])

  [[nodiscard]] std::uint32_t size() const noexcept {
    return offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1);
  }
  [[nodiscard]] std::string_view operator[](std::uint32_t id) const noexcept {
    return {bytes.data() + offsets[id], static_cast<std::size_t>(offsets[id + 1] - offsets[id])};
  }
  // The id of `text`, or nothing when the capture never uses it. Linear in the
  // dictionary; meant for resolving a query's texts once, not per sample.
  [[nodiscard]] std::optional<std::uint32_t> find(std::string_view text) const noexcept;
};

// The distinct metadata lists of a capture, each stored once: a sample refers
// to its whole list by id. List `id` is entries [offsets[id], offsets[id + 1])
// of `names` and `values`, in capture order; names may repeat within a list.
struct MetadataLists {
  Column<std::uint32_t> names;    // text id of each entry's name
  Column<std::uint32_t> values;   // text id of each entry's value
  Column<std::uint64_t> offsets;  // size() + 1 entries, from 0, not decreasing

  [[nodiscard]] std::uint32_t size() const noexcept {
    return offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1);
  }
  [[nodiscard]] std::uint64_t begin_of(std::uint32_t list) const noexcept { return offsets[list]; }
  [[nodiscard]] std::uint64_t end_of(std::uint32_t list) const noexcept {
    return offsets[list + 1];
  }
};

// The tiles in capture order (which is significant; physical numbers may
// repeat). Samples are numbered across the whole capture in visiting order:
// tile by tile, each tile's samples in execution order.
struct TileTable {
  Column<std::uint32_t> physical_tile;  // per tile: its physical tile number
  Column<std::uint64_t>
      offsets;  // size() + 1 entries: tile `t` holds samples [offsets[t], offsets[t + 1])

  [[nodiscard]] std::size_t size() const noexcept { return physical_tile.size(); }
  [[nodiscard]] std::uint64_t first_sample(std::size_t tile) const noexcept {
    return offsets[tile];
  }
  [[nodiscard]] std::uint64_t end_sample(std::size_t tile) const noexcept {
    return offsets[tile + 1];
  }
};

// A run of consecutive samples, `first_sample` onwards, with one value per
// sample in each column. Runs split the capture so that no column grows past
// what one stored block may hold; a run may begin or end inside a tile.
struct SampleChunk {
  std::uint64_t first_sample = 0;  // number of the run's first sample in the capture

  // Raw readings of the tile's wrapping 32-bit cycle counter (4 bytes each);
  // the end may be numerically below the start.
  Column<std::uint32_t> start_cycle;
  Column<std::uint32_t> end_cycle;
  Column<ProfileStepKind> kind;                 // 1 byte
  Column<std::uint32_t> kernel;                 // text id; the empty text for "no kernel"
  Column<std::uint32_t> operation;              // text id
  Column<std::uint32_t> phase;                  // program phase number
  Column<std::uint32_t> epoch;                  // which run of that phase
  Column<std::uint32_t> local_index;            // the step's index on its tile, carried as read
  Column<std::uint32_t> exchange_event_cycles;  // length in cycles of the exchange window
  Column<std::uint32_t> metadata;               // id in ColumnarProfile::metadata

  // The exchange activities of all the run's samples, back to back: sample
  // `i` of the run holds activities [activity_offsets[i], activity_offsets[i + 1])
  // (size() + 1 entries, from 0). Offsets are cycles from the window's start.
  Column<std::uint32_t> activity_offsets;
  Column<ExchangeActivityKind> activity_kind;  // 1 byte
  Column<std::uint32_t> activity_start;
  Column<std::uint32_t> activity_end;

  [[nodiscard]] std::size_t size() const noexcept { return start_cycle.size(); }
  [[nodiscard]] std::uint64_t end_sample() const noexcept { return first_sample + size(); }
  // Exchange activities that sample `position` of the run carries.
  [[nodiscard]] std::uint32_t activity_count(std::size_t position) const noexcept {
    return activity_offsets[position + 1] - activity_offsets[position];
  }
  // The positions [first, end) in the activity columns of sample
  // `position`'s activities. Kept within the columns even where the offsets
  // are not (those of a mapped file changed under the profile), so that a
  // loop over them ends inside its columns whatever the bytes.
  [[nodiscard]] std::pair<std::size_t, std::size_t> activity_span(
      std::size_t position) const noexcept {
    const std::size_t first =
        std::min<std::size_t>(activity_offsets[position], activity_kind.size());
    const std::size_t end =
        std::clamp<std::size_t>(activity_offsets[position + 1], first, activity_kind.size());
    return {first, end};
  }
};

// The whole capture. Built by ColumnarProfileBuilder, to_columnar or a
// profile file reader, each of which gives a profile that keeps the
// invariants validate() checks; code that assembles one by hand must keep
// them too, as nothing else checks them again.
struct ColumnarProfile {
  // Hertz of the clock that drives the tiles' counters; 0 means unknown.
  std::uint64_t clock_hz = 0;
  TextDictionary texts;
  MetadataLists metadata;
  TileTable tiles;
  std::vector<SampleChunk> chunks;      // in sample order, back to back, covering every sample
  std::shared_ptr<const void> storage;  // owns the memory every column views

  [[nodiscard]] std::size_t tile_count() const noexcept { return tiles.size(); }
  [[nodiscard]] std::uint64_t sample_count() const noexcept {
    return tiles.offsets.empty() ? 0 : tiles.offsets.back();
  }
};

// One tile's samples [begin, end) that lie in one chunk: a tile is visited as
// one or more such pieces, in order.
struct TileSegment {
  std::size_t tile = 0;  // index in ColumnarProfile::tiles
  const SampleChunk* chunk = nullptr;
  std::size_t begin = 0;  // positions within `chunk`
  std::size_t end = 0;
};

// Calls `visit(segment)` for every piece of tiles [first_tile, end_tile) in
// visiting order; a tile without samples is visited once with an empty piece
// (chunk may then be null).
template <class Visit>
void for_each_tile_segment(const ColumnarProfile& profile, std::size_t first_tile,
                           std::size_t end_tile, Visit&& visit);

// Nothing when `profile` keeps every invariant of its columns; otherwise what
// is wrong, in words, e.g. "sample 12 names text 40 of 31". Checks every
// offset, length, id and range, so that no later read can leave its column.
[[nodiscard]] std::optional<std::string> validate(const ColumnarProfile& profile);

// What validate() finds wrong with chunk number `index` alone, in its words:
// its columns' lengths, its activity offsets, its kinds, and its ids below
// `text_count` texts and `list_count` metadata lists; samples are numbered
// from chunk.first_sample. Lets a reader of part of a capture check every
// chunk it touches whole, as validate() checks it in the whole capture.
[[nodiscard]] std::optional<std::string> validate_chunk(const SampleChunk& chunk, std::size_t index,
                                                        std::uint32_t text_count,
                                                        std::uint32_t list_count);

// The ids of the texts that the samples' `column` names (&SampleChunk::kernel:
// the capture's kernels; &SampleChunk::operation: its operations), each once,
// in id order. One pass over that column alone; an id outside the dictionary
// (a mapped file changed under the profile) is left out.
[[nodiscard]] std::vector<std::uint32_t> texts_named_by(const ColumnarProfile& profile,
                                                        Column<std::uint32_t> SampleChunk::*column);

// Column form of `report`, and back: to_report(to_columnar(r)) == r.
[[nodiscard]] ColumnarProfile to_columnar(const ProfileReport& report);
// The same with chunks cut at `bounds` (see ColumnarProfileBuilder), which
// must let a chunk hold the activities of any one sample; tests pass small
// bounds to see chunks split, tiles among them.
[[nodiscard]] ColumnarProfile to_columnar(const ProfileReport& report, const ChunkBounds& bounds);
[[nodiscard]] ProfileReport to_report(const ColumnarProfile& profile);

// The sample numbered `sample` (see TileTable) as a record; for listing a few
// samples, not for scanning many. `sample` must be below sample_count().
[[nodiscard]] CycleSample sample_record(const ColumnarProfile& profile, std::uint64_t sample);

// ---------------------------------------------------------------------------

template <class Visit>
void for_each_tile_segment(const ColumnarProfile& profile, std::size_t first_tile,
                           std::size_t end_tile, Visit&& visit) {
  const std::vector<SampleChunk>& chunks = profile.chunks;
  std::size_t chunk = 0;
  for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
    std::uint64_t sample = profile.tiles.first_sample(tile);
    const std::uint64_t end = profile.tiles.end_sample(tile);
    if (sample == end) {
      visit(TileSegment{tile, nullptr, 0, 0});
      continue;
    }
    // The bounds on `chunk` and on the piece's first sample hold for every
    // profile that keeps the invariants; they are checked all the same, at
    // a few comparisons per piece, so that tile offsets which disagree with
    // the chunks (a mapped file changed under the profile) end the walk
    // instead of looping or leaving a chunk's columns.
    while (chunk < chunks.size() && chunks[chunk].end_sample() <= sample) {
      ++chunk;
    }
    while (sample < end && chunk < chunks.size() && chunks[chunk].first_sample <= sample) {
      const SampleChunk& piece = chunks[chunk];
      const std::uint64_t stop = std::min(end, piece.end_sample());
      visit(TileSegment{tile, &piece, static_cast<std::size_t>(sample - piece.first_sample),
                        static_cast<std::size_t>(stop - piece.first_sample)});
      sample = stop;
      if (sample == piece.end_sample()) {
        ++chunk;
      }
    }
  }
}

}  // namespace kadu_package
