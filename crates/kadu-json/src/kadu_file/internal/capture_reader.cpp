#include "kadu_file/internal/capture_reader.hpp"

#include <kadu_io/capnp/message_problem.hpp>
#include "kadu_file/internal/capture_identity.hpp"
#include "kadu_file/internal/chunk_columns.hpp"
#include "kadu_file/internal/file_header.hpp"

#include <capnp/serialize.h>
#include <kj/exception.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_json::internal {
namespace {

using kadu_package::Column;
using kadu_package::ColumnarProfile;
using kadu_package::SampleChunk;
namespace schema = kadu_file_schema;

template <class Value>
using Checked = std::expected<Value, std::string>;

constexpr std::size_t k_word_bytes = sizeof(capnp::word);
// The schema nests four deep (capture, chunk list, chunk, block); anything
// deeper is not a capture.
constexpr int k_nesting_limit = 8;

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// What an opened profile's columns need beyond the file: the tables (texts,
// metadata lists, tiles) as copies, and activity offsets rebased for a range
// of tiles that starts inside a chunk. The tables are copied because a file
// cut short under an open profile turns its mapping to zeros at once: a
// text's end read after that and its start read before would make a length
// of about 2^64. The samples' columns, read one value at a time, stay mapped.
struct OpenedCapture {
  std::shared_ptr<const CaptureSource> file;
  std::vector<char> text_bytes;
  std::vector<std::uint64_t> text_offsets;
  std::vector<std::uint32_t> metadata_names;
  std::vector<std::uint32_t> metadata_values;
  std::vector<std::uint64_t> metadata_offsets;
  std::vector<std::uint32_t> physical_tile;
  std::vector<std::uint64_t> tile_offsets;
  std::vector<std::vector<std::uint32_t>> activity_offsets;
};

// `column`, copied into `copy`, which the returned column then views.
template <class Value>
Column<Value> copied(Column<Value> column, std::vector<Value>& copy) {
  copy.assign(column.begin(), column.end());
  return copy;
}

// Points the texts and metadata lists of `profile` at copies in `storage`.
void copy_dictionaries(ColumnarProfile& profile, OpenedCapture& storage) {
  profile.texts.bytes = copied(profile.texts.bytes, storage.text_bytes);
  profile.texts.offsets = copied(profile.texts.offsets, storage.text_offsets);
  profile.metadata.names = copied(profile.metadata.names, storage.metadata_names);
  profile.metadata.values = copied(profile.metadata.values, storage.metadata_values);
  profile.metadata.offsets = copied(profile.metadata.offsets, storage.metadata_offsets);
}

// Deletes an OpenedCapture; its type marks a profile's storage as one, for
// capture_source to find (std::get_deleter).
struct DeleteOpenedCapture {
  void operator()(const OpenedCapture* capture) const noexcept { delete capture; }
};

// The fewest words the writer leaves in a segment before it starts the
// next: a segment of k_max_segment_words is given up only for a block that
// no longer fits, and no block is longer than k_max_block_bytes.
constexpr std::uint64_t k_least_full_segment_words =
    k_max_segment_words - (k_max_block_bytes + k_word_bytes - 1) / k_word_bytes;

// Refuses a segment table no writer of ours makes, before the message
// library reads it: the library keeps a few words per segment listed, so a
// table of millions of empty segments (a few bytes each in the file) would
// take gigabytes. The writer sizes its first segment to fit the whole
// message (capture_message), so a message of W words has one segment up to
// about 3.5 GiB, and at most W / k_least_full_segment_words + 2 in all (one
// for a last segment partly filled, one for a first sized short); none is
// empty, as a segment is started only for something to put in it.
std::optional<std::string> check_segment_table(std::span<const std::byte> message) {
  if (message.size() < sizeof(std::uint32_t)) {
    return std::nullopt;  // the length check that follows reports the cut
  }
  std::uint32_t count_less_one = 0;
  std::memcpy(&count_less_one, message.data(), sizeof(count_less_one));
  const std::uint64_t count = std::uint64_t{count_less_one} + 1;
  const std::uint64_t most = message.size() / k_word_bytes / k_least_full_segment_words + 2;
  if (count > most) {
    return "the message lists " + number(count) + " segments; one of " + number(message.size()) +
           " bytes written by kadu has at most " + number(most);
  }
  // The sizes follow the count, one u32 each; those the file holds are
  // checked, a cut table is reported by the length check.
  const std::size_t listed =
      std::min<std::size_t>(count, message.size() / sizeof(std::uint32_t) - 1);
  for (std::size_t segment = 0; segment < listed; ++segment) {
    std::uint32_t words = 0;
    std::memcpy(&words, message.data() + (segment + 1) * sizeof(std::uint32_t), sizeof(words));
    if (words == 0) {
      return "segment " + number(segment) + " of the message is empty, which kadu never writes";
    }
  }
  return std::nullopt;
}

// The message of `file` as words, after checking that the file holds
// exactly one whole message.
Checked<kj::ArrayPtr<const capnp::word>> message_words(std::span<const std::byte> file) {
  const auto message = message_after_header(file);
  if (!message) {
    return std::unexpected(message.error());
  }
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(message->data()),
                                              message->size() / k_word_bytes);
  if (auto problem = check_segment_table(*message)) {
    return std::unexpected(std::move(*problem));
  }
  // The segment table gives the message's length; the library asks for at
  // least its first word.
  const std::uint64_t needed = capnp::expectedSizeInWordsFromPrefix(words) * k_word_bytes;
  if (needed > message->size()) {
    return std::unexpected("truncated: the message takes " + number(needed) +
                           " bytes after the header, the file holds " + number(message->size()));
  }
  if (needed < message->size()) {
    return std::unexpected(number(message->size() - needed) +
                           " bytes follow the end of the message");
  }
  return words;
}

