/*
 * Checks that a profile written as a kadu file opens again as the same report, whole or as a range
 * of its tiles, and that damaged, cut or altered files are reported in precise words. Reports are
 * cut into chunks with chosen bounds, turned into bytes in memory or written to a scratch
 * directory, opened, and converted back for comparison. Damage is made either by changing raw
 * bytes of a valid file or by editing the Cap'n Proto message before it is serialized. Many
 * expected messages depend on the exact sample, tile and chunk layout of one small hand-made
 * report, so changing that report means working them out again.
 */
#include "kadu_file/internal/capture_message.hpp"
#include "kadu_file/internal/chunk_columns.hpp"
#include "kadu_file/internal/file_header.hpp"
#include "kadu_file/internal/kadu_bytes.hpp"
#include "kadu_file/profile.capnp.h"

#include <kadu_json/kadu_file.hpp>
#include <kadu_package/kadu_package.hpp>
#include <kadu_package/testing/columnar_reports.hpp>
#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;
using kadu_package::ChunkBounds;
using kadu_package::ColumnarProfile;
using kadu_package::CycleSample;
using kadu_package::ExchangeActivityKind;
using kadu_package::ProfileReport;
using kadu_package::ProfileStepKind;
using kadu_package::SampleChunk;
using kadu_package::testing::columnar_with_bounds;
using kadu_package::testing::random_report;
using kadu_package::testing::report_of;
using kadu_package::testing::sample;
using Bytes = std::vector<std::byte>;
using MessageEdit = std::function<void(kadu_file_schema::Capture::Builder)>;

// The name handed to the in-memory opener; expect_error requires it, quoted, at the front of the
// error.
constexpr std::string_view k_name = "capture.kadu";

Bytes file_bytes(const ColumnarProfile& profile) {
  auto bytes = internal::kadu_file_bytes(profile, k_name);
  // The operand after << is evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  // A failure yields no bytes, so the calling test goes on and fails at its own checks instead of
  // reading a missing value.
  return bytes.value_or(Bytes{});
}

// The file of `profile` after `edit` has changed its message.
Bytes edited_file(const ColumnarProfile& profile, const MessageEdit& edit) {
  auto message = internal::capture_message(profile);
  EXPECT_TRUE(message.has_value()) << message.error();
  if (!message) {
    return {};
  }
  // The edit works on the finished message, so it can store values that no valid profile would
  // lead to. What it leaves alone stays as the profile gave it.
  edit((*message)->getRoot<kadu_file_schema::Capture>());
  kj::VectorOutputStream out;
  internal::write_capture(out, **message);
  // A view of the stream's own buffer, which ends with this function; hence the copy into `bytes`.
  const auto written = out.getArray().asBytes();
  Bytes bytes(written.size());
  std::memcpy(bytes.data(), written.begin(), written.size());
  return bytes;
}

// Opens and converts in one step. A file that does not open is recorded as a failure and gives an
// empty report, so the caller can compare without checking first.
ProfileReport report_of_file(const Bytes& bytes, const KaduOpenOptions& options = {}) {
  auto opened = internal::open_kadu_bytes(bytes, k_name, options);
  EXPECT_TRUE(opened.has_value()) << opened.error();
  return opened ? kadu_package::to_report(*opened) : ProfileReport{};
}

// Tiles [first, end) of `report`, as a report of their own.
ProfileReport tiles_of(const ProfileReport& report, std::size_t first, std::size_t end) {
  // The clock belongs to the whole capture, so it is kept even when the range holds no tiles.
  return {.clock_hz = report.clock_hz,
          .tiles = {report.tiles.begin() + static_cast<std::ptrdiff_t>(first),
                    report.tiles.begin() + static_cast<std::ptrdiff_t>(end)}};
}

// Three tiles over three chunks, tile 0 holding the only exchange
// activities: small enough to reason about, split enough to cut.
ProfileReport three_tile_report() {
  using enum ProfileStepKind;
  // Samples are numbered across the tiles: 0 to 2 on tile 0, 3 and 4 on tile 1, and 5 on tile 2,
  // which makes the tile offsets {0, 3, 5, 6}. The sample numbers in the expected errors come from
  // this count.
  ProfileReport report = report_of({{sample(1, Compute, "add", 0, 5), sample(1, Exchange, "", 5, 9),
                                     sample(2, Compute, "mul", 9, 20)},
                                    {sample(1, Compute, "add", 3, 8), sample(2, Idle, "", 8, 12)},
                                    {sample(3, Synchronization, "", 7, 9)}});
  // Both activities belong to sample 1, so within a chunk holding samples 0 to 2 the activity
  // offsets are {0, 0, 2, 2}.
  report.tiles[0].samples[1].step.exchange_activities = {{ExchangeActivityKind::Send, 0, 2},
                                                         {ExchangeActivityKind::Receive, 1, 4}};
  return report;
}

// With these bounds the chunks fall on the tile boundaries: samples [0, 3), [3, 5) and [5, 6).
// Edits to a chunk's column must therefore store 3, 2 or 1 values to keep its length right.
ColumnarProfile three_chunk_profile() {
  return columnar_with_bounds(three_tile_report(), {.samples = 2, .max_values = 3});
}

