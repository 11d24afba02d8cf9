/*
 * Pins down the query engine on small hand-built reports whose figures can be worked out on paper:
 * which samples count and match, how windows and the cropped start cut them, and how groups and
 * listed samples are ordered and limited. Many tests put the same query to a report and to its
 * to_columnar() form and require equal results, so a figure checked on one holds for the other.
 * Tests share no state; each builds its own report and query. Offsets count from the earliest
 * start in the report, and unless shared_clock is set the cycles before the later tiles have
 * started are cropped, so changing one start cycle can move figures on other tiles.
 */
#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

using kadu_package::testing::sample;

// With no samples there is no origin to measure from, so the counts and the span must come out as
// zero, while clock_hz and at_offset are passed through unchanged.
TEST(Query, EmptyReportsGiveZeroCountsAndEchoTheQuery) {
  struct Case {
    std::string_view name;
    ProfileReport report;
    std::uint64_t tile_count;
  };
  // The second case repeats tile number 1: the report's tile_count counts tile entries, so {1, 1,
  // 5} gives 3 and not 2, and tiles without samples count too.
  const Case cases[] = {
      {"no tiles", {.clock_hz = 7, .tiles = {}}, 0},
      {"tiles without samples", {.clock_hz = 7, .tiles = {{1, {}}, {1, {}}, {5, {}}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query at;
    at.at_offset = 42;
    at.sample_limit = 10;
    const QueryReport result = query(c.report, at);
    EXPECT_EQ(query(to_columnar(c.report), at), result);
    EXPECT_EQ(query(to_columnar(c.report), at, 3), result);
    EXPECT_EQ(result, (QueryReport{.clock_hz = 7,
                                   .tile_count = c.tile_count,
                                   .sample_count = 0,
                                   .matched_sample_count = 0,
                                   .profile_span_cycles = 0,
                                   .profile_span_ms = 0.0,
                                   .at_offset = 42,
                                   .window_start = std::nullopt,
                                   .window_end = std::nullopt,
                                   .groups = {},
                                   .samples = {}}));
  }
}

// The sample at [50, 50) covers no cycle, so it adds nothing to the matches or the work, yet it
// still counts as a sample and its end still stretches the span to 50, past the matched sample's
// end at 10.
TEST(Query, ZeroLengthSamplesAreCountedButNeverMatched) {
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{0,
                 {sample(0, ProfileStepKind::Compute, "k", 0, 10),
                  sample(1, ProfileStepKind::Compute, "k", 50, 50)}}},
  };
  const QueryReport result = query(report, Query{});
  EXPECT_EQ(result.sample_count, 2U);
  EXPECT_EQ(result.matched_sample_count, 1U);
  ASSERT_EQ(result.groups.size(), 1U);
  EXPECT_EQ(result.groups[0].work_cycles, 10U);
  EXPECT_EQ(result.profile_span_cycles, 50U);
}

// A step's kind code may lie outside the four kinds (a capture from a newer
// recorder, or damage). Both engines match it as that code: a filter that
// only excludes kinds keeps it, one that keeps kinds never names it.
TEST(Query, AKindCodeOutsideTheKindsMatchesAsItselfInBothEngines) {
  // The four kinds have codes 0 to 3, so 4 is the first code past them.
  const auto unknown = static_cast<ProfileStepKind>(4);
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{0,
                 {sample(0, ProfileStepKind::Compute, "k", 0, 10),
                  sample(1, unknown, "k", 10, 30)}}},
  };
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; each one edits
    // a fresh Query.
    void (*set)(Query&);
    std::uint64_t matched;
  };
  // Excluding idle keeps both samples, since code 4 is not idle. Keeping compute drops code 4, and
  // excluding compute leaves only code 4, so both of those give 1 for opposite reasons.
  const Case cases[] = {
      {"no filter", [](Query&) {}, 2},
      {"idle excluded", [](Query& q) { q.excluded_kinds = {ProfileStepKind::Idle}; }, 2},
      {"compute kept", [](Query& q) { q.kinds = {ProfileStepKind::Compute}; }, 1},
      {"compute excluded", [](Query& q) { q.excluded_kinds = {ProfileStepKind::Compute}; }, 1},
      {"one kind", [](Query& q) { q.kind = ProfileStepKind::Compute; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query filtered;
    filtered.group_by = GroupBy::Kind;
    c.set(filtered);
    const QueryReport result = query(report, filtered);
    EXPECT_EQ(result.matched_sample_count, c.matched);
    EXPECT_EQ(query(to_columnar(report), filtered), result);
  }
}

// validate() refuses a window that ends before it starts, but an engine
// called without it must not clip a sample across such a window to a
// negative length: nothing overlaps it.
TEST(Query, AWindowEndingBeforeItStartsMatchesNothingInEitherEngine) {
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{0, {sample(0, ProfileStepKind::Compute, "k", 0, 1000)}}},
  };
  // The sample covers [0, 1000), so it reaches past both bounds of each window. Clipped without a
  // check, the window 500:100 would give min(1000, 100) - max(0, 500) = -400 cycles; the window
  // 100:100 is the empty edge case beside it.
  for (const auto& [start, end] : {std::pair{500, 100}, std::pair{100, 100}}) {
    SCOPED_TRACE(std::to_string(start) + ":" + std::to_string(end));
    Query inverted;
    inverted.window_start = start;
    inverted.window_end = end;
    // A nonzero limit makes the comparison of the two engines cover the sample listing as well as
    // the groups.
    inverted.sample_limit = 1;
    const QueryReport result = query(report, inverted);
    EXPECT_EQ(result.matched_sample_count, 0U);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(query(to_columnar(report), inverted), result);
  }
}

