/*
 * Checks generated profiles in three ways: a seed fixes the output, the directly built columns
 * equal the converted records, and a large profile has plausible statistics. The first two tests
 * compare whole results, so they hold no expected values. The last one gathers counts over 400
 * tiles of 180 samples, then holds them against bounds.
 */
#include <kadu_package/testing/column_difference.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kadu_synth {
namespace {

using kadu_package::ProfileStepKind;

TEST(SyntheticProfile, IsTheSameForTheSameSeedOnly) {
  const SyntheticProfileOptions options{.tiles = 8, .samples_per_tile = 50, .seed = 7};
  EXPECT_EQ(synthetic_profile(options), synthetic_profile(options));
  SyntheticProfileOptions other = options;
  other.seed = 8;
  EXPECT_NE(synthetic_profile(options), synthetic_profile(other));
}

TEST(SyntheticProfile, ColumnsAreThoseOfTheRecords) {
  // Built directly, the columns are what converting the records gives: the
  // same values, texts under the same ids, samples in the same chunks.
  const SyntheticProfileOptions cases[] = {
      {.tiles = 8, .samples_per_tile = 50, .seed = 7},
      {.tiles = 3, .samples_per_tile = 700, .seed = 3, .clock_hz = 0},
      {.tiles = 2, .samples_per_tile = 600000, .seed = 11},  // more than one chunk
      {.tiles = 5, .samples_per_tile = 0, .seed = 1},
      {.tiles = 0, .samples_per_tile = 10, .seed = 2},
  };
  // The cases without samples or without tiles check that empty input validates and compares equal
  // too. A failed expectation does not stop the loop, so the trace tells which case failed.
  for (const SyntheticProfileOptions& options : cases) {
    SCOPED_TRACE(::testing::Message()
                 << options.tiles << " x " << options.samples_per_tile << " seed " << options.seed);
    const kadu_package::ColumnarProfile columns = synthetic_columnar_profile(options);
    EXPECT_EQ(kadu_package::validate(columns), std::nullopt);
    EXPECT_EQ(kadu_package::testing::column_difference(
                  columns, kadu_package::to_columnar(synthetic_profile(options))),
              std::nullopt);
  }
}

TEST(SyntheticProfile, HasTheShapeOfACapture) {
  const auto report = synthetic_profile({.tiles = 400, .samples_per_tile = 180, .seed = 3});
  ASSERT_EQ(report.tiles.size(), 400U);
  std::map<ProfileStepKind, std::uint64_t> kinds;
  std::set<std::string> kernels;
  std::set<std::uint32_t> epochs;
  std::uint64_t wrapped_tiles = 0;
  for (const auto& tile : report.tiles) {
    ASSERT_EQ(tile.samples.size(), 180U);
    bool wrapped = false;
    for (std::size_t index = 0; index < tile.samples.size(); ++index) {
      const auto& sample = tile.samples[index];
      // The bounds below also apply to a sample that ends below its start, so its length has to be
      // counted across the counter's wrap.
      const std::uint32_t length = kadu_profile::duration(sample);
      ASSERT_GE(length, 1U);
      ASSERT_LE(length, 2000U);
      if (index > 0) {
        ASSERT_EQ(sample.start_cycle, tile.samples[index - 1].end_cycle);  // contiguous
      }
      // One such sample marks the whole tile, so the total counts tiles, not wraps.
      wrapped = wrapped || sample.end_cycle < sample.start_cycle;
      ++kinds[sample.step.kind];
      epochs.insert(sample.step.epoch);
      // Stops the test on a mismatch, as the next lines index both entries.
      ASSERT_EQ(sample.step.metadata.size(), 2U);
      EXPECT_EQ(sample.step.metadata[0].name, "block");
      EXPECT_EQ(sample.step.metadata[1].name, "invocations");
      if (sample.step.kind == ProfileStepKind::Compute) {
        kernels.insert(sample.step.kernel);
      }
      if (sample.step.kind == ProfileStepKind::Exchange) {
        EXPECT_EQ(sample.step.exchange_event_cycles, length);
        EXPECT_GE(sample.step.exchange_activities.size(), 2U);
      }
    }
    wrapped_tiles += wrapped ? 1 : 0;
  }
  const double compute_share =
      static_cast<double>(kinds[ProfileStepKind::Compute]) / (400.0 * 180.0);
  // With 72000 samples in all, this accepts about 41760 to 44640 compute steps.
  EXPECT_NEAR(compute_share, 0.6, 0.02);
  EXPECT_GT(kinds[ProfileStepKind::Idle], 0U);
  EXPECT_GE(kernels.size(), 30U);
  EXPECT_EQ(epochs.size(), 3U);
  EXPECT_GE(wrapped_tiles, 1U);
  EXPECT_LE(wrapped_tiles, 12U);

  // On the common time base the crop removes only the entry skew.
  const auto result = kadu_profile::query(report, {});
  // The product comes before the division, so integer arithmetic keeps the 95 percent: 72000
  // samples would give a bound of 68400.
  EXPECT_GT(result.matched_sample_count, result.sample_count * 95 / 100);
}

}  // namespace
}  // namespace kadu_synth
