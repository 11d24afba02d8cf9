#include <kadu_package/columnar_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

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