TEST(Query, AWindowCutsEveryFigureButNotTheCountsOrTheSpan) {
  // A sample of 0 to 100 cycles under the window [40, 60) counts as 20
  // cycles from 40; one of 100 to 110 lies outside it.
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{0,
                 {sample(0, ProfileStepKind::Compute, "k", 0, 100),
                  sample(1, ProfileStepKind::Compute, "k", 100, 110)}},
                {1, {sample(2, ProfileStepKind::Compute, "k", 0, 50)}}},
  };
  Query window;
  window.window_start = 40;
  window.window_end = 60;
  window.sample_limit = 5;
  const QueryReport result = query(report, window);
  EXPECT_EQ(query(to_columnar(report), window, 2), result);
  EXPECT_EQ(result.sample_count, 3U);
  EXPECT_EQ(result.matched_sample_count, 2U);
  // The span is taken over all samples before the window applies, so it reaches 110 although the
  // window ends at 60.
  EXPECT_EQ(result.profile_span_cycles, 110U);
  ASSERT_EQ(result.groups.size(), 1U);
  const GroupSummary& group = result.groups[0];
  // Overlapping time counts once here: the clipped samples [40, 60) and [40, 50) together cover 20
  // cycles, whereas work_cycles below adds them up to 30.
  EXPECT_EQ(group.phase_cycles, 20U);
  EXPECT_EQ(group.work_cycles, 30U);  // 20 and 10
  EXPECT_EQ(group.maximum_cycles, 20U);
  // With the two durations 10 and 20, the median is the lower one, not their mean of 15.
  EXPECT_EQ(group.p50_cycles, 10U);
  EXPECT_EQ(group.first_offset, 40U);
  EXPECT_EQ(group.last_offset, 60U);
  ASSERT_EQ(result.samples.size(), 2U);
  EXPECT_EQ(std::pair(result.samples[0].offset, result.samples[0].duration), std::pair(40UL, 20U));
  EXPECT_EQ(std::pair(result.samples[1].offset, result.samples[1].duration), std::pair(40UL, 10U));
  // The sample number runs over the whole report in tile order and includes unmatched samples, so
  // the first sample of tile 1 is number 2 although it is listed second.
  EXPECT_EQ(result.samples[1].sample, 2U);
}

// Measured from cycle 1000, the idle sample spans 0 to 200 and lies wholly inside the 400 cropped
// cycles, so it disappears. The exchange sample spans 200 to 500 and keeps its last 100 cycles,
// now at offset 0. The compute sample spans 400 to 500 and also becomes 0 to 100.
TEST(Query, CropSkipsSamplesInsideItAndClipsThoseAcrossIt) {
  // Tile 0 begins at 1000, tile 1 at 1400: the first 400 cycles are cropped.
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{0,
                 {sample(0, ProfileStepKind::Idle, "", 1000, 1200),
                  sample(1, ProfileStepKind::Exchange, "", 1200, 1500)}},
                {1, {sample(2, ProfileStepKind::Compute, "k", 1400, 1500)}}},
  };
  Query by_kind;
  by_kind.group_by = GroupBy::Kind;
  by_kind.sample_limit = 10;
  const QueryReport result = query(report, by_kind);
  EXPECT_EQ(result.matched_sample_count, 2U);
  ASSERT_EQ(result.groups.size(), 2U);
  for (const GroupSummary& group : result.groups) {
    SCOPED_TRACE(group.name);
    EXPECT_NE(group.name, "idle");
    EXPECT_EQ(group.first_offset, 0U);
    EXPECT_EQ(group.work_cycles, 100U);
  }
}