void expect_error(const std::expected<ColumnarProfile, std::string>& opened,
                  std::string_view message) {
  // A fatal check in a helper leaves only the helper; the calling test carries on with its next
  // case.
  ASSERT_FALSE(opened.has_value()) << "opened, but should have failed with: " << message;
  EXPECT_TRUE(opened.error().starts_with("\"" + std::string(k_name) + "\": ")) << opened.error();
  // Only a part of the message has to match, so callers can leave out counts that depend on the
  // rest of the capture.
  EXPECT_NE(opened.error().find(message), std::string::npos) << opened.error();
}

// A u32 column's block, for an edit to store.
capnp::Data::Reader block_of(const std::vector<std::uint32_t>& values) {
  // The reader owns nothing and points at the values, so it must be used before `values` is gone.
  // Passing the result straight to a setter is fine: the setter copies the bytes into the message
  // before the temporary vector is destroyed.
  return internal::block_of(kadu_package::Column<std::uint32_t>(values));
}

TEST(KaduFile, RoundTripsThroughAFile) {
  const kadu_package::testing::ScratchDirectory directory;
  // From nothing to plenty: a capture with no tiles, the hand-made report, a synthetic one of 240
  // samples and a random one.
  const std::vector<ProfileReport> reports = {
      ProfileReport{.clock_hz = 5, .tiles = {}},
      three_tile_report(),
      kadu_synth::synthetic_profile({.tiles = 6, .samples_per_tile = 40, .seed = 4}),
      random_report(11),
  };
  for (std::size_t index = 0; index < reports.size(); ++index) {
    SCOPED_TRACE(index);
    const fs::path path = directory / ("capture-" + std::to_string(index) + ".kadu");
    const auto written = write_kadu_file(kadu_package::to_columnar(reports[index]), path);
    ASSERT_TRUE(written.has_value()) << written.error();
    const auto opened = open_kadu_file(path);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Compared as reports, since what must survive is the content and not the way it was cut into
    // chunks.
    EXPECT_EQ(kadu_package::to_report(*opened), reports[index]);
  }
}

// How a capture is cut is a matter of storage: the same report must come back from the default
// bounds and from very small ones, which force many cuts.
TEST(KaduFile, RoundTripsWhateverTheChunks) {
  for (const ChunkBounds bounds : {ChunkBounds{}, ChunkBounds{.samples = 1, .max_values = 2},
                                   ChunkBounds{.samples = 3, .max_values = 4}}) {
    SCOPED_TRACE(::testing::Message()
                 << bounds.samples << " samples, " << bounds.max_values << " values");
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
      SCOPED_TRACE(seed);
      const ProfileReport report = random_report(seed);
      const Bytes bytes = file_bytes(columnar_with_bounds(report, bounds));
      EXPECT_EQ(report_of_file(bytes), report);
    }
  }
}

// The file goes to disk from the columns themselves, not from a copy of
// the message: it must hold exactly the bytes of the message copied whole.
TEST(KaduFile, AFileWrittenFromTheColumnsEqualsTheMessageCopiedWhole) {
  const kadu_package::testing::ScratchDirectory directory;
  // Includes the degenerate shapes: no tiles at all, and a tile without samples, where columns are
  // empty.
  std::vector<ColumnarProfile> profiles = {
      kadu_package::to_columnar(ProfileReport{.clock_hz = 5, .tiles = {}}),
      kadu_package::to_columnar(
          ProfileReport{.clock_hz = 0, .tiles = {{.physical_tile = 3, .samples = {}}}}),
      three_chunk_profile(),
      columnar_with_bounds(three_tile_report(), {.samples = 1, .max_values = 2}),
      kadu_package::to_columnar(
          kadu_synth::synthetic_profile({.tiles = 6, .samples_per_tile = 40, .seed = 4})),
  };
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    profiles.push_back(columnar_with_bounds(random_report(seed), {.samples = 3, .max_values = 4}));
  }
  for (std::size_t index = 0; index < profiles.size(); ++index) {
    SCOPED_TRACE(index);
    const fs::path path = directory / ("capture-" + std::to_string(index) + ".kadu");
    const auto written = write_kadu_file(profiles[index], path);
    ASSERT_TRUE(written.has_value()) << written.error();
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator takes raw bytes, whitespace included; the empty braces are the
    // end-of-stream iterator.
    const std::string on_disk{std::istreambuf_iterator<char>(in), {}};
    const Bytes whole = file_bytes(profiles[index]);
    // Must be fatal: the memcmp below reads whole.size() bytes from both buffers.
    ASSERT_EQ(on_disk.size(), whole.size());
    EXPECT_EQ(std::memcmp(on_disk.data(), whole.data(), whole.size()), 0);
  }
}

