// Timeline summaries against the per-cycle reference of tests/reference over
// thousands of small generated captures: counters that wrap, samples that
// overlap, come out of order or start before their tile's first reading,
// tiles cut by the entry-span crop, every query filter, windows on and off
// bucket edges and past the span, groups, row subsets and orders. Each
// capture is summarised as columns in whole and in small chunks that split
// tiles, on one and two threads, with and without an index.

#include "reference/reference_query.hpp"
#include "reference/reference_timeline.hpp"
#include "testing/varied_reports.hpp"

#include <kadu_profile/partial.hpp>
#include <kadu_profile/timeline.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

constexpr std::uint32_t k_top_reading = std::numeric_limits<std::uint32_t>::max();
constexpr std::array<std::string_view, 4> k_kernels = {"", "k1", "k2", "(no kernel)"};
constexpr std::array<std::string_view, 3> k_operations = {"op", "mat", "matmul"};
constexpr std::array<std::uint32_t, 5> k_physical = {0, 1, 2, 9, 7};
constexpr std::uint64_t k_top = std::numeric_limits<std::uint64_t>::max();

TimelineRequest window(std::uint64_t start, std::optional<std::uint64_t> end,
                       std::uint32_t max_buckets = 1000) {
  TimelineRequest request;
  request.window_start = start;
  request.window_end = end;
  request.max_buckets = max_buckets;
  return request;
}

TimelineRequest rows(std::vector<std::uint32_t> tiles) {
  TimelineRequest request;
  request.tiles = std::move(tiles);
  return request;
}

TimelineRequest grouped(GroupBy by, std::string name) {
  TimelineRequest request;
  request.group = TimelineGroup{by, std::move(name)};
  return request;
}

