/*
 * Answers a profile query the direct way, by walking the samples of a report one at a time. The
 * query function takes a time base from origin and entry_span, turns raw 32-bit readings into
 * offsets with place, filters them with matches and clips the survivors to the window. Each
 * survivor goes into the group named by key_of and into one flat list. Once the walk is done,
 * groups are summarized, sorted and cut to the limit, and the flat list is sorted and copied out
 * up to the sample limit. Until that copy, survivors only point into the report, so it must stay
 * unchanged during the call.
 */
#include "reference/reference_query.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kadu_profile::reference {
namespace {

// The highest 64-bit value, where matches() pins the end of a sample that would otherwise
// overflow.
constexpr std::uint64_t k_top = ~std::uint64_t{0};

// Subtraction that stops at 0 instead of wrapping: 5 minus 8 gives 0, which place() needs for
// readings that lie before the crop.
std::uint64_t minus_or_zero(std::uint64_t value, std::uint64_t amount) {
  return value >= amount ? value - amount : 0;
}

// Whether `needle` occurs in `text` as a contiguous run of bytes, by trying
// every start.
bool contains(const std::string& text, const std::string& needle) {
  if (needle.size() > text.size()) {
    return false;
  }
  // An empty needle is found at start 0, even in an empty text, because the inner loop has nothing
  // to compare.
  for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
    bool same = true;
    for (std::size_t index = 0; index < needle.size(); ++index) {
      if (text[start + index] != needle[index]) {
        same = false;
        break;
      }
    }
    if (same) {
      return true;
    }
  }
  return false;
}

// -1, 0 or 1 as `left` sorts before, with or after `right`, comparing bytes
// as the unsigned values 0 to 255; a proper prefix sorts first.
int compare_bytes(const std::string& left, const std::string& right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t index = 0; index < common; ++index) {
    // Plain char may be signed, and then a byte such as 0xC3 would be negative and sort before
    // ASCII letters; the cast prevents that.
    const auto left_byte = static_cast<unsigned char>(left[index]);
    const auto right_byte = static_cast<unsigned char>(right[index]);
    if (left_byte != right_byte) {
      return left_byte < right_byte ? -1 : 1;
    }
  }
  if (left.size() == right.size()) {
    return 0;
  }
  return left.size() < right.size() ? -1 : 1;
}

// The name alone identifies a group; the dimensions kept are those of the sample that first
// created it.
struct Key {
  std::string name;
  Dimensions dimensions;
};

Key key_of(const Query& query, std::uint32_t tile, const CycleSample& sample) {
  const ProfileStep& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Kind:
      return {std::string(kind_name(sample)), {}};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? std::string("(no kernel)") : step.kernel, {}};
    case GroupBy::Operation:
      return {step.operation, {}};
    case GroupBy::Phase:
      return {"phase " + std::to_string(step.phase) + "/" + std::to_string(step.epoch),
              {{"epoch", std::to_string(step.epoch)}, {"phase", std::to_string(step.phase)}}};
    case GroupBy::Tile:
      return {"tile " + std::to_string(tile), {{"physicalTile", std::to_string(tile)}}};
    case GroupBy::Metadata: {
      const std::string key = query.metadata_key.value_or("");
      std::string value = "(missing)";
      // The first entry with the key decides the group, even if later entries repeat the name. An
      // entry whose value is empty still counts as present and does not become "(missing)".
      for (const ProfileMetadata& entry : step.metadata) {
        if (entry.name == key) {
          value = entry.value;
          break;
        }
      }
      return {value, {{"metadataKey", key}, {"metadataValue", value}}};
    }
  }
  return {};
}

// A matched sample of physical tile `tile`, placed on the time base.
struct Matched {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  // Borrowed from the report being queried, not owned.
  const CycleSample* sample = nullptr;
  // Last tie-break when samples are listed; std::sort is not stable, so visiting order has to be
  // stored.
  std::size_t visit = 0;     // position among all matched samples
  std::uint64_t number = 0;  // position among all samples of the report
};