TEST(KaduFile, OpensEveryTileRangeAsItsOwnReport) {
  std::vector<ProfileReport> reports = {three_tile_report()};
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    reports.push_back(random_report(seed));
  }
  for (std::size_t index = 0; index < reports.size(); ++index) {
    SCOPED_TRACE(index);
    const ProfileReport& report = reports[index];
    const Bytes bytes = file_bytes(columnar_with_bounds(report, {.samples = 2, .max_values = 3}));
    // Goes through each pair with first <= end, empty ranges included, even the one at the very
    // end. Three tiles give 4 + 3 + 2 + 1 = 10 ranges.
    for (std::size_t first = 0; first <= report.tiles.size(); ++first) {
      for (std::size_t end = first; end <= report.tiles.size(); ++end) {
        SCOPED_TRACE(::testing::Message() << "tiles " << first << " to " << end);
        EXPECT_EQ(report_of_file(bytes, {.tiles = TileRange{first, end}}),
                  tiles_of(report, first, end));
      }
    }
  }
}

TEST(KaduFile, OpensATileRangeOfAFileOnDisk) {
  const kadu_package::testing::ScratchDirectory directory;
  const ProfileReport report = three_tile_report();
  const fs::path path = directory / "three.kadu";
  ASSERT_TRUE(write_kadu_file(three_chunk_profile(), path).has_value());
  // The range is half open, so this asks for tiles 1 and 2. It goes through the path-based opener,
  // where the test above uses bytes in memory.
  const auto opened = open_kadu_file(path, {.tiles = TileRange{1, 3}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(kadu_package::to_report(*opened), tiles_of(report, 1, 3));
}

TEST(KaduFile, ChecksOnlyTheChunksOfTheTilesOpened) {
  const ColumnarProfile profile = three_chunk_profile();
  ASSERT_EQ(profile.chunks.size(), 3U);
  // Tile 2 alone lies in chunk 2; give its sample a kernel that is not there.
  const Bytes bytes = edited_file(profile, [](kadu_file_schema::Capture::Builder capture) {
    // Chunk 2 holds one sample, so one value keeps the column's length right and the kernel id is
    // the only thing wrong.
    capture.getChunks()[2].setKernel(block_of({99}));
  });
  // Tiles 0 and 1 do not reach into chunk 2, so the bad id goes unnoticed and both tiles read back
  // in full.
  EXPECT_EQ(report_of_file(bytes, {.tiles = TileRange{0, 2}}), tiles_of(three_tile_report(), 0, 2));
  expect_error(internal::open_kadu_bytes(bytes, k_name), "sample 5 names kernel text 99");
  // Numbered as in the whole capture: a chunk is checked whole, whatever
  // range reads it.
  expect_error(internal::open_kadu_bytes(bytes, k_name, {.tiles = TileRange{1, 3}}),
               "sample 5 names kernel text 99");
}

TEST(KaduFile, RefusesTileRangesOutsideTheCapture) {
  const Bytes bytes = file_bytes(three_chunk_profile());
  // One range runs backwards, one ends past the three tiles, and one is empty but starts past
  // them. An empty range at 3 is still allowed, as the test over all ranges shows.
  for (const TileRange range : {TileRange{2, 1}, TileRange{0, 4}, TileRange{4, 4}}) {
    SCOPED_TRACE(::testing::Message() << range.first << " to " << range.end);
    expect_error(internal::open_kadu_bytes(bytes, k_name, {.tiles = range}),
                 "were asked for, but the capture holds 3");
  }
}

TEST(KaduFile, NamesWhatIsWrongWithADamagedFile) {
  const ColumnarProfile profile = three_chunk_profile();
  ASSERT_EQ(profile.chunks.size(), 3U);
  const Bytes valid = file_bytes(profile);
  // Keeps the fixed positions used below inside the file; the furthest, the last byte of the root
  // pointer, is byte 31.
  ASSERT_GT(valid.size(), 64U);
  const auto cut = [&valid](std::size_t size) {
    return Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
  };
  // Changes one byte of a fresh copy, so the cases do not affect each other.
  const auto changed = [&valid](std::size_t at, std::uint8_t value) {
    Bytes bytes = valid;
    bytes[at] = std::byte{value};
    return bytes;
  };
  const auto edited = [&profile](const MessageEdit& edit) { return edited_file(profile, edit); };
  using Chunks = capnp::List<kadu_file_schema::Chunk>::Builder;
  const auto chunks = [](kadu_file_schema::Capture::Builder capture) -> Chunks {
    return capture.getChunks();
  };
  // The header's 16 bytes, then the segment table (for one segment: its
  // count less one, and its size in words), then the root pointer.
  constexpr std::size_t message = internal::k_kadu_header_bytes;
  constexpr std::size_t root_pointer = message + 8;
  Bytes trailing = valid;
  // The added bytes are zero and make up one whole word, so the message before them stays intact
  // and only the surplus is wrong.
  trailing.resize(valid.size() + 8);
  // A header, then a message whose segment table lists `sizes` (in words),
  // padded to a word, and the words they add up to, all zero.
  const auto segments = [&valid](const std::vector<std::uint32_t>& sizes) {
    // The header comes from the valid file, so the opener gets past it and judges the segment
    // table.
    Bytes bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(message));
    const auto add = [&bytes](std::uint32_t value) {
      // Copies the integer as it lies in memory. Cap'n Proto's segment table is little-endian, so
      // this builds the right bytes on a little-endian host.
      const auto* raw = reinterpret_cast<const std::byte*>(&value);
      bytes.insert(bytes.end(), raw, raw + sizeof(value));
    };
    // The table begins with the number of segments less one, so `sizes` must hold at least one
    // entry.
    add(static_cast<std::uint32_t>(sizes.size() - 1));
    std::uint64_t words = 0;
    for (const std::uint32_t size : sizes) {
      add(size);
      words += size;
    }
    // The table takes 4 bytes for the count and 4 for each segment, rounded up to 8. For three
    // segments of one word, (3 + 2) / 2 * 8 = 16 bytes, plus 3 * 8 = 24 of content, gives the 40
    // bytes in the expected error. For 1048576 empty segments it is 524289 * 8 = 4194312.
    bytes.resize(message + (sizes.size() + 2) / 2 * 8 + words * 8);
    return bytes;
  };

  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string_view message;
  };
  // The header has the magic at byte 0, the format version at 8 and four zero bytes at 12. A short
  // file counts as truncated only if its bytes agree with the magic so far: five bytes of a
  // capture are truncated, while the two bytes {} are not a capture. Writing 0x10 at message + 7
  // sets the top byte of the little-endian segment size, which then claims at least 0x10000000
  // words, or 2 GiB.
  const std::vector<Case> cases = {
      {"empty", {}, "the file is empty, not a kadu capture file"},
      {"bad magic", changed(0, 'k'), "not a kadu capture file"},
      {"JSON", {std::byte{'{'}, std::byte{'}'}}, "not a kadu capture file"},
      {"newer format", changed(8, 2),
       "was written by a newer kadu (format 2); this kadu reads format 1"},
      {"format 0", changed(8, 0), "format version 0 is not one that kadu has written"},
      {"header padding", changed(12, 1), "the header's last four bytes are not zero"},
      {"cut in the magic", cut(5), "truncated: the header takes 16 bytes, the file holds 5"},
      {"cut after the magic", cut(12), "truncated: the header takes 16 bytes, the file holds 12"},
      {"header alone", cut(message), "truncated: the message takes 8 bytes after the header"},
      {"cut in the segment table", cut(message + 4), "truncated: the message takes 8 bytes"},
      {"cut after the segment table", cut(message + 8), "truncated: the message takes"},
      {"cut halfway", cut(valid.size() / 2), "truncated: the message takes"},
      {"cut a word short", cut(valid.size() - 8), "truncated: the message takes"},
      {"cut a byte short", cut(valid.size() - 1), "truncated: the message takes"},
      {"segment larger than the file", changed(message + 7, 0x10), "truncated: the message takes"},
      {"bytes after the message", trailing, "8 bytes follow the end of the message"},
      {"a million empty segments", segments(std::vector<std::uint32_t>(1 << 20, 0)),
       "the message lists 1048576 segments; one of 4194312 bytes written by kadu has at most 2"},
      {"three segments of a word", segments({1, 1, 1}),
       "the message lists 3 segments; one of 40 bytes written by kadu has at most 2"},
      {"an empty segment", segments({0}),
       "segment 0 of the message is empty, which kadu never writes"},
      {"an empty second segment", segments({4, 0}),
       "segment 1 of the message is empty, which kadu never writes"},
      {"root pointer to nowhere", changed(root_pointer + 7, 0x7F), "damaged message: "},
      {"text offsets decreasing", edited([](auto capture) {
         // Text i runs from offset i to offset i + 1, so text 1 would run from 3 back to 2.
         const std::vector<std::uint64_t> offsets = {0, 3, 2, 3};
         capture.getTexts().setOffsets(
             internal::block_of(kadu_package::Column<std::uint64_t>(offsets)));
       }),
       "text 1 ends before it starts"},
      {"tile offsets decreasing", edited([](auto capture) {
         // The first and last offsets keep their true values, 0 and 6, so the totals still agree
         // and only the order is wrong: tile 1 runs from 5 to 3.
         const std::vector<std::uint64_t> offsets = {0, 5, 3, 6};
         capture.getTiles().setOffsets(
             internal::block_of(kadu_package::Column<std::uint64_t>(offsets)));
       }),
       "tile table: tile 1 ends before it starts"},
      {"tiles without offsets", edited([](auto capture) {
         // The four offsets stay as they were, and they describe three tiles, not two.
         capture.getTiles().setPhysicalTile(block_of({0, 1}));
       }),
       "tile table: 2 tiles have 4 offsets"},
      {"kernel id out of range", edited([&](auto capture) {
         // Chunk 1 starts at sample 3, so its second value belongs to sample 4. Errors give the
         // number in the capture, not the position in the chunk.
         chunks(capture)[1].setKernel(block_of({0, 77}));
       }),
       "sample 4 names kernel text 77, but there are"},
      {"metadata list id out of range", edited([&](auto capture) {
         chunks(capture)[0].setMetadata(block_of({0, 0, 9}));
       }),
       "sample 2 names metadata list 9"},
      {"metadata name id out of range", edited([](auto capture) {
         // All three entries are out of range; the error names the first.
         capture.getMetadata().setNames(block_of({1000, 1000, 1000}));
       }),
       "metadata entry 0 names text 1000"},
      {"step kind", edited([&](auto capture) {
         // Kinds take one byte for each sample, and chunk 2 holds only sample 5.
         const std::array<capnp::byte, 1> kind = {7};
         chunks(capture)[2].setKind(capnp::Data::Reader(kind.data(), kind.size()));
       }),
       "sample 5 has kind 7, which is not one"},
      {"activity offsets decreasing", edited([&](auto capture) {
         // Activity offsets count from the start of the chunk. Its second sample would run from 2
         // to 0, while the last offset still matches the two activities stored.
         chunks(capture)[0].setActivityOffsets(block_of({0, 2, 0, 2}));
       }),
       "chunk 0 sample activity 1 ends before it starts"},
      {"activity offsets past the activities", edited([&](auto capture) {
         // In order this time, but the last offset claims five activities where the columns hold
         // two.
         chunks(capture)[0].setActivityOffsets(block_of({0, 0, 2, 5}));
       }),
       "the chunk 0 sample activities end at 5 of 2"},
      {"column length not a whole number of values", edited([&](auto capture) {
         // One whole 4-byte value and one byte over, which must be refused before the bytes are
         // read as values.
         const std::array<capnp::byte, 5> phase = {1, 0, 0, 0, 2};
         chunks(capture)[1].setPhase(capnp::Data::Reader(phase.data(), phase.size()));
       }),
       "chunk 1: the phase column holds 5 bytes, not a whole number of 4-byte values"},
      {"column shorter than the chunk",
       edited([&](auto capture) { chunks(capture)[1].setEpoch(block_of({0})); }),
       "chunk 1: the epoch column holds 1 values, not 2"},
      {"activity columns disagree",
       edited([&](auto capture) { chunks(capture)[0].setActivityEnd(block_of({4})); }),
       "chunk 0: the activity_end column holds 1 values, not 2"},
      {"chunk starting elsewhere",
       edited([&](auto capture) { chunks(capture)[1].setFirstSample(4); }),
       "chunk 1: starts at sample 4, not 3"},
      {"empty chunk", edited([&](auto capture) { chunks(capture)[2].setStartCycle(block_of({})); }),
       "chunk 2: holds no samples"},
      {"chunks hold more samples than the tiles", edited([&](auto capture) {
         // A chunk's sample count follows its start cycles: two here make the chunks hold 3 + 2 +
         // 2 = 7. The totals must be compared before the lengths of the other columns, or the
         // error would be about one of those, still one value long.
         chunks(capture)[2].setStartCycle(block_of({7, 8}));
       }),
       "the tiles hold 6 samples but the chunks 7"},
      {"chunks hold fewer samples than the tiles", edited([](auto capture) {
         // The offsets stay in order and only the last one grows, so tile 2 claims samples 5 to 8
         // where the chunks end after sample 5.
         const std::vector<std::uint64_t> offsets = {0, 3, 5, 9};
         capture.getTiles().setOffsets(
             internal::block_of(kadu_package::Column<std::uint64_t>(offsets)));
       }),
       "the tiles hold 9 samples but the chunks 6"},
  };
  for (const Case& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    expect_error(internal::open_kadu_bytes(damaged.bytes, k_name), damaged.message);
  }
}