TEST(Query, ListsCandidatesLongestFirstThenByTileThenOffset) {
  // Matched (tile, offset, duration): (3, 0, 30), (2, 0, 20), (1, 5, 30), (1, 0, 30).
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{3, {sample(0, ProfileStepKind::Compute, "k", 0, 30)}},
                {2, {sample(0, ProfileStepKind::Compute, "k", 0, 20)}},
                {1, {sample(0, ProfileStepKind::Compute, "k", 5, 35)}},
                {1, {sample(0, ProfileStepKind::Compute, "k", 0, 30)}}},
  };
  struct Case {
    std::uint64_t sample_limit;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> want;  // (tile, offset)
  };
  // Three samples tie at 30 cycles, so tile number and then offset decide. A limit of 2 must push
  // out tile 3, which is visited first, and put offset 0 of tile 1 before offset 5, although the
  // entry with offset 5 comes earlier in the report.
  const Case cases[] = {
      {0, {}},
      {2, {{1, 0}, {1, 5}}},
      {4, {{1, 0}, {1, 5}, {3, 0}, {2, 0}}},
      {100, {{1, 0}, {1, 5}, {3, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample_limit);
    Query listing;
    // Without the shared clock, the tile that starts at 5 would crop five cycles from the others;
    // their durations would shrink to 25 and 15, and the three-way tie would be lost.
    listing.shared_clock = true;
    listing.sample_limit = c.sample_limit;
    const QueryReport result = query(report, listing);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> listed;
    listed.reserve(result.samples.size());
    for (const SampleRecord& record : result.samples) {
      listed.emplace_back(record.physical_tile, record.offset);
    }
    EXPECT_EQ(listed, c.want);
    EXPECT_EQ(result.matched_sample_count, 4U);
    ASSERT_EQ(result.groups.size(), 1U);
    EXPECT_EQ(result.groups[0].tile_count, 3U);  // tile 1 appears twice, counted once
  }
  // The report counts four tile entries even though two of them carry number 1; only a group's
  // tile_count goes by distinct numbers.
  EXPECT_EQ(query(report, Query{}).tile_count, 4U);
}

// Both samples have the same tile number, offset and length, so none of the ordering keys
// separates them. The phase, 7 or 8, shows which was kept: with room for one, the first visited
// must win.
TEST(Query, EqualCandidatesKeepVisitingOrder) {
  CycleSample first = sample(7, ProfileStepKind::Compute, "k", 0, 10);
  CycleSample second = sample(8, ProfileStepKind::Compute, "k", 0, 10);
  const ProfileReport report{.clock_hz = 1, .tiles = {{1, {first}}, {1, {second}}}};
  Query listing;
  listing.sample_limit = 1;
  const QueryReport result = query(report, listing);
  ASSERT_EQ(result.samples.size(), 1U);
  EXPECT_EQ(result.samples[0].phase, 7U);
}

TEST(Query, SampleRecordCopiesTheStep) {
  CycleSample listed = sample(4, ProfileStepKind::Exchange, "", 10, 25);
  listed.step.epoch = 9;
  // A second entry under a name the builder has already used: the record must keep both, in order,
  // rather than merge them by name.
  listed.step.metadata.push_back({"block", "again"});
  // A sample of no length before it, never listed but numbered.
  const CycleSample empty = sample(1, ProfileStepKind::Idle, "", 10, 10);
  const ProfileReport report{.clock_hz = 1, .tiles = {{3, {empty}}, {6, {listed}}}};
  Query listing;
  listing.sample_limit = 2;
  const QueryReport result = query(report, listing);
  ASSERT_EQ(result.samples.size(), 1U);
  // Both tiles start at cycle 10, so nothing is cropped and [10, 25) becomes offset 0 with
  // duration 15. The sample number is 1 because the empty sample in tile 3 took number 0.
  EXPECT_EQ(result.samples[0], (SampleRecord{.physical_tile = 6,
                                             .offset = 0,
                                             .duration = 15,
                                             .phase = 4,
                                             .epoch = 9,
                                             .kind = "exchange",
                                             .operation = "operation 4",
                                             .kernel = "",
                                             .metadata = {{"block", "4"}, {"block", "again"}},
                                             .sample = 1,
                                             .local_index = 4}));
}

// Groups are cut after sorting, so the limit keeps the largest ones: add with 30 cycles, the empty
// kernel with 20, gemm with 10. The counts and the listed samples are independent of that cut.
TEST(Query, LimitCutsGroupsButNotCountsOrSamples) {
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{0,
                 {sample(0, ProfileStepKind::Compute, "gemm", 0, 10),
                  sample(0, ProfileStepKind::Compute, "add", 10, 40),
                  sample(0, ProfileStepKind::Compute, "", 40, 60)}}},
  };
  struct Case {
    std::optional<std::uint64_t> limit;
    std::vector<std::string> want;
  };
  // No limit and a limit of 0 are different: the first returns every group, the second none. A
  // limit above the number of groups changes nothing.
  const Case cases[] = {
      {std::nullopt, {"add", "(no kernel)", "gemm"}},
      {0, {}},
      {1, {"add"}},
      {7, {"add", "(no kernel)", "gemm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.value_or(99));
    Query limited;
    limited.limit = c.limit;
    limited.sample_limit = 2;
    const QueryReport result = query(report, limited);
    std::vector<std::string> names;
    names.reserve(result.groups.size());
    for (const GroupSummary& group : result.groups) {
      names.push_back(group.name);
    }
    EXPECT_EQ(names, c.want);
    EXPECT_EQ(result.matched_sample_count, 3U);
    // Two of the three matches are listed because sample_limit is 2, even in the case where the
    // group limit is 0.
    EXPECT_EQ(result.samples.size(), 2U);
  }
}

// Grouping by tile merges phases 0 and 1 of tile 0 into one group, and its dimensions hold only
// the tile number, as text. Sorting by name fixes which group comes first.
TEST(Query, GroupsKeepTheDimensionsOfTheirFirstSample) {
  const ProfileReport report{
      .clock_hz = 1,
      .tiles = {{0,
                 {sample(0, ProfileStepKind::Compute, "k", 0, 10),
                  sample(1, ProfileStepKind::Compute, "k", 10, 20)}},
                {1, {sample(3, ProfileStepKind::Compute, "k", 0, 5)}}},
  };
  Query by_tile;
  by_tile.group_by = GroupBy::Tile;
  by_tile.sort_by = SortBy::Name;
  const QueryReport result = query(report, by_tile);
  ASSERT_EQ(result.groups.size(), 2U);
  EXPECT_EQ(result.groups[0].name, "tile 0");
  EXPECT_EQ(result.groups[0].dimensions, (Dimensions{{"physicalTile", "0"}}));
  EXPECT_EQ(result.groups[0].phase_count, 2U);
  EXPECT_EQ(result.groups[1].name, "tile 1");
}

// The input is full of ties, where an unstable order would show. Every sample lasts 10 cycles, so
// all 13 kernels have the same maximum, and the eight entries share tile numbers 0 to 2. Entries
// 0, 3 and 6 are all tile 0, so their first samples also tie on offset.
TEST(Query, SameQueryTwiceGivesTheSameReport) {
  ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
  for (std::uint32_t tile = 0; tile < 8; ++tile) {
    TileProfile profile{tile % 3, {}};
    for (std::uint32_t step = 0; step < 40; ++step) {
      const std::string kernel = "k" + std::to_string((tile * 7 + step) % 13);
      profile.samples.push_back(
          sample(step % 5, ProfileStepKind::Compute, kernel, step * 10, step * 10 + 10));
    }
    report.tiles.push_back(profile);
  }
  Query listing;
  listing.sample_limit = 5;
  for (const SortBy sort_by : {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                               SortBy::Samples, SortBy::Name}) {
    listing.sort_by = sort_by;
    EXPECT_EQ(query(report, listing), query(report, listing));
  }
}

// A profile whose dictionary holds a text twice, which the builder never
// makes but a hand-assembled profile may: ids differ, texts do not, and the
// query must go by the text, as it does on the equivalent report.
struct TextsStoredTwice {
  std::string bytes;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> kernels;
  std::vector<std::uint32_t> names;
  ColumnarProfile profile;

  // The source needs at least one chunk with a sample and at least one metadata name, because
  // element 0 of each array is rewritten. Only the first chunk's kernels are replaced.
  explicit TextsStoredTwice(const ColumnarProfile& source) : profile(source) {
    bytes.assign(source.texts.bytes.begin(), source.texts.bytes.end());
    offsets.assign(source.texts.offsets.begin(), source.texts.offsets.end());
    kernels.assign(source.chunks.at(0).kernel.begin(), source.chunks.at(0).kernel.end());
    names.assign(source.metadata.names.begin(), source.metadata.names.end());
    // The first sample's kernel and the first list's first name, again.
    kernels[0] = repeat(kernels[0]);
    names[0] = repeat(names[0]);
    // The profile is given the arrays only after both repeat() calls, which may reallocate them as
    // they grow; handed over earlier, it could miss the appended texts that the new ids refer to.
    profile.texts = {bytes, offsets};
    profile.chunks[0].kernel = kernels;
    profile.metadata.names = names;
  }

  // Stores text `id` once more; returns the new id.
  std::uint32_t repeat(std::uint32_t id) {
    // Text id runs from offsets[id] to offsets[id + 1], so offsets holds one more entry than there
    // are texts. It is copied out first, so the append below does not read from the buffer it is
    // growing.
    const std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[id]),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offsets[id + 1]));
    bytes += text;
    offsets.push_back(bytes.size());
    // With texts "a" and "gemm", offsets are {0, 1, 5}; repeating id 1 makes them {0, 1, 5, 9},
    // and the new text is id 4 - 2 = 2.
    return static_cast<std::uint32_t>(offsets.size() - 2);
  }
};

