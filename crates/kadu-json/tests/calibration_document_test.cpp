/*
 * Pins the exact text of two renderers: the message that compares the clocks of several files, and
 * the JSON form of a calibration database. Both tests compare whole strings, so a changed space,
 * indent or field order fails them just as a wrong value does.
 */
#include <kadu_json/calibration_document.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kadu_json {
namespace {

TEST(ClockDifferences, NamesTheFirstFileOfEachDistinctClock) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::uint64_t> clocks;
    std::string want;
  };
  // names[i] goes with clocks[i]. The result is empty when the clocks agree or there are fewer
  // than two. In the last case the third file's 7 repeats the first file's, so "c" is left out and
  // "d" follows "b".
  const Case cases[] = {
      {"none", {}, {}, ""},
      {"one", {"a.json"}, {5}, ""},
      {"agreeing", {"a.json", "b.json"}, {5, 5}, ""},
      {"two clocks",
       {"a.json", "b.json", "c.json"},
       {5, 5, 7},
       "\"a.json\" has clock_hz 5, \"c.json\" has 7"},
      {"three clocks, one repeated",
       {"a", "b", "c", "d"},
       {7, 5, 7, 9},
       "\"a\" has clock_hz 7, \"b\" has 5, \"d\" has 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clock_differences(c.names, c.clocks), c.want);
  }
}

TEST(CalibrationDocument, WritesEveryFieldInOrder) {
  kadu_package::CalibrationDatabase database{
      .schema_version = 1, .target = "t", .build_id = "b", .clock_hz = 10, .measurements = {}};
  database.measurements.push_back({.key = {.kernel = "k", .dimensions = {{"n", "4"}}},
                                   .samples = 3,
                                   .minimum_cycles = 1,
                                   .median_cycles = 2,
                                   .p95_cycles = 3,
                                   .maximum_cycles = 4});
  // The dimension value 4 is written as the text "4", and a database rendered without histograms
  // gets no cycles field.
  EXPECT_EQ(render_json(database),
            "{\n  \"schema_version\": 1,\n  \"target\": \"t\",\n  \"build_id\": \"b\",\n"
            "  \"clock_hz\": 10,\n  \"measurements\": [\n    {\n      \"key\": {\n"
            "        \"kernel\": \"k\",\n        \"dimensions\": {\n          \"n\": \"4\"\n"
            "        }\n      },\n      \"samples\": 3,\n      \"minimum_cycles\": 1,\n"
            "      \"median_cycles\": 2,\n      \"p95_cycles\": 3,\n      \"maximum_cycles\": 4\n"
            "    }\n  ]\n}\n");
}

}  // namespace
}  // namespace kadu_json