// Created only when a first member is about to be added, so members is not empty by the time
// summarize() reads it.
struct Group {
  std::string name;
  Dimensions dimensions;
  std::vector<Matched> members;  // in visiting order
};

// Length of the union of half-open intervals, counting overlapped cycles once. For [0,10), [5,12)
// and [20,25), the first two merge into [0,12), the gap at 20 adds 12 to the total, and the last
// run adds 5, giving 17. Taken by value because it is sorted here.
std::uint64_t covered_cycles(std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals) {
  if (intervals.empty()) {
    return 0;
  }
  std::sort(intervals.begin(), intervals.end());
  std::uint64_t total = 0;
  std::uint64_t start = intervals[0].first;
  std::uint64_t end = intervals[0].second;
  for (std::size_t index = 1; index < intervals.size(); ++index) {
    if (intervals[index].first <= end) {
      // The maximum matters when an interval lies inside the current run: after [0,10), the
      // interval [2,4) must not pull the end back to 4.
      end = std::max(end, intervals[index].second);
    } else {
      total += end - start;
      start = intervals[index].first;
      end = intervals[index].second;
    }
  }
  // The loop adds a run only when a later gap closes it, so the final run is added here.
  return total + (end - start);
}

double divided(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) {
    return 0.0;
  }
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

double milliseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) {
    return 0.0;
  }
  // Converting before multiplying keeps the factor 1000 from overflowing the integer. For example,
  // 1500000 cycles at 1000000000 Hz give 1.5 ms.
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

// Needs ascending input and a percentage of at most 100, or the index runs past the end. The index
// rounds down: with 10 values, 50 gives 9 * 50 / 100 = 4, the fifth smallest, and 95 gives 855 /
// 100 = 8, the ninth.
std::uint32_t nearest_rank_below(const std::vector<std::uint32_t>& sorted,
                                 std::uint64_t percentage) {
  if (sorted.empty()) {
    return 0;
  }
  return sorted[(sorted.size() - 1) * percentage / 100];
}

// Work adds up every member's length, while covered counts overlapping cycles once, so their ratio
// is the average number of members running together. Two tiles both busy over [0,10) give work 20,
// covered 10 and an average of 2.0. The group must have a member, since front() is read
// unconditionally.
GroupSummary summarize(const Group& group, std::uint64_t clock_hz) {
  std::vector<std::uint32_t> durations;
  std::vector<std::uint32_t> tiles;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> phases;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
  std::uint64_t work = 0;
  // Seeded from a member, since a start value of 0 would win every minimum below.
  std::uint64_t first = group.members.front().offset;
  std::uint64_t last = 0;
  for (const Matched& member : group.members) {
    durations.push_back(member.length);
    if (std::find(tiles.begin(), tiles.end(), member.tile) == tiles.end()) {
      tiles.push_back(member.tile);
    }
    // The pair is compared, so one phase number under two epochs counts as two phases.
    const std::pair phase{member.sample->step.phase, member.sample->step.epoch};
    if (std::find(phases.begin(), phases.end(), phase) == phases.end()) {
      phases.push_back(phase);
    }
    const std::uint64_t end = member.offset + member.length;
    intervals.emplace_back(member.offset, end);
    work += member.length;
    first = std::min(first, member.offset);
    last = std::max(last, end);
  }
  // Both percentiles and the maximum, read from the back, depend on this order.
  std::sort(durations.begin(), durations.end());
  const std::uint64_t covered = covered_cycles(intervals);
  GroupSummary summary;
  summary.name = group.name;
  summary.dimensions = group.dimensions;
  summary.sample_count = durations.size();
  summary.tile_count = tiles.size();
  summary.phase_count = phases.size();
  summary.phase_cycles = covered;
  summary.phase_ms = milliseconds(covered, clock_hz);
  summary.work_cycles = work;
  summary.average_active_tiles = divided(work, covered);
  summary.mean_cycles = divided(work, durations.size());
  summary.p50_cycles = nearest_rank_below(durations, 50);
  summary.p95_cycles = nearest_rank_below(durations, 95);
  summary.maximum_cycles = durations.empty() ? 0 : durations.back();
  summary.first_offset = first;
  summary.last_offset = last;
  return summary;
}

