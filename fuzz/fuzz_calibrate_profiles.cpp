// calibrate_profiles over arbitrary reports: one of its two errors exactly
// when it must fail, otherwise a database ordered by key whose statistics
// hold every named compute sample once; and the same answer from the
// reports' column forms.
#include "fuzz_check.hpp"
#include "fuzz_codec.hpp"
#include "testing/varied_reports.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_fuzz {
namespace {

// Counts straight from the input, without calibrate_profiles, so that check_database has an
// independent total to compare with.
std::uint64_t named_compute_samples(const CalibrationInput& input) {
  std::uint64_t count = 0;
  for (const ProfileReport& report : input.reports) {
    for (const TileProfile& tile : report.tiles) {
      count += static_cast<std::uint64_t>(
          std::ranges::count_if(tile.samples, [](const CycleSample& sample) {
            // Compute samples without a kernel name are left out, in line with check_measurement,
            // which refuses a key with an empty kernel.
            return kind_of(sample) == ProfileStepKind::Compute && !sample.step.kernel.empty();
          }));
    }
  }
  return count;
}

// Holds for one measurement alone; order between keys and the sample total are left to
// check_database. The comparisons allow equality, as a single sample may give the same cycles for
// all four statistics.
void check_measurement(const CalibrationMeasurement& measurement) {
  KADU_FUZZ_REQUIRE(measurement.samples >= 1);
  KADU_FUZZ_REQUIRE(!measurement.key.kernel.empty());
  KADU_FUZZ_REQUIRE(measurement.minimum_cycles <= measurement.median_cycles);
  KADU_FUZZ_REQUIRE(measurement.median_cycles <= measurement.p95_cycles);
  KADU_FUZZ_REQUIRE(measurement.p95_cycles <= measurement.maximum_cycles);
  for (const std::string_view excluded : {"reason", "value", "invocations"}) {
    KADU_FUZZ_REQUIRE(!measurement.key.dimensions.contains(std::string(excluded)));
  }
}

// True for no reports: all_of then never calls the lambda, so front() is not reached on an empty
// list.
bool clocks_agree(const CalibrationInput& input) {
  return std::ranges::all_of(input.reports, [&](const ProfileReport& report) {
    return report.clock_hz == input.reports.front().clock_hz;
  });
}

// Clocks of 100, 100 and 200 justify a failure; 100, 100 and 100 do not. With no reports the
// clocks count as agreeing, so emptiness is tested on its own and picks the first message.
void check_error(const CalibrationInput& input, const std::string& error) {
  const bool empty = input.reports.empty();
  KADU_FUZZ_REQUIRE(empty || !clocks_agree(input));
  KADU_FUZZ_REQUIRE(
      error == (empty ? "at least one profile is required" : "profile clock frequencies differ"));
}

void check_database(const CalibrationInput& input, const CalibrationDatabase& database) {
  // Must come before the clock comparison below, which reads front().
  KADU_FUZZ_REQUIRE(!input.reports.empty());
  KADU_FUZZ_REQUIRE(clocks_agree(input));
  KADU_FUZZ_REQUIRE(database.schema_version == 1);
  KADU_FUZZ_REQUIRE(database.target == input.target);
  KADU_FUZZ_REQUIRE(database.build_id == input.build_id);
  KADU_FUZZ_REQUIRE(database.clock_hz == input.reports.front().clock_hz);
  std::uint64_t merged = 0;
  for (std::size_t index = 0; index < database.measurements.size(); ++index) {
    const CalibrationMeasurement& measurement = database.measurements[index];
    check_measurement(measurement);
    // Strictly less, so two measurements with the same key fail as well as a wrong order. The
    // index test comes first to keep index - 1 from wrapping at 0.
    KADU_FUZZ_REQUIRE(index == 0 || database.measurements[index - 1].key < measurement.key);
    merged += measurement.samples;
  }
  // A dropped sample makes the sum too small, one counted twice too large. Decoded inputs hold at
  // most 3 * 6 * 24 = 432 samples, so the sum cannot overflow.
  KADU_FUZZ_REQUIRE(merged == named_compute_samples(input));
}

// Each column form of the reports (one chunk per 2^20 samples, and chunks
// that split tiles) gives `result` too.
void check_columns(const CalibrationInput& input,
                   const std::expected<CalibrationDatabase, std::string>& result) {
  for (const std::vector<ColumnarProfile>& profiles :
       kadu_profile::testing::columnar_forms_of_each(input.reports)) {
    // Compares whole results, so when the reports fail, their column forms must fail with the same
    // error text.
    KADU_FUZZ_REQUIRE(calibrate_profiles(profiles, input.target, input.build_id) == result);
  }
}

}  // namespace
}  // namespace kadu_fuzz

// Every byte string decodes, so none is turned away: zero bytes give no reports, and the run then
// checks the "at least one profile is required" error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kadu_fuzz;
  const auto input = decode<CalibrationInput>(std::span(data, size));
  const auto result = calibrate_profiles(input.reports, input.target, input.build_id);
  if (result.has_value()) {
    check_database(input, *result);
  } else {
    check_error(input, result.error());
  }
  // A second call with the same arguments must agree, which catches results that depend on state
  // left by the first.
  KADU_FUZZ_REQUIRE(calibrate_profiles(input.reports, input.target, input.build_id) == result);
  check_columns(input, result);
  return 0;
}
