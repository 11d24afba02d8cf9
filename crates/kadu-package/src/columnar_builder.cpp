#include "kadu_package/columnar_builder.hpp"

#include "kadu_package/chunk_columns.hpp"
#include "kadu_package/keyed_hash.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadu_package {
namespace {

// Texts, and metadata lists by their bytes, under the keyed hash: a profile
// cannot choose texts that share a bucket.
using TextIds = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

// A vector for each column of k_chunk_columns, in its order.
template <class Columns>
struct ColumnVectors;
template <class... Column>
struct ColumnVectors<std::tuple<Column...>> {
  using type = std::tuple<std::vector<typename Column::value_type>...>;
};

// The columns of one chunk, filled in place.
struct ChunkColumns {
  std::uint64_t first_sample = 0;
  ColumnVectors<std::remove_const_t<decltype(k_chunk_columns)>>::type values;

  ChunkColumns() {
    for_each_chunk_column_index([&]<std::size_t I>() {
      if constexpr (k_chunk_column<I>.length == ColumnLength::SamplesAndOne) {
        std::get<I>(values).push_back(0);
      }
    });
  }

  // The vector of the column stored in SampleChunk member `Member`.
  template <auto Member>
  auto& column() noexcept {
    return std::get<k_chunk_column_index<Member>>(values);
  }
  template <auto Member>
  const auto& column() const noexcept {
    return std::get<k_chunk_column_index<Member>>(values);
  }

  std::size_t size() const noexcept { return column<&SampleChunk::start_cycle>().size(); }
  std::size_t activity_count() const noexcept {
    return column<&SampleChunk::activity_kind>().size();
  }

  void reserve(std::size_t samples, std::size_t activities) {
    for_each_chunk_column_index([&]<std::size_t I>() {
      switch (k_chunk_column<I>.length) {
        case ColumnLength::Samples:
          std::get<I>(values).reserve(samples);
          break;
        case ColumnLength::SamplesAndOne:
          std::get<I>(values).reserve(samples + 1);
          break;
        case ColumnLength::Activities:
          std::get<I>(values).reserve(activities);
          break;
      }
    });
  }

  // Appends a sample: its fields, the id of its metadata list and its
  // exchange activities; then where the activities end, as the offsets
  // column holds it (the activity columns' length). The list id is asked
  // for where its column is filled: called before, it cost add_sample a
  // tenth more instructions.
  template <class MetadataList>
  void add(const SampleFields& fields, MetadataList metadata_list,
           const std::vector<ProfileExchangeActivity>& activities) {
    for_each_chunk_column_index([&]<std::size_t I>() {
      constexpr auto& described = k_chunk_column<I>;
      if constexpr (described.length != ColumnLength::Samples) {
        // Added below.
      } else if constexpr (k_same_member<described.field, &ProfileStep::metadata>) {
        std::get<I>(values).push_back(metadata_list());
      } else {
        std::get<I>(values).push_back(fields.*described.input);
      }
    });
    for (const ProfileExchangeActivity& activity : activities) {
      for_each_chunk_column_index([&]<std::size_t I>() {
        constexpr auto& described = k_chunk_column<I>;
        if constexpr (described.length == ColumnLength::Activities) {
          std::get<I>(values).push_back(activity.*described.input);
        }
      });
    }
    for_each_chunk_column_index([&]<std::size_t I>() {
      if constexpr (k_chunk_column<I>.length == ColumnLength::SamplesAndOne) {
        static_assert(k_same_member<k_chunk_column<I>.field, &ProfileStep::exchange_activities>);
        std::get<I>(values).push_back(static_cast<std::uint32_t>(activity_count()));
      }
    });
  }

  SampleChunk view() const noexcept {
    SampleChunk chunk;
    chunk.first_sample = first_sample;
    for_each_chunk_column_index(
        [&]<std::size_t I>() { chunk.*k_chunk_column<I>.member = std::get<I>(values); });
    return chunk;
  }
};

}  // namespace

// Everything the builder holds; on finish it becomes the profile's storage.
struct ColumnarProfileBuilder::State {
  ChunkBounds bounds;
  std::uint64_t clock_hz = 0;

  std::string text_bytes;
  std::vector<std::uint64_t> text_offsets{0};
  TextIds text_ids;

  std::vector<std::uint32_t> metadata_names;
  std::vector<std::uint32_t> metadata_values;
  std::vector<std::uint64_t> metadata_offsets{0};
  TextIds metadata_list_ids;  // keyed by the bytes of the list's (name, value) ids

  std::vector<std::uint32_t> physical_tiles;
  std::vector<std::uint64_t> tile_offsets{0};
  std::vector<ChunkColumns> chunks;

  std::uint64_t samples = 0;
  std::uint64_t samples_in_tile = 0;
  std::uint64_t reserved_samples = 0;
  std::uint64_t reserved_activities = 0;
  std::vector<std::uint32_t> pending_metadata;  // name and value ids, interleaved
  std::vector<ProfileExchangeActivity> pending_activities;

  std::uint32_t metadata_list_of_pending() {
    const std::string_view key(reinterpret_cast<const char*>(pending_metadata.data()),
                               pending_metadata.size() * sizeof(std::uint32_t));
    if (const auto found = metadata_list_ids.find(key); found != metadata_list_ids.end()) {
      return found->second;
    }
    const auto id = static_cast<std::uint32_t>(metadata_offsets.size() - 1);
    for (std::size_t entry = 0; entry < pending_metadata.size(); entry += 2) {
      metadata_names.push_back(pending_metadata[entry]);
      metadata_values.push_back(pending_metadata[entry + 1]);
    }
    metadata_offsets.push_back(metadata_names.size());
    metadata_list_ids.emplace(std::string(key), id);
    return id;
  }

