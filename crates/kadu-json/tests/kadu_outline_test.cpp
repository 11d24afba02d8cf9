/*
 * Compares read_kadu_outline with outlines that outline_of works out from the records: for the
 * example capture, for generated captures cut into chunks of several sizes, and for files altered
 * on purpose. Captures are written with write_kadu_file or, where a field must be altered first,
 * built as a Cap'n Proto message by internal::capture_message, edited in place and serialized by
 * internal::write_capture. A report carries no capture id, so the tests take it from the opened
 * capture or from the message.
 */
#include "kadu_file/internal/capture_message.hpp"
#include "kadu_file/profile.capnp.h"

#include <kadu_json/kadu_file.hpp>
#include <kadu_package/kadu_package.hpp>
#include <kadu_package/testing/columnar_reports.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>
#include <kj/io.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;
using kadu_package::ChunkBounds;
using kadu_package::ColumnarProfile;
using kadu_package::ProfileReport;
using kadu_package::testing::columnar_with_bounds;
using kadu_package::testing::random_report;

// The outline of `report`, of identity `capture_id`, worked out from its records.
KaduOutline outline_of(const ProfileReport& report, const kadu_package::CaptureId& capture_id) {
  // The offsets start with a 0, so there is one more of them than there are tiles. Tiles of 3, 0
  // and 2 samples give 0, 3, 3, 5.
  KaduOutline outline{.clock_hz = report.clock_hz,
                      .physical_tile = {},
                      .tile_offsets = {0},
                      .first_readings = {},
                      .capture_id = capture_id};
  for (const kadu_package::TileProfile& tile : report.tiles) {
    outline.physical_tile.push_back(tile.physical_tile);
    outline.tile_offsets.push_back(outline.tile_offsets.back() + tile.samples.size());
    // A tile without samples adds no placeholder, so first_readings may be shorter than
    // physical_tile; two equal neighbouring offsets mark a tile that was skipped here.
    if (!tile.samples.empty()) {
      outline.first_readings.push_back(tile.samples.front().start_cycle);
    }
  }
  return outline;
}

// `bytes` as the file `path`.
void write_bytes(const fs::path& path, std::span<const kj::byte> bytes) {
  // The stream is a temporary, flushed and closed at the end of this statement, so a caller can
  // read the file straight away.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(KaduOutline, ReadsTheExampleCapture) {
  const fs::path path = fs::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.kadu";
  const auto opened = open_kadu_capture(path);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto outline = read_kadu_outline(path);
  ASSERT_TRUE(outline.has_value()) << outline.error();
  EXPECT_EQ(*outline, outline_of(kadu_package::to_report(opened->profile), opened->capture_id));
  // A fixed count, so that two readers agreeing on an empty capture would not pass.
  EXPECT_EQ(outline->physical_tile.size(), 8U);
}

TEST(KaduOutline, ReadsGeneratedCapturesWhateverTheChunks) {
  const kadu_package::testing::ScratchDirectory directory;
  // The report without tiles is the smallest case: its outline has the single offset 0 and no
  // readings.
  std::vector<ProfileReport> reports = {
      ProfileReport{.clock_hz = 5, .tiles = {}},
      kadu_synth::synthetic_profile({.tiles = 6, .samples_per_tile = 40, .seed = 4}),
  };
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    reports.push_back(random_report(seed));
  }
  // Values enough for the most activities of one synthetic step (6).
  for (const ChunkBounds bounds : {ChunkBounds{}, ChunkBounds{.samples = 1, .max_values = 8},
                                   ChunkBounds{.samples = 3, .max_values = 8}}) {
    for (std::size_t index = 0; index < reports.size(); ++index) {
      SCOPED_TRACE(::testing::Message() << "report " << index << ", chunks of " << bounds.samples);
      // The 32 reports, each under three chunk bounds, share this path, so a write has to replace
      // the previous capture completely.
      const fs::path path = directory / "capture.kadu";
      const auto written = write_kadu_file(columnar_with_bounds(reports[index], bounds), path);
      ASSERT_TRUE(written.has_value()) << written.error();
      const auto outline = read_kadu_outline(path);
      ASSERT_TRUE(outline.has_value()) << outline.error();
      const auto opened = open_kadu_capture(path);
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ(*outline, outline_of(reports[index], opened->capture_id));
    }
  }
}

