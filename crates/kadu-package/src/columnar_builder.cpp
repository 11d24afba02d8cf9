#include "kadu_package/columnar_builder.hpp"

#include "kadu_package/chunk_columns.hpp"
#include "kadu_package/keyed_hash.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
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

// Asks the kernel to back the whole pages of [data, data + bytes) with huge
// pages where it can: a large column then costs a page fault every 2 MiB as
// it fills, not every 4 KiB. Only a hint; nothing changes where it is not taken.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t k_huge_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + k_huge_page - 1) & ~(k_huge_page - 1);
  const std::uintptr_t end = (start + bytes) & ~(k_huge_page - 1);
  if (data != nullptr && end > first) {
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE));
  }
}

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
      auto& column = std::get<I>(values);
      switch (k_chunk_column<I>.length) {
        case ColumnLength::Samples:
          column.reserve(samples);
          break;
        case ColumnLength::SamplesAndOne:
          column.reserve(samples + 1);
          break;
        case ColumnLength::Activities:
          column.reserve(activities);
          break;
      }
      advise_huge_pages(column.data(), column.capacity() * sizeof(column[0]));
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

  // Appends samples [begin, end) of `from`, another builder's chunk, its
  // text ids and metadata list ids turned into this builder's by
  // `text_ids` and `list_ids`.
  void append(const SampleChunk& from, std::size_t begin, std::size_t end,
              const std::vector<std::uint32_t>& text_ids,
              const std::vector<std::uint32_t>& list_ids) {
    const auto first_activity = static_cast<std::size_t>(from.activity_offsets[begin]);
    const auto end_activity = static_cast<std::size_t>(from.activity_offsets[end]);
    const auto activities_before = static_cast<std::uint32_t>(activity_count());
    for_each_chunk_column_index([&]<std::size_t I>() {
      constexpr auto& described = k_chunk_column<I>;
      auto& out = std::get<I>(values);
      const auto& in = from.*described.member;
      if constexpr (described.length == ColumnLength::Activities) {
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(first_activity),
                   in.begin() + static_cast<std::ptrdiff_t>(end_activity));
      } else if constexpr (described.length == ColumnLength::SamplesAndOne) {
        for (std::size_t at = begin + 1; at <= end; ++at) {
          out.push_back(activities_before +
                        static_cast<std::uint32_t>(in[at] - from.activity_offsets[begin]));
        }
      } else if constexpr (k_same_member<described.field, &ProfileStep::metadata>) {
        for (std::size_t at = begin; at < end; ++at) {
          out.push_back(list_ids[in[at]]);
        }
      } else if constexpr (std::is_same_v<MemberValueOf<described.field>, std::string>) {
        for (std::size_t at = begin; at < end; ++at) {
          out.push_back(text_ids[in[at]]);
        }
      } else {
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(begin),
                   in.begin() + static_cast<std::ptrdiff_t>(end));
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
  ChunkColumns& chunk_for_next_sample() { return chunk_for_sample_of(pending_activities.size()); }

  // The same for a sample of `activities` exchange activities.
  ChunkColumns& chunk_for_sample_of(std::size_t activities) {
    const auto must_open = [&] {
      if (chunks.empty()) {
        return true;
      }
      const ChunkColumns& current = chunks.back();
      return current.size() >= bounds.max_values ||
             current.activity_count() + activities > bounds.max_values ||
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

void ColumnarProfileBuilder::append(const ColumnarProfile& piece, PieceJoin join) {
  State& state = *state_;
  assert(state.pending_metadata.empty() && state.pending_activities.empty());
  std::vector<std::uint32_t> text_ids(piece.texts.size());
  for (std::uint32_t id = 0; id < piece.texts.size(); ++id) {
    text_ids[id] = intern(piece.texts[id]);
  }
  std::vector<std::uint32_t> list_ids(piece.metadata.size());
  for (std::uint32_t list = 0; list < piece.metadata.size(); ++list) {
    for (auto entry = piece.metadata.begin_of(list); entry < piece.metadata.end_of(list); ++entry) {
      state.pending_metadata.push_back(text_ids[piece.metadata.names[entry]]);
      state.pending_metadata.push_back(text_ids[piece.metadata.values[entry]]);
    }
    list_ids[list] = state.metadata_list_of_pending();
    state.pending_metadata.clear();
  }
  std::size_t chunk = 0;
  for (std::size_t tile = 0; tile < piece.tiles.size(); ++tile) {
    if (tile > 0 || !join.continues_tile) {
      begin_tile(piece.tiles.physical_tile[tile]);
    } else if (join.renumbers_tile) {
      set_physical_tile(piece.tiles.physical_tile[tile]);
    }
    std::uint64_t sample = piece.tiles.offsets[tile];
    const std::uint64_t tile_end = piece.tiles.offsets[tile + 1];
    while (sample < tile_end) {
      while (piece.chunks[chunk].first_sample + piece.chunks[chunk].size() <= sample) {
        ++chunk;
      }
      const SampleChunk& from = piece.chunks[chunk];
      auto at = static_cast<std::size_t>(sample - from.first_sample);
      const auto end = static_cast<std::size_t>(
          std::min<std::uint64_t>(tile_end - from.first_sample, from.size()));
      while (at < end) {
        // As add_sample: the first sample may open a chunk; the rest go
        // with it while the chunk's columns stay within their bounds.
        const auto activities_of = [&](std::size_t index) {
          return static_cast<std::size_t>(from.activity_offsets[index + 1] -
                                          from.activity_offsets[index]);
        };
        ChunkColumns& into = state.chunk_for_sample_of(activities_of(at));
        std::size_t run = 1;
        std::size_t activities = into.activity_count() + activities_of(at);
        while (at + run < end && into.size() + run < state.bounds.max_values &&
               activities + activities_of(at + run) <= state.bounds.max_values) {
          activities += activities_of(at + run);
          ++run;
        }
        into.append(from, at, at + run, text_ids, list_ids);
        state.samples += run;
        state.samples_in_tile += run;
        state.tile_offsets.back() = state.samples;
        at += run;
        sample += run;
      }
    }
  }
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