  // The chunk the next sample goes to, opening one when the current is full:
  // at a tile's start once it holds k_chunk_samples, anywhere once a column
  // would pass its bound.
  ChunkColumns& chunk_for_next_sample() {
    const auto must_open = [&] {
      if (chunks.empty()) {
        return true;
      }
      const ChunkColumns& current = chunks.back();
      return current.size() >= bounds.max_values ||
             current.activity_count() + pending_activities.size() > bounds.max_values ||
             (samples_in_tile == 0 && current.size() >= bounds.samples);
    };
    if (must_open()) {
      ChunkColumns& opened = chunks.emplace_back();
      opened.first_sample = samples;
      // A chunk runs on to the end of the tile in which it reaches its
      // bound: room for an eighth more spares a typical tile the regrowth,
      // which would copy every column. Activities get the share the
      // reservation gives each sample.
      const std::uint64_t left = reserved_samples > samples ? reserved_samples - samples : 0;
      const std::uint64_t chunk_samples =
          std::min({left, bounds.samples + bounds.samples / 8, bounds.max_values});
      const std::uint64_t per_sample =
          reserved_samples > 0 ? reserved_activities / reserved_samples + 1 : 0;
      const std::uint64_t chunk_activities =
          chunk_samples > 0 && per_sample > bounds.max_values / chunk_samples
              ? bounds.max_values
              : per_sample * chunk_samples;
      opened.reserve(static_cast<std::size_t>(chunk_samples),
                     static_cast<std::size_t>(chunk_activities));
    }
    return chunks.back();
  }
};

ColumnarProfileBuilder::ColumnarProfileBuilder(ChunkBounds bounds)
    : state_(std::make_unique<State>()) {
  state_->bounds = bounds;
}
ColumnarProfileBuilder::~ColumnarProfileBuilder() = default;
ColumnarProfileBuilder::ColumnarProfileBuilder(ColumnarProfileBuilder&&) noexcept = default;
ColumnarProfileBuilder& ColumnarProfileBuilder::operator=(ColumnarProfileBuilder&&) noexcept =
    default;

void ColumnarProfileBuilder::set_clock_hz(std::uint64_t clock_hz) noexcept {
  state_->clock_hz = clock_hz;
}

void ColumnarProfileBuilder::reserve(std::uint64_t samples, std::uint64_t activities) {
  state_->reserved_samples = samples;
  state_->reserved_activities = activities;
}

std::uint32_t ColumnarProfileBuilder::intern(std::string_view text) {
  State& state = *state_;
  if (const auto found = state.text_ids.find(text); found != state.text_ids.end()) {
    return found->second;
  }
  const auto id = static_cast<std::uint32_t>(state.text_offsets.size() - 1);
  state.text_bytes.append(text);
  state.text_offsets.push_back(state.text_bytes.size());
  state.text_ids.emplace(std::string(text), id);
  return id;
}

void ColumnarProfileBuilder::begin_tile(std::uint32_t physical_tile) {
  State& state = *state_;
  state.physical_tiles.push_back(physical_tile);
  state.tile_offsets.push_back(state.samples);
  state.samples_in_tile = 0;
  state.pending_metadata.clear();
  state.pending_activities.clear();
}

void ColumnarProfileBuilder::set_physical_tile(std::uint32_t physical_tile) {
  assert(!state_->physical_tiles.empty() && "only a tile that has begun has a number");
  state_->physical_tiles.back() = physical_tile;
}

void ColumnarProfileBuilder::add_metadata(std::uint32_t name, std::uint32_t value) {
  state_->pending_metadata.push_back(name);
  state_->pending_metadata.push_back(value);
}

void ColumnarProfileBuilder::add_activity(const ProfileExchangeActivity& activity) {
  state_->pending_activities.push_back(activity);
}

bool ColumnarProfileBuilder::add_sample(const SampleFields& fields) {
  State& state = *state_;
  assert(!state.physical_tiles.empty() && "a sample needs a tile to belong to");
  if (state.pending_activities.size() > state.bounds.max_values) {
    state.pending_metadata.clear();
    state.pending_activities.clear();
    return false;
  }
  ChunkColumns& chunk = state.chunk_for_next_sample();
  chunk.add(
      fields, [&state] { return state.metadata_list_of_pending(); }, state.pending_activities);
  state.pending_metadata.clear();
  state.pending_activities.clear();
  ++state.samples;
  ++state.samples_in_tile;
  state.tile_offsets.back() = state.samples;
  return true;
}

std::uint64_t ColumnarProfileBuilder::sample_count() const noexcept {
  return state_->samples;
}

ColumnarProfile ColumnarProfileBuilder::finish() && {
  std::shared_ptr<State> storage = std::move(state_);
  // Only the columns outlive the build.
  storage->text_ids = {};
  storage->metadata_list_ids = {};
  storage->pending_metadata = {};
  storage->pending_activities = {};
  const State& built = *storage;

  ColumnarProfile profile;
  profile.clock_hz = built.clock_hz;
  profile.texts = {.bytes = built.text_bytes, .offsets = built.text_offsets};
  profile.metadata = {.names = built.metadata_names,
                      .values = built.metadata_values,
                      .offsets = built.metadata_offsets};
  profile.tiles = {.physical_tile = built.physical_tiles, .offsets = built.tile_offsets};
  profile.chunks.reserve(built.chunks.size());
  for (const ChunkColumns& chunk : built.chunks) {
    profile.chunks.push_back(chunk.view());
  }
  profile.storage = std::move(storage);
  return profile;
}

}  // namespace kadu_package