// Damage in one chunk, and every range of tiles: a range that touches the
// chunk is refused in the words of the whole open, however it cuts the
// chunk; one that does not opens as if the chunk were sound.
TEST(KaduFile, ARangeRefusesEveryChunkItTouchesAsTheWholeOpenDoes) {
  // Samples 0 to 2 on tile 0, 3 and 4 on tile 1, 5 on tile 2, in chunks
  // [0, 2), [2, 4) and [4, 6): every tile boundary but the first cuts a
  // chunk.
  const ColumnarProfile profile =
      columnar_with_bounds(three_tile_report(), {.samples = 4, .max_values = 2});
  // The edits and sample numbers below rest on this layout. If the chunks are ever cut
  // differently, the test stops here with a plain cause.
  ASSERT_EQ(profile.chunks.size(), 3U);
  ASSERT_EQ(profile.chunks[1].first_sample, 2U);
  ASSERT_EQ(profile.chunks[2].first_sample, 4U);
  using Capture = kadu_file_schema::Capture::Builder;
  struct Case {
    std::string_view name;
    std::size_t chunk;
    MessageEdit edit;
    std::string_view whole_error;
  };
  // The edits that use `one_activity` run later, in the loop, and the reader only points at this
  // array, so both must outlive the list of cases.
  const std::array<capnp::byte, 1> send = {0};
  const capnp::Data::Reader one_activity(send.data(), send.size());
  const std::vector<Case> cases = {
      {"activity offsets that do not start at 0", 1,
       [&](Capture capture) {
         auto chunk = capture.getChunks()[1];
         // Chunk 1 has no activities of its own. Giving it one in all three activity columns makes
         // the end of the offsets, 1, agree with their length, so the only fault left is that they
         // start at 1.
         chunk.setActivityOffsets(block_of({1, 1, 1}));
         chunk.setActivityKind(one_activity);
         chunk.setActivityStart(block_of({0}));
         chunk.setActivityEnd(block_of({1}));
       },
       "the first chunk 1 sample activity starts at 1, not 0"},
      {"a kernel id past the texts", 1,
       [](Capture capture) {
         // Chunk 1 starts at sample 2 here, so the first value is the one the error must name.
         capture.getChunks()[1].setKernel(block_of({77, 0}));
       },
       "sample 2 names kernel text 77, but there are"},
      {"a step kind that is not one", 2,
       [](Capture capture) {
         // The first kind is valid; the second belongs to sample 4 + 1 = 5.
         const std::array<capnp::byte, 2> kinds = {1, 9};
         capture.getChunks()[2].setKind(capnp::Data::Reader(kinds.data(), kinds.size()));
       },
       "sample 5 has kind 9, which is not one"},
      {"a metadata list id past the lists", 0,
       [](Capture capture) {
         capture.getChunks()[0].setMetadata(block_of({0, 40}));
       },
       "sample 1 names metadata list 40"},
  };
  // Taken from the undamaged profile: {0, 3, 5, 6}, used below to turn a range of tiles into a
  // range of samples.
  const std::vector<std::uint64_t> tile_offsets(profile.tiles.offsets.begin(),
                                                profile.tiles.offsets.end());
  for (const Case& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    const Bytes bytes = edited_file(profile, damaged.edit);
    const auto whole = internal::open_kadu_bytes(bytes, k_name);
    ASSERT_FALSE(whole.has_value());
    EXPECT_NE(whole.error().find(damaged.whole_error), std::string::npos) << whole.error();
    const SampleChunk& chunk = profile.chunks[damaged.chunk];
    for (std::size_t first = 0; first <= profile.tile_count(); ++first) {
      for (std::size_t end = first; end <= profile.tile_count(); ++end) {
        SCOPED_TRACE(::testing::Message() << "tiles " << first << " to " << end);
        // Two half-open ranges overlap when the later start lies before the earlier end. Tile 1 is
        // samples [3, 5) and chunk 1 is [2, 4): 3 < 4, so they touch. Against chunk 0, [0, 2), 3 <
        // 2 is false. An empty range of tiles never touches, as its start and end are equal.
        const bool touches = std::max(tile_offsets[first], chunk.first_sample) <
                             std::min(tile_offsets[end], chunk.end_sample());
        const auto range = internal::open_kadu_bytes(bytes, k_name, {.tiles = {{first, end}}});
        if (touches) {
          ASSERT_FALSE(range.has_value());
          // The whole message must be equal, so a range may not renumber samples or chunks from
          // its own start, nor judge only the part of the chunk it needs.
          EXPECT_EQ(range.error(), whole.error());
        } else {
          EXPECT_TRUE(range.has_value()) << range.error();
        }
      }
    }
  }
}

