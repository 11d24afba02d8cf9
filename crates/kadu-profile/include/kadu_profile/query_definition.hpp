#pragma once

// What a query asks for: its filters, its grouping and its order. Plain data,
// below every engine that reads it.

#include "kadu_profile/records.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kadu_profile {

// How a query's matching samples are grouped.
enum class GroupBy { Kind, Kernel, Operation, Phase, Tile, Metadata };

// The ordering key of a query's groups; numeric keys list the largest first.
enum class SortBy { PhaseCycles, WorkCycles, MaximumCycles, Samples, Name };

// A step passes when one of its metadata entries has this name and, if
// `value` is set, this exact value.
struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const MetadataFilter&) const = default;
};

// Which samples to look at and how to report them. The default query filters
// nothing, groups by kernel, orders by phase cycles, reports every group,
// lists no samples and crops the initial entry span.
struct Query {
  GroupBy group_by = GroupBy::Kernel;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<ProfileStepKind> kind;
  std::optional<std::string> kernel;              // exact text
  std::optional<std::string> operation_contains;  // byte substring
  std::set<std::uint32_t> tiles;                  // physical tiles; empty keeps all
  std::set<std::uint32_t> phases;                 // empty keeps all
  std::vector<MetadataFilter> metadata;           // every filter must hold
  std::optional<std::string> metadata_key;        // for GroupBy::Metadata
  std::optional<std::uint64_t> at_offset;         // keep samples running at this cycle
  bool shared_clock = false;                      // true: no entry-span crop
  std::optional<std::uint64_t> limit;             // at most this many groups
  std::uint64_t sample_limit = 0;                 // samples to list, longest first
  bool operator==(const Query&) const = default;
};

}  // namespace kadu_profile
