#include "kadu_profile/partial.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kadu_profile {
namespace {

using Problem = std::optional<std::string>;

// A name is shown in a message up to this many bytes, so that a hostile
// partial cannot make its own error message huge.
constexpr std::size_t k_shown_name_bytes = 64;

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// `text` quoted, cut to k_shown_name_bytes on a UTF-8 character boundary.
std::string shown(std::string_view text) {
  if (text.size() <= k_shown_name_bytes) {
    return "\"" + std::string(text) + "\"";
  }
  std::size_t cut = k_shown_name_bytes;
  // Bytes 10xxxxxx continue a character: back off to the one that starts it.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  return "\"" + std::string(text.substr(0, cut)) + "\"...";
}

std::string place(std::string_view what, std::size_t index) {
  return std::string(what) + " " + number(index);
}

Problem within(const std::string& where, Problem problem) {
  if (problem) {
    return where + ": " + *problem;
  }
  return std::nullopt;
}

// The first index whose element does not come strictly after the one before
// it under `before`, or nothing: the list is ascending and distinct.
template <class Value, class Before>
std::optional<std::size_t> first_out_of_order(std::span<const Value> values, Before before) {
  for (std::size_t index = 1; index < values.size(); ++index) {
    if (!before(values[index - 1], values[index])) {
      return index;
    }
  }
  return std::nullopt;
}

template <class Value>
Problem ascending_distinct(std::span<const Value> values, std::string_view what) {
  if (const auto index = first_out_of_order(values, std::less<>{})) {
    return std::string(what) + " " + number(*index) + " does not come after the one before it";
  }
  return std::nullopt;
}

// The total count of `histogram`, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> total_count(std::span<const DurationCount> histogram) {
  std::uint64_t total = 0;
  for (const DurationCount& entry : histogram) {
    if (entry.count > std::numeric_limits<std::uint64_t>::max() - total) {
      return std::nullopt;
    }
    total += entry.count;
  }
  return total;
}

// Ascending distinct cycles, each counted at least once, in all at most
// 2^64 - 1 times.
Problem check_histogram(std::span<const DurationCount> histogram, std::string_view what) {
  const auto cycles_before = [](const DurationCount& left, const DurationCount& right) {
    return left.cycles < right.cycles;
  };
  if (const auto index = first_out_of_order(histogram, cycles_before)) {
    return std::string(what) + " are not ascending and distinct at entry " + number(*index);
  }
  const auto uncounted = std::ranges::find(histogram, std::uint64_t{0}, &DurationCount::count);
  if (uncounted != histogram.end()) {
    return std::string(what) + " entry " +
           number(static_cast<std::uint64_t>(uncounted - histogram.begin())) + " has a count of 0";
  }
  if (!total_count(histogram)) {
    return std::string(what) + " counts add up past 2^64 - 1";
  }
  return std::nullopt;
}

// The sum of cycles * count over `histogram`, or nothing when it overflows.
std::optional<std::uint64_t> cycle_total(std::span<const DurationCount> histogram) {
  std::uint64_t total = 0;
  for (const DurationCount& entry : histogram) {
    std::uint64_t cycles = 0;
    if (__builtin_mul_overflow(std::uint64_t{entry.cycles}, entry.count, &cycles) ||
        __builtin_add_overflow(total, cycles, &total)) {
      return std::nullopt;
    }
  }
  return total;
}

// Non-empty, ascending, with a gap between each and the next.
Problem check_intervals(std::span<const Interval> intervals) {
  for (std::size_t index = 0; index < intervals.size(); ++index) {
    if (intervals[index].first >= intervals[index].second) {
      return place("interval", index) + " is empty";
    }
    if (index > 0 && intervals[index].first <= intervals[index - 1].second) {
      return place("interval", index) + " does not start after the one before it ends";
    }
  }
  return std::nullopt;
}

Problem check_group_members(const PartialGroup& group) {
  if (group.durations.empty()) {
    return std::string("has no members");
  }
  if (auto problem = check_histogram(group.durations, "durations")) {
    return problem;
  }
  // Only members with a length after the crop are counted.
  if (group.durations.front().cycles == 0) {
    return std::string("counts members of 0 cycles");
  }
  if (group.tiles.empty() || group.phases.empty() || group.intervals.empty()) {
    return std::string("has members but no tiles, phases or intervals");
  }
  if (auto problem = ascending_distinct<std::uint32_t>(group.tiles, "tile")) {
    return problem;
  }
  if (auto problem = ascending_distinct<std::uint64_t>(group.phases, "phase")) {
    return problem;
  }
  return check_intervals(group.intervals);
}

Problem check_group_totals(const PartialGroup& group) {
  const auto work = cycle_total(group.durations);
  if (!work) {
    return std::string("work cycles add up past 2^64 - 1");
  }
  if (*work != group.work_cycles) {
    return "work cycles are " + number(group.work_cycles) + ", the durations add up to " +
           number(*work);
  }
  if (group.first_offset != group.intervals.front().first ||
      group.last_offset != group.intervals.back().second) {
    return "members run from " + number(group.first_offset) + " to " + number(group.last_offset) +
           ", their intervals from " + number(group.intervals.front().first) + " to " +
           number(group.intervals.back().second);
  }
  return std::nullopt;
}

Problem check_group(const PartialGroup& group) {
  if (auto problem = check_group_members(group)) {
    return problem;
  }
  return check_group_totals(group);
}

