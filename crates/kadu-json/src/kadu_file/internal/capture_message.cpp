#include "kadu_file/internal/capture_message.hpp"

#include "kadu_file/internal/capture_identity.hpp"
#include "kadu_file/internal/chunk_columns.hpp"
#include "kadu_json/kadu_file.hpp"

#include <capnp/serialize.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace kadu_json::internal {
namespace {

using kadu_package::ColumnarProfile;
using kadu_package::SampleChunk;
namespace schema = kadu_file_schema;

constexpr std::size_t k_word_bytes = sizeof(capnp::word);
// The root, the three tables, the chunk list's tag and the capture
// identity take fewer words.
constexpr std::size_t k_table_words = 32;
// A chunk's struct: its first sample and one pointer per column.
constexpr std::size_t k_chunk_words = 16;

static_assert((kadu_json::k_max_kadu_tiles + 1) * sizeof(std::uint64_t) <= k_max_block_bytes &&
              (kadu_json::k_max_kadu_tiles + 2) * sizeof(std::uint64_t) > k_max_block_bytes);

std::size_t words_for(std::size_t bytes) noexcept {
  return (bytes + k_word_bytes - 1) / k_word_bytes;
}

std::string too_large(std::string_view what, std::size_t bytes) {
  return std::string(what) + " take " + std::to_string(bytes) +
         " bytes; one block of a .kadu file holds at most " + std::to_string(k_max_block_bytes);
}

// The blocks outside the chunks, with what messages call them.
std::array<std::pair<std::string_view, std::size_t>, 7> table_block_sizes(
    const ColumnarProfile& profile) {
  return {{{"the texts", profile.texts.bytes.size_bytes()},
           {"the text offsets", profile.texts.offsets.size_bytes()},
           {"the metadata names", profile.metadata.names.size_bytes()},
           {"the metadata values", profile.metadata.values.size_bytes()},
           {"the metadata list offsets", profile.metadata.offsets.size_bytes()},
           {"the physical tile numbers", profile.tiles.physical_tile.size_bytes()},
           {"the tile offsets", profile.tiles.offsets.size_bytes()}}};
}

// The words the message of `profile` takes, or which block is too large.
std::expected<std::size_t, std::string> message_words(const ColumnarProfile& profile) {
  if (profile.chunks.size() > k_max_list_elements) {
    return std::unexpected(std::to_string(profile.chunks.size()) +
                           " chunks are more than a .kadu file holds");
  }
  std::size_t words = k_table_words + profile.chunks.size() * k_chunk_words;
  for (const auto& [name, bytes] : table_block_sizes(profile)) {
    if (bytes > k_max_block_bytes) {
      return std::unexpected(too_large(name, bytes));
    }
    words += words_for(bytes);
  }
  for (std::size_t index = 0; index < profile.chunks.size(); ++index) {
    const SampleChunk& chunk = profile.chunks[index];
    std::optional<std::string> problem;
    for_each_chunk_column([&](const auto& column) {
      const std::size_t bytes = (chunk.*column.member).size_bytes();
      if (bytes > k_max_block_bytes && !problem) {
        problem = too_large(
            "chunk " + std::to_string(index) + "'s " + std::string(column.name) + " values", bytes);
      }
      words += words_for(bytes);
    });
    if (problem) {
      return std::unexpected(std::move(*problem));
    }
  }
  return words;
}

void fill_chunk(schema::Chunk::Builder out, const SampleChunk& chunk) {
  out.setFirstSample(chunk.first_sample);
  for_each_chunk_column(
      [&](const auto& column) { (out.*column.set)(block_of(chunk.*column.member)); });
}

}  // namespace

std::expected<std::unique_ptr<capnp::MallocMessageBuilder>, std::string> capture_message(
    const ColumnarProfile& profile) {
  const auto words = message_words(profile);
  if (!words) {
    return std::unexpected(words.error());
  }
  // One segment sized to fit keeps the message one flat block of the file;
  // bounded by the largest segment, a larger capture gets several.
  auto message = std::make_unique<capnp::MallocMessageBuilder>(
      static_cast<unsigned>(std::min(*words, k_max_segment_words)),
      capnp::AllocationStrategy::FIXED_SIZE);
  schema::Capture::Builder capture = message->initRoot<schema::Capture>();
  capture.setClockHz(profile.clock_hz);
  // Every struct before any block: a reader walking the chunk table then
  // touches only the first pages of the file, not the columns between.
  schema::Texts::Builder texts = capture.initTexts();
  schema::MetadataLists::Builder metadata = capture.initMetadata();
  schema::Tiles::Builder tiles = capture.initTiles();
  auto chunks = capture.initChunks(static_cast<unsigned>(profile.chunks.size()));
  capnp::Data::Builder id = capture.initCaptureId(kadu_package::CaptureId{}.bytes.size());

  texts.setBytes(block_of(profile.texts.bytes));
  texts.setOffsets(block_of(profile.texts.offsets));
  metadata.setNames(block_of(profile.metadata.names));
  metadata.setValues(block_of(profile.metadata.values));
  metadata.setOffsets(block_of(profile.metadata.offsets));
  tiles.setPhysicalTile(block_of(profile.tiles.physical_tile));
  tiles.setOffsets(block_of(profile.tiles.offsets));
  for (std::size_t index = 0; index < profile.chunks.size(); ++index) {
    fill_chunk(chunks[static_cast<unsigned>(index)], profile.chunks[index]);
  }
  std::ranges::copy(written_capture_id(capture.asReader()).bytes, id.begin());
  return message;
}

void write_capture(kj::OutputStream& out, capnp::MessageBuilder& message, std::uint32_t version) {
  const auto header = kadu_file_header(version);
  out.write(header.data(), header.size());
  capnp::writeMessage(out, message);
}

}  // namespace kadu_json::internal
