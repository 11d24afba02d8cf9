/*
 * Checks calibrate_profiles, which groups the cycles of named Compute samples by kernel and
 * metadata and summarises each group. The tests build samples with compute(), wrap them with
 * report_of and mostly pass them through calibrated(), which runs the row reports, repeats the
 * call on their column forms and returns the row result. Each test then compares that database
 * with figures worked out by hand, while the last one relies on the row and column comparison
 * alone. The failure cases call calibrate_profiles directly, because calibrated() expects success.
 */
#include "testing/varied_reports.hpp"

#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

using kadu_package::testing::report_of;
using kadu_package::testing::sample;

// The metadata replaces whatever the sample helper set, and keeps its order and duplicates. Both
// matter: the first "invocations" entry sets the divisor, while the last of two "block" entries
// becomes the dimension.
CycleSample compute(std::string_view kernel, std::uint32_t start, std::uint32_t end,
                    std::vector<ProfileMetadata> metadata) {
  CycleSample built = sample(0, ProfileStepKind::Compute, kernel, start, end);
  built.step.metadata = std::move(metadata);
  return built;
}

// The database of `reports`, checked to come out the same from each column
// form of them.
CalibrationDatabase calibrated(const std::vector<ProfileReport>& reports) {
  // The target and build id are fixed here, and the empty-database test expects these same two
  // strings back.
  auto database = calibrate_profiles(reports, "target", "build");
  // The error text is read only when the check fails, so error() is not called on a result that
  // holds a database.
  EXPECT_TRUE(database.has_value()) << database.error();
  for (const std::vector<ColumnarProfile>& profiles : testing::columnar_forms_of_each(reports)) {
    // Whole results are compared, so a column form that fails where the rows succeed is caught as
    // well as one with different figures.
    EXPECT_EQ(calibrate_profiles(profiles, "target", "build"), database);
  }
  // A failed calibration becomes an empty database, so the caller can go on to its own size check
  // instead of reading a missing value.
  return database.value_or(CalibrationDatabase{});
}

TEST(CalibrateProfiles, FailsOnlyWithItsTwoMessages) {
  EXPECT_EQ(calibrate_profiles({}, "t", "b").error(), "at least one profile is required");
  // The spelled-out span type selects the column overload, so both entry points are held to the
  // same message.
  EXPECT_EQ(calibrate_profiles(std::span<const ColumnarProfile>(), "t", "b").error(),
            "at least one profile is required");
  // The first two clocks agree and just the third differs, so comparing only the first pair would
  // miss the mismatch.
  const std::vector<ProfileReport> mixed = {
      report_of({{}}, 1000000000), report_of({{}}, 1000000000), report_of({{}}, 1500000000)};
  EXPECT_EQ(calibrate_profiles(mixed, "t", "b").error(), "profile clock frequencies differ");
  for (const std::vector<ColumnarProfile>& profiles : testing::columnar_forms_of_each(mixed)) {
    EXPECT_EQ(calibrate_profiles(profiles, "t", "b").error(), "profile clock frequencies differ");
  }
}

TEST(CalibrateProfiles, ReportsWithoutKernelComputeGiveAnEmptyDatabase) {
  // Three samples name a kernel but are not Compute, and the fourth is Compute without a kernel
  // name, so none yields a key. The second report has no tiles, yet its clock must still agree
  // with the first.
  const std::vector<ProfileReport> reports = {
      report_of({{sample(0, ProfileStepKind::Exchange, "gemm", 0, 10),
                  sample(0, ProfileStepKind::Synchronization, "gemm", 0, 10),
                  sample(0, ProfileStepKind::Idle, "gemm", 0, 10),
                  sample(0, ProfileStepKind::Compute, "", 0, 10)}},
                1500000000),
      ProfileReport{.clock_hz = 1500000000, .tiles = {}},
  };
  // The clock, target and build id are filled in even though nothing was measured.
  EXPECT_EQ(calibrated(reports), (CalibrationDatabase{.schema_version = 1,
                                                      .target = "target",
                                                      .build_id = "build",
                                                      .clock_hz = 1500000000,
                                                      .measurements = {}}));
}