// Offsets of `count` tiles: one more than them, from 0, never decreasing.
// validate() checks them again; they are checked here too as the range of
// tiles and the chunk table are found through them.
std::optional<std::string> check_tile_offsets(Column<std::uint64_t> offsets, std::size_t count) {
  if (offsets.size() != count + 1) {
    return number(count) + " tiles have " + number(offsets.size()) + " offsets";
  }
  if (offsets.front() != 0) {
    return "the first tile starts at " + number(offsets.front()) + ", not 0";
  }
  const auto decreasing = std::ranges::adjacent_find(offsets, std::greater<>{});
  if (decreasing != offsets.end()) {
    return "tile " + number(static_cast<std::uint64_t>(decreasing - offsets.begin())) +
           " ends before it starts";
  }
  return std::nullopt;
}

// The tiles' physical numbers and sample offsets, viewed in place.
Checked<kadu_package::TileTable> tile_table(schema::Tiles::Reader tiles) {
  kadu_package::TileTable table;
  auto physical_tile = column_of<std::uint32_t>(tiles.getPhysicalTile(), "physical tile");
  if (!physical_tile) {
    return std::unexpected(std::move(physical_tile.error()));
  }
  auto offsets = column_of<std::uint64_t>(tiles.getOffsets(), "tile offsets");
  if (!offsets) {
    return std::unexpected(std::move(offsets.error()));
  }
  table.physical_tile = *physical_tile;
  table.offsets = *offsets;
  if (auto bad = check_tile_offsets(table.offsets, table.size())) {
    return std::unexpected("tile table: " + *bad);
  }
  return table;
}

// The texts, metadata lists and tile table: read whole at open.
Checked<ColumnarProfile> read_tables(schema::Capture::Reader capture) {
  ColumnarProfile profile;
  profile.clock_hz = capture.getClockHz();
  const schema::Texts::Reader texts = capture.getTexts();
  const schema::MetadataLists::Reader metadata = capture.getMetadata();
  std::optional<std::string> problem;
  const auto view = [&problem]<class Value>(Column<Value>& into, capnp::Data::Reader block,
                                            std::string_view name) {
    auto column = column_of<Value>(block, name);
    if (!column && !problem) {
      problem = std::move(column.error());
    }
    into = column.value_or(Column<Value>{});
  };
  view(profile.texts.bytes, texts.getBytes(), "text bytes");
  view(profile.texts.offsets, texts.getOffsets(), "text offsets");
  view(profile.metadata.names, metadata.getNames(), "metadata names");
  view(profile.metadata.values, metadata.getValues(), "metadata values");
  view(profile.metadata.offsets, metadata.getOffsets(), "metadata list offsets");
  if (problem) {
    return std::unexpected(std::move(*problem));
  }
  auto tile_list = tile_table(capture.getTiles());
  if (!tile_list) {
    return std::unexpected(std::move(tile_list.error()));
  }
  profile.tiles = *tile_list;
  return profile;
}

// A chunk as the chunk table gives it: where it starts and, through its
// first column, how many samples it holds. Its other columns are read only
// when the chunk is used.
struct ChunkExtent {
  schema::Chunk::Reader chunk;
  std::uint64_t first_sample = 0;
  Column<std::uint32_t> start_cycle;

