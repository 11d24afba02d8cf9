/*
 * Computes a capture's identity by feeding its fields to one hasher in a fixed order, from either
 * a Cap'n Proto message or the columnar form in memory. A recorded identity is taken from the
 * message if present; otherwise one is derived from column lengths instead of column contents.
 * Both written_capture_id() overloads must feed the same sequence, so a change to the order or the
 * fields in one belongs in the other too.
 */
#include "kadu_file/internal/capture_identity.hpp"

#include "kadu_file/internal/chunk_columns.hpp"

#include <cstddef>
#include <span>
#include <string>

namespace kadu_json::internal {
namespace {

using kadu_package::CaptureId;
using kadu_package::CaptureIdHasher;
namespace schema = kadu_file_schema;

// What a hash covers, hashed first, so that a derived identity never equals
// a recorded one.
enum class Coverage : std::uint64_t { EveryBlock = 1, ColumnLengths = 2 };

// A view, not a copy: it is valid only as long as the memory behind the block.
std::span<const std::byte> bytes_of(capnp::Data::Reader block) noexcept {
  return {reinterpret_cast<const std::byte*>(block.begin()), block.size()};
}

CaptureId hash_capture(schema::Capture::Reader capture, Coverage coverage) {
  CaptureIdHasher hasher;
  hasher.add(static_cast<std::uint64_t>(coverage));
  hasher.add(capture.getClockHz());
  const auto texts = capture.getTexts();
  const auto metadata = capture.getMetadata();
  const auto tiles = capture.getTiles();
  for (const capnp::Data::Reader block :
       {texts.getBytes(), texts.getOffsets(), metadata.getNames(), metadata.getValues(),
        metadata.getOffsets(), tiles.getPhysicalTile(), tiles.getOffsets()}) {
    hasher.add(bytes_of(block));
  }
  const auto chunks = capture.getChunks();
  // Widened to 64 bits here and in the overload for profiles, so the count enters the hash alike
  // although the two size() types may differ.
  hasher.add(std::uint64_t{chunks.size()});
  for (const schema::Chunk::Reader chunk : chunks) {
    hasher.add(chunk.getFirstSample());
    for_each_chunk_column([&](const auto& column) {
      // The column's getter is called through a member pointer, so both coverages visit the same
      // columns in the same order.
      const capnp::Data::Reader block = (chunk.*column.get)();
      if (coverage == Coverage::EveryBlock) {
        hasher.add(bytes_of(block));
      } else {
        // The size comes from the block's pointer, so the samples themselves are not read.
        hasher.add(std::uint64_t{block.size()});
      }
    });
  }
  return hasher.finish();
}

}  // namespace

CaptureId written_capture_id(schema::Capture::Reader capture) {
  return hash_capture(capture, Coverage::EveryBlock);
}

CaptureId written_capture_id(const kadu_package::ColumnarProfile& profile) {
  CaptureIdHasher hasher;
  hasher.add(static_cast<std::uint64_t>(Coverage::EveryBlock));
  hasher.add(profile.clock_hz);
  // The same seven blocks in the same order as in hash_capture(); swapping two would change the
  // identity.
  for (const capnp::Data::Reader block :
       {block_of(profile.texts.bytes), block_of(profile.texts.offsets),
        block_of(profile.metadata.names), block_of(profile.metadata.values),
        block_of(profile.metadata.offsets), block_of(profile.tiles.physical_tile),
        block_of(profile.tiles.offsets)}) {
    hasher.add(bytes_of(block));
  }
  hasher.add(std::uint64_t{profile.chunks.size()});
  for (const kadu_package::SampleChunk& chunk : profile.chunks) {
    hasher.add(chunk.first_sample);
    for_each_chunk_column(
        [&](const auto& column) { hasher.add(bytes_of(block_of(chunk.*column.member))); });
  }
  return hasher.finish();
}

std::expected<CaptureId, std::string> recorded_capture_id(schema::Capture::Reader capture) {
  // An absent field selects the derived identity; one that is present but malformed is an error
  // and does not fall back to it.
  if (!capture.hasCaptureId()) {
    return hash_capture(capture, Coverage::ColumnLengths);
  }
  const capnp::Data::Reader recorded = capture.getCaptureId();
  auto id = kadu_package::capture_id_from({recorded.begin(), recorded.size()});
  // Zeros mean "no identity", which would let the file's partials merge
  // with those of a capture held in memory; no writer records them.
  if (id && !id->known()) {
    return std::unexpected(
        std::string("the capture identity it records is all zeros, which no "
                    "writer records"));
  }
  // Holds either the identity or the error capture_id_from() gave, which the check above lets
  // through unchanged.
  return id;
}

}  // namespace kadu_json::internal