// The numeric key `sort_by` ranks groups by, larger first; unused for names.
std::uint64_t ranking(SortBy sort_by, const GroupSummary& group) {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return group.phase_cycles;
    case SortBy::WorkCycles:
      return group.work_cycles;
    case SortBy::MaximumCycles:
      return group.maximum_cycles;
    case SortBy::Samples:
      return group.sample_count;
    case SortBy::Name:
      break;
  }
  return 0;
}

// Whether `left` is listed before `right`: the chosen key (numbers larger
// first, names byte-wise ascending), then earlier first offset, then name.
bool listed_before(SortBy sort_by, const GroupSummary& left, const GroupSummary& right) {
  if (sort_by == SortBy::Name) {
    if (const int order = compare_bytes(left.name, right.name); order != 0) {
      return order < 0;
    }
  } else if (ranking(sort_by, left) != ranking(sort_by, right)) {
    return ranking(sort_by, left) > ranking(sort_by, right);
  }
  if (left.first_offset != right.first_offset) {
    return left.first_offset < right.first_offset;
  }
  return compare_bytes(left.name, right.name) < 0;
}

// Offset and duration come from the match, so they are the values after clipping to the window;
// the remaining step data is read from the original sample.
SampleRecord record_of(const Matched& listed) {
  const ProfileStep& step = listed.sample->step;
  SampleRecord record;
  record.physical_tile = listed.tile;
  record.offset = listed.offset;
  record.duration = listed.length;
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = std::string(kind_name(*listed.sample));
  record.operation = step.operation;
  record.kernel = step.kernel;
  for (const ProfileMetadata& entry : step.metadata) {
    record.metadata.push_back(MetadataEntry{entry.name, entry.value});
  }
  record.sample = listed.number;
  record.local_index = step.local_index;
  return record;
}

// The cycles of `placement` inside the query's window (all of them without
// one); `placement` overlaps the window.
Placement clipped(const Query& query, const Placement& placement) {
  Placement inside = placement;
  if (query.window_start.has_value() && inside.offset < *query.window_start) {
    inside.offset = *query.window_start;
  }
  if (query.window_end.has_value() && inside.end > *query.window_end) {
    inside.end = *query.window_end;
  }
  // Recomputed after both edges have moved: [100,160) in the window [120,150) becomes offset 120,
  // end 150, length 30. The overlap precondition keeps end above offset; without it the
  // subtraction would wrap.
  inside.length = static_cast<std::uint32_t>(inside.end - inside.offset);
  return inside;
}

}  // namespace

// With first readings 16 and 4294967290, the second lies 4294967274 forward of the reference 16,
// which reads as -22, so the origin is 4294967290: that tile started just before the counter
// wrapped. This holds only while first readings lie within 2^31 cycles of the reference.
std::uint32_t origin(const ProfileReport& report) {
  bool found = false;
  std::uint32_t reference = 0;
  for (const TileProfile& tile : report.tiles) {
    if (!tile.samples.empty()) {
      reference = tile.samples.front().start_cycle;
      found = true;
      break;
    }
  }
  if (!found) {
    return 0;
  }
  // The reference tile is at distance 0 from itself, so the result never lies after it.
  std::int64_t earliest = 0;
  for (const TileProfile& tile : report.tiles) {
    if (tile.samples.empty()) {
      continue;
    }
    // The forward distance modulo 2^32, then read as two's complement: a
    // distance of 2^31 or more lies before the reference.
    const std::int64_t forward =
        (std::int64_t{tile.samples.front().start_cycle} - std::int64_t{reference} + (1LL << 32)) %
        (1LL << 32);
    const std::int64_t distance = forward >= (1LL << 31) ? forward - (1LL << 32) : forward;
    earliest = std::min(earliest, distance);
  }
  return static_cast<std::uint32_t>((std::int64_t{reference} + earliest + (1LL << 32)) %
                                    (1LL << 32));
}

