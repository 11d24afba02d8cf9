/*
 * Checks how groupings and orders are spelled and which queries validate accepts. The name tests
 * convert values to text and back, then try text and values that must not convert. The validation
 * tests share one table type and one checking function: a row holds a query, built by query_of or
 * query_with, and the problem expected from it, if there is one. An expected problem consists of a
 * rule and a message, and the message uses the query's own field names and values.
 */
#include <kadu_profile/query_definition.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kadu_profile {
namespace {

TEST(QueryNames, EveryGroupingAndOrderReadsBackFromItsName) {
  // The loops cover what k_groupings and k_orders list, so a new enumerator is tested here only
  // once it is in its list.
  for (const GroupBy group_by : k_groupings) {
    SCOPED_TRACE(group_by_name(group_by));
    EXPECT_FALSE(group_by_name(group_by).empty());
    EXPECT_EQ(group_by_from_name(group_by_name(group_by)), group_by);
  }
  for (const SortBy sort_by : k_orders) {
    SCOPED_TRACE(sort_by_name(sort_by));
    EXPECT_FALSE(sort_by_name(sort_by).empty());
    EXPECT_EQ(sort_by_from_name(sort_by_name(sort_by)), sort_by);
  }
}

TEST(QueryNames, SpellingsAreTheCommandLines) {
  EXPECT_EQ(group_by_name(GroupBy::Metadata), "metadata");
  EXPECT_EQ(sort_by_name(SortBy::PhaseCycles), "phase-cycles");
  EXPECT_EQ(sort_by_name(SortBy::MaximumCycles), "maximum-cycles");
  struct Case {
    std::string_view name;
    std::optional<GroupBy> group_by;
    std::optional<SortBy> sort_by;
  };
  // Groupings and orders are separate vocabularies: "kernel" is no order and "name" is no
  // grouping. Matching is exact in case and punctuation. The last row is five characters long with
  // its null, so a comparison that stopped at the null would wrongly read it as "tile".
  const Case cases[] = {
      {"kernel", GroupBy::Kernel, std::nullopt},
      {"name", std::nullopt, SortBy::Name},
      {"work-cycles", std::nullopt, SortBy::WorkCycles},
      {"work_cycles", std::nullopt, std::nullopt},  // Python's spelling is Python's to map
      {"Kernel", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::string_view("tile\0", 5), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_by_from_name(c.name), c.group_by);
    EXPECT_EQ(sort_by_from_name(c.name), c.sort_by);
  }
}

TEST(QueryNames, ValuesOutsideTheEnumerationHaveNoName) {
  // Values outside the enumeration give an empty name, which the test above shows does not read
  // back as a grouping or an order.
  EXPECT_TRUE(group_by_name(static_cast<GroupBy>(6)).empty());
  EXPECT_TRUE(sort_by_name(static_cast<SortBy>(200)).empty());
}

// A query that differs from the default in its grouping, order, kind and key.
Query query_of(GroupBy group_by, std::optional<std::string> metadata_key,
               SortBy sort_by = SortBy::PhaseCycles,
               std::optional<ProfileStepKind> kind = std::nullopt) {
  Query query;
  query.group_by = group_by;
  query.metadata_key = std::move(metadata_key);
  query.sort_by = sort_by;
  query.kind = kind;
  return query;
}

// A default query changed by `edit`.
template <typename Edit>
Query query_with(Edit edit) {
  Query query;
  // The edit gets the query by reference, so its changes are kept in the one returned.
  edit(query);
  return query;
}

struct ValidationCase {
  std::string_view name;
  Query query;
  // Empty when the query is valid.
  std::optional<QueryProblem> want;
};

void expect_validation(std::span<const ValidationCase> cases) {
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = validate(c.query);
    EXPECT_EQ(checked.has_value(), !c.want.has_value());
    // The problem is compared only when one was both returned and expected; the check above has
    // already reported any other mismatch.
    if (!checked && c.want) {
      EXPECT_EQ(checked.error(), *c.want);
    }
  }
}

