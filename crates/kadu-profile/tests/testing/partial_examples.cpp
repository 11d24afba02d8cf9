/*
 * Makes query and calibration partials for tests, two with fixed values and two drawn from a seed.
 * Each query partial is built from its groups outwards: a group's lists are filled, its totals are
 * derived from them, and the partial's sample counts are summed from the groups, so these numbers
 * agree. The random builders share one generator passed by reference, so each draw depends on
 * those before it, and adding or moving a draw changes what a seed yields. Sorted sets and maps
 * supply most of the ordering and uniqueness.
 */
#include "testing/partial_examples.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kadu_profile::testing {
namespace {

// Members with these durations, counted so, add up to these work cycles.
std::uint64_t work_of(const std::vector<DurationCount>& durations) {
  // Durations {3, 2}, {40, 1} and {41, 5} give 6 + 40 + 205 = 251.
  std::uint64_t work = 0;
  for (const DurationCount& entry : durations) {
    work += entry.cycles * entry.count;
  }
  return work;
}

// Adds the counts alone, so {3, 2}, {40, 1} and {41, 5} stand for 8 members.
std::uint64_t members_of(const std::vector<DurationCount>& durations) {
  std::uint64_t members = 0;
  for (const DurationCount& entry : durations) {
    members += entry.count;
  }
  return members;
}

// first_offset, last_offset, work_cycles from the group's lists.
PartialGroup completed(PartialGroup group) {
  group.work_cycles = work_of(group.durations);
  // Needs at least one interval, and ascending disjoint ones, so that the front holds the earliest
  // start and the back the latest end.
  group.first_offset = group.intervals.front().first;
  group.last_offset = group.intervals.back().second;
  return group;
}

// Deriving the total from the histograms keeps it in step when a group's durations are edited.
std::uint64_t matched_of(const std::vector<PartialGroup>& groups) {
  std::uint64_t matched = 0;
  for (const PartialGroup& group : groups) {
    matched += members_of(group.durations);
  }
  return matched;
}

SampleRecord record(std::uint64_t sample, std::uint32_t tile, std::uint64_t offset,
                    std::uint32_t duration, std::string kernel) {
  // Designated initializers run in order, so operation reads kernel before the later initializer
  // moves it away. The key "reason" appears twice on purpose of the data: both entries stay in the
  // list, in this order.
  return {.physical_tile = tile,
          .offset = offset,
          .duration = duration,
          .phase = 2,
          .epoch = 1,
          .kind = "compute",
          .operation = "matmul/" + kernel,
          .kernel = std::move(kernel),
          .metadata = {{"reason", "tail"}, {"reason", "again"}},
          .sample = sample,
          .local_index = static_cast<std::uint32_t>(sample % 5)};
}

}  // namespace