// The sum of every byte every column of `profile` views: reads each of
// them, without trusting any value read.
std::uint64_t read_every_column(const ColumnarProfile& profile) {
  std::uint64_t sum = 0;
  // Takes the column's raw bytes, so one lambda serves columns of differing value types, and no
  // offset or id is followed to get anywhere.
  const auto add = [&sum](auto column) {
    for (const std::byte value : std::as_bytes(column)) {
      sum += std::to_integer<std::uint64_t>(value);
    }
  };
  add(profile.texts.bytes);
  add(profile.texts.offsets);
  add(profile.metadata.names);
  add(profile.metadata.values);
  add(profile.metadata.offsets);
  add(profile.tiles.physical_tile);
  add(profile.tiles.offsets);
  for (const SampleChunk& chunk : profile.chunks) {
    // The chunk columns come from the library's own list, through pointers to members, so a column
    // added there is read here as well. The shared tables above are named by hand and need a line
    // for each new column.
    internal::for_each_chunk_column([&](const auto& column) { add(chunk.*column.member); });
  }
  return sum;
}

// Writes `bytes` over the file at `path` in place, as `cp` onto it does:
// the same file, cut to nothing, then written.
void rewrite_in_place(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The stream is flushed and closed as the function returns, so the caller finds the new bytes in
  // the file.
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The texts, metadata lists and tile table of `profile`, as plain values.
struct Tables {
  std::vector<std::string> texts;
  std::vector<std::uint32_t> metadata_names;
  std::vector<std::uint64_t> metadata_offsets;
  std::vector<std::uint32_t> physical_tile;
  std::vector<std::uint64_t> tile_offsets;
  bool operator==(const Tables&) const = default;
};

// Makes copies that own their values. Views would follow the file through a change, and a
// comparison of before with after would then show nothing.
Tables tables_of(const ColumnarProfile& profile) {
  Tables tables;
  for (std::uint32_t id = 0; id < profile.texts.size(); ++id) {
    tables.texts.emplace_back(profile.texts[id]);
  }
  tables.metadata_names.assign(profile.metadata.names.begin(), profile.metadata.names.end());
  tables.metadata_offsets.assign(profile.metadata.offsets.begin(), profile.metadata.offsets.end());
  tables.physical_tile.assign(profile.tiles.physical_tile.begin(),
                              profile.tiles.physical_tile.end());
  tables.tile_offsets.assign(profile.tiles.offsets.begin(), profile.tiles.offsets.end());
  return tables;
}

TEST(KaduFile, TellsWhetherTheFileChangedSinceItWasOpened) {
  const kadu_package::testing::ScratchDirectory directory;
  const ProfileReport report = three_tile_report();
  const Bytes original = file_bytes(three_chunk_profile());
  const Bytes other = file_bytes(kadu_package::to_columnar(random_report(5)));
  // A rewrite of another size, so that no clock tick can hide it.
  ASSERT_NE(other.size(), original.size());
  struct Case {
    std::string_view name;
    // Run on the path while the profile is still open; `changed` says whether the check must then
    // report it.
    std::function<void(const fs::path&)> change;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"left alone", [](const fs::path&) {}, false},
      {"replaced, as kadu's writers and mv do",
       [&](const fs::path& path) {
         // Written in full beside the target and then renamed over it. The path now leads to a new
         // file, while the open profile keeps the old one, untouched, so this does not count as a
         // change.
         const fs::path next = path.string() + ".next";
         rewrite_in_place(next, other);
         fs::rename(next, path);
       },
       false},
      {"cut to nothing", [](const fs::path& path) { fs::resize_file(path, 0); }, true},
      {"cut in half", [&](const fs::path& path) { fs::resize_file(path, original.size() / 2); },
       true},
      {"rewritten in place, as cp does",
       [&](const fs::path& path) { rewrite_in_place(path, other); }, true},
      {"grown", [&](const fs::path& path) { fs::resize_file(path, original.size() + 4096); }, true},
  };
  for (const Case& use : cases) {
    SCOPED_TRACE(use.name);
    // Both a whole open and a partial one must notice a change anywhere in the file, even in the
    // part that the range does not read.
    for (const std::optional<TileRange> tiles :
         std::array<std::optional<TileRange>, 2>{std::nullopt, TileRange{1, 3}}) {
      SCOPED_TRACE(tiles ? "tiles 1 to 3" : "the whole capture");
      const fs::path path = directory / "run.kadu";
      // The cases share one path, so each round starts by putting the original content back.
      rewrite_in_place(path, original);
      const auto opened = open_kadu_file(path, {.tiles = tiles});
      ASSERT_TRUE(opened.has_value()) << opened.error();
      // Guards against a check that reports a change for any file: straight after opening there is
      // none.
      ASSERT_TRUE(check_kadu_file_unchanged(*opened).has_value());
      // Both records have to be taken before the change, as they are what the later reads are
      // compared with.
      const std::uint64_t before = read_every_column(*opened);
      const Tables tables = tables_of(*opened);
      use.change(path);
      // Copied at open, the tables stay whole whatever happens to the file:
      // read from a mapping turned to zeros, a text's offsets would pair a
      // start from before with an end from after.
      EXPECT_EQ(tables_of(*opened), tables);
      // A part cut off reads as zeros, where it ended the process with
      // SIGBUS; no value read is trusted.
      const std::uint64_t after = read_every_column(*opened);
      const auto unchanged = check_kadu_file_unchanged(*opened);
      if (!use.changed) {
        EXPECT_TRUE(unchanged.has_value()) << unchanged.error();
        EXPECT_EQ(after, before);
        // Converting to a report follows ids and offsets, so it is done only where the file is
        // known to be unchanged. The other cases only sum bytes.
        EXPECT_EQ(kadu_package::to_report(*opened),
                  tiles ? tiles_of(report, tiles->first, tiles->end) : report);
        continue;
      }
      ASSERT_FALSE(unchanged.has_value());
      EXPECT_EQ(unchanged.error(),
                "\"" + path.string() +
                    "\": changed since it was opened (a .kadu capture is read in place: replace "
                    "the file, do not rewrite or truncate it); open it again");
      // A copy of the profile shares the file and what is known of it.
      const ColumnarProfile copy = *opened;
      EXPECT_FALSE(check_kadu_file_unchanged(copy).has_value());
    }
  }
}