TEST(QueryOnColumns, TextsStoredTwiceCompareAsText) {
  const ProfileReport report =
      kadu_package::testing::report_of({{sample(1, ProfileStepKind::Compute, "gemm", 0, 10),
                                         sample(1, ProfileStepKind::Compute, "gemm", 10, 30),
                                         sample(2, ProfileStepKind::Compute, "add", 30, 35)}});
  const TextsStoredTwice twice(to_columnar(report));
  // These checks guard the setup: the doubled dictionary is still valid, it still means the same
  // report, and the first two samples really carry different ids for the same kernel text.
  ASSERT_EQ(validate(twice.profile), std::nullopt);
  ASSERT_EQ(to_report(twice.profile), report);
  ASSERT_NE(twice.profile.chunks[0].kernel[0], twice.profile.chunks[0].kernel[1]);

  Query gemm;
  gemm.kernel = "gemm";
  Query by_kernel;
  Query by_block;
  by_block.group_by = GroupBy::Metadata;
  by_block.metadata_key = "block";
  Query block_one;
  block_one.metadata = {{.name = "block", .value = "1"}};
  block_one.sample_limit = 5;
  for (const Query& asked : {gemm, by_kernel, by_block, block_one}) {
    SCOPED_TRACE(static_cast<int>(asked.group_by));
    EXPECT_EQ(query(twice.profile, asked), query(report, asked));
  }
  // Matching by id would find only one of the two gemm samples, and grouping by id would split
  // them into two groups.
  EXPECT_EQ(query(twice.profile, gemm).matched_sample_count, 2U);
}