QueryPartial example_query_partial() {
  QueryPartial partial;
  partial.query = {.group_by = GroupBy::Metadata,
                   .sort_by = SortBy::WorkCycles,
                   .kind = ProfileStepKind::Compute,
                   .kernel = "gemm",
                   .operation_contains = "",
                   .tiles = {1, 7, 900},
                   .phases = {0, 3},
                   .metadata = {{"reason", std::nullopt}, {"shape", "4x4"}},
                   .metadata_key = "reason",
                   .at_offset = 120,
                   .shared_clock = false,
                   .limit = 2,
                   .sample_limit = 3,
                   .kinds = {ProfileStepKind::Compute, ProfileStepKind::Exchange},
                   .kernels = {"gemm", "add,mul"},
                   .excluded_kinds = {ProfileStepKind::Idle},
                   .excluded_kernels = {"", "\xFF"},
                   .excluded_tiles = {7, 4'000'000'000U},
                   .window_start = 100,
                   .window_end = 5000};
  partial.frame = {.shared_base = 4'000'000'000U, .crop = 17};
  partial.clock_hz = 1'330'000'000;
  partial.capture_tiles = 1472;
  partial.first_tile = 100;
  partial.end_tile = 200;
  // Groups stand in ascending name order, and the lists inside each one ascend as well. In "gemm"
  // the work is 251 cycles while the intervals cover only 50 + 41 + 8 = 99, as members may overlap
  // in time. Its two phases share the high 32 bits, 3, and differ in the low ones.
  partial.groups = {
      completed({.name = "",
                 .dimensions = {},
                 .durations = {{1, 1}},
                 .tiles = {7},
                 .phases = {0},
                 .intervals = {{5, 6}}}),
      completed({.name = "gemm",
                 .dimensions = {{"kernel", "gemm"}, {"reason", "tail"}},
                 .durations = {{3, 2}, {40, 1}, {41, 5}},
                 .tiles = {1, 7, 900},
                 .phases = {std::uint64_t{3} << 32 | 1, std::uint64_t{3} << 32 | 2},
                 .intervals = {{10, 60}, {100, 141}, {142, 150}}}),
      completed({.name = "t\xC3\xA9te",
                 .dimensions = {{"x", ""}},
                 .durations = {{4'000'000'000U, 1}},
                 .tiles = {0},
                 .phases = {0},
                 .intervals = {{1'000, 4'000'001'000}}}),
  };
  // The groups hold 1, 8 and 1 members, so 10 samples match out of 35.
  partial.matched_sample_count = matched_of(partial.groups);
  partial.sample_count = partial.matched_sample_count + 25;
  // Equal to the end of the last group's interval, the latest offset in any group.
  partial.profile_span = 4'000'001'000;
  // Longest first, then by lower tile: visit 31 on tile 1 precedes visit 30 on tile 7, although
  // its visit is higher. The three entries just fill the sample_limit of 3.
  partial.samples = {
      {.visit = 12, .record = record(12, 0, 1'000, 4'000'000'000U, "t\xC3\xA9te")},
      {.visit = 31, .record = record(31, 1, 109, 41, "gemm")},
      {.visit = 30, .record = record(30, 7, 109, 41, "gemm")},
  };
  return partial;
}

// Keys ascend by kernel name and each list of cycles ascends by duration. The first key has an
// entry of 0 cycles, which the query groups here do not use.
CalibrationPartial example_calibration_partial() {
  return {.profile_count = 2,
          .clock_hz = 1'330'000'000,
          .clocks_differ = false,
          .keys = {{.key = {"conv", {{"batch", "8"}}}, .cycles = {{0, 1}, {12, 4}}},
                   {.key = {"gemm", {}}, .cycles = {{7, 2}}}}};
}

namespace {

using Random = std::mt19937_64;

// Draws from 0 to end - 1, as the distribution includes both bounds. The end must be at least 1,
// since 0 - 1 would wrap to the largest 64-bit value.
std::uint64_t below(Random& random, std::uint64_t end) {
  return std::uniform_int_distribution<std::uint64_t>(0, end - 1)(random);
}

// Any bytes, NUL and bytes outside UTF-8 among them; now and then long.
std::string random_text(Random& random) {
  // One text in eight has 100 to 299 bytes; the others have 0 to 5, so empty texts and repeats are
  // common.
  std::string text(below(random, 8) == 0 ? 100 + below(random, 200) : below(random, 6), '\0');
  for (char& byte : text) {
    byte = static_cast<char>(below(random, 256));
  }
  return text;
}

// A value: small, or near the top of its range.
template <class Value>
Value random_value(Random& random) {
  // A third of the draws fall within 999 of the maximum and the rest below one million, which
  // exercises both short and wide encodings of a number.
  const std::uint64_t top = std::numeric_limits<Value>::max();
  return static_cast<Value>(below(random, 3) == 0 ? top - below(random, 1000)
                                                  : below(random, 1'000'000));
}

// Returns 0 to `most` distinct values in ascending order. The loop watches the set's size, so a
// repeated draw is simply drawn again.
template <class Value>
std::set<Value> random_set(Random& random, std::size_t most) {
  std::set<Value> values;
  const std::size_t count = below(random, most + 1);
  while (values.size() < count) {
    values.insert(random_value<Value>(random));
  }
  return values;
}

// The result is ascending, free of repeats and never empty, and has no duration below
// least_cycles.
std::vector<DurationCount> random_histogram(Random& random, std::uint32_t least_cycles) {
  std::vector<DurationCount> histogram;
  for (const std::uint32_t cycles : random_set<std::uint32_t>(random, 20)) {
    // Counts small enough that work cycles stay within 64 bits.
    histogram.push_back({std::max(cycles, least_cycles), 1 + below(random, 1'000'000)});
  }
  // An empty draw becomes a single member of least_cycles.
  if (histogram.empty() || histogram.front().cycles < least_cycles) {
    histogram.insert(histogram.begin(), {least_cycles, 1});
  }
  // max() above may have made two entries alike: keep the first of each.
  const auto repeated = std::ranges::unique(histogram, {}, &DurationCount::cycles);
  // The set yields ascending values, so equal durations are neighbours, as unique needs. With
  // least_cycles 1, draws of 0 and 1 both become 1 and only the first entry stays.
  histogram.erase(repeated.begin(), repeated.end());
  return histogram;
}

std::vector<Interval> random_intervals(Random& random) {
  std::vector<Interval> intervals;
  std::uint64_t end = below(random, 1000);
  const std::size_t count = 1 + below(random, 30);
  for (std::size_t index = 0; index < count; ++index) {
    // The added 1 leaves a gap after the previous interval, so neighbours never touch, and the 1
    // in the next line keeps each interval non-empty. After an end of 10, the nearest possible
    // interval is 11 to 12.
    const std::uint64_t start = end + 1 + below(random, 1'000'000);
    end = start + 1 + below(random, 1'000'000);
    intervals.emplace_back(start, end);
  }
  return intervals;
}

Dimensions random_dimensions(Random& random) {
  Dimensions dimensions;
  const std::size_t count = below(random, 4);
  for (std::size_t index = 0; index < count; ++index) {
    dimensions.emplace(random_text(random), random_text(random));
  }
  return dimensions;
}

Query random_query(Random& random) {
  // Unset and empty are different outcomes: half the draws give no value, while the other half
  // give a text that may itself be empty.
  const auto maybe_text = [&random]() -> std::optional<std::string> {
    if (below(random, 2) == 0) {
      return std::nullopt;
    }
    return random_text(random);
  };
  Query query;
  // The bounds for this cast and the two below are written by hand, so they must stay within each
  // enum, and an enumerator beyond them is never drawn.
  query.group_by = static_cast<GroupBy>(below(random, 6));
  query.sort_by = static_cast<SortBy>(below(random, 5));
  if (below(random, 2) == 0) {
    query.kind = static_cast<ProfileStepKind>(below(random, 4));
  }
  query.kernel = maybe_text();
  query.operation_contains = maybe_text();
  query.tiles = random_set<std::uint32_t>(random, 5);
  query.phases = random_set<std::uint32_t>(random, 5);
  const std::size_t filters = below(random, 3);
  for (std::size_t index = 0; index < filters; ++index) {
    query.metadata.push_back({random_text(random), maybe_text()});
  }
  query.metadata_key = maybe_text();
  if (below(random, 2) == 0) {
    query.at_offset = random_value<std::uint64_t>(random);
  }
  query.shared_clock = below(random, 2) == 0;
  if (below(random, 2) == 0) {
    query.limit = random_value<std::uint64_t>(random);
  }
  // Three times in four the limit is 0 to 7, small enough to cut the listing short; otherwise it
  // is usually far above the number of samples listed.
  query.sample_limit =
      below(random, 4) == 0 ? random_value<std::uint64_t>(random) : below(random, 8);
  return query;
}

}  // namespace

QueryPartial random_query_partial(std::uint64_t seed, std::size_t groups) {
  Random random(seed);
  QueryPartial partial;
  partial.query = random_query(random);
  // The query is drawn first because the crop depends on it: a shared clock goes with a crop of 0.
  partial.frame = {random_value<std::uint32_t>(random),
                   partial.query.shared_clock ? 0 : random_value<std::uint64_t>(random)};
  partial.clock_hz = random_value<std::uint64_t>(random);
  partial.capture_tiles = 1 + below(random, 2000);
  // Keeps first_tile <= end_tile <= capture_tiles. The range may be empty: with 10 capture tiles,
  // a first tile of 10 forces an end of 10.
  partial.first_tile = below(random, partial.capture_tiles + 1);
  partial.end_tile =
      partial.first_tile + below(random, partial.capture_tiles - partial.first_tile + 1);
  // The set gives distinct names and, when walked below, groups in ascending name order.
  std::set<std::string> names;
  const std::size_t group_count = below(random, groups + 1);
  while (names.size() < group_count) {
    names.insert(random_text(random));
  }
  for (const std::string& name : names) {
    PartialGroup group{.name = name,
                       .dimensions = random_dimensions(random),
                       .durations = random_histogram(random, 1),
                       .tiles = {},
                       .phases = {},
                       .intervals = random_intervals(random)};
    const auto tiles = random_set<std::uint32_t>(random, 10);
    group.tiles.assign(tiles.begin(), tiles.end());
    // The largest value can go last without breaking the order, and it keeps the list non-empty.
    // If the set already held it, the two copies are adjacent and the next line drops one.
    group.tiles.push_back(std::numeric_limits<std::uint32_t>::max());
    group.tiles.erase(std::unique(group.tiles.begin(), group.tiles.end()), group.tiles.end());
    const auto phases = random_set<std::uint64_t>(random, 10);
    group.phases.assign(phases.begin(), phases.end());
    // Unlike the tiles, phases may be drawn empty, so a single 0 stands in.
    if (group.phases.empty()) {
      group.phases.push_back(0);
    }
    // Runs once the durations and intervals are filled, since the totals are read from them.
    partial.groups.push_back(completed(std::move(group)));
  }
  partial.matched_sample_count = matched_of(partial.groups);
  partial.sample_count = partial.matched_sample_count + below(random, 1000);
  partial.profile_span = random_value<std::uint64_t>(random);
  // No more samples are listed than the query allows or the groups contain, and at most 12: a
  // limit of 5 with 3 matches lists 3.
  const std::uint64_t listed =
      std::min({partial.query.sample_limit, partial.matched_sample_count, std::uint64_t{12}});
  // Distinct visits matter because the visit is the last tie-break in the sort below.
  std::set<std::uint64_t> visits;
  while (visits.size() < listed) {
    visits.insert(random_value<std::uint64_t>(random));
  }
  for (const std::uint64_t visit : visits) {
    // Few durations, tiles and offsets, so that ties reach the visit.
    SampleRecord sample =
        record(visit, static_cast<std::uint32_t>(below(random, 3)), below(random, 3),
               static_cast<std::uint32_t>(1 + below(random, 3)), random_text(random));
    sample.kind = random_text(random);
    sample.metadata.push_back({random_text(random), random_text(random)});
    partial.samples.push_back({visit, std::move(sample)});
  }
  // Duration is swapped between the two sides, so longer samples come first; tile, offset and
  // visit ascend. Of two samples with duration 3 on tile 1, the lower offset leads.
  std::ranges::sort(partial.samples, [](const PartialSample& left, const PartialSample& right) {
    const SampleRecord& a = left.record;
    const SampleRecord& b = right.record;
    return std::tuple(b.duration, a.physical_tile, a.offset, left.visit) <
           std::tuple(a.duration, b.physical_tile, b.offset, right.visit);
  });
  return partial;
}

CalibrationPartial random_calibration_partial(std::uint64_t seed) {
  Random random(seed);
  CalibrationPartial partial;
  partial.profile_count = below(random, 5);
  // With no profiles, everything else keeps its default, so no clock or keys are drawn.
  if (partial.profile_count == 0) {
    return partial;
  }
  partial.clock_hz = random_value<std::uint64_t>(random);
  // Clocks can differ only between at least two profiles.
  partial.clocks_differ = partial.profile_count >= 2 && below(random, 3) == 0;
  // The map puts the keys in ascending order, and a key drawn twice keeps its first histogram, so
  // there may be fewer than `count` keys.
  std::map<CalibrationKey, std::vector<DurationCount>> keys;
  const std::size_t count = below(random, 12);
  for (std::size_t index = 0; index < count; ++index) {
    // Zero cycles are allowed here, whereas the query groups start at 1.
    keys.emplace(CalibrationKey{random_text(random), random_dimensions(random)},
                 random_histogram(random, 0));
  }
  // Map keys are const and so are copied, while the histograms can be moved out.
  for (auto& [key, cycles] : keys) {
    partial.keys.push_back({key, std::move(cycles)});
  }
  return partial;
}

}  // namespace kadu_profile::testing
