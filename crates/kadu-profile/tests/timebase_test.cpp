/*
 * Checks how wrapping 32-bit counter readings become 64-bit offsets, durations and milliseconds.
 * The calls build on each other: cycle_origin picks the base reading, initial_sample_entry_span
 * measures the crop from that base, and place_sample and profile_span take both. Most cases start
 * from plain (start, end) pairs, and the origin cases also run on columns, which must agree with
 * the records.
 */
#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

using kadu_package::testing::sample;

constexpr std::uint32_t k_top = 4294967295U;  // 2^32 - 1

// Only the two readings vary; the rest of the sample is fixed because these tests compare nothing
// else.
CycleSample span(std::uint32_t start, std::uint32_t end) {
  return sample(0, ProfileStepKind::Compute, "k", start, end);
}

// One tile per entry, each holding samples with the given (start, end) readings.
ProfileReport report_of_readings(
    const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& readings) {
  std::vector<std::vector<CycleSample>> tiles;
  for (const auto& tile_readings : readings) {
    // An empty entry still adds a tile here, which the empty-tile cases rely on. The reference
    // lasts only until the next emplace_back may move the tiles, so it must not outlive this pass.
    std::vector<CycleSample>& samples = tiles.emplace_back();
    for (const auto& [start, end] : tile_readings) {
      samples.push_back(span(start, end));
    }
  }
  return kadu_package::testing::report_of(std::move(tiles));
}

