#include "kadu_file/internal/capture_message.hpp"

#include "kadu_file/internal/capture_identity.hpp"
#include "kadu_file/internal/chunk_columns.hpp"
#include "kadu_json/kadu_file.hpp"

#include <capnp/any.h>
#include <capnp/serialize.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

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

// Builds the message of `profile`, every block laid out as a copy of its
// column lays it out; `place(block, values)` either fills the block the
// message holds for a column or notes where it lies. The capture id is `*id`
// when given, otherwise hashed over the message.
template <class Place>
std::expected<std::unique_ptr<capnp::MallocMessageBuilder>, std::string> build_message(
    const ColumnarProfile& profile, Place&& place, const kadu_package::CaptureId* id) {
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
  capnp::Data::Builder id_block = capture.initCaptureId(kadu_package::CaptureId{}.bytes.size());

  const auto block = [&](auto init, auto column) {
    place(init(static_cast<unsigned>(column.size_bytes())), block_of(column));
  };
  block([&](unsigned size) { return texts.initBytes(size); }, profile.texts.bytes);
  block([&](unsigned size) { return texts.initOffsets(size); }, profile.texts.offsets);
  block([&](unsigned size) { return metadata.initNames(size); }, profile.metadata.names);
  block([&](unsigned size) { return metadata.initValues(size); }, profile.metadata.values);
  block([&](unsigned size) { return metadata.initOffsets(size); }, profile.metadata.offsets);
  block([&](unsigned size) { return tiles.initPhysicalTile(size); }, profile.tiles.physical_tile);
  block([&](unsigned size) { return tiles.initOffsets(size); }, profile.tiles.offsets);
  for (std::size_t index = 0; index < profile.chunks.size(); ++index) {
    const SampleChunk& chunk = profile.chunks[index];
    schema::Chunk::Builder out = chunks[static_cast<unsigned>(index)];
    out.setFirstSample(chunk.first_sample);
    // The chunk's pointers are its columns, in the order for_each_chunk_column visits them.
    capnp::AnyStruct::Builder pointers(std::move(out));
    unsigned pointer = 0;
    for_each_chunk_column([&](const auto& column) {
      const capnp::Data::Reader values = block_of(chunk.*column.member);
      place(pointers.getPointerSection()[pointer++].initAs<capnp::Data>(
                static_cast<unsigned>(values.size())),
            values);
    });
  }
  const kadu_package::CaptureId recorded =
      id != nullptr ? *id : written_capture_id(capture.asReader());
  std::ranges::copy(recorded.bytes, id_block.begin());
  return message;
}

}  // namespace

std::expected<std::unique_ptr<capnp::MallocMessageBuilder>, std::string> capture_message(
    const ColumnarProfile& profile) {
  return build_message(
      profile,
      [](capnp::Data::Builder data, capnp::Data::Reader values) {
        std::ranges::copy(values, data.begin());
      },
      nullptr);
}

namespace {

using PendingBlock = CaptureLayout::PendingBlock;

// Passes what is written on to `out`, with the bytes of each pending block
// put in its place. The message library writes each segment whole, so a
// block never straddles two writes.
class BlockFillingStream final : public kj::OutputStream {
 public:
  BlockFillingStream(kj::OutputStream& out, std::span<const PendingBlock> blocks)
      : out_(out), blocks_(blocks) {}

  using kj::OutputStream::write;
  void write(const void* buffer, std::size_t size) override {
    const auto* at = static_cast<const capnp::byte*>(buffer);
    const capnp::byte* const end = at + size;
    auto block = std::ranges::lower_bound(blocks_, at, std::less<>(), &PendingBlock::at);
    for (; block != blocks_.end() && std::less<>()(block->at, end); ++block) {
      if (block->at != at) {
        out_.write(at, static_cast<std::size_t>(block->at - at));
      }
      out_.write(block->values.begin(), block->values.size());
      at = block->at + block->values.size();
    }
    if (at != end) {
      out_.write(at, static_cast<std::size_t>(end - at));
    }
  }

 private:
  kj::OutputStream& out_;
  std::span<const PendingBlock> blocks_;
};

}  // namespace

std::expected<CaptureLayout, std::string> CaptureLayout::of(const ColumnarProfile& profile) {
  CaptureLayout layout;
  const kadu_package::CaptureId id = written_capture_id(profile);
  // The message's segments start zeroed and no block is written here, so
  // the pages under the blocks are never touched: the message costs the
  // memory of its structs only.
  auto message = build_message(
      profile,
      [&](capnp::Data::Builder data, capnp::Data::Reader values) {
        if (values.size() > 0) {
          layout.blocks_.push_back({.at = data.begin(), .values = values});
        }
      },
      &id);
  if (!message) {
    return std::unexpected(message.error());
  }
  layout.message_ = std::move(*message);
  std::ranges::sort(layout.blocks_, std::less<>(), &PendingBlock::at);
  return layout;
}

void CaptureLayout::write(kj::OutputStream& out) const {
  BlockFillingStream filling(out, blocks_);
  write_capture(filling, *message_);
}

void write_capture(kj::OutputStream& out, capnp::MessageBuilder& message, std::uint32_t version) {
  const auto header = kadu_file_header(version);
  out.write(header.data(), header.size());
  capnp::writeMessage(out, message);
}

}  // namespace kadu_json::internal