TEST(ValidateQuery, NamesTheFirstBrokenRuleInTheQuerysWords) {
  // The row with grouping 9 also carries a key, which would be unused outside metadata grouping.
  // Expecting UnknownGrouping there fixes the order: the grouping is checked before the key. A
  // missing key and an empty one are different, and only the missing one is refused under metadata
  // grouping.
  const ValidationCase cases[] = {
      {"default", Query{}, std::nullopt},
      {"metadata grouping with its key", query_of(GroupBy::Metadata, "block"), std::nullopt},
      {"an empty key is still a key", query_of(GroupBy::Metadata, ""), std::nullopt},
      {"metadata grouping without a key", query_of(GroupBy::Metadata, std::nullopt),
       QueryProblem{QueryRule::MetadataKeyNeeded, "group_by metadata needs a metadata_key"}},
      {"a key under another grouping", query_of(GroupBy::Kind, "block"),
       QueryProblem{QueryRule::MetadataKeyUnused,
                    "metadata_key applies only with group_by metadata"}},
      {"grouping out of range", query_of(static_cast<GroupBy>(9), "block"),
       QueryProblem{QueryRule::UnknownGrouping, "group_by 9 is not a grouping"}},
      {"order out of range", query_of(GroupBy::Kernel, std::nullopt, static_cast<SortBy>(5)),
       QueryProblem{QueryRule::UnknownOrder, "sort_by 5 is not an order"}},
      {"kind out of range",
       query_of(GroupBy::Kernel, std::nullopt, SortBy::Name, static_cast<ProfileStepKind>(4)),
       QueryProblem{QueryRule::UnknownKind, "kind 4 is not a step kind"}},
      {"every kind is one",
       query_of(GroupBy::Kernel, std::nullopt, SortBy::Name, ProfileStepKind::Idle), std::nullopt},
  };
  expect_validation(cases);
}

TEST(ValidateQuery, KindsInSetsAndTheWindow) {
  const ValidationCase cases[] = {
      {"a kept kind out of range", query_with([](Query& q) {
         // The first kind is valid, so the check has to look past it. The message names the field
         // and the offending value, 7.
         q.kinds = {ProfileStepKind::Idle, static_cast<ProfileStepKind>(7)};
       }),
       QueryProblem{QueryRule::UnknownKind, "kinds 7 is not a step kind"}},
      {"an excluded kind out of range",
       query_with([](Query& q) { q.excluded_kinds = {static_cast<ProfileStepKind>(9)}; }),
       QueryProblem{QueryRule::UnknownKind, "excluded_kinds 9 is not a step kind"}},
      {"a kind both kept and excluded keeps nothing, which is no conflict",
       query_with([](Query& q) {
         q.kinds = {ProfileStepKind::Idle};
         q.excluded_kinds = {ProfileStepKind::Idle};
       }),
       std::nullopt},
      {"a window", query_with([](Query& q) {
         // The end is exclusive, so 10 to 11 is a window of one cycle, the shortest allowed.
         q.window_start = 10;
         q.window_end = 11;
       }),
       std::nullopt},
      {"a window open at its start", query_with([](Query& q) { q.window_end = 1; }), std::nullopt},
      {"a window open at its end", query_with([](Query& q) { q.window_start = 5; }), std::nullopt},
      {"an empty window", query_with([](Query& q) {
         // With an exclusive end, equal bounds hold no cycle at all, so this is refused just like
         // an end before the start.
         q.window_start = 10;
         q.window_end = 10;
       }),
       QueryProblem{QueryRule::EmptyWindow, "window_end 10 must lie after window_start 10"}},
      {"a window ending before it starts", query_with([](Query& q) {
         q.window_start = 10;
         q.window_end = 3;
       }),
       QueryProblem{QueryRule::EmptyWindow, "window_end 3 must lie after window_start 10"}},
      {"a window ending at 0", query_with([](Query& q) { q.window_end = 0; }),
       QueryProblem{QueryRule::EmptyWindow, "window_end 0 must lie after window_start 0"}},
      {"an offset at the window's start", query_with([](Query& q) {
         // The start belongs to the window, so an offset equal to it is inside.
         q.at_offset = 10;
         q.window_start = 10;
       }),
       std::nullopt},
      {"an offset on the window's last cycle", query_with([](Query& q) {
         // Cycles 10 to 19 are in the window, which makes 19 the last offset accepted.
         q.at_offset = 19;
         q.window_start = 10;
         q.window_end = 20;
       }),
       std::nullopt},
      {"an offset before the window", query_with([](Query& q) {
         q.at_offset = 9;
         q.window_start = 10;
       }),
       QueryProblem{QueryRule::AtOutsideWindow, "at_offset 9 lies outside the window"}},
      {"an offset at the window's end", query_with([](Query& q) {
         // No start is set, so only the end can exclude the offset: a window that ends at 20 stops
         // after cycle 19.
         q.at_offset = 20;
         q.window_end = 20;
       }),
       QueryProblem{QueryRule::AtOutsideWindow, "at_offset 20 lies outside the window"}},
  };
  expect_validation(cases);
}

}  // namespace
}  // namespace kadu_profile
