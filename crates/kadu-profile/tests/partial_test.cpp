// Partials: the histogram they read percentiles from, the merges they
// refuse, and calibration partials merged in any order and tree.

#include "statistics/internal/duration_counts.hpp"
#include "testing/varied_reports.hpp"

#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kadu_profile {
namespace {

using kadu_package::testing::report_of;
using kadu_package::testing::sample;

// Lists long enough to take the radix passes, with values in the low half
// only, across both halves, or all equal; and short ones.
TEST(DurationCounts, ReadEveryPercentileAsTheSortedValuesDo) {
  // The fixed seed makes every run draw the same values, since the standard fixes the sequence
  // mt19937_64 gives for a seed.
  std::mt19937_64 random(0x6869'7374'6f67'7261);
  struct Case {
    std::size_t size;
    std::uint32_t spread;  // values below it; 0: one value
  };
  // A spread of 0xFFFF leaves the high 16 bits of every value zero, 0xFFFFFFFF fills both halves,
  // and 0x3FFFFF reaches only the low bits of the high half. Spreads of 3 and 17 force duplicates,
  // so entries with large counts are tested as well as nearly distinct values.
  const std::vector<Case> cases = {
      {1, 100},           {7, 3},     {100, 0xFFFFFFFF}, {9000, 0xFFFF},
      {9000, 0xFFFFFFFF}, {70000, 0}, {70000, 0x3FFFFF}, {20000, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " values below " << c.spread);
    std::vector<std::uint32_t> values(c.size);
    for (std::uint32_t& value : values) {
      // The zero case is kept out of the remainder, which would divide by zero. Its one value,
      // 0x12345, has bits set in both halves: 0x1 above and 0x2345 below.
      value = c.spread == 0 ? 0x12345 : static_cast<std::uint32_t>(random() % c.spread);
    }
    // The reference is copied before duration_counts gets the values, so it holds whatever that
    // call does with its input.
    std::vector<std::uint32_t> sorted = values;
    std::ranges::sort(sorted);
    // One scratch serves all the histograms of a case, so a later call must not be affected by
    // what an earlier one left in it.
    internal::HistogramScratch scratch;
    const std::vector<DurationCount> counts = internal::duration_counts(values, scratch);
    ASSERT_EQ(internal::total_count(counts), sorted.size());
    ASSERT_TRUE(std::ranges::is_sorted(counts, std::ranges::less{}, &DurationCount::cycles));
    // The loop goes one past 100 so that both functions are also held to the same answer for a
    // percentage out of range.
    for (std::uint32_t percentage = 0; percentage <= 101; ++percentage) {
      ASSERT_EQ(internal::percentile_of(counts, sorted.size(), percentage),
                percentile(sorted, percentage))
          << percentage << "%";
    }
    // Split in two, built apart and merged: the same histogram.
    const std::size_t half = c.size / 2;
    // Cutting the sorted list can put equal values on both sides, and the merge must add their
    // counts: 70000 equal values become 35000 and 35000, then one entry of 70000. For a size of 1,
    // half is 0 and first is empty. The upper half is passed first, so the arguments need not come
    // in order of value.
    std::vector<std::uint32_t> first(sorted.begin(), sorted.begin() + static_cast<long>(half));
    std::vector<std::uint32_t> second(sorted.begin() + static_cast<long>(half), sorted.end());
    EXPECT_EQ(internal::merge_counts(internal::duration_counts(second, scratch),
                                     internal::duration_counts(first, scratch)),
              counts);
  }
}

TEST(DurationCounts, ReadRanksOfCountsPastTwoToTheSixtyFourOverAHundred) {
  // The total, 3 * 2^62, still fits in 64 bits, but its product with 50 or 95 does not. Half of it
  // is 1.5 * 2^62, which falls in the second entry; 95% is 2.85 * 2^62, in the third; 0% reads the
  // smallest value.
  const std::uint64_t huge = std::uint64_t{1} << 62;
  const std::vector<DurationCount> counts = {{1, huge}, {2, huge}, {3, huge}};
  EXPECT_EQ(internal::percentile_of(counts, 3 * huge, 50), 2U);
  EXPECT_EQ(internal::percentile_of(counts, 3 * huge, 95), 3U);
  EXPECT_EQ(internal::percentile_of(counts, 3 * huge, 0), 1U);
}

class QueryPartials : public ::testing::Test {
 protected:
  // The frame comes from the whole report and not from the range, so parts cut from one capture
  // share a time base and can be merged. The range is half open: end is not included.
  QueryPartial part(std::size_t first, std::size_t end, const Query& asked) const {
    return query_partial(report_, asked, query_time_frame(report_, asked), first, end);
  }
  QueryPartial part(std::size_t first, std::size_t end) const { return part(first, end, query_); }

  ProfileReport report_ = report_of({{sample(0, ProfileStepKind::Compute, "k", 10, 20)},
                                     {sample(0, ProfileStepKind::Compute, "k", 12, 30)},
                                     {sample(0, ProfileStepKind::Exchange, "", 15, 40)}});
  Query query_ = [] {
    Query asked;
    asked.sample_limit = 2;
    return asked;
  }();
};

TEST_F(QueryPartials, MergeOnlyAdjacentRangesOfOneCaptureAndQuery) {
  // Each variant departs from the fixture in one property, so a refusal can be traced to one
  // check. The changed clock keeps the tile count, so only the frequency tells the two captures
  // apart in the message.
  ProfileReport other_capture = report_;
  other_capture.clock_hz += 1;
  Query other_query = query_;
  other_query.sample_limit = 3;
  Query shared_clock = query_;
  shared_clock.shared_clock = true;
  QueryPartial moved_frame = part(1, 2);
  moved_frame.frame.crop += 1;
  // Partials of two files that hold captures alike in every count: only
  // their identities tell them apart.
  const auto of_capture = [](QueryPartial partial, std::uint8_t first_byte) {
    // The partial is taken by value, so the caller's object keeps its own identity. One byte is
    // enough to make two identities differ; a partial whose identity is left as query_partial set
    // it is reported as a capture in memory.
    partial.capture_id.bytes[0] = first_byte;
    return partial;
  };
  struct Case {
    std::string what;
    QueryPartial earlier;
    QueryPartial later;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a gap", part(0, 1), part(2, 3), "tiles 2 to 3 do not follow tiles 0 to 1"},
      {"an overlap", part(0, 2), part(1, 3), "tiles 1 to 3 do not follow tiles 0 to 2"},
      {"the wrong order", part(1, 2), part(0, 1), "tiles 0 to 1 do not follow tiles 1 to 2"},
      {"another query", part(0, 1), part(1, 2, other_query),
       "the partials answer different queries"},
      {"another time base", part(0, 1), moved_frame,
       "the partials place samples on different time bases"},
      {"another capture", part(0, 1),
       query_partial(other_capture, query_, query_time_frame(report_, query_), 1, 2),
       "the partials are of different captures (3 tiles at 1000000000 Hz, and 3 tiles at "
       "1000000001 Hz)"},
      {"another capture file", of_capture(part(0, 1), 0xa1), of_capture(part(1, 2), 0xb2),
       "the partials are of different captures: capture a1000000000000000000000000000000 and "
       "capture b2000000000000000000000000000000"},
      {"a file's capture and one in memory", of_capture(part(0, 1), 0xa1), part(1, 2),
       "the partials are of different captures: capture a1000000000000000000000000000000 and "
       "a capture in memory"},
  };
  for (const Case& c : cases) {
    const auto merged = merge_partials(c.earlier, c.later);
    ASSERT_FALSE(merged.has_value()) << c.what;
    EXPECT_EQ(merged.error(), c.error) << c.what;
  }
  // Tiles 0 to 0 end where tiles 0 to 3 begin, so an empty part counts as adjacent and can start a
  // chain of merges.
  EXPECT_TRUE(merge_partials(part(0, 0), part(0, 3)).has_value()) << "an empty range";
  const auto same_file = merge_partials(of_capture(part(0, 1), 0xa1), of_capture(part(1, 3), 0xa1));
  ASSERT_TRUE(same_file.has_value()) << same_file.error();
  // The merged partial must keep the identity, or it could not be merged with further parts of the
  // same file.
  EXPECT_EQ(same_file->capture_id, of_capture(part(0, 3), 0xa1).capture_id);
}

TEST_F(QueryPartials, FinishOnlyTheWholeCapture) {
  EXPECT_EQ(finish_query(part(0, 2)).error(),
            "the partial covers tiles 0 to 2 of the capture's 3, not all of them");
  EXPECT_EQ(finish_query(part(1, 3)).error(),
            "the partial covers tiles 1 to 3 of the capture's 3, not all of them");
  const auto whole = finish_query(merge_partials(part(0, 1), part(1, 3)).value());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, query(report_, query_));
  // A range past the capture is cut to it.
  EXPECT_EQ(part(1, 99).end_tile, 3U);
}

TEST_F(QueryPartials, RefuseSumsPastSixtyFourBits) {
  // 2^63 + 2^63 is 2^64, one more than 64 bits hold. The ranges are adjacent and of one capture,
  // so the sum is the only reason to refuse.
  QueryPartial earlier = part(0, 1);
  QueryPartial later = part(1, 3);
  earlier.sample_count = std::uint64_t{1} << 63;
  later.sample_count = std::uint64_t{1} << 63;
  EXPECT_EQ(merge_partials(earlier, later).error(), "the partials together count past 2^64 - 1");
}

// The calibration of every capture against its partials merged in a random
// tree, in capture order and reversed.
TEST(CalibrationPartials, MergeInAnyOrderAndTreeToTheOnePassDatabase) {
  std::mt19937_64 random(0x6361'6c69'6272'6174);
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::vector<ProfileReport> reports;
    // This gives one to five reports, numbered without overlap between seeds: seed 7 gives 35, 36
    // and 37.
    for (std::uint64_t report = 0; report <= seed % 5; ++report) {
      reports.push_back(testing::varied_report(seed * 5 + report, 1000000000));
    }
    std::vector<CalibrationPartial> partials;
    for (const ProfileReport& report : reports) {
      partials.push_back(calibration_partial(report));
      EXPECT_EQ(calibration_partial(to_columnar(report)), partials.back());
    }
    // Computed once, from the reports in their first order; the shuffles below must not change the
    // outcome.
    const auto want = calibrate_profiles(reports, "t", "b");
    for (int order = 0; order < 4; ++order) {
      std::ranges::shuffle(partials, random);
      // Merging uses up the list, so it works on a copy and the next round still has all the
      // partials.
      std::vector<CalibrationPartial> level = partials;
      while (level.size() > 1) {  // pairs at random places, until one is left
        // The remainder is at most size - 2, so at + 1 exists, and the loop condition keeps the
        // divisor above 0. With 3 partials, at is 0 or 1.
        const std::size_t at = random() % (level.size() - 1);
        level[at] = merge_partials(level[at], level[at + 1]).value();
        // The right one of the pair is now part of level[at]; left in place, it would be counted
        // twice.
        level.erase(level.begin() + static_cast<long>(at) + 1);
      }
      EXPECT_EQ(finish_calibration(level.front(), "t", "b"), want);
    }
  }
}

TEST(CalibrationPartials, KeepBothErrorsWhereverTheyArise) {
  const auto at = [](std::uint64_t clock_hz) {
    return calibration_partial(
        report_of({{sample(0, ProfileStepKind::Compute, "k", 1, 5)}}, clock_hz));
  };
  EXPECT_EQ(finish_calibration({}, "t", "b").error(), "at least one profile is required");
  EXPECT_EQ(finish_calibration(merge_partials(CalibrationPartial{}, CalibrationPartial{}).value(),
                               "t", "b")
                .error(),
            "at least one profile is required");
  const std::string differ = "profile clock frequencies differ";
  // Merging captures with different clocks succeeds, as value() requires; the difference is
  // carried along and becomes an error only in finish_calibration. The next two checks put the odd
  // clock on the right and then on the left of a nested merge.
  EXPECT_EQ(finish_calibration(merge_partials(at(1), at(2)).value(), "t", "b").error(), differ);
  EXPECT_EQ(finish_calibration(merge_partials(merge_partials(at(1), at(1)).value(), at(2)).value(),
                               "t", "b")
                .error(),
            differ);
  EXPECT_EQ(finish_calibration(merge_partials(at(2), merge_partials(at(1), at(1)).value()).value(),
                               "t", "b")
                .error(),
            differ);
  // An empty partial on either side must not count as a capture with a clock of 0, which would
  // differ from 3.
  EXPECT_EQ(finish_calibration(merge_partials(merge_partials(CalibrationPartial{}, at(3)).value(),
                                              CalibrationPartial{})
                                   .value(),
                               "t", "b")
                ->clock_hz,
            3U);
}

TEST(CalibrationPartials, RefuseCountsPastSixtyFourBits) {
  const std::uint64_t half = std::uint64_t{1} << 63;
  // Two of these make a profile_count of 2, so only the samples of 10 cycles overflow, at 2^63 +
  // 2^63.
  const CalibrationPartial many{.profile_count = 1,
                                .clock_hz = 1,
                                .clocks_differ = false,
                                .keys = {{{"k", {}}, {{10, half}}}}};
  EXPECT_EQ(merge_partials(many, many).error(), "the partials together count past 2^64 - 1");
  // Without keys, the number of captures is the only count that can overflow here.
  const CalibrationPartial captures{
      .profile_count = half, .clock_hz = 1, .clocks_differ = false, .keys = {}};
  EXPECT_EQ(merge_partials(captures, captures).error(),
            "the partials together count past 2^64 - 1");
}

}  // namespace
}  // namespace kadu_profile