TEST(KaduOutline, NamesTheFileAndWhatIsWrong) {
  const kadu_package::testing::ScratchDirectory directory;
  const ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 3, .samples_per_tile = 4, .seed = 1});
  const ColumnarProfile profile = columnar_with_bounds(report, {.samples = 2, .max_values = 8});
  // 12 samples in chunks of up to 2 make at least 6 chunks; the last case below edits chunk 2 and
  // needs it to exist.
  ASSERT_GE(profile.chunks.size(), 3U);
  const fs::path good = directory / "good.kadu";
  ASSERT_TRUE(write_kadu_file(profile, good).has_value());
  std::ifstream in(good, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string valid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Builds a new message on each call, so one case's edit does not reach another, and returns the
  // serialized bytes with the edit applied.
  const auto edited =
      [&profile](const std::function<void(kadu_file_schema::Capture::Builder)>& edit) {
        auto message = internal::capture_message(profile);
        edit((*message)->getRoot<kadu_file_schema::Capture>());
        kj::VectorOutputStream out;
        internal::write_capture(out, **message);
        return std::vector<kj::byte>(out.getArray().begin(), out.getArray().end());
      };
  const auto as_bytes = [](std::string_view text) {
    return std::vector<kj::byte>(text.begin(), text.end());
  };
  // Four offsets for three tiles, ending at the true total of 12. Tile 1 would run from 5 to 4, so
  // the order of the offsets is what is wrong, not their number or their end.
  const std::vector<std::uint64_t> decreasing = {0, 5, 4, 12};

  struct Case {
    std::string_view name;
    std::vector<kj::byte> bytes;
    std::string_view message;  // after the file's name
  };
  const std::vector<Case> cases = {
      {"JSON", as_bytes(R"({"tiles": []})"), "not a kadu capture file"},
      {"cut short", as_bytes(std::string_view(valid).substr(0, valid.size() - 8)), "truncated"},
      {"tile offsets decrease", edited([&decreasing](kadu_file_schema::Capture::Builder capture) {
         capture.getTiles().setOffsets(
             {reinterpret_cast<const kj::byte*>(decreasing.data()), decreasing.size() * 8});
       }),
       "tile table: tile 1 ends before it starts"},
      {"chunks not back to back", edited([](kadu_file_schema::Capture::Builder capture) {
         auto chunk = capture.getChunks()[2];
         // Moving the start by one leaves a gap of one sample after chunk 1.
         chunk.setFirstSample(chunk.getFirstSample() + 1);
       }),
       "chunk 2: starts at sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = directory / "damaged.kadu";
    write_bytes(path, c.bytes);
    const auto outline = read_kadu_outline(path);
    ASSERT_FALSE(outline.has_value());
    EXPECT_TRUE(outline.error().starts_with("\"" + path.string() + "\": ")) << outline.error();
    // The case's text is searched for rather than compared, since a message may go on with details
    // such as sample numbers.
    EXPECT_NE(outline.error().find(c.message), std::string::npos) << outline.error();
  }
  const auto missing = read_kadu_outline(directory / "absent.kadu");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "\"" + (directory / "absent.kadu").string() + "\": No such file or directory");
}

TEST(KaduOutline, ReadsNoColumnButTheFirstReadings) {
  // A kernel id that open_kadu_file refuses is never looked at.
  const kadu_package::testing::ScratchDirectory directory;
  const ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 2, .samples_per_tile = 3, .seed = 2});
  auto message = internal::capture_message(kadu_package::to_columnar(report));
  ASSERT_TRUE(message.has_value());
  // 2 tiles of 3 samples make 6 readings, so the column keeps one id for each of them (24 bytes)
  // and just the ids are out of place.
  const std::vector<std::uint32_t> kernels(6, 99);
  (*message)->getRoot<kadu_file_schema::Capture>().getChunks()[0].setKernel(
      {reinterpret_cast<const kj::byte*>(kernels.data()), kernels.size() * 4});
  kj::VectorOutputStream out;
  internal::write_capture(out, **message);
  const fs::path path = directory / "odd-kernels.kadu";
  write_bytes(path, {out.getArray().begin(), out.getArray().size()});
  // Shows that the altered column does matter to a full read; without this the success of the
  // outline below would prove nothing.
  EXPECT_FALSE(open_kadu_file(path).has_value());
  const auto outline = read_kadu_outline(path);
  ASSERT_TRUE(outline.has_value()) << outline.error();
  // The id comes from the message in memory, because the full read refuses this file.
  const auto recorded = (*message)->getRoot<kadu_file_schema::Capture>().asReader().getCaptureId();
  EXPECT_EQ(
      *outline,
      outline_of(report, *kadu_package::capture_id_from({recorded.begin(), recorded.size()})));
}

}  // namespace
}  // namespace kadu_json