CycleSample sample(ProfileStepKind kind, std::uint32_t start, std::uint32_t end) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  ProfileReport report() {
    ProfileReport report;
    report.clock_hz = 1'000'000;
    // Counters at 0, just below the wrap, at the signed half-way point or anywhere.
    const std::array<std::uint32_t, 4> bases = {0, k_top_reading - 60, (1U << 31) - 30,
                                                static_cast<std::uint32_t>(random_())};
    const std::uint32_t base = pick(bases);
    const std::size_t tiles = 1 + below(5);
    for (std::size_t index = 0; index < tiles; ++index) {
      TileProfile tile{.physical_tile = pick(k_physical), .samples = {}};
      // Tiles begin at different readings, so the entry span crops some.
      std::uint32_t cursor = base + static_cast<std::uint32_t>(below(150));
      const std::uint64_t count = below(one_in(6) ? 40 : 10);
      for (std::uint64_t sample = 0; sample < count; ++sample) {
        // Now and then a sample that starts inside the one before, or even
        // before the tile's first reading.
        const std::uint32_t start = one_in(6) ? cursor - static_cast<std::uint32_t>(below(25))
                                              : cursor + static_cast<std::uint32_t>(below(6));
        const std::uint32_t length =
            one_in(12) ? 0 : 1 + static_cast<std::uint32_t>(below(one_in(8) ? 400 : 40));
        tile.samples.push_back({step(), start, start + length});
        cursor = start + length;
      }
      if (one_in(4)) {
        std::ranges::shuffle(tile.samples, random_);
      }
      report.tiles.push_back(std::move(tile));
    }
    return report;
  }

  Query query(std::uint64_t span) {
    Query query;
    query.shared_clock = one_in(3);
    if (one_in(4)) {
      for (const ProfileStepKind kind : kadu_package::k_step_kinds) {
        if (one_in(2)) {
          query.kinds.insert(kind);
        }
      }
    }
    if (one_in(8)) {
      query.excluded_kinds.insert(pick(kadu_package::k_step_kinds));
    }
    if (one_in(5)) {
      query.kernels.insert(std::string(pick(k_kernels)));
    }
    if (one_in(8)) {
      query.excluded_kernels.insert(std::string(pick(k_kernels)));
    }
    if (one_in(5)) {
      query.tiles.insert(pick(k_physical));
    }
    if (one_in(8)) {
      query.excluded_tiles.insert(pick(k_physical));
    }
    if (one_in(6)) {
      query.phases.insert(static_cast<std::uint32_t>(below(3)));
    }
    if (one_in(6)) {
      query.operation_contains = "mat";
    }
    if (one_in(4)) {
      query.window_start = below(span + 20);
    }
    if (one_in(4)) {
      query.window_end = query.window_start.value_or(0) + 1 + below(span + 20);
    }
    if (one_in(8)) {
      query.at_offset = query.window_start.value_or(0) + below(span / 2 + 1);
    }
    return query;
  }

  TimelineRequest request(const ProfileReport& report, std::uint64_t span) {
    TimelineRequest request;
    const std::array<std::uint32_t, 7> bucket_counts = {1, 2, 3, 7, 16, 64, 1000};
    request.max_buckets = pick(bucket_counts);
    if (!one_in(3)) {
      // Starts and ends on power-of-two edges (so often on a bucket's), just
      // inside or outside them, and past the span.
      const std::uint64_t edge = std::uint64_t{1} << below(9);
      const std::array<std::uint64_t, 5> starts = {0, below(span + 1) / edge * edge,
                                                   below(span + 1) / edge * edge + 1,
                                                   span == 0 ? 0 : span - 1, span + below(50)};
      request.window_start = pick(starts);
      if (!one_in(4)) {
        const std::array<std::uint64_t, 5> lengths = {1, edge, edge + 1, edge * 3 - 1,
                                                      1 + below(span + 100)};
        request.window_end = request.window_start + pick(lengths);
      }
    }
    if (one_in(3)) {
      for (std::uint32_t tile = 0; tile < report.tiles.size(); ++tile) {
        if (!one_in(3)) {
          request.tiles.push_back(tile);
        }
      }
      std::ranges::shuffle(request.tiles, random_);
    }
    if (one_in(2)) {
      const std::array<GroupBy, 3> groupings = {GroupBy::Kernel, GroupBy::Operation,
                                                GroupBy::Phase};
      const GroupBy by = pick(groupings);
      const std::array<std::string, 4> names =
          by == GroupBy::Kernel ? std::array<std::string, 4>{"(no kernel)", "k1", "k2", ""}
          : by == GroupBy::Operation
              ? std::array<std::string, 4>{"op", "mat", "matmul", "ma"}
              : std::array<std::string, 4>{"phase 1/0", "phase 0/2", "phase 01/0", "phase 2/1"};
      request.group = TimelineGroup{by, pick(names)};
    }
    return request;
  }

 private:
  ProfileStep step() {
    ProfileStep step;
    step.kind = pick(kadu_package::k_step_kinds);
    step.kernel = std::string(pick(k_kernels));
    step.operation = std::string(pick(k_operations));
    step.phase = static_cast<std::uint32_t>(below(3));
    step.epoch = static_cast<std::uint32_t>(below(3));
    return step;
  }
  std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
  bool one_in(std::uint64_t odds) { return below(odds) == 0; }
  template <typename Container>
  typename Container::value_type pick(const Container& values) {
    return values[below(values.size())];
  }

  std::mt19937_64 random_;
};

// The latest sample end on the query's base, as the reference places samples.
std::uint64_t span_of(const ProfileReport& report, bool shared_clock) {
  const std::uint32_t base = reference::origin(report);
  const std::uint64_t crop = shared_clock ? 0 : reference::entry_span(report, base);
  std::uint64_t span = 0;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      span = std::max(span, reference::place(sample, base, crop).end);
    }
  }
  return span;
}

