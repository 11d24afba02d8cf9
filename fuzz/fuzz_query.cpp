// query over arbitrary reports and queries: the answer of the plain reference
// engine, the report's own invariants, the same answer on every call and
// thread count and for the column form of the report, and a shared clock
// that never shortens the span.
#include "fuzz_check.hpp"
#include "fuzz_codec.hpp"
#include "reference/reference_query.hpp"

#include <kadu_package/columnar_builder.hpp>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kadu_fuzz {
namespace {

void check_totals(const ProfileReport& report, const Query& query, const QueryReport& result) {
  std::uint64_t samples = 0;
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
  }
  KADU_FUZZ_REQUIRE(result.clock_hz == report.clock_hz);
  KADU_FUZZ_REQUIRE(result.tile_count == report.tiles.size());
  KADU_FUZZ_REQUIRE(result.sample_count == samples);
  KADU_FUZZ_REQUIRE(result.matched_sample_count <= result.sample_count);
  KADU_FUZZ_REQUIRE(result.at_offset == query.at_offset);
}

void check_group(const GroupSummary& group, std::uint64_t span) {
  KADU_FUZZ_REQUIRE(group.sample_count >= 1);
  KADU_FUZZ_REQUIRE(group.tile_count >= 1 && group.tile_count <= group.sample_count);
  KADU_FUZZ_REQUIRE(group.phase_count >= 1 && group.phase_count <= group.sample_count);
  KADU_FUZZ_REQUIRE(group.maximum_cycles >= 1);
  KADU_FUZZ_REQUIRE(group.p50_cycles <= group.p95_cycles);
  KADU_FUZZ_REQUIRE(group.p95_cycles <= group.maximum_cycles);
  // The union holds the longest member and lies inside the group's extent.
  KADU_FUZZ_REQUIRE(group.maximum_cycles <= group.phase_cycles);
  KADU_FUZZ_REQUIRE(group.phase_cycles <= group.work_cycles);
  KADU_FUZZ_REQUIRE(group.first_offset < group.last_offset);
  KADU_FUZZ_REQUIRE(group.last_offset <= span);
  KADU_FUZZ_REQUIRE(group.phase_cycles <= group.last_offset - group.first_offset);
}

void check_groups(const Query& query, const QueryReport& result) {
  std::uint64_t grouped = 0;
  for (const GroupSummary& group : result.groups) {
    check_group(group, result.profile_span_cycles);
    grouped += group.sample_count;
  }
  for (std::size_t index = 1; index < result.groups.size(); ++index) {
    KADU_FUZZ_REQUIRE(compare_groups(query.sort_by, result.groups[index - 1],
                                     result.groups[index]) == std::strong_ordering::less);
  }
  if (!query.limit.has_value()) {
    KADU_FUZZ_REQUIRE(grouped == result.matched_sample_count);
  }
}

// A limit only cuts: the report is the uncut one with its first groups kept.
void check_limit(const ProfileReport& report, const Query& query, const QueryReport& result) {
  if (!query.limit.has_value()) {
    return;
  }
  Query uncut = query;
  uncut.limit.reset();
  QueryReport cut = kadu_profile::query(report, uncut);
  if (*query.limit < cut.groups.size()) {
    cut.groups.resize(static_cast<std::size_t>(*query.limit));
  }
  KADU_FUZZ_REQUIRE(cut == result);
}

void check_samples(const Query& query, const QueryReport& result) {
  KADU_FUZZ_REQUIRE(result.samples.size() <= query.sample_limit);
  KADU_FUZZ_REQUIRE(result.samples.size() <= result.matched_sample_count);
  for (std::size_t index = 0; index < result.samples.size(); ++index) {
    const SampleRecord& listed = result.samples[index];
    KADU_FUZZ_REQUIRE(listed.duration >= 1);
    KADU_FUZZ_REQUIRE(listed.offset + listed.duration <= result.profile_span_cycles);
    KADU_FUZZ_REQUIRE(index == 0 || result.samples[index - 1].duration >= listed.duration);
  }
}

// Starting threads costs a sanitized build some milliseconds, ten times a
// small query: the threaded call runs on the inputs whose length is a multiple
// of eight, which keeps the choice a property of the input.
void check_stability(const ProfileReport& report, const Query& query, const QueryReport& result,
                     std::size_t input_size) {
  KADU_FUZZ_REQUIRE(kadu_profile::query(report, query) == result);
  if (input_size % 8 == 0) {
    const unsigned threads = report.tiles.size() >= 3 ? 3U : 2U;
    KADU_FUZZ_REQUIRE(kadu_profile::query(report, query, threads) == result);
  }
}

// The column form answers what the report answers, in chunks as large as
// they come and in chunks cut small (a size the input picks), which split
// tiles; on threads when the input's length is a multiple of eight.
void check_columns(const ProfileReport& report, const Query& query, const QueryReport& result,
                   std::size_t input_size) {
  std::uint64_t most_activities = 1;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      most_activities =
          std::max<std::uint64_t>(most_activities, sample.step.exchange_activities.size());
    }
  }
  const ColumnarProfile whole = to_columnar(report);
  KADU_FUZZ_REQUIRE(kadu_profile::query(whole, query) == result);
  const kadu_package::ChunkBounds small{.samples = 1 + input_size % 3,
                                        .max_values = most_activities + input_size % 5};
  const ColumnarProfile pieces = to_columnar(report, small);
  KADU_FUZZ_REQUIRE(kadu_profile::query(pieces, query) == result);
  if (input_size % 8 == 0) {
    KADU_FUZZ_REQUIRE(kadu_profile::query(pieces, query, 2) == result);
  }
}

void check_shared_clock(const ProfileReport& report, const Query& query,
                        const QueryReport& result) {
  if (query.shared_clock) {
    return;
  }
  Query shared = query;
  shared.shared_clock = true;
  KADU_FUZZ_REQUIRE(kadu_profile::query(report, shared).profile_span_cycles >=
                    result.profile_span_cycles);
}

}  // namespace
}  // namespace kadu_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kadu_fuzz;
  const auto input = decode<QueryInput>(std::span(data, size));
  const QueryReport result = kadu_profile::query(input.report, input.query);
  KADU_FUZZ_REQUIRE(result == kadu_profile::reference::query(input.report, input.query));
  check_totals(input.report, input.query, result);
  check_groups(input.query, result);
  check_limit(input.report, input.query, result);
  check_samples(input.query, result);
  check_stability(input.report, input.query, result, size);
  check_columns(input.report, input.query, result, size);
  check_shared_clock(input.report, input.query, result);
  return 0;
}
