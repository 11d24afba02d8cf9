#include <gtest/gtest.h>

#include <kadu_package/kadu_package.hpp>

#include <string_view>

namespace kadu_package {
namespace {

CycleSample sample_of_kind(ProfileStepKind kind) {
  CycleSample sample;
  sample.step.kind = kind;
  return sample;
}

TEST(KindName, NamesEveryStepKindInLowerCase) {
  struct Case {
    ProfileStepKind kind;
    std::string_view want;
  };
  const Case cases[] = {
      {ProfileStepKind::Exchange, "exchange"},
      {ProfileStepKind::Compute, "compute"},
      {ProfileStepKind::Synchronization, "synchronization"},
      {ProfileStepKind::Idle, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const CycleSample sample = sample_of_kind(c.kind);
    EXPECT_EQ(kind_of(sample), c.kind);
    EXPECT_EQ(kind_name(sample), c.want);
  }
}

TEST(Records, CopyIsDeepAndComparesEqual) {
  CycleSample source;
  source.step = ProfileStep{.local_index = 7,
                            .phase = 3,
                            .epoch = 1,
                            .operation = "matmul",
                            .kind = ProfileStepKind::Exchange,
                            .kernel = "gemm",
                            .metadata = {{"block", "3"}, {"block", "4"}},
                            .exchange_activities = {{ExchangeActivityKind::Send, 0, 5},
                                                    {ExchangeActivityKind::PartnerBusy, 2, 9}},
                            .exchange_event_cycles = 10};
  source.start_cycle = 4294967290U;
  source.end_cycle = 10;

  CycleSample copy = source;
  EXPECT_EQ(copy, source);

  copy.step.metadata[1].value = "5";
  copy.step.exchange_activities.pop_back();
  copy.step.kernel += "-f16";
  EXPECT_NE(copy, source);
  EXPECT_EQ(source.step.metadata[1].value, "4");
  EXPECT_EQ(source.step.exchange_activities.size(), 2U);
  EXPECT_EQ(source.step.kernel, "gemm");
}

TEST(Records, MetadataOrderTakesPartInEquality) {
  ProfileStep left;
  left.metadata = {{"a", "1"}, {"b", "2"}};
  ProfileStep right;
  right.metadata = {{"b", "2"}, {"a", "1"}};
  EXPECT_NE(left, right);
}

TEST(Records, DefaultsAreZeroAndEmpty) {
  const ProfileReport report;
  EXPECT_EQ(report.clock_hz, 0U);
  EXPECT_TRUE(report.tiles.empty());
  const ProfileStep step;
  EXPECT_EQ(step.kind, ProfileStepKind::Exchange);
  EXPECT_TRUE(step.metadata.empty());
  EXPECT_EQ(step.exchange_event_cycles, 0U);
}

}  // namespace
}  // namespace kadu_package