TEST(TimelineSummary, MatchesThePerCycleReference) {
  std::uint64_t summaries = 0;
  // One summary filled again and again, over captures and requests of every size.
  TimelineSummary reused;
  for (std::uint64_t seed = 0; seed < 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator generator(seed);
    const ProfileReport report = generator.report();
    Query query = generator.query(span_of(report, false));
    if (!validate(query)) {
      continue;
    }
    const TimelineRequest request = generator.request(report, span_of(report, query.shared_clock));
    if (request.window_start >= request.window_end.value_or(span_of(report, query.shared_clock))) {
      continue;  // the empty window is a problem, checked below
    }
    const TimelineSummary expected = reference::timeline(report, query, request);
    for (const ColumnarProfile& profile : testing::columnar_forms(report)) {
      const TimeFrame frame = query_time_frame(profile, query);
      // An index serves either crop of its base; one of another capture is
      // not used.
      const std::array<TimelineIndex, 3> indexes = {
          build_timeline_index(profile, frame),
          build_timeline_index(profile, {frame.shared_base, 0}, 2),
          build_timeline_index(profile, {frame.shared_base + 1, 0})};
      EXPECT_EQ(timeline_summary(profile, query, request, 1), expected);
      EXPECT_EQ(timeline_summary(profile, query, request, 2), expected);
      for (const TimelineIndex& index : indexes) {
        EXPECT_EQ(timeline_summary(profile, query, request, 2, index), expected);
      }
      ASSERT_TRUE(timeline_summary_into(profile, query, request, 2, &indexes[0], reused));
      EXPECT_EQ(reused, expected);
      summaries += 6;
    }
  }
  // Most generated cases must reach the comparison, or the test checks little.
  EXPECT_GT(summaries, 3000U * 6);
}

// The sums in one bucket add up across kinds to the cycles the samples cover,
// and a long sample across many buckets fills every one of them whole.
TEST(TimelineSummary, LongSampleFillsWholeBuckets) {
  ProfileReport report;
  report.tiles.push_back({4,
                          {sample(ProfileStepKind::Compute, k_top_reading - 9, 990),
                           sample(ProfileStepKind::Idle, 990, 1000)}});
  const ColumnarProfile profile = to_columnar(report);
  const auto summary = timeline_summary(profile, Query{}, window(0, 1024, 16));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->bucket_cycles, 64U);
  EXPECT_EQ(summary->buckets, 16U);
  for (std::uint32_t bucket = 0; bucket < 15; ++bucket) {
    EXPECT_EQ(summary->kind_cycles[bucket * 4 + 1], 64U) << bucket;
  }
  // The compute sample ends at 1000 and the idle one fills the rest.
  EXPECT_EQ(summary->kind_cycles[15 * 4 + 1], 1000U - 960U);
  EXPECT_EQ(summary->kind_cycles[15 * 4 + 3], 10U);
  EXPECT_EQ(summary->sample_counts[0], 1U);
  EXPECT_EQ(summary->longest_cycles[0], 1000U);
  EXPECT_EQ(summary->longest_sample[15], 1U);
  EXPECT_EQ(summary->longest_sample[1], k_no_sample);
}

// An index of another capture of the same shape is not used: its tiles'
// order and lengths would send the scan past samples in the window.
TEST(TimelineSummary, IndexOfAnotherCaptureIsNotUsed) {
  const auto capture = [](bool in_order) {
    ProfileReport report;
    report.tiles.push_back({0,
                            {sample(ProfileStepKind::Compute, 0, 10),
                             in_order ? sample(ProfileStepKind::Idle, 10, 20)
                                      : sample(ProfileStepKind::Compute, 500, 600),
                             in_order ? sample(ProfileStepKind::Compute, 500, 600)
                                      : sample(ProfileStepKind::Idle, 10, 21)}});
    return to_columnar(report);
  };
  const ColumnarProfile ordered = capture(true);
  const ColumnarProfile other = capture(false);
  const TimelineIndex index = build_timeline_index(ordered, query_time_frame(ordered, Query{}));
  EXPECT_TRUE(index_fits(index, ordered, query_time_frame(ordered, Query{})));
  EXPECT_FALSE(index_fits(index, other, query_time_frame(other, Query{})));
  const TimelineRequest request = window(0, 30, 4);
  EXPECT_EQ(timeline_summary(other, Query{}, request, 1, index)->kind_cycles[2 * 4 + 3], 5U);
  EXPECT_EQ(timeline_summary(other, Query{}, request, 1, index),
            timeline_summary(other, Query{}, request, 1));
}