  [[nodiscard]] std::uint64_t end_sample() const noexcept {
    return first_sample + start_cycle.size();
  }
};

// Every chunk in order, back to back from sample 0 to `samples`.
Checked<std::vector<ChunkExtent>> chunk_table(capnp::List<schema::Chunk>::Reader chunks,
                                              std::uint64_t samples) {
  std::vector<ChunkExtent> extents;
  extents.reserve(chunks.size());
  std::uint64_t next = 0;
  for (unsigned index = 0; index < chunks.size(); ++index) {
    const std::string name = "chunk " + number(index) + ": ";
    const schema::Chunk::Reader chunk = chunks[index];
    if (chunk.getFirstSample() != next) {
      return std::unexpected(name + "starts at sample " + number(chunk.getFirstSample()) +
                             ", not " + number(next));
    }
    auto start_cycle = column_of<std::uint32_t>(chunk.getStartCycle(), "start_cycle");
    if (!start_cycle) {
      return std::unexpected(name + start_cycle.error());
    }
    if (start_cycle->empty()) {
      return std::unexpected(name + "holds no samples");
    }
    extents.push_back({chunk, next, *start_cycle});
    next = extents.back().end_sample();
  }
  if (next != samples) {
    return std::unexpected("the tiles hold " + number(samples) + " samples but the chunks " +
                           number(next));
  }
  return extents;
}

std::size_t values_expected(ColumnLength length, std::size_t samples, std::size_t activities) {
  switch (length) {
    case ColumnLength::Samples:
      return samples;
    case ColumnLength::SamplesAndOne:
      return samples + 1;
    case ColumnLength::Activities:
      return activities;
  }
  return 0;
}

template <class Value>
bool is_start_cycle(const ChunkColumn<Value>& column) noexcept {
  if constexpr (std::is_same_v<Value, std::uint32_t>) {
    return column.member == &SampleChunk::start_cycle;
  }
  return false;
}

// All the columns of `extent`, each of the length the chunk's sample and
// activity counts give.
Checked<SampleChunk> read_chunk(const ChunkExtent& extent) {
  SampleChunk chunk;
  chunk.first_sample = extent.first_sample;
  chunk.start_cycle = extent.start_cycle;
  std::optional<std::string> problem;
  // The activity kinds fix the activity count the other activity columns
  // must match; start_cycle was read with the chunk table, and reading a
  // block twice would count twice against the reader's traversal limit.
  for_each_chunk_column([&]<class Value>(const ChunkColumn<Value>& column) {
    if (problem || is_start_cycle(column)) {
      return;
    }
    auto values = column_of<Value>((extent.chunk.*column.get)(), column.name);
    if (!values) {
      problem = std::move(values.error());
      return;
    }
    chunk.*column.member = *values;
    const std::size_t expected =
        values_expected(column.length, chunk.size(), chunk.activity_kind.size());
    if (values->size() != expected) {
      problem = "the " + std::string(column.name) + " column holds " + number(values->size()) +
                " values, not " + number(expected);
    }
  });
  if (problem) {
    return std::unexpected(std::move(*problem));
  }
  return chunk;
}

// `chunk`, which keeps the invariants validate_chunk checks, cut to its
// samples [begin, end), renumbered to start at `first_sample`. Activity
// offsets are copied, rebased, into `storage` when the cut does not start
// at the chunk's first activity.
SampleChunk cut_chunk(const SampleChunk& chunk, std::size_t begin, std::size_t end,
                      std::uint64_t first_sample, OpenedCapture& storage) {
  const std::uint32_t first_activity = chunk.activity_offsets[begin];
  const std::uint32_t end_activity = chunk.activity_offsets[end];
  assert(first_activity <= end_activity && end_activity <= chunk.activity_kind.size());
  const std::size_t samples = end - begin;
  SampleChunk cut = chunk;
  cut.first_sample = first_sample;
  for_each_chunk_column([&]<class Value>(const ChunkColumn<Value>& column) {
    Column<Value>& values = cut.*column.member;
    if (column.length == ColumnLength::Samples) {
      values = values.subspan(begin, samples);
    } else if (column.length == ColumnLength::Activities) {
      values = values.subspan(first_activity, end_activity - first_activity);
    }
  });
  if (first_activity == 0) {
    cut.activity_offsets = chunk.activity_offsets.subspan(begin, samples + 1);
  } else {
    std::vector<std::uint32_t>& rebased = storage.activity_offsets.emplace_back();
    rebased.reserve(samples + 1);
    for (const std::uint32_t offset : chunk.activity_offsets.subspan(begin, samples + 1)) {
      rebased.push_back(offset - first_activity);
    }
    cut.activity_offsets = rebased;
  }
  return cut;
}

