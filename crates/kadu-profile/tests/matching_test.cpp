/*
 * Checks matches_query, which decides whether one sample passes the filters of a query. Tile,
 * start offset and length are passed in beside the sample, so a table can vary them while reusing
 * one base sample. A filter left unset lets the sample through, and the filters that are set must
 * hold together. A second test covers how metadata filters pair names with values when a sample
 * has several entries.
 */
#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

using kadu_package::testing::sample;
using kadu_package::testing::with_metadata;

// The last offset of the time base.
constexpr std::uint64_t k_top = std::numeric_limits<std::uint64_t>::max();

TEST(MatchesQuery, AppliesEachFilter) {
  CycleSample base = sample(2, ProfileStepKind::Compute, "add", 0, 10);
  base.step.epoch = 5;
  base.step.operation = "fused matmul";
  struct Case {
    std::string_view name;
    Query query;
    std::uint32_t tile;
    std::uint64_t offset;
    std::uint32_t length;
    bool want;
  };
  // Starts from a default query and changes just what the case names, so a result can be traced to
  // that one filter.
  auto with = [](auto change) {
    Query query;
    change(query);
    return query;
  };
  // A sample runs over a half-open span: offset 100 with length 10 covers 100 to 109, and 110 is
  // outside. Near the top, k_top - 5 plus 10 would wrap to 4, so the end is capped at k_top,
  // leaving k_top - 1 inside and k_top outside. An empty kernel filter demands an exact match and
  // rejects add, whereas empty operation text is contained in any operation.
  const Case cases[] = {
      {"default passes all", Query{}, 4, 100, 10, true},
      {"kind equal", with([](Query& q) { q.kind = ProfileStepKind::Compute; }), 4, 100, 10, true},
      {"kind differs", with([](Query& q) { q.kind = ProfileStepKind::Idle; }), 4, 100, 10, false},
      {"kernel equal", with([](Query& q) { q.kernel = "add"; }), 4, 100, 10, true},
      {"kernel prefix is not equal", with([](Query& q) { q.kernel = "ad"; }), 4, 100, 10, false},
      {"empty kernel filter", with([](Query& q) { q.kernel = ""; }), 4, 100, 10, false},
      {"operation at start", with([](Query& q) { q.operation_contains = "fused"; }), 4, 100, 10,
       true},
      {"operation in middle", with([](Query& q) { q.operation_contains = "d m"; }), 4, 100, 10,
       true},
      {"operation at end", with([](Query& q) { q.operation_contains = "matmul"; }), 4, 100, 10,
       true},
      {"operation empty text", with([](Query& q) { q.operation_contains = ""; }), 4, 100, 10, true},
      {"operation other case", with([](Query& q) { q.operation_contains = "MatMul"; }), 4, 100, 10,
       false},
      {"tile in set", with([](Query& q) {
         q.tiles = {3, 4};
       }),
       4, 100, 10, true},
      {"tile not in set", with([](Query& q) { q.tiles = {3}; }), 4, 100, 10, false},
      {"phase in set, epoch ignored", with([](Query& q) { q.phases = {2}; }), 4, 100, 10, true},
      {"phase not in set", with([](Query& q) { q.phases = {3}; }), 4, 100, 10, false},
      {"at first cycle", with([](Query& q) { q.at_offset = 100; }), 4, 100, 10, true},
      {"at last cycle", with([](Query& q) { q.at_offset = 109; }), 4, 100, 10, true},
      {"at end is outside", with([](Query& q) { q.at_offset = 110; }), 4, 100, 10, false},
      {"before start", with([](Query& q) { q.at_offset = 99; }), 4, 100, 10, false},
      {"zero length never runs", with([](Query& q) { q.at_offset = 100; }), 4, 100, 0, false},
      {"end saturates at the top", with([](Query& q) { q.at_offset = k_top - 1; }), 4, k_top - 5,
       10, true},
      {"top itself is never running", with([](Query& q) { q.at_offset = k_top; }), 4, k_top - 5, 10,
       false},
      {"metadata name only", with([](Query& q) {
         // With no value given, an entry of that name is enough. The name is compared with its
         // case, so Block further down does not find block.
         q.metadata = {{"block", std::nullopt}};
       }),
       4, 100, 10, true},
      {"metadata value differs", with([](Query& q) {
         q.metadata = {{"block", "8"}};
       }),
       4, 100, 10, false},
      {"metadata name missing", with([](Query& q) {
         q.metadata = {{"Block", std::nullopt}};
       }),
       4, 100, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches_query(c.query, c.tile, base, c.offset, c.length), c.want);
  }
}

TEST(MatchesQuery, MetadataNameAndValueComeFromOneEntry) {
  Query one_filter;
  one_filter.metadata = {{"a", "2"}};
  // The name a and the value 2 are both present but in different entries, so the filter must fail.
  EXPECT_FALSE(matches_query(one_filter, 0, with_metadata({{"a", "1"}, {"b", "2"}}), 0, 10));

  Query two_filters;
  two_filters.metadata = {{"block", "1"}, {"block", "2"}};
  // Each filter needs a matching entry, though different filters may be met by different entries.
  // Repeated names are searched beyond the first, unlike metadata grouping, which takes the first
  // entry.
  EXPECT_FALSE(matches_query(two_filters, 0, with_metadata({{"block", "1"}}), 0, 10));
  EXPECT_TRUE(
      matches_query(two_filters, 0, with_metadata({{"block", "1"}, {"block", "2"}}), 0, 10));
}

}  // namespace
}  // namespace kadu_profile