TEST(TimelineSummary, BucketWidths) {
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t buckets;
    std::uint64_t width;
  };
  const std::array<Case, 7> cases = {{
      {0, 1000, 1000, 1},
      {0, 1001, 1000, 2},
      {5, 13, 2, 8},
      // Two cycles astride an edge of every width up to 8 need one of 16.
      {7, 9, 1, 16},
      {1024, 2048, 1, 1024},
      {0, std::uint64_t{1} << 63, 1, std::uint64_t{1} << 63},
      {3, 4, 16384, 1},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(timeline_bucket_cycles(c.start, c.end, c.buckets), c.width)
        << c.start << " " << c.end << " " << c.buckets;
  }
}

TEST(TimelineSummary, RefusesRequestsOutOfBounds) {
  ProfileReport report;
  for (std::uint32_t tile = 0; tile < 3; ++tile) {
    report.tiles.push_back({tile, {sample(ProfileStepKind::Compute, 100, 200)}});
  }
  const ColumnarProfile profile = to_columnar(report);
  struct Case {
    TimelineRequest request;
    TimelineRule rule;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {window(0, std::nullopt, 0), TimelineRule::Buckets,
       "the bucket count 0 is not from 1 to 16384"},
      {window(0, std::nullopt, k_max_timeline_buckets + 1), TimelineRule::Buckets, ""},
      {window(10, 10), TimelineRule::Window, "the window [10, 10) holds no cycle"},
      {window(10, 5), TimelineRule::Window, ""},
      // Past the span with no end: the span ends the window before it starts.
      {window(100, std::nullopt), TimelineRule::Window, "the window [100, 100) holds no cycle"},
      {window(0, k_top, 1), TimelineRule::Window, ""},
      {rows({0, 3}), TimelineRule::Tiles, "tile 3 is not in the capture of 3 tiles"},
      {rows({2, 0, 2}), TimelineRule::Tiles, "tile 2 is asked for twice"},
      {grouped(GroupBy::Tile, "tile 0"), TimelineRule::Group, ""},
      {grouped(GroupBy::Metadata, "x"), TimelineRule::Group, ""},
      {grouped(GroupBy::Kind, "compute"), TimelineRule::Group, ""},
  };
  const TimelineIndex index = build_timeline_index(profile, query_time_frame(profile, Query{}));
  const TimelineSummary before = *timeline_summary(profile, Query{}, TimelineRequest{});
  for (const Case& c : cases) {
    for (const auto& result : {timeline_summary(profile, Query{}, c.request),
                               timeline_summary(profile, Query{}, c.request, 2, index)}) {
      ASSERT_FALSE(result) << c.message;
      EXPECT_EQ(result.error().rule, c.rule) << c.message;
      EXPECT_FALSE(result.error().message.empty());
      if (!c.message.empty()) {
        EXPECT_EQ(result.error().message, c.message);
      }
    }
    TimelineSummary kept = before;
    EXPECT_FALSE(timeline_summary_into(profile, Query{}, c.request, 1, nullptr, kept));
    EXPECT_EQ(kept, before);
  }
}

TEST(TimelineSummary, EmptyCaptureAndFarWindows) {
  const ColumnarProfile empty = to_columnar(ProfileReport{});
  const auto none = timeline_summary(empty, Query{}, window(0, 100));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->tiles.empty());
  EXPECT_TRUE(none->kind_cycles.empty());
  EXPECT_EQ(timeline_summary(empty, Query{}, TimelineRequest{}).error().rule, TimelineRule::Window);

  // A window at the top of the range: buckets whose end passes 2^64 hold nothing.
  ProfileReport report;
  report.tiles.push_back({0, {sample(ProfileStepKind::Compute, 0, 50)}});
  const ColumnarProfile profile = to_columnar(report);
  const auto far = timeline_summary(profile, Query{}, window(k_top - 5, k_top, 3));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->buckets, 3U);
  EXPECT_TRUE(std::ranges::all_of(far->kind_cycles, [](std::uint64_t v) { return v == 0; }));
  const auto whole = timeline_summary(profile, Query{}, window(0, std::uint64_t{1} << 63, 1));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->kind_cycles[1], 50U);
}

}  // namespace
}  // namespace kadu_profile