TEST(QueryOnColumns, AbsentTextsMatchNothingButStillCountEverySample) {
  const ProfileReport report =
      kadu_package::testing::report_of({{sample(1, ProfileStepKind::Compute, "gemm", 0, 10)},
                                        {sample(2, ProfileStepKind::Compute, "add", 5, 40)}});
  Query no_kernel;
  no_kernel.kernel = "conv";
  Query no_operation;
  no_operation.operation_contains = "absent";
  Query no_metadata;
  no_metadata.metadata = {{.name = "absent", .value = std::nullopt}};
  Query no_value;
  // Here the name exists and only the value is missing: the blocks in this report are "1" and "2".
  // The query before it has a name that no sample carries.
  no_value.metadata = {{.name = "block", .value = "9"}};
  const ColumnarProfile columns = to_columnar(report);
  for (const Query& asked : {no_kernel, no_operation, no_metadata, no_value}) {
    const QueryReport result = query(columns, asked);
    EXPECT_EQ(result, query(report, asked));
    EXPECT_EQ(result.matched_sample_count, 0U);
    EXPECT_EQ(result.sample_count, 2U);
    // The tiles start at 0 and 5, so five cycles are cropped and the span is 40 - 5 = 35. A filter
    // that can match nothing must not skip the work behind this figure or the sample count.
    EXPECT_EQ(result.profile_span_cycles, 35U);
  }
}

}  // namespace
}  // namespace kadu_profile
