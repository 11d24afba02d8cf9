/*
 * Checks how group_key turns a sample into the group it belongs to: a display name plus dimension
 * pairs that hold the parts of that name. The query chooses the grouping and the metadata key,
 * while the tile number is passed in beside the sample. The first test covers the groupings in a
 * table, and the second makes sure that phase and epoch numbers cannot run together.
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

TEST(GroupKey, NamesAndDimensionsForEveryGrouping) {
  // One sample serves several groupings: its empty kernel and operation show how missing text is
  // named, and its phase 12 and epoch 3 fill the phase case.
  CycleSample phased = sample(12, ProfileStepKind::Synchronization, "", 0, 10);
  phased.step.epoch = 3;
  phased.step.operation = "";
  struct Case {
    std::string_view name;
    GroupBy group_by;
    std::optional<std::string> metadata_key;
    std::uint32_t tile;
    CycleSample sample;
    GroupKey want;
  };
  // An empty kernel and a kernel literally called "(no kernel)" give equal keys, so they land in
  // one group. An empty operation keeps its empty name. For metadata, an absent entry becomes
  // "(missing)", while an entry that is present with an empty value stays empty.
  const Case cases[] = {
      {"kind", GroupBy::Kind, {}, 1, phased, {"synchronization", {}}},
      {"empty kernel", GroupBy::Kernel, {}, 1, phased, {"(no kernel)", {}}},
      {"literal no-kernel text",
       GroupBy::Kernel,
       {},
       1,
       sample(0, ProfileStepKind::Compute, "(no kernel)", 0, 1),
       {"(no kernel)", {}}},
      {"kernel",
       GroupBy::Kernel,
       {},
       1,
       sample(0, ProfileStepKind::Compute, "gemm", 0, 1),
       {"gemm", {}}},
      {"empty operation", GroupBy::Operation, {}, 1, phased, {"", {}}},
      {"phase and epoch",
       GroupBy::Phase,
       {},
       1,
       phased,
       {"phase 12/3", {{"epoch", "3"}, {"phase", "12"}}}},
      {"tile zero", GroupBy::Tile, {}, 0, phased, {"tile 0", {{"physicalTile", "0"}}}},
      {"largest tile",
       GroupBy::Tile,
       {},
       4294967295U,
       phased,
       {"tile 4294967295", {{"physicalTile", "4294967295"}}}},
      {"first metadata entry wins",
       GroupBy::Metadata,
       "block",
       1,
       with_metadata({{"block", "4"}, {"block", "5"}}),
       {"4", {{"metadataKey", "block"}, {"metadataValue", "4"}}}},
      {"missing entry",
       GroupBy::Metadata,
       "block",
       1,
       with_metadata({{"other", "1"}}),
       {"(missing)", {{"metadataKey", "block"}, {"metadataValue", "(missing)"}}}},
      {"empty value",
       GroupBy::Metadata,
       "block",
       1,
       with_metadata({{"block", ""}}),
       {"", {{"metadataKey", "block"}, {"metadataValue", ""}}}},
      {"no key looks for an empty name",
       GroupBy::Metadata,
       {},
       1,
       with_metadata({{"block", "1"}}),
       {"(missing)", {{"metadataKey", ""}, {"metadataValue", "(missing)"}}}},
      {"no key finds an empty name",
       GroupBy::Metadata,
       {},
       1,
       with_metadata({{"", "x"}}),
       {"x", {{"metadataKey", ""}, {"metadataValue", "x"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query query;
    query.group_by = c.group_by;
    // An unset key is looked up as the empty name, so it finds an entry only when the sample has
    // one with an empty name.
    query.metadata_key = c.metadata_key;
    EXPECT_EQ(group_key(query, c.tile, c.sample), c.want);
  }
}

TEST(GroupKey, PhaseInDifferentEpochsGivesDifferentGroups) {
  Query by_phase;
  by_phase.group_by = GroupBy::Phase;
  CycleSample first = sample(1, ProfileStepKind::Compute, "k", 0, 1);
  first.step.epoch = 23;
  CycleSample second = sample(12, ProfileStepKind::Compute, "k", 0, 1);
  second.step.epoch = 3;
  // Phase 1 in epoch 23 and phase 12 in epoch 3 would both read 123 without the slash between the
  // numbers.
  EXPECT_EQ(group_key(by_phase, 0, first).name, "phase 1/23");
  EXPECT_NE(group_key(by_phase, 0, first).name, group_key(by_phase, 0, second).name);
}

}  // namespace
}  // namespace kadu_profile
