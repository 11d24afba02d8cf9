// A profile built in pieces, each by a builder of its own and appended in
// order, is the profile built in one builder: the same texts and metadata
// lists under the same ids, the same tiles and the same chunks.
#include "kadu_package/columnar_builder.hpp"
#include "kadu_package/columnar_profile.hpp"
#include "kadu_package/testing/column_difference.hpp"
#include "kadu_package/testing/columnar_reports.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kadu_package {
namespace {

using testing::column_difference;
using testing::random_report;

// `report` cut at random places, in tiles and between them, into pieces:
// each piece's report, and whether its first tile goes on with the tile the
// piece before ended in.
struct Piece {
  ProfileReport report;
  bool continues_tile = false;
};

std::vector<Piece> pieces_of(const ProfileReport& report, std::mt19937_64& random) {
  std::vector<Piece> pieces(1);
  for (const TileProfile& tile : report.tiles) {
    // Some tiles start a piece of their own.
    if (random() % 3 == 0 && !pieces.back().report.tiles.empty()) {
      pieces.emplace_back();
    }
    pieces.back().report.tiles.push_back({.physical_tile = tile.physical_tile, .samples = {}});
    for (const CycleSample& sample : tile.samples) {
      if (random() % 4 == 0) {
        pieces.push_back(
            {.report = {.clock_hz = 0,
                        .tiles = {{.physical_tile = tile.physical_tile, .samples = {}}}},
             .continues_tile = true});
      }
      pieces.back().report.tiles.back().samples.push_back(sample);
    }
  }
  return pieces;
}

TEST(ColumnarProfileBuilder, AppendingPiecesBuildsWhatOneBuilderBuilds) {
  constexpr std::uint64_t k_seed = 41;
  std::mt19937_64 random(k_seed);
  for (const ChunkBounds bounds :
       {ChunkBounds{}, ChunkBounds{.samples = 1, .max_values = 2},
        ChunkBounds{.samples = 3, .max_values = 4}, ChunkBounds{.samples = 5, .max_values = 100}}) {
    SCOPED_TRACE(::testing::Message()
                 << bounds.samples << " samples, " << bounds.max_values << " values");
    for (std::uint64_t seed = 0; seed < 150; ++seed) {
      SCOPED_TRACE(seed);
      const ProfileReport report = random_report(seed);
      ColumnarProfileBuilder builder(bounds);
      builder.set_clock_hz(report.clock_hz);
      for (Piece& piece : pieces_of(report, random)) {
        // A piece that goes on with a tile either gives it its number again
        // or, not renumbering it, holds any number for it.
        const bool renumbers = random() % 2 == 0;
        if (piece.continues_tile && !renumbers) {
          piece.report.tiles.front().physical_tile += 1000;
        }
        // The piece's own chunks are its builder's business.
        const ColumnarProfile built = to_columnar(piece.report, ChunkBounds{});
        builder.append(built, {.continues_tile = piece.continues_tile,
                               .renumbers_tile = piece.continues_tile && renumbers});
      }
      const ColumnarProfile whole = to_columnar(report, bounds);
      const ColumnarProfile appended = std::move(builder).finish();
      EXPECT_EQ(column_difference(appended, whole), std::nullopt);
      ASSERT_EQ(appended.chunks.size(), whole.chunks.size());
      for (std::size_t chunk = 0; chunk < whole.chunks.size(); ++chunk) {
        EXPECT_EQ(appended.chunks[chunk].first_sample, whole.chunks[chunk].first_sample);
        EXPECT_EQ(appended.chunks[chunk].size(), whole.chunks[chunk].size());
      }
    }
  }
}

}  // namespace
}  // namespace kadu_package