// The 41 cycles divide evenly by neither 2 nor 4, so rounding shows: 41 / 2 = 20.5 gives 21 and 41
// / 4 = 10.25 gives 11. A count that is rejected leaves the sample undivided at 41.
TEST(CalibrateProfiles, DividesByTheFirstInvocationCountRoundingUp) {
  struct Case {
    std::string_view name;
    std::vector<ProfileMetadata> metadata;
    std::uint32_t want;  // for a sample of 41 cycles
  };
  // A count is accepted as digits with at most one leading plus sign and a value from 1 to
  // 4294967295. When the first entry is bad, a later good one is not tried.
  const Case cases[] = {
      {"two", {{"invocations", "2"}}, 21},
      {"plus sign", {{"invocations", "+2"}}, 21},
      {"leading zeros", {{"invocations", "0002"}}, 21},
      {"largest count", {{"invocations", "4294967295"}}, 1},
      {"zero", {{"invocations", "0"}}, 41},
      {"empty", {{"invocations", ""}}, 41},
      {"plus sign alone", {{"invocations", "+"}}, 41},
      {"two plus signs", {{"invocations", "++2"}}, 41},
      {"leading space", {{"invocations", " 2"}}, 41},
      {"trailing space", {{"invocations", "2 "}}, 41},
      {"minus sign", {{"invocations", "-2"}}, 41},
      {"fraction", {{"invocations", "2.0"}}, 41},
      {"above 32 bits", {{"invocations", "4294967296"}}, 41},
      {"far above 32 bits", {{"invocations", "99999999999999999999999"}}, 41},
      {"absent", {}, 41},
      {"name differs in case", {{"Invocations", "2"}}, 41},
      {"only the first entry counts", {{"invocations", "x"}, {"invocations", "4"}}, 41},
      {"first entry parses", {{"invocations", "4"}, {"invocations", "2"}}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CalibrationDatabase database =
        calibrated({report_of({{compute("k", 0, 41, c.metadata)}})});
    // One sample makes one key, so its minimum is the divided cycle count itself. The size is
    // asserted first because the next line indexes the vector.
    ASSERT_EQ(database.measurements.size(), 1U);
    EXPECT_EQ(database.measurements[0].minimum_cycles, c.want);
  }
}

TEST(CalibrateProfiles, KeepsOnlyDescriptiveMetadataAsDimensions) {
  // The names "reason", "value" and "invocations" are dropped by exact match, so "Reason" with a
  // capital stays. Of the repeated "block" the later value, 2, wins.
  const CalibrationDatabase database = calibrated({report_of({{compute("k", 0, 10,
                                                                       {{"reason", "x"},
                                                                        {"value", "y"},
                                                                        {"invocations", "1"},
                                                                        {"Reason", "kept"},
                                                                        {"block", "1"},
                                                                        {"block", "2"}})}})});
  ASSERT_EQ(database.measurements.size(), 1U);
  EXPECT_EQ(database.measurements[0].key.dimensions,
            (Dimensions{{"Reason", "kept"}, {"block", "2"}}));
}

TEST(CalibrateProfiles, MergesAcrossReportsAndTilesAndOrdersKeys) {
  ProfileReport first =
      report_of({{compute("gemm", 0, 10, {{"reason", "a"}, {"invocations", "1"}}),
                  compute("add", 0, 5, {{"block", "1"}}), compute("add", 0, 7, {{"block", "0"}})}});
  // The end lies below the start because the 32-bit counter wrapped: 6 cycles up to 2^32 and 6
  // after it make 12. The differing "reason" does not split the key, since that name is no
  // dimension.
  first.tiles.push_back({7, {compute("gemm", 4294967290U, 6, {{"reason", "b"}})}});
  const ProfileReport second =
      report_of({{compute("gemm", 0, 30, {{"invocations", "3"}}), compute("add", 0, 9, {}),
                  compute("Zed", 0, 1, {{"block", "1"}})}});
  const CalibrationDatabase database = calibrated({first, second});

  // Kernels sort by bytes, so "Zed" precedes "add", and a key without dimensions precedes the same
  // kernel with some. The sorted gemm cycles are 10, 10, 12 and the expected p95 is the second of
  // them, 10. An index of 0.95 * (n - 1) rounded down fits both this and the 20-sample test.
  std::vector<CalibrationMeasurement> want = {
      {{"Zed", {{"block", "1"}}}, 1, 1, 1, 1, 1},
      {{"add", {}}, 1, 9, 9, 9, 9},
      {{"add", {{"block", "0"}}}, 1, 7, 7, 7, 7},
      {{"add", {{"block", "1"}}}, 1, 5, 5, 5, 5},
      // 10, 12 (across the wrap) and 30 over 3 invocations
      {{"gemm", {}}, 3, 10, 10, 10, 12},
  };
  EXPECT_EQ(database.measurements, want);
}

TEST(CalibrateProfiles, OrdersDimensionsAsNameValueSequences) {
  // One kernel throughout leaves the dimensions alone to decide the order. Pairs compare by name,
  // then value, and a sequence that is a prefix of another comes first. The non-ASCII name must
  // sort last, which holds when bytes compare as unsigned.
  const CalibrationDatabase database = calibrated({report_of({{
      compute("k", 0, 1, {{"b", "1"}}),
      compute("k", 0, 1, {{"a", "2"}}),
      compute("k", 0, 1, {{"a", "1"}, {"c", "0"}}),
      compute("k", 0, 1, {{"a", "1"}}),
      compute("k", 0, 1, {{"\xC3\xA9", "1"}}),
  }})});
  std::vector<Dimensions> order;
  order.reserve(database.measurements.size());
  for (const CalibrationMeasurement& measurement : database.measurements) {
    order.push_back(measurement.key.dimensions);
  }
  EXPECT_EQ(order, (std::vector<Dimensions>{{{"a", "1"}},
                                            {{"a", "1"}, {"c", "0"}},
                                            {{"a", "2"}},
                                            {{"b", "1"}},
                                            {{"\xC3\xA9", "1"}}}));
}

TEST(CalibrateProfiles, SummarisesWithNearestRankPercentiles) {
  std::vector<CycleSample> samples;
  // Lengths 1 to 20 make each value equal to its rank, so the expected median 10 and p95 19 read
  // directly as the 10th and 19th samples.
  for (std::uint32_t length = 1; length <= 20; ++length) {
    samples.push_back(compute("k", 100, 100 + length, {}));
  }
  const CalibrationDatabase database = calibrated({report_of({samples})});
  ASSERT_EQ(database.measurements.size(), 1U);
  EXPECT_EQ(database.measurements[0], (CalibrationMeasurement{{"k", {}}, 20, 1, 10, 19, 20}));
}

TEST(CalibrateProfiles, ComesOutTheSameFromTheColumns) {
  // One to three captures whose texts get different ids in each, with
  // repeated and excluded metadata names, samples across the wrap, and
  // chunks that split tiles.
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::vector<ProfileReport> reports;
    // Seeds give one, two or three reports in turn. Multiplying by 3 keeps the report seeds apart:
    // seed 1 uses 3 and 4, seed 2 uses 6, 7 and 8. The clock is the same for each, as differing
    // clocks would be refused.
    for (std::uint64_t report = 0; report <= seed % 3; ++report) {
      reports.push_back(testing::varied_report(seed * 3 + report, 1000000000));
    }
    (void)calibrated(reports);
  }
}

}  // namespace
}  // namespace kadu_profile
