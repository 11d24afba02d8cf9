/*
 * Checks the helpers that build samples and reports for tests, by comparing their output with
 * records written out in full. One phase number supplies several fields of a sample, and a
 * report's tile numbers come from the position of each sample list.
 */
#include <kadu_package/testing/sample_builder.hpp>

#include <gtest/gtest.h>

namespace kadu_package::testing {
namespace {

TEST(SampleBuilder, FillsEveryFieldFromPhaseKindKernelAndReadings) {
  // Phase 3 also becomes the local index, the operation text and the "block" metadata value.
  const CycleSample built = sample(3, ProfileStepKind::Compute, "gemm", 100, 110);
  const CycleSample want{
      .step = {.local_index = 3,
               .phase = 3,
               .epoch = 0,
               .operation = "operation 3",
               .kind = ProfileStepKind::Compute,
               .kernel = "gemm",
               .metadata = {{"block", "3"}},
               .exchange_activities = {},
               .exchange_event_cycles = 0},
      .start_cycle = 100,
      .end_cycle = 110,
  };
  EXPECT_EQ(built, want);
}

TEST(SampleBuilder, KeepsAnEmptyKernelAndReadingsAcrossTheWrap) {
  // 5 cycles before the 32-bit wrap and 5 after it; both readings must be stored unchanged.
  const CycleSample built = sample(0, ProfileStepKind::Exchange, "", 4294967291U, 5);
  EXPECT_EQ(built.step.operation, "operation 0");
  EXPECT_EQ(built.step.kernel, "");
  // ASSERT ends the test here if the list is empty, before element 0 is read.
  ASSERT_EQ(built.step.metadata.size(), 1U);
  EXPECT_EQ(built.step.metadata[0], (ProfileMetadata{"block", "0"}));
  EXPECT_EQ(built.start_cycle, 4294967291U);
  EXPECT_EQ(built.end_cycle, 5U);
}

TEST(ReportOf, NumbersTheTilesInOrderAndKeepsTheirSamples) {
  const CycleSample first = sample(0, ProfileStepKind::Idle, "", 1, 2);
  const CycleSample second = sample(1, ProfileStepKind::Compute, "k", 3, 4);
  const ProfileReport want{.clock_hz = 7,
                           .tiles = {{.physical_tile = 0, .samples = {first, second}},
                                     {.physical_tile = 1, .samples = {}},
                                     {.physical_tile = 2, .samples = {second}}}};
  // The empty middle list still takes number 1, so the last list lands on tile 2.
  EXPECT_EQ(report_of({{first, second}, {}, {second}}, 7), want);
  EXPECT_EQ(report_of({}).clock_hz, 1000000000U);
}

}  // namespace
}  // namespace kadu_package::testing