// Expects the value from origin(), so distances are taken as forward only, with no signed reading.
// Adding 2^32 before the remainder keeps it non-negative when the counter wrapped: origin
// 4294967290 and first reading 16 give 22.
std::uint64_t entry_span(const ProfileReport& report, std::uint32_t origin) {
  std::uint64_t latest = 0;
  for (const TileProfile& tile : report.tiles) {
    if (!tile.samples.empty()) {
      const std::int64_t forward =
          (std::int64_t{tile.samples.front().start_cycle} - std::int64_t{origin} + (1LL << 32)) %
          (1LL << 32);
      latest = std::max(latest, static_cast<std::uint64_t>(forward));
    }
  }
  return latest;
}

// Start is measured from the origin and length from start to end, both modulo 2^32, so a counter
// wrap in between does no harm. With origin 4294967290, start 16, end 46 and crop 10, the raw
// offset is 22 and the length 30, giving offset 12 and end 42.
Placement place(const CycleSample& sample, std::uint32_t origin, std::uint64_t crop) {
  const std::int64_t wrap = 1LL << 32;
  const auto raw_offset = static_cast<std::uint64_t>(
      (std::int64_t{sample.start_cycle} - std::int64_t{origin} + wrap) % wrap);
  const auto length = static_cast<std::uint64_t>(
      (std::int64_t{sample.end_cycle} - std::int64_t{sample.start_cycle} + wrap) % wrap);
  const std::uint64_t offset = minus_or_zero(raw_offset, crop);
  // Cropped separately from the start, so a sample straddling the crop keeps its later part: raw
  // [22,52) with crop 30 becomes [0,22). One wholly before the crop ends up with length 0.
  const std::uint64_t end = minus_or_zero(raw_offset + length, crop);
  // end - offset never exceeds the raw length, which is below 2^32.
  return {offset, static_cast<std::uint32_t>(minus_or_zero(end, offset)), end};
}

// All filters must pass together. An empty inclusion set restricts nothing, and an exclusion wins
// over an inclusion of the same value.
bool matches(const Query& query, std::uint32_t tile, const CycleSample& sample,
             std::uint64_t offset, std::uint32_t length) {
  const ProfileStep& step = sample.step;
  if (query.kind.has_value() && step.kind != *query.kind) {
    return false;
  }
  if (!query.kinds.empty() && !query.kinds.contains(step.kind)) {
    return false;
  }
  if (query.excluded_kinds.contains(step.kind)) {
    return false;
  }
  if (query.kernel.has_value() && step.kernel != *query.kernel) {
    return false;
  }
  if (!query.kernels.empty() && !query.kernels.contains(step.kernel)) {
    return false;
  }
  if (query.excluded_kernels.contains(step.kernel)) {
    return false;
  }
  if (query.excluded_tiles.contains(tile)) {
    return false;
  }
  if (query.operation_contains.has_value() &&
      !contains(step.operation, *query.operation_contains)) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(tile)) {
    return false;
  }
  if (!query.phases.empty() && !query.phases.contains(step.phase)) {
    return false;
  }
  // Compares against the room left above offset, so the test itself cannot overflow.
  const std::uint64_t end = length > k_top - offset ? k_top : offset + length;
  if (query.at_offset.has_value()) {
    const std::uint64_t at = *query.at_offset;
    // The end is exclusive: a sample at offset 10 with length 5 covers 14 but not 15.
    if (at < offset || at >= end) {
      return false;
    }
  }
  // Overlapping the window: some cycle of [offset, end) lies in it. A
  // window that ends before it starts holds no cycle.
  if (query.window_start.has_value() && query.window_end.has_value() &&
      *query.window_end <= *query.window_start) {
    return false;
  }
  if (query.window_start.has_value() && end <= *query.window_start) {
    return false;
  }
  if (query.window_end.has_value() && offset >= *query.window_end) {
    return false;
  }
  // Every filter needs at least one matching entry, and a filter without a value asks only that
  // the name is present. Any entry may satisfy it, unlike in key_of(): with a=1 then a=2, a filter
  // for a=2 passes, yet the sample is grouped under 1.
  for (const MetadataFilter& filter : query.metadata) {
    bool satisfied = false;
    for (const ProfileMetadata& entry : step.metadata) {
      if (entry.name == filter.name &&
          (!filter.value.has_value() || entry.value == *filter.value)) {
        satisfied = true;
      }
    }
    if (!satisfied) {
      return false;
    }
  }
  return true;
}

