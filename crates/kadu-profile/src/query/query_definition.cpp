#include "kadu_profile/query_definition.hpp"

#include <algorithm>
#include <string>

namespace kadu_profile {
namespace {

// The value of `values` whose name is exactly `name`.
template <class Enum, std::size_t N, class Name>
std::optional<Enum> from_name(const std::array<Enum, N>& values, Name name_of,
                              std::string_view name) noexcept {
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

}  // namespace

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
  if (query.kind && std::ranges::find(kadu_package::k_step_kinds, *query.kind) ==
                        kadu_package::k_step_kinds.end()) {
    return broken(
        QueryRule::UnknownKind,
        "kind " + std::to_string(static_cast<unsigned>(*query.kind)) + " is not a step kind");
  }
  const bool by_metadata = query.group_by == GroupBy::Metadata;
  if (by_metadata && !query.metadata_key) {
    return broken(QueryRule::MetadataKeyNeeded, "group_by metadata needs a metadata_key");
  }
  if (!by_metadata && query.metadata_key) {
    return broken(QueryRule::MetadataKeyUnused, "metadata_key applies only with group_by metadata");
  }
  return {};
}

}  // namespace kadu_profile
