#pragma once

#include "kadu_package/columnar_profile.hpp"
#include "kadu_package/records.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace kadu_package {

// The fixed-width fields of one sample, texts already given ids by
// ColumnarProfileBuilder::intern.
struct SampleFields {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::uint32_t kernel = 0;
  std::uint32_t operation = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t local_index = 0;
  std::uint32_t exchange_event_cycles = 0;
};

// Where a ColumnarProfileBuilder ends one chunk and begins the next.
struct ChunkBounds {
  // Samples per chunk at which a new chunk begins at the next tile; a tile
  // longer than that is split where a chunk's columns reach their bound.
  std::uint64_t samples = std::uint64_t{1} << 20;
  // The most values one column of a chunk holds. A stored profile keeps a
  // column in one block of at most 2^29 - 1 bytes, which holds 2^27 - 1
  // four-byte values; the activity offsets hold one value more than samples.
  std::uint64_t max_values = (std::uint64_t{1} << 27) - 2;
};

// How a piece given to ColumnarProfileBuilder::append meets what the
// builder holds.
struct PieceJoin {
  // The piece's first tile is the rest of the builder's current tile.
  bool continues_tile = false;
  // With continues_tile: that tile takes the piece's number for it.
  bool renumbers_tile = false;
};

// Builds a ColumnarProfile tile by tile and sample by sample, in capture
// order, interning texts and metadata lists as they come. A sample costs no
// allocation of its own: columns grow geometrically, and only a text or a
// metadata list not seen before is stored.
//
//   builder.begin_tile(7);
//   builder.add_metadata(builder.intern("block"), builder.intern("3"));
//   builder.add_activity({ExchangeActivityKind::Send, 0, 10});
//   builder.add_sample(fields);   // takes the metadata and activities added since the last sample
//   ColumnarProfile profile = std::move(builder).finish();
class ColumnarProfileBuilder {
 public:
  ColumnarProfileBuilder() : ColumnarProfileBuilder(ChunkBounds{}) {}
  // Tests pass small bounds to see chunks split; everyone else keeps the defaults.
  explicit ColumnarProfileBuilder(ChunkBounds bounds);
  ~ColumnarProfileBuilder();
  ColumnarProfileBuilder(ColumnarProfileBuilder&&) noexcept;
  ColumnarProfileBuilder& operator=(ColumnarProfileBuilder&&) noexcept;

  void set_clock_hz(std::uint64_t clock_hz) noexcept;
  // Room for about this many samples and activities in all, to spare the
  // columns their regrowth when the size is known in advance.
  void reserve(std::uint64_t samples, std::uint64_t activities);

  // The id of `text`, stored on its first use.
  [[nodiscard]] std::uint32_t intern(std::string_view text);

  // Starts the next tile; the samples added after belong to it.
  void begin_tile(std::uint32_t physical_tile);
  // Gives the current tile (one must have begun) another physical number, for
  // a reader that learns it only after the tile's samples.
  void set_physical_tile(std::uint32_t physical_tile);
  // One entry of the next sample's metadata, in capture order.
  void add_metadata(std::uint32_t name, std::uint32_t value);
  // One activity of the next sample's exchange window, in capture order.
  void add_activity(const ProfileExchangeActivity& activity);
  // Adds a sample to the current tile (one must have begun), with the
  // metadata and activities added since the previous sample. False, adding
  // nothing, when the sample holds more activities than a chunk may
  // (ChunkBounds::max_values).
  [[nodiscard]] bool add_sample(const SampleFields& fields);

  // Adds the tiles and samples of `piece`, a profile built apart (on another
  // thread, say) by another builder with the same bounds, exactly as though
  // its texts had been interned and its tiles and samples added here in
  // order: its texts first, every one in id order, then each tile's samples
  // with their metadata lists. Ids are this builder's. No metadata or
  // activity may be pending.
  void append(const ColumnarProfile& piece, PieceJoin join);

  [[nodiscard]] std::uint64_t sample_count() const noexcept;

  // The profile built so far; the builder is spent.
  [[nodiscard]] ColumnarProfile finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kadu_package
