#pragma once

#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadu_profile {

// True when `sample`, held by physical tile `tile` and placed at `offset` with
// `sample_duration` cycles on the cropped time base, passes every filter of
// `query`. Texts compare as exact bytes; the point-in-time end saturates.
[[nodiscard]] bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                                 std::uint64_t offset, std::uint32_t sample_duration) noexcept;

// A group's identity and the attributes that describe it.
struct GroupKey {
  std::string name;
  Dimensions dimensions;
  bool operator==(const GroupKey&) const = default;
};

// The group `sample` (held by physical tile `tile`) falls into under
// `query.group_by`: "compute", "(no kernel)", "phase 3/0", "tile 9", a
// metadata value or "(missing)", with the matching dimensions.
[[nodiscard]] GroupKey group_key(const Query& query, std::uint32_t tile, const CycleSample& sample);

// A metadata entry copied into a listed sample.
struct MetadataEntry {
  std::string name;
  std::string value;
  bool operator==(const MetadataEntry&) const = default;
};

// One listed sample, placed on the cropped time base.
struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;
  std::string operation;
  std::string kernel;
  std::vector<MetadataEntry> metadata;
  bool operator==(const SampleRecord&) const = default;
};

// The answer to one query.
struct QueryReport {
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;            // tile profiles, repeats included
  std::uint64_t sample_count = 0;          // before any filtering
  std::uint64_t matched_sample_count = 0;  // with a length after the crop and matching
  std::uint64_t profile_span_cycles = 0;   // unfiltered, after the crop
  double profile_span_ms = 0.0;
  std::optional<std::uint64_t> at_offset;  // echoed from the query
  std::vector<GroupSummary> groups;        // ordered by compare_groups, cut to limit
  std::vector<SampleRecord> samples;       // longest first, at most sample_limit
  bool operator==(const QueryReport&) const = default;
};

// Runs `query` over `report` in one pass. Never fails; the result depends only
// on the two arguments.
[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query);

// The same report, computed on up to `threads` threads (0: the hardware's
// concurrency), each scanning a run of consecutive tiles.
[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query, unsigned threads);

}  // namespace kadu_profile
