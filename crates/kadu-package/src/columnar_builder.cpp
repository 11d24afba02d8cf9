#include "kadu_package/columnar_builder.hpp"

#include "kadu_package/keyed_hash.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadu_package {
namespace {

// Texts, and metadata lists by their bytes, under the keyed hash: a profile
// cannot choose texts that share a bucket.
using TextIds = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

// The columns of one chunk, filled in place.
struct ChunkColumns {
  std::uint64_t first_sample = 0;
  std::vector<std::uint32_t> start_cycle;
  std::vector<std::uint32_t> end_cycle;
  std::vector<ProfileStepKind> kind;
  std::vector<std::uint32_t> kernel;
  std::vector<std::uint32_t> operation;
  std::vector<std::uint32_t> phase;
  std::vector<std::uint32_t> epoch;
  std::vector<std::uint32_t> local_index;
  std::vector<std::uint32_t> exchange_event_cycles;
  std::vector<std::uint32_t> metadata;
  std::vector<std::uint32_t> activity_offsets{0};
  std::vector<ExchangeActivityKind> activity_kind;
  std::vector<std::uint32_t> activity_start;
  std::vector<std::uint32_t> activity_end;

  std::size_t size() const noexcept { return start_cycle.size(); }

  void reserve(std::size_t samples, std::size_t activities) {
    for (std::vector<std::uint32_t>* column :
         {&start_cycle, &end_cycle, &kernel, &operation, &phase, &epoch, &local_index,
          &exchange_event_cycles, &metadata}) {
      column->reserve(samples);
    }
    kind.reserve(samples);
    activity_offsets.reserve(samples + 1);
    activity_kind.reserve(activities);
    activity_start.reserve(activities);
    activity_end.reserve(activities);
  }

  SampleChunk view() const noexcept {
    return {.first_sample = first_sample,
            .start_cycle = start_cycle,
            .end_cycle = end_cycle,
            .kind = kind,
            .kernel = kernel,
            .operation = operation,
            .phase = phase,
            .epoch = epoch,
            .local_index = local_index,
            .exchange_event_cycles = exchange_event_cycles,
            .metadata = metadata,
            .activity_offsets = activity_offsets,
            .activity_kind = activity_kind,
            .activity_start = activity_start,
            .activity_end = activity_end};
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
             current.activity_kind.size() + pending_activities.size() > bounds.max_values ||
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
  chunk.start_cycle.push_back(fields.start_cycle);
  chunk.end_cycle.push_back(fields.end_cycle);
  chunk.kind.push_back(fields.kind);
  chunk.kernel.push_back(fields.kernel);
  chunk.operation.push_back(fields.operation);
  chunk.phase.push_back(fields.phase);
  chunk.epoch.push_back(fields.epoch);
  chunk.local_index.push_back(fields.local_index);
  chunk.exchange_event_cycles.push_back(fields.exchange_event_cycles);
  chunk.metadata.push_back(state.metadata_list_of_pending());
  for (const ProfileExchangeActivity& activity : state.pending_activities) {
    chunk.activity_kind.push_back(activity.kind);
    chunk.activity_start.push_back(activity.start_cycle);
    chunk.activity_end.push_back(activity.end_cycle);
  }
  chunk.activity_offsets.push_back(static_cast<std::uint32_t>(chunk.activity_kind.size()));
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
