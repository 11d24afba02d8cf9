/*
 * Damages one chunk column at a time on a copy of a good profile, once by shortening it and once
 * by emptying it, and expects validation or comparison to report chunk 0. The columns come from
 * for_each_chunk_column, so one that it visits is covered without being listed here.
 */
#include "kadu_package/chunk_columns.hpp"
#include "kadu_package/testing/column_difference.hpp"
#include "kadu_package/testing/sample_builder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kadu_package {
namespace {

using testing::report_of;
using testing::sample;

// Two samples, the second with two activities: every column holds values.
ColumnarProfile two_samples() {
  ProfileReport report = report_of({{sample(1, ProfileStepKind::Compute, "add", 0, 5),
                                     sample(1, ProfileStepKind::Exchange, "", 5, 9)}});
  // sample() leaves the activities empty, and an empty column could be neither shortened nor told
  // apart from an emptied one.
  report.tiles[0].samples[1].step.exchange_activities = {{ExchangeActivityKind::Send, 0, 4},
                                                         {ExchangeActivityKind::Receive, 1, 3}};
  return to_columnar(report);
}

TEST(ChunkColumns, ValidationChecksTheLengthOfEveryColumn) {
  const ColumnarProfile profile = two_samples();
  ASSERT_EQ(profile.chunks.size(), 1U);
  for_each_chunk_column([&](const auto& column) {
    SCOPED_TRACE(column.name);
    // A fresh copy for each column keeps the shortened one the only fault.
    SampleChunk chunk = profile.chunks[0];
    ASSERT_FALSE((chunk.*column.member).empty());
    // The assertion above keeps size() - 1 from wrapping around on an empty column.
    chunk.*column.member = (chunk.*column.member).first((chunk.*column.member).size() - 1);
    const std::optional<std::string> problem =
        validate_chunk(chunk, 0, profile.texts.size(), profile.metadata.size());
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->starts_with("chunk 0 has ")) << *problem;
  });
}

TEST(ChunkColumns, ComparisonNamesEveryColumn) {
  const ColumnarProfile want = two_samples();
  for_each_chunk_column([&](const auto& column) {
    SCOPED_TRACE(column.name);
    ColumnarProfile got = want;
    got.chunks[0].*column.member = {};
    const std::optional<std::string> difference = testing::column_difference(got, want);
    ASSERT_TRUE(difference.has_value());
    EXPECT_TRUE(difference->starts_with("chunk 0 " + std::string(column.name) + ": "))
        << *difference;
  });
}

}  // namespace
}  // namespace kadu_package
