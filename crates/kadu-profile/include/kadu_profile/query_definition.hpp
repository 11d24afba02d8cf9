#pragma once

// What a query asks for: its filters, its grouping and its order. Plain data,
// below every engine that reads it.

#include "kadu_profile/records.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_profile {

// How a query's matching samples are grouped.
enum class GroupBy { Kind, Kernel, Operation, Phase, Tile, Metadata };

// The ordering key of a query's groups; numeric keys list the largest first.
enum class SortBy { PhaseCycles, WorkCycles, MaximumCycles, Samples, Name };

// Every grouping and every order, in the order their names are listed.
inline constexpr std::array k_groupings = {GroupBy::Kind,  GroupBy::Kernel, GroupBy::Operation,
                                           GroupBy::Phase, GroupBy::Tile,   GroupBy::Metadata};
inline constexpr std::array k_orders = {SortBy::PhaseCycles, SortBy::WorkCycles,
                                        SortBy::MaximumCycles, SortBy::Samples, SortBy::Name};

// Lower-case name of a grouping: "kind", "kernel", "operation", "phase",
// "tile" or "metadata"; empty for a value outside the enumeration. A
// constant with static storage.
[[nodiscard]] std::string_view group_by_name(GroupBy group_by) noexcept;

// The grouping named exactly `name`; nothing for any other text.
[[nodiscard]] std::optional<GroupBy> group_by_from_name(std::string_view name) noexcept;

// Name of an order: "phase-cycles", "work-cycles", "maximum-cycles",
// "samples" or "name"; empty for a value outside the enumeration.
[[nodiscard]] std::string_view sort_by_name(SortBy sort_by) noexcept;

// The order named exactly `name`; nothing for any other text.
[[nodiscard]] std::optional<SortBy> sort_by_from_name(std::string_view name) noexcept;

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
//
// Every filter must hold. A single setting and its set combine the same way:
// `kind` and `kinds` both set keep the samples of a kind in both. A sample
// whose kind, kernel or tile lies in an excluded set fails.
//
// The cycle window [window_start, window_end) on the query's time base (a side
// left unset is open) keeps the samples that overlap it, each cut to the part
// inside it: every figure (phase and work cycles, percentiles, maximum, first
// and last offset, a listed sample's offset and duration) counts only those
// cycles. The profile span, like the sample count, stays unfiltered. An
// at_offset must lie inside the window.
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
  std::set<ProfileStepKind> kinds;                // empty keeps all
  std::set<std::string> kernels;                  // exact texts; empty keeps all
  std::set<ProfileStepKind> excluded_kinds;
  std::set<std::string> excluded_kernels;     // exact texts
  std::set<std::uint32_t> excluded_tiles;     // physical tiles
  std::optional<std::uint64_t> window_start;  // first cycle kept; unset: open
  std::optional<std::uint64_t> window_end;    // first cycle no longer kept; unset: open
  bool operator==(const Query&) const = default;
};

// The rules a query can break, each naming the settings it is about, so
// that a front door can say it in its own words (flags, keywords).
enum class QueryRule {
  UnknownGrouping,    // group_by is no GroupBy
  UnknownOrder,       // sort_by is no SortBy
  UnknownKind,        // kind is no ProfileStepKind
  MetadataKeyNeeded,  // group_by Metadata without a metadata_key
  MetadataKeyUnused,  // a metadata_key under another grouping
  EmptyWindow,        // window_end at or before window_start
  AtOutsideWindow,    // an at_offset the window leaves out
};

// A broken rule, and its message in the query's own words: the names of
// Query's fields ("group_by metadata needs a metadata_key").
struct QueryProblem {
  QueryRule rule;
  std::string message;
  bool operator==(const QueryProblem&) const = default;
};

// Nothing when `query` holds together, else the first rule it breaks:
// enumerators out of range (only a cast makes them, in `kind` or in a set of
// kinds), then the settings that go with one another. Filters that together
// keep nothing (a kind both kept and excluded) are no conflict: they keep
// nothing. Engines take any query that passes; one that does
// not is refused by the front doors and by the wire decoder.
[[nodiscard]] std::expected<void, QueryProblem> validate(const Query& query);

// Keeps only the samples of `kinds` (of `kernels`): one value goes into the
// single setting, as queries asked before there were sets, several into the
// set, none changes nothing. Front doors that take lists use these, so that
// one kind gives the same query as ever.
void keep_kinds(Query& query, std::set<ProfileStepKind> kinds);
void keep_kernels(Query& query, std::set<std::string> kernels);

// Whether the window of `query` is set on either side.
[[nodiscard]] constexpr bool has_window(const Query& query) noexcept {
  return query.window_start.has_value() || query.window_end.has_value();
}

}  // namespace kadu_profile
