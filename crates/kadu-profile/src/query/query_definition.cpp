/*
 * Defines how a query is named, filled and checked. The name functions map groupings and orders to
 * text, and the reverse lookups search by those same functions, so both directions agree.
 * validate() also leans on them: a value without a name is one the query cannot use. It stops at
 * the first broken rule and returns that rule with a message.
 */
#include "kadu_profile/query_definition.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kadu_profile {
namespace {

// The value of `values` whose name is exactly `name`.
template <class Enum, std::size_t N, class Name>
std::optional<Enum> from_name(const std::array<Enum, N>& values, Name name_of,
                              std::string_view name) noexcept {
  // A linear search that calls the forward naming function on each value, so a spelling is written
  // in one place only. The match is exact, including case, and a value missing from the array is
  // never found.
  for (const Enum value : values) {
    if (name_of(value) == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::expected<void, QueryProblem> broken(QueryRule rule, std::string message) {
  return std::unexpected(QueryProblem{rule, std::move(message)});
}

// An enum can hold a number that names no enumerator, for instance after a cast, so membership in
// the list of known kinds is what counts.
bool is_step_kind(ProfileStepKind kind) noexcept {
  return std::ranges::find(kadu_package::k_step_kinds, kind) != kadu_package::k_step_kinds.end();
}

std::expected<void, QueryProblem> unknown_kind(std::string_view field, ProfileStepKind kind) {
  return broken(QueryRule::UnknownKind, std::string(field) + " " +
                                            std::to_string(static_cast<unsigned>(kind)) +
                                            " is not a step kind");
}

// One value into `single`, several into `many`, none into neither.
template <typename Value>
void set_one_or_many(std::set<Value> values, std::optional<Value>& single, std::set<Value>& many) {
  if (values.size() == 1) {
    // Elements of a set are const; extracting the node is what lets a string be moved out and not
    // copied. The set {"a"} goes to single, {"a", "b"} goes whole to many, and an empty set leaves
    // both fields as they were.
    single = std::move(values.extract(values.begin()).value());
  } else if (!values.empty()) {
    many = std::move(values);
  }
}

}  // namespace

void keep_kinds(Query& query, std::set<ProfileStepKind> kinds) {
  set_one_or_many(std::move(kinds), query.kind, query.kinds);
}

void keep_kernels(Query& query, std::set<std::string> kernels) {
  set_one_or_many(std::move(kernels), query.kernel, query.kernels);
}

std::string_view group_by_name(GroupBy group_by) noexcept {
  switch (group_by) {
    case GroupBy::Kind:
      return "kind";
    case GroupBy::Kernel:
      return "kernel";
    case GroupBy::Operation:
      return "operation";
    case GroupBy::Phase:
      return "phase";
    case GroupBy::Tile:
      return "tile";
    case GroupBy::Metadata:
      return "metadata";
  }
  return {};  // only a cast makes another value
}

std::optional<GroupBy> group_by_from_name(std::string_view name) noexcept {
  return from_name(k_groupings, group_by_name, name);
}

std::string_view sort_by_name(SortBy sort_by) noexcept {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return "phase-cycles";
    case SortBy::WorkCycles:
      return "work-cycles";
    case SortBy::MaximumCycles:
      return "maximum-cycles";
    case SortBy::Samples:
      return "samples";
    case SortBy::Name:
      return "name";
  }
  // The empty name marks a value outside the enumerators, which validate() reports as an unknown
  // order.
  return {};
}

std::optional<SortBy> sort_by_from_name(std::string_view name) noexcept {
  return from_name(k_orders, sort_by_name, name);
}

std::expected<void, QueryProblem> validate(const Query& query) {
  if (group_by_name(query.group_by).empty()) {
    return broken(
        QueryRule::UnknownGrouping,
        "group_by " + std::to_string(static_cast<unsigned>(query.group_by)) + " is not a grouping");
  }
  if (sort_by_name(query.sort_by).empty()) {
    return broken(
        QueryRule::UnknownOrder,
        "sort_by " + std::to_string(static_cast<unsigned>(query.sort_by)) + " is not an order");
  }
  if (query.kind && !is_step_kind(*query.kind)) {
    return unknown_kind("kind", *query.kind);
  }
  // The pairs hold pointers, so neither set is copied, and the field name travels along for the
  // message.
  for (const auto& [field, kinds] :
       {std::pair{"kinds", &query.kinds}, std::pair{"excluded_kinds", &query.excluded_kinds}}) {
    if (const auto unknown = std::ranges::find_if_not(*kinds, is_step_kind);
        unknown != kinds->end()) {
      return unknown_kind(field, *unknown);
    }
  }
  const bool by_metadata = query.group_by == GroupBy::Metadata;
  // A metadata key must be present exactly when grouping by metadata: this check refuses a missing
  // key, the next a key that would have no effect.
  if (by_metadata && !query.metadata_key) {
    return broken(QueryRule::MetadataKeyNeeded, "group_by metadata needs a metadata_key");
  }
  if (!by_metadata && query.metadata_key) {
    return broken(QueryRule::MetadataKeyUnused, "metadata_key applies only with group_by metadata");
  }
  // A missing start counts as cycle 0, so a window_end of 0 is always refused. The window is
  // half-open: 100 to 100 is empty, while 100 to 101 holds one cycle.
  const std::uint64_t start = query.window_start.value_or(0);
  if (query.window_end && *query.window_end <= start) {
    return broken(QueryRule::EmptyWindow, "window_end " + std::to_string(*query.window_end) +
                                              " must lie after window_start " +
                                              std::to_string(start));
  }
  // Without a window there are no bounds to break. For a window from 100 to 200, offsets 100 and
  // 199 pass, 99 and 200 do not; without a window_end only the start limits it.
  if (query.at_offset && has_window(query) &&
      (*query.at_offset < start || (query.window_end && *query.at_offset >= *query.window_end))) {
    return broken(QueryRule::AtOutsideWindow,
                  "at_offset " + std::to_string(*query.at_offset) + " lies outside the window");
  }
  return {};
}

}  // namespace kadu_profile