TEST(CycleOrigin, TakesTheEarliestFirstReadingAcrossTheWrap) {
  struct Case {
    std::string_view name;
    ProfileReport report;
    std::uint32_t origin;
    // Distance from the origin to the latest first reading: tiles starting at 300 and 200 give
    // 100.
    std::uint64_t entry_span;
    std::uint64_t span;  // with no crop
  };
  // In the wrapped cases the first readings are k_top - 95 and 50. It takes 96 cycles to reach 0
  // and 50 more to the other tile, so the entry span is 146, and the end at 60 makes the span 156.
  const Case cases[] = {
      {"no tiles", report_of_readings({}), 0, 0, 0},
      {"only empty tiles", report_of_readings({{}, {}}), 0, 0, 0},
      {"one tile", report_of_readings({{{500, 600}}}), 500, 0, 100},
      {"wrapped tile second", report_of_readings({{{k_top - 95, 10}}, {{50, 60}}}), k_top - 95, 146,
       156},
      {"wrapped tile first", report_of_readings({{{50, 60}}, {{k_top - 95, 10}}}), k_top - 95, 146,
       156},
      {"empty tiles first are skipped", report_of_readings({{}, {{300, 310}}, {}, {{200, 210}}}),
       200, 100, 110},
      {"later samples never move the origin", report_of_readings({{{1000, 1100}, {10, 20}}}), 1000,
       0,
       // the later sample starts 990 before the origin, so it lands near 2^32
       (std::uint64_t{1} << 32) - 990 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t origin = cycle_origin(c.report);
    EXPECT_EQ(origin, c.origin);
    EXPECT_EQ(initial_sample_entry_span(c.report, origin), c.entry_span);
    EXPECT_EQ(profile_span(c.report, origin, 0), c.span);
    // The columns give the same, in one chunk or in one chunk per sample.
    const std::array<ColumnarProfile, 2> forms = {
        to_columnar(c.report), to_columnar(c.report, {.samples = 1, .max_values = 1})};
    for (const ColumnarProfile& columns : forms) {
      EXPECT_EQ(cycle_origin(columns), c.origin);
      EXPECT_EQ(initial_sample_entry_span(columns, c.origin), c.entry_span);
      EXPECT_EQ(profile_span(columns, c.origin, 0), c.span);
      // The table has no number for the cropped span, so the records serve as the reference for
      // the columns.
      EXPECT_EQ(profile_span(columns, c.origin, c.entry_span),
                profile_span(c.report, c.origin, c.entry_span));
    }
  }
}

TEST(CycleOrigin, FirstReadingsHalfTheCounterApartCountAsEarlier) {
  // 2^31 cycles after the reference reads as -2^31: that tile is the origin.
  const ProfileReport report = report_of_readings({{{0, 10}}, {{2147483648U, 2147483658U}}});
  EXPECT_EQ(cycle_origin(report), 2147483648U);
}

TEST(Duration, WrapsModuloTheCounter) {
  // Five cycles to k_top, one to wrap to 0 and ten more make 16.
  EXPECT_EQ(duration(span(k_top - 5, 10)), 16U);
  // Equal readings mean no cycles, as a full turn of the counter cannot be told from none.
  EXPECT_EQ(duration(span(7, 7)), 0U);
  EXPECT_EQ(duration(span(4294967290U, 10)), 16U);
  // An end one below the start is nearly a full turn, never a negative length.
  EXPECT_EQ(duration(span(10, 9)), k_top);
}

TEST(PlaceSample, CropsEveryTileByTheSameEntrySpan) {
  const ProfileReport report = report_of_readings(
      {{{1000, 1200}, {1200, 1500}, {1500, 1600}}, {{1400, 1500}, {1500, 1600}}});
  const std::uint32_t origin = cycle_origin(report);
  // The cases below have their numbers worked out for origin 1000 and crop 1400 - 1000 = 400, so
  // the test stops here if either differs.
  ASSERT_EQ(origin, 1000U);
  const std::uint64_t crop = initial_sample_entry_span(report, origin);
  ASSERT_EQ(crop, 400U);

  struct Case {
    std::string_view name;
    std::uint64_t crop;
    std::vector<SamplePlacement> want;  // tile A's samples, then tile B's
    std::uint64_t span;
  };
  // With the crop, tile A's first sample ends at offset 200 and vanishes, its second covers 200 to
  // 500 and keeps only the last 100 cycles, and its third moves from 500 to 100. The span falls
  // from 600 to 200.
  const Case cases[] = {
      {"cropped", crop, {{0, 0}, {0, 100}, {100, 100}, {0, 100}, {100, 100}}, 200},
      {"shared clock", 0, {{0, 200}, {200, 300}, {500, 100}, {400, 100}, {500, 100}}, 600},
      {"crop past every end", 5000, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SamplePlacement> placed;
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& each : tile.samples) {
        // Placed in tile order, then sample order, to line up with `want`.
        placed.push_back(place_sample(each, origin, c.crop));
      }
    }
    EXPECT_EQ(placed, c.want);
    EXPECT_EQ(profile_span(report, origin, c.crop), c.span);
  }
}

TEST(PlaceSample, StartBeforeTheOriginLandsNearTheTopOfTheTimeBase) {
  const auto [offset, length] = place_sample(span(900, 950), 1000, 0);
  EXPECT_EQ(offset, (std::uint64_t{1} << 32) - 100);
  EXPECT_EQ(length, 50U);
}

TEST(PlaceSample, LongestSampleAtTheTopKeepsItsLength) {
  // raw_offset 2^32 - 1 plus a duration of 2^32 - 1: the widest end there is.
  const auto [offset, length] = place_sample(span(k_top - 1, k_top - 2), k_top, 0);
  // The end, offset plus length, is 2^33 - 2, so it needs more than 32 bits.
  EXPECT_EQ(offset, k_top);
  EXPECT_EQ(length, k_top);
}

TEST(CyclesToMs, DividesAtTheClockAndGivesZeroWithoutOne) {
  EXPECT_EQ(cycles_to_ms(12345, 0), 0.0);
  EXPECT_EQ(cycles_to_ms(1000000000, 1000000000), 1000.0);
  EXPECT_EQ(cycles_to_ms(0, 1500000000), 0.0);
  // Compared exactly, so the expected value is written as multiply, then divide; another order
  // could round differently.
  EXPECT_EQ(cycles_to_ms(30, 1500000000), 30.0 * 1000.0 / 1500000000.0);
}

}  // namespace
}  // namespace kadu_profile
