#include <kadu_package/columnar_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace kadu_profile {
namespace {

TEST(QueryOnThreads, GivesTheSingleThreadedReport) {
  const ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 37, .samples_per_tile = 300, .seed = 11});
  // Chunks of 1000 samples, so some runs of tiles begin inside a chunk.
  const ColumnarProfile columns = to_columnar(report, {.samples = 1000, .max_values = 1000});
  for (const GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                                 GroupBy::Tile, GroupBy::Metadata}) {
    Query grouped;
    grouped.group_by = group_by;
    grouped.metadata_key = "block";
    grouped.sample_limit = 25;
    const QueryReport single = query(report, grouped);
    EXPECT_EQ(query(columns, grouped), single);
    for (const unsigned threads : {0U, 1U, 2U, 3U, 8U, 64U}) {
      SCOPED_TRACE(testing::Message()
                   << "group_by " << static_cast<int>(group_by) << ", threads " << threads);
      EXPECT_EQ(query(report, grouped, threads), single);
      EXPECT_EQ(query(columns, grouped, threads), single);
    }
  }
}

// The column scan notes the phases of its first 64 groups by bits and of the
// rest member by member; with more kernels than that, both ways must give
// what the report engine, which notes every member, gives.
TEST(QueryOnThreads, CountsPhasesOfManyGroupsAlike) {
  ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 23, .samples_per_tile = 400, .seed = 5});
  std::size_t sample_number = 0;
  for (TileProfile& tile : report.tiles) {
    for (CycleSample& sample : tile.samples) {
      sample.step.kernel += "#" + std::to_string(sample_number++ % 5);
    }
  }
  const ColumnarProfile columns = to_columnar(report, {.samples = 700, .max_values = 1000});
  for (const GroupBy group_by : {GroupBy::Kernel, GroupBy::Tile, GroupBy::Operation}) {
    Query grouped;
    grouped.group_by = group_by;
    const QueryReport by_report = query(report, grouped);
    ASSERT_GT(by_report.groups.size(), group_by == GroupBy::Kernel ? 64U : 1U);
    EXPECT_EQ(query(columns, grouped), by_report);
    EXPECT_EQ(query(columns, grouped, 2), by_report);
  }
}

// Threads share a capture by slices of time (one thread to 2^20 samples, so
// this capture takes two), cutting each tile where its samples cross
// from one slice to the next; a tile whose samples do not start in order
// cannot be cut and goes whole to one slice. Neither may change an answer.
TEST(QueryOnThreads, SlicesOfTimeGiveTheSingleThreadedReport) {
  ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 19, .samples_per_tile = 130000, .seed = 21});
  // Tile 3 out of order, tile 5 reversed, tile 8 empty, tile 11 with one
  // sample, tile 13 running back in time across the counter's wrap.
  std::swap(report.tiles[3].samples[10], report.tiles[3].samples[90000]);
  std::ranges::reverse(report.tiles[5].samples);
  report.tiles[8].samples.clear();
  report.tiles[11].samples.resize(1);
  for (CycleSample& sample : report.tiles[13].samples) {
    sample.start_cycle -= 0x80000000U;
    sample.end_cycle -= 0x80000000U;
  }
  const ColumnarProfile columns = to_columnar(report, {.samples = 49999, .max_values = 1000});
  for (const GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Phase}) {
    Query grouped;
    grouped.group_by = group_by;
    grouped.sample_limit = 40;
    const QueryReport single = query(report, grouped);
    for (const unsigned threads : {2U, 64U}) {
      SCOPED_TRACE(testing::Message()
                   << "group_by " << static_cast<int>(group_by) << ", threads " << threads);
      EXPECT_EQ(query(columns, grouped, threads), single);
      EXPECT_EQ(whole_query_partial(columns, grouped, threads).sample_count,
                19 * 130000 - 130000 - 129999);
    }
  }
}

TEST(QueryOnThreads, HandlesReportsWithFewOrNoTiles) {
  const ProfileReport empty{.clock_hz = 5, .tiles = {}};
  EXPECT_EQ(query(empty, Query{}, 4), query(empty, Query{}));
  EXPECT_EQ(query(to_columnar(empty), Query{}, 4), query(empty, Query{}));
  const ProfileReport one =
      kadu_synth::synthetic_profile({.tiles = 1, .samples_per_tile = 40, .seed = 2});
  EXPECT_EQ(query(one, Query{}, 4), query(one, Query{}));
  EXPECT_EQ(query(to_columnar(one), Query{}, 4), query(one, Query{}));
}

}  // namespace
}  // namespace kadu_profile