// The tile offsets of tiles [first, end), rebased to start at 0, as a copy
// in `storage`.
Column<std::uint64_t> range_tile_offsets(Column<std::uint64_t> offsets, const TileRange& range,
                                         OpenedCapture& storage) {
  const Column<std::uint64_t> kept = offsets.subspan(range.first, range.end - range.first + 1);
  storage.tile_offsets.reserve(kept.size());
  for (const std::uint64_t offset : kept) {
    storage.tile_offsets.push_back(offset - kept.front());
  }
  return storage.tile_offsets;
}

// What a range of tiles is read from: the capture's tables and the extents
// of its chunks.
struct RangeSource {
  const std::vector<ChunkExtent>& extents;
  std::uint32_t text_count = 0;
  std::uint32_t list_count = 0;
};

// The chunks holding samples [first_sample, end_sample), read and cut to
// them. A chunk that a range cuts is first checked whole, numbered as in
// the whole capture, so that a range open refuses every chunk it touches
// that the whole open refuses, with the same words; the whole open leaves
// the check to validate(), which makes the same one.
Checked<std::vector<SampleChunk>> chunks_of_range(const RangeSource& source,
                                                  std::uint64_t first_sample,
                                                  std::uint64_t end_sample, bool whole,
                                                  OpenedCapture& storage) {
  std::vector<SampleChunk> chunks;
  for (std::size_t index = 0; index < source.extents.size(); ++index) {
    const ChunkExtent& extent = source.extents[index];
    const std::uint64_t from = std::max(first_sample, extent.first_sample);
    const std::uint64_t to = std::min(end_sample, extent.end_sample());
    if (from >= to) {
      continue;
    }
    auto chunk = read_chunk(extent);
    if (!chunk) {
      return std::unexpected("chunk " + number(index) + ": " + chunk.error());
    }
    if (!whole) {
      if (auto problem =
              kadu_package::validate_chunk(*chunk, index, source.text_count, source.list_count)) {
        return std::unexpected(std::move(*problem));
      }
    }
    const std::uint64_t begin = from - extent.first_sample;
    const std::uint64_t end = to - extent.first_sample;
    if (begin == 0 && end == chunk->size()) {
      chunk->first_sample -= first_sample;
      chunks.push_back(*chunk);
      continue;
    }
    // Both bounds lie within the chunk's columns (read_chunk checked their
    // lengths), so the casts keep their values.
    chunks.push_back(cut_chunk(*chunk, static_cast<std::size_t>(begin),
                               static_cast<std::size_t>(end),
                               extent.first_sample + begin - first_sample, storage));
  }
  return chunks;
}

Checked<ColumnarProfile> read_message(schema::Capture::Reader capture,
                                      std::shared_ptr<const CaptureSource> source,
                                      const KaduOpenOptions& options) {
  auto profile = read_tables(capture);
  if (!profile) {
    return profile;
  }
  auto extents = chunk_table(capture.getChunks(), profile->sample_count());
  if (!extents) {
    return std::unexpected(extents.error());
  }
  const std::size_t tile_count = profile->tile_count();
  const TileRange range = options.tiles.value_or(TileRange{0, tile_count});
  if (range.first > range.end || range.end > tile_count) {
    return std::unexpected("tiles " + number(range.first) + " to " + number(range.end) +
                           " were asked for, but the capture holds " + number(tile_count));
  }

  const std::shared_ptr<OpenedCapture> storage(new OpenedCapture{}, DeleteOpenedCapture{});
  storage->file = std::move(source);
  copy_dictionaries(*profile, *storage);
  const Column<std::uint64_t> all_offsets = profile->tiles.offsets;
  profile->tiles.physical_tile =
      copied(profile->tiles.physical_tile.subspan(range.first, range.end - range.first),
             storage->physical_tile);
  profile->tiles.offsets = range_tile_offsets(all_offsets, range, *storage);
  const RangeSource chunk_source{*extents, profile->texts.size(), profile->metadata.size()};
  auto chunks = chunks_of_range(chunk_source, all_offsets[range.first], all_offsets[range.end],
                                !options.tiles, *storage);
  if (!chunks) {
    return std::unexpected(chunks.error());
  }
  profile->chunks = std::move(*chunks);
  profile->storage = std::move(storage);
  if (auto problem = kadu_package::validate(*profile)) {
    // validate() numbers tiles, chunks and samples from the range's start.
    return std::unexpected(options.tiles ? "tiles " + number(range.first) + " to " +
                                               number(range.end) + ": " + *problem
                                         : *problem);
  }
  return profile;
}