TEST(KaduFile, AProfileNotOpenedFromAFileIsNeverChanged) {
  // Neither a profile built in memory nor one opened from bytes has a file behind it that could
  // change, so the check has to succeed for both.
  const ColumnarProfile built = three_chunk_profile();
  EXPECT_TRUE(check_kadu_file_unchanged(built).has_value());
  const auto in_memory = internal::open_kadu_bytes(file_bytes(built), k_name);
  ASSERT_TRUE(in_memory.has_value()) << in_memory.error();
  EXPECT_TRUE(check_kadu_file_unchanged(*in_memory).has_value());
}

TEST(KaduFile, RefusesAColumnNotAlignedForItsValues) {
  // A message this kadu writes never holds one; the check keeps a hand-made
  // file from reading values across their alignment.
  alignas(8) const std::array<capnp::byte, 16> bytes{};
  // The array starts on an 8-byte boundary, so 2 bytes in is off a 4-byte boundary and 4 bytes in
  // is on one. Both readers hold 8 bytes, two whole values, so the length cannot be what is
  // refused.
  const auto shifted =
      internal::column_of<std::uint32_t>(capnp::Data::Reader(bytes.data() + 2, 8), "kernel");
  ASSERT_FALSE(shifted.has_value());
  EXPECT_EQ(shifted.error(), "the kernel column does not start on a 4-byte boundary");
  EXPECT_TRUE(
      internal::column_of<std::uint32_t>(capnp::Data::Reader(bytes.data() + 4, 8), "kernel"));
}

