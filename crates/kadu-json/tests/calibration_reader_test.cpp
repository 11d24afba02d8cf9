/*
 * Checks the calibration reader against the writer and against hand-made faults. A document with
 * awkward values is rendered and parsed back to an equal one. A table of broken texts, many built
 * from shared pieces, must be refused with a message that names the file and the fault, and
 * truncated texts must be refused too. A separate test covers the check that tells the kind of
 * document from its opening bytes alone.
 */
#include <kadu_json/calibration_document.hpp>
#include <kadu_json/calibration_reader.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {
namespace {

using kadu_package::CalibrationCycles;
using kadu_package::CalibrationDatabase;

// Three keys: one with a histogram, one without, one with texts that need
// escaping.
CalibrationDocument example_document() {
  CalibrationDocument document;
  // The clock is 2^64 - 1, the largest value of its type: a reader that went through a double
  // would round it. The quotes and the newline in build_id make the writer escape them.
  document.database = {.schema_version = 1,
                       .target = "kadu5",
                       .build_id = "build \"7\"\n",
                       .clock_hz = 18446744073709551615U,
                       .measurements = {}};
  // The reader demands ascending keys, so the order here matters: block "1" sorts before block
  // "2", and "gemm" before the kernel that starts with "r". That last kernel holds a two-byte
  // UTF-8 letter and a control character.
  document.database.measurements = {
      {.key = {.kernel = "gemm", .dimensions = {{"block", "1"}, {"n", "4"}}},
       .samples = 6,
       .minimum_cycles = 10,
       .median_cycles = 12,
       .p95_cycles = 12,
       .maximum_cycles = 4294967295U},
      {.key = {.kernel = "gemm", .dimensions = {{"block", "2"}}},
       .samples = 1,
       .minimum_cycles = 5,
       .median_cycles = 5,
       .p95_cycles = 5,
       .maximum_cycles = 5},
      {.key = {.kernel = "r\xc3\xa9lu\x01", .dimensions = {}},
       .samples = 2,
       .minimum_cycles = 0,
       .median_cycles = 0,
       .p95_cycles = 0,
       .maximum_cycles = 3},
  };
  // Each histogram must agree with the statistics of the measurement that has its key. In the
  // first, 2 + 3 + 1 gives the 6 samples, the ends are 10 and 4294967295, and the fifth of the six
  // sorted values is 12, the p95. The measurement at index 1 has no entry, so positions in the two
  // lists do not correspond.
  document.cycles = {
      {.key = document.database.measurements[0].key,
       .cycles = {{10, 2}, {12, 3}, {4294967295U, 1}}},
      {.key = document.database.measurements[2].key, .cycles = {{0, 1}, {3, 1}}},
  };
  return document;
}

TEST(CalibrationReader, ReadsBackWhatTheWriterWrote) {
  const CalibrationDocument document = example_document();
  const auto with =
      parse_calibration_document(render_json(document.database, document.cycles), "db.json");
  ASSERT_TRUE(with.has_value()) << with.error();
  EXPECT_EQ(*with, document);

  const auto without = parse_calibration_document(render_json(document.database), "db.json");
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ(without->database, document.database);
  EXPECT_TRUE(without->cycles.empty());
  // An empty histogram list must give the same text as leaving the argument out.
  EXPECT_EQ(render_json(document.database, {}), render_json(document.database));
}

TEST(CalibrationReader, TellsADatabaseFromAProfileByItsFirstField) {
  struct Case {
    std::string_view head;
    bool database;
  };
  // Only the first field name decides, and the head may stop early: the first case is incomplete
  // JSON yet counts. The name must match up to its closing quote, which rules out schema_versions
  // and the cut schema_vers. A schema_version in second place, inside an array or as a bare string
  // does not count.
  const Case cases[] = {
      {"{\"schema_version\": 1", true},
      {" \n\t{\r\n  \"schema_version\"", true},
      {"{\"schema_versions\": 1", false},
      {"{\"format_version\": 1, \"schema_version\": 1", false},
      {"{\"clock_hz\": 5, \"tiles\": []}", false},
      {"[{\"schema_version\": 1}]", false},
      {"\"schema_version\"", false},
      {"{\"schema_vers", false},
      {"", false},
      {"\x28\xb5\x2f\xfd", false},  // zstd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(opens_calibration_document(c.head), c.database);
  }
}

TEST(CalibrationReader, RefusesMalformedDocumentsNamingTheFileAndTheValue) {
  // Leaves the measurements array open, so a case that uses it directly has to close both the
  // array and the document.
  const std::string head =
      R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 5, "measurements": [)";
  const std::string key = R"("key": {"kernel": "k", "dimensions": {}})";
  // Puts `rest` after the key of a single measurement, then closes the measurement, the array and
  // the document. Faults passed in are therefore reported under measurements[0].
  const auto measurement = [&](std::string_view rest) {
    return head + "{" + key + ", " + std::string(rest) + "}]}";
  };
  // These four values do not decrease, so they pass the order check, and a case can append a
  // cycles field to reach the histogram checks.
  const std::string statistics =
      R"("samples": 3, "minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 3, "maximum_cycles": 3)";
  struct Case {
    std::string name;
    std::string document;
    std::string message;
  };
  // The histogram cases differ in small ways. Counts 1 and 1 add up to 2 against 3 samples; [2,
  // 1], [3, 2] adds up but starts at 2 instead of 1; the values 1, 2 and 3 once each meet the sum,
  // the extremes and the median, so only the p95, 2 against 3, is wrong. Where the expected
  // message is just the file name, the wording of the error is left open.
  const Case cases[] = {
      {"not JSON", "{\"schema_version\": 1,", "\"db.json\": "},
      {"an array", "[]", "the top level: expected an object, found an array"},
      {"missing field", R"({"schema_version": 1})", "the top level: missing field \"target\""},
      {"unknown field", head + "], \"extra\": 1}", "extra: unknown field \"extra\""},
      {"field twice", R"({"schema_version": 1, "schema_version": 1})",
       "schema_version: field appears twice"},
      {"other version",
       R"({"schema_version": 2, "target": "t", "build_id": "b", "clock_hz": 5, "measurements": []})",
       "schema_version: version 2 is not one this kadu reads (1)"},
      {"negative",
       R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": -5, "measurements": []})",
       "clock_hz: number -5 is negative"},
      {"fraction",
       R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 5.5, "measurements": []})",
       "clock_hz: expected a whole number"},
      {"text for a number",
       R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": "5", "measurements": []})",
       "clock_hz: expected a number, found a string"},
      {"number for a text",
       R"({"schema_version": 1, "target": 7, "build_id": "b", "clock_hz": 5, "measurements": []})",
       "target: expected a string, found a number"},
      {"too large for 32 bits",
       measurement(
           R"("samples": 3, "minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 4294967296, "maximum_cycles": 3)"),
       "measurements[0].p95_cycles: number 4294967296 is out of range for an unsigned 32-bit "
       "integer"},
      {"too large for 64 bits",
       R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 18446744073709551616, "measurements": []})",
       "\"db.json\": "},
      {"dimension not a text",
       head + R"({"key": {"kernel": "k", "dimensions": {"n": 4}}, )" + statistics + "}]}",
       "measurements[0].key.dimensions.n: expected a string, found a number"},
      {"keys out of order",
       head + "{" + key + ", " + statistics + "}, {" + key + ", " + statistics + "}]}",
       "measurements[1].key: measurements must be in ascending key order, each key once"},
      {"histogram not pairs", measurement(statistics + R"(, "cycles": [1, 2])"),
       "measurements[0].cycles[0]: expected a [cycles, count] pair"},
      {"histogram triple", measurement(statistics + R"(, "cycles": [[1, 2, 3]])"),
       "measurements[0].cycles[0]: expected a [cycles, count] pair"},
      {"histogram count 0", measurement(statistics + R"(, "cycles": [[1, 0], [3, 3]])"),
       "measurements[0].cycles[0][1]: a count must be at least 1"},
      {"histogram not ascending", measurement(statistics + R"(, "cycles": [[3, 1], [1, 2]])"),
       "measurements[0].cycles[1][0]: cycles must ascend, each value once"},
      {"histogram short of samples", measurement(statistics + R"(, "cycles": [[1, 1], [3, 1]])"),
       "measurements[0].cycles: the counts add up to 2, not to samples (3)"},
      {"histogram past 2^64",
       measurement(statistics + R"(, "cycles": [[1, 18446744073709551615], [3, 1]])"),
       "measurements[0].cycles[1][1]: the counts add up past 2^64 - 1"},
      {"histogram off the extremes", measurement(statistics + R"(, "cycles": [[2, 1], [3, 2]])"),
       "measurements[0].cycles: the histogram runs from 2 to 3, not from minimum_cycles to "
       "maximum_cycles"},
      {"histogram against its percentiles",
       measurement(statistics + R"(, "cycles": [[1, 1], [2, 1], [3, 1]])"),
       "measurements[0].cycles: the histogram's median and 95th percentile are 2 and 2, not "
       "median_cycles and p95_cycles"},
      {"statistics out of order",
       measurement(R"("samples": 3, "minimum_cycles": 1, "median_cycles": 4, "p95_cycles": 3, )"
                   R"("maximum_cycles": 5)"),
       "measurements[0]: minimum_cycles, median_cycles, p95_cycles and maximum_cycles must not "
       "decrease"},
      {"histogram not an array", measurement(statistics + R"(, "cycles": {})"),
       "measurements[0].cycles: expected an array of [cycles, count] pairs, found an object"},
      {"invalid UTF-8", "{\"schema_version\": 1, \"target\": \"\xff\"}", "\"db.json\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_calibration_document(c.document, "db.json");
    ASSERT_FALSE(read.has_value());
    // rfind with position 0 can match only at the very start, so this checks that the file name
    // comes first.
    EXPECT_EQ(read.error().rfind("\"db.json\": ", 0), 0U) << read.error();
    // A search rather than an equality, so a message may carry more text around the expected part.
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
}

TEST(CalibrationReader, EveryCutOfADocumentIsRefusedCleanly) {
  const CalibrationDocument document = example_document();
  const std::string whole = render_json(document.database, document.cycles);
  // Every cut before the closing brace ends inside the document.
  const std::size_t last_brace = whole.rfind('}');
  // The bound comes from the last brace, not from whole.size(), because the text ends in a
  // newline: a cut that drops only that newline still holds a complete document. Length 0 covers
  // the empty text.
  for (std::size_t length = 0; length < last_brace; ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(parse_calibration_document(whole.substr(0, length), "db.json").has_value());
  }
}

}  // namespace
}  // namespace kadu_json
