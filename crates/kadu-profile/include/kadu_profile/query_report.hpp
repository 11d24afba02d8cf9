#pragma once

// What a query answers: plain data, below every engine that produces it and
// every program that prints it.

#include "kadu_profile/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadu_profile {

// One group of a query report. Cycle figures are on the cropped time base.
struct GroupSummary {
  std::string name;
  Dimensions dimensions;
  std::uint64_t sample_count = 0;
  std::uint64_t tile_count = 0;
  std::uint64_t phase_count = 0;
  std::uint64_t phase_cycles = 0;  // union of the members' intervals
  double phase_ms = 0.0;
  std::uint64_t work_cycles = 0;  // sum of the members' durations
  double average_active_tiles = 0.0;
  double mean_cycles = 0.0;
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint64_t first_offset = 0;  // earliest member start
  std::uint64_t last_offset = 0;   // latest member end
  bool operator==(const GroupSummary&) const = default;
};

// A metadata entry copied into a listed sample.
struct MetadataEntry {
  std::string name;
  std::string value;
  bool operator==(const MetadataEntry&) const = default;
};

// One listed sample, placed on the cropped time base (and cut to the query's
// window, when it has one).
struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;  // cycles left after the crop
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;
  std::string operation;
  std::string kernel;
  std::vector<MetadataEntry> metadata;
  std::uint64_t sample = 0;       // its number in capture order, from 0 (as `roles --sample` takes)
  std::uint32_t local_index = 0;  // the step's index on its tile, as recorded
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
  // Echoed from the query: the cycle window every figure is cut to.
  std::optional<std::uint64_t> window_start;
  std::optional<std::uint64_t> window_end;
  std::vector<GroupSummary> groups;   // ordered by compare_groups, cut to limit
  std::vector<SampleRecord> samples;  // longest first, at most sample_limit
  bool operator==(const QueryReport&) const = default;
};

}  // namespace kadu_profile