Problem check_groups(const QueryPartial& partial) {
  std::uint64_t members = 0;
  for (std::size_t index = 0; index < partial.groups.size(); ++index) {
    const PartialGroup& group = partial.groups[index];
    const std::string where = place("group", index) + " (" + shown(group.name) + ")";
    if (index > 0 && !(partial.groups[index - 1].name < group.name)) {
      return where + ": its name does not come after the one before it";
    }
    if (auto problem = within(where, check_group(group))) {
      return problem;
    }
    // check_group found the group's count within 64 bits.
    if (__builtin_add_overflow(members, *total_count(group.durations), &members)) {
      return where + ": the groups' members add up past 2^64 - 1";
    }
  }
  if (members != partial.matched_sample_count) {
    return "the groups hold " + number(members) + " members, the matched sample count is " +
           number(partial.matched_sample_count);
  }
  return std::nullopt;
}

// The listing order: longest first, then by tile, offset and visit.
bool lists_before(const PartialSample& left, const PartialSample& right) noexcept {
  const SampleRecord& a = left.record;
  const SampleRecord& b = right.record;
  return std::tuple(b.duration, a.physical_tile, a.offset, left.visit) <
         std::tuple(a.duration, b.physical_tile, b.offset, right.visit);
}

Problem check_samples(const QueryPartial& partial) {
  const std::vector<PartialSample>& samples = partial.samples;
  if (samples.size() > partial.query.sample_limit) {
    return "lists " + number(samples.size()) + " samples, the query's limit is " +
           number(partial.query.sample_limit);
  }
  if (samples.size() > partial.matched_sample_count) {
    return "lists " + number(samples.size()) + " samples of " +
           number(partial.matched_sample_count) + " matched";
  }
  const auto zero = std::ranges::find(samples, std::uint32_t{0},
                                      [](const PartialSample& s) { return s.record.duration; });
  if (zero != samples.end()) {
    return place("listed sample", static_cast<std::size_t>(zero - samples.begin())) +
           " lasts 0 cycles";
  }
  const auto renumbered = std::ranges::find_if(
      samples, [](const PartialSample& s) { return s.record.sample != s.visit; });
  if (renumbered != samples.end()) {
    return place("listed sample", static_cast<std::size_t>(renumbered - samples.begin())) +
           " carries sample number " + number(renumbered->record.sample) + " but visit " +
           number(renumbered->visit);
  }
  if (const auto index = first_out_of_order<PartialSample>(samples, lists_before)) {
    return place("listed sample", *index) + " is not in listing order";
  }
  // Visits are distinct beyond the order's neighbours, as two samples with
  // the same duration, tile and offset may be apart in the list.
  std::vector<std::uint64_t> visits;
  visits.reserve(samples.size());
  for (const PartialSample& sample : samples) {
    visits.push_back(sample.visit);
  }
  std::ranges::sort(visits);
  if (std::ranges::adjacent_find(visits) != visits.end()) {
    return std::string("two listed samples have the same visit");
  }
  return std::nullopt;
}

// A partial's query must name a grouping, an order and a kind that exist.
// The rules between settings (a metadata key with metadata grouping only, an
// at_offset inside a window that is not empty) are the front doors': the engine runs any such
// query, so its partial is valid.
Problem check_query(const Query& query) {
  const auto valid = validate(query);
  if (valid) {
    return std::nullopt;
  }
  switch (valid.error().rule) {
    case QueryRule::UnknownGrouping:
    case QueryRule::UnknownOrder:
    case QueryRule::UnknownKind:
      return valid.error().message;
    case QueryRule::MetadataKeyNeeded:
    case QueryRule::MetadataKeyUnused:
    case QueryRule::EmptyWindow:
    case QueryRule::AtOutsideWindow:
      break;
  }
  return std::nullopt;
}

Problem check_extent(const QueryPartial& partial) {
  if (partial.first_tile > partial.end_tile || partial.end_tile > partial.capture_tiles) {
    return "covers tiles " + number(partial.first_tile) + " to " + number(partial.end_tile) +
           " of " + number(partial.capture_tiles);
  }
  if (partial.query.shared_clock && partial.frame.crop != 0) {
    return "crops " + number(partial.frame.crop) + " cycles under a shared clock";
  }
  if (partial.matched_sample_count > partial.sample_count) {
    return "matches " + number(partial.matched_sample_count) + " samples of " +
           number(partial.sample_count);
  }
  return std::nullopt;
}

Problem check_calibration_key(const CalibrationCycles& key) {
  if (key.cycles.empty()) {
    return std::string("has no samples");
  }
  return check_histogram(key.cycles, "cycles");
}

}  // namespace

std::optional<std::string> validate(const QueryPartial& partial) {
  if (auto problem = within("query", check_query(partial.query))) {
    return problem;
  }
  if (auto problem = check_extent(partial)) {
    return problem;
  }
  if (auto problem = check_groups(partial)) {
    return problem;
  }
  return check_samples(partial);
}

std::optional<std::string> validate(const CalibrationPartial& partial) {
  if (partial.profile_count == 0 &&
      (!partial.keys.empty() || partial.clock_hz != 0 || partial.clocks_differ)) {
    return std::string("holds no captures but has keys, a clock or differing clocks");
  }
  if (partial.clocks_differ && partial.profile_count < 2) {
    return "clocks differ among " + number(partial.profile_count) + " capture";
  }
  for (std::size_t index = 0; index < partial.keys.size(); ++index) {
    const CalibrationCycles& key = partial.keys[index];
    const std::string where = place("key", index) + " (" + shown(key.key.kernel) + ")";
    if (index > 0 && !(partial.keys[index - 1].key < key.key)) {
      return where + ": it does not come after the key before it";
    }
    if (auto problem = within(where, check_calibration_key(key))) {
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace kadu_profile