QueryReport query(const ProfileReport& report, const Query& query) {
  const std::uint32_t base = origin(report);
  // Without a shared clock, offset 0 moves to the latest first reading, by which point each tile
  // that has samples has started.
  const std::uint64_t crop = query.shared_clock ? 0 : entry_span(report, base);

  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;
  result.window_start = query.window_start;
  result.window_end = query.window_end;

  std::vector<Group> groups;
  std::vector<Matched> listed;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      // Counted before any filtering, so the number is the sample's position in the whole report,
      // skipped samples included.
      const std::uint64_t number = result.sample_count++;
      const Placement placement = place(sample, base, crop);
      // The span reaches every sample's end, zero-length ones included.
      result.profile_span_cycles = std::max(result.profile_span_cycles, placement.end);
      if (placement.length == 0 ||
          !matches(query, tile.physical_tile, sample, placement.offset, placement.length)) {
        continue;
      }
      ++result.matched_sample_count;
      // Clipping follows matching because the filters judge the whole sample: [100,160) passes an
      // at_offset of 105 even when the window is [120,150).
      const Placement kept = clipped(query, placement);
      Key key = key_of(query, tile.physical_tile, sample);
      Group* group = nullptr;
      for (Group& existing : groups) {
        if (existing.name == key.name) {
          group = &existing;
          break;
        }
      }
      if (group == nullptr) {
        groups.push_back(Group{std::move(key.name), std::move(key.dimensions), {}});
        // Taken after the push, which may move the vector's elements; the pointer is not kept
        // beyond this sample.
        group = &groups.back();
      }
      const Matched matched{tile.physical_tile, kept.offset, kept.length, &sample,
                            listed.size(),      number};
      group->members.push_back(matched);
      listed.push_back(matched);
    }
  }
  result.profile_span_ms = milliseconds(result.profile_span_cycles, report.clock_hz);

  for (const Group& group : groups) {
    result.groups.push_back(summarize(group, report.clock_hz));
  }
  // Group names are distinct, so the order is total.
  std::sort(result.groups.begin(), result.groups.end(),
            [&query](const GroupSummary& left, const GroupSummary& right) {
              return listed_before(query.sort_by, left, right);
            });
  // Cut only after sorting, so the top groups remain. The matched count and the sample list still
  // cover members of the groups dropped here.
  if (query.limit.has_value() && *query.limit < result.groups.size()) {
    result.groups.resize(static_cast<std::size_t>(*query.limit));
  }

  // Candidates equal on all three keys keep visiting order.
  std::sort(listed.begin(), listed.end(), [](const Matched& left, const Matched& right) {
    if (left.length != right.length) {
      return left.length > right.length;
    }
    if (left.tile != right.tile) {
      return left.tile < right.tile;
    }
    if (left.offset != right.offset) {
      return left.offset < right.offset;
    }
    return left.visit < right.visit;
  });
  for (const Matched& candidate : listed) {
    if (result.samples.size() >= query.sample_limit) {
      break;
    }
    result.samples.push_back(record_of(candidate));
  }
  return result;
}

}  // namespace kadu_profile::reference