TEST(KaduFile, OpenNamesAFileItCannotRead) {
  const kadu_package::testing::ScratchDirectory directory;
  struct Case {
    std::string_view name;
    fs::path path;
    std::string_view message;
  };
  // The temporary stream is destroyed at the end of the statement, which closes the file before it
  // is opened below.
  std::ofstream(directory / "profile.json") << R"({"clock_hz": 1, "tiles": []})";
  const std::vector<Case> cases = {
      {"missing", directory / "absent.kadu", "No such file or directory"},
      {"folder", directory.path(), "Is a directory"},
      {"JSON", directory / "profile.json", "not a kadu capture file"},
  };
  for (const Case& unreadable : cases) {
    SCOPED_TRACE(unreadable.name);
    const auto opened = open_kadu_file(unreadable.path);
    ASSERT_FALSE(opened.has_value());
    // The whole error is compared: the quoted path, then the reason. For the missing file and the
    // folder, the reason is the system's own wording.
    EXPECT_EQ(opened.error(),
              "\"" + unreadable.path.string() + "\": " + std::string(unreadable.message));
  }
}

TEST(KaduFile, WriteRefusesWhatItCannotStore) {
  const kadu_package::testing::ScratchDirectory directory;
  ColumnarProfile broken = three_chunk_profile();
  // Removes the last chunk and its one sample, so the tiles still count 6 samples and the chunks
  // only 5.
  broken.chunks.pop_back();
  // A text longer than one block of the file holds, never touched: the size
  // alone is refused, before any copy.
  const std::size_t huge = internal::k_max_block_bytes + 1;
  // The memory is left uninitialized, so over 512 MiB can be asked for without filling it.
  const auto text = std::make_unique_for_overwrite<char[]>(huge);
  const std::vector<std::uint64_t> text_offsets = {0, huge};
  ColumnarProfile long_text;
  // The profile only views its columns, so the text and the offset vectors around it must live as
  // long as `long_text` is used.
  long_text.texts = {.bytes = {text.get(), huge}, .offsets = text_offsets};
  // A table of n entries has n + 1 offsets, so an empty one still needs the single offset 0. With
  // it the profile is consistent, and only the size of the text is left to refuse.
  const std::vector<std::uint64_t> no_tiles = {0};
  long_text.tiles.offsets = no_tiles;
  const std::vector<std::uint64_t> no_lists = {0};
  long_text.metadata.offsets = no_lists;

  struct Case {
    std::string_view name;
    const ColumnarProfile* profile;
    fs::path path;
    std::string_view message;
  };
  // The cases hold pointers to the profiles, so these are declared first and outlive the list.
  const ColumnarProfile valid = three_chunk_profile();
  const std::vector<Case> cases = {
      {"compressed name", &valid, directory / "capture.kadu.zst", "never compressed"},
      {"gzip name", &valid, directory / "capture.kadu.gz", "never compressed"},
      {"invalid profile", &broken, directory / "broken.kadu",
       "the profile is not valid: the tiles hold 6 samples but the chunks 5"},
      {"text too long", &long_text, directory / "long.kadu",
       "the texts take 536870912 bytes; one block of a .kadu file holds at most 536870911"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.name);
    const auto written = write_kadu_file(*refused.profile, refused.path);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with("cannot write \"" + refused.path.string() + "\": "))
        << written.error();
    EXPECT_NE(written.error().find(refused.message), std::string::npos) << written.error();
    // A refused write must not leave a file at the target path, not even an empty one.
    EXPECT_FALSE(fs::exists(refused.path));
  }
  // Nothing else may be left behind either, such as a partly written file under another name.
  EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST(KaduFile, TellsACaptureByItsFirstBytes) {
  const Bytes capture = file_bytes(three_chunk_profile());
  // Turns the literal's characters into the byte vector that the other cases use.
  const auto text = [](std::string_view bytes) {
    return Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                 reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
  };
  struct Case {
    std::string_view name;
    Bytes first_bytes;
    bool want;
  };
  // The first eight bytes decide: they are enough without a version after them, and seven of them
  // are not. Text that merely starts with the word KADU is not taken for a capture, and an empty
  // input gives a plain false.
  const std::vector<Case> cases = {
      {"a capture", capture, true},
      {"its magic alone", Bytes(capture.begin(), capture.begin() + 8), true},
      {"its magic less a byte", Bytes(capture.begin(), capture.begin() + 7), false},
      {"JSON", text(R"({"clock_hz": 1})"), false},
      {"zstd", text("\x28\xB5\x2F\xFD\x00\x00\x00\x00"), false},
      {"the word KADU", text("KADU profile"), false},
      {"nothing", {}, false},
  };
  for (const Case& file : cases) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(is_kadu_file(file.first_bytes), file.want);
  }
}

}  // namespace
}  // namespace kadu_json
