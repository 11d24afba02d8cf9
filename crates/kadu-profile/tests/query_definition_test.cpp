#include <kadu_profile/query_definition.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kadu_profile {
namespace {

TEST(QueryNames, EveryGroupingAndOrderReadsBackFromItsName) {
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

TEST(ValidateQuery, NamesTheFirstBrokenRuleInTheQuerysWords) {
  struct Case {
    std::string_view name;
    Query query;
    std::optional<QueryProblem> want;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = validate(c.query);
    EXPECT_EQ(checked.has_value(), !c.want.has_value());
    if (!checked && c.want) {
      EXPECT_EQ(checked.error(), *c.want);
    }
  }
}

}  // namespace
}  // namespace kadu_profile