// The first reading of every tile that holds a sample, found through the
// chunk table's start_cycle columns: the tiles' first samples, ascending,
// are looked up walking the chunks once.
Checked<KaduOutline> read_outline(schema::Capture::Reader capture) {
  auto tiles = tile_table(capture.getTiles());
  if (!tiles) {
    return std::unexpected(std::move(tiles.error()));
  }
  auto extents = chunk_table(capture.getChunks(), tiles->offsets.back());
  if (!extents) {
    return std::unexpected(std::move(extents.error()));
  }
  KaduOutline outline;
  outline.clock_hz = capture.getClockHz();
  outline.physical_tile.assign(tiles->physical_tile.begin(), tiles->physical_tile.end());
  outline.tile_offsets.assign(tiles->offsets.begin(), tiles->offsets.end());
  std::size_t chunk = 0;
  for (std::size_t tile = 0; tile < tiles->size(); ++tile) {
    const std::uint64_t first = tiles->offsets[tile];
    if (first == tiles->offsets[tile + 1]) {
      continue;
    }
    // The chunks cover every sample below the last offset, back to back;
    // the bounds hold for a file that changed while it was read, which the
    // caller then reports.
    while (chunk < extents->size() && (*extents)[chunk].end_sample() <= first) {
      ++chunk;
    }
    if (chunk == extents->size() || first < (*extents)[chunk].first_sample) {
      break;
    }
    const ChunkExtent& extent = (*extents)[chunk];
    outline.first_readings.push_back(
        extent.start_cycle[static_cast<std::size_t>(first - extent.first_sample)]);
  }
  return outline;
}

// `read(capture)` of the capture message in `file`, its errors and the
// message library's as the file's.
template <class Read>
auto read_with(std::span<const std::byte> file, Read&& read)
    -> decltype(read(std::declval<schema::Capture::Reader>())) {
  const auto words = message_words(file);
  if (!words) {
    return std::unexpected(words.error());
  }
  try {
    capnp::ReaderOptions limits;
    // Every part of the message is read at most once, so a capture never
    // reads more words than the message has; a hostile one whose pointers
    // share their targets (or lists of empty structs) stops there too,
    // instead of walking the same bytes again and again.
    limits.traversalLimitInWords = words->size();
    limits.nestingLimit = k_nesting_limit;
    capnp::FlatArrayMessageReader reader(*words, limits);
    return read(reader.getRoot<schema::Capture>());
  } catch (const kj::Exception& exception) {
    return std::unexpected("damaged message: " + kadu_io::message_problem(exception));
  }
}

}  // namespace

std::uint64_t capture_bytes_from_start(std::span<const std::byte> start) {
  if (start.size() < k_kadu_header_bytes + k_word_bytes) {
    return start.size() + 1;
  }
  // Copied to words: the library reads the table as aligned words.
  const std::span<const std::byte> message = start.subspan(k_kadu_header_bytes);
  std::vector<capnp::word> words(message.size() / k_word_bytes);
  std::memcpy(words.data(), message.data(), words.size() * k_word_bytes);
  const std::uint64_t expected =
      capnp::expectedSizeInWordsFromPrefix(kj::arrayPtr(words.data(), words.size()));
  return k_kadu_header_bytes + expected * k_word_bytes;
}

std::expected<ColumnarProfile, std::string> read_capture(
    std::shared_ptr<const CaptureSource> source, const KaduOpenOptions& options) {
  const std::span<const std::byte> file = source->bytes();
  return read_with(file, [&](schema::Capture::Reader capture) {
    return read_message(capture, std::move(source), options);
  });
}

const CaptureSource* capture_source(const ColumnarProfile& profile) {
  if (std::get_deleter<DeleteOpenedCapture>(profile.storage) == nullptr) {
    return nullptr;
  }
  return static_cast<const OpenedCapture*>(profile.storage.get())->file.get();
}

std::expected<KaduOutline, std::string> read_capture_outline(std::span<const std::byte> file) {
  return read_with(file, read_outline);
}

std::expected<kadu_package::CaptureId, std::string> read_capture_id(
    std::span<const std::byte> file) {
  return read_with(file, recorded_capture_id);
}

}  // namespace kadu_json::internal
