// Runs the built kadu executable (KADU_BINARY) and checks what it prints
// against the library's own results for the same profile and settings, field
// by field through the tool's own column descriptions.
#include "kadu_tool_fixture.hpp"
#include "query_columns.hpp"
#include "trace_selection.hpp"

#include <kadu_json/kadu_json.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kadu_package::CycleSample;
using kadu_package::ProfileReport;
using kadu_package::ProfileStepKind;
using kadu_package::testing::sample;
using kadu_profile::GroupBy;
using kadu_profile::Query;
using kadu_profile::QueryReport;
using kadu_profile::SortBy;
using kadu_tool::Cell;
using kadu_tool::Shown;
using kadu_tool::testing::contents;
using kadu_tool::testing::dimensions;
using kadu_tool::testing::Finished;
using kadu_tool::testing::k_example;
using kadu_tool::testing::KaduTool;
using kadu_tool::testing::lines_of;
using kadu_tool::testing::list;
using kadu_tool::testing::number;
using kadu_tool::testing::real;
using kadu_tool::testing::text;
using kadu_tool::testing::words_of;

// The value under `field` of `json` against `want`, the cell the tool renders
// from the library's record: integers must be JSON integers, reals must read
// back exactly, unknown figures must be null, entries must keep their order.
void expect_json_cell(simdjson::dom::element json, std::string_view field, const Cell& want) {
  // Both the group loop and the sample loop of expect_same_report() run through this helper, so
  // the trace is what tells a failing assertion's column; the getters' own messages cover only
  // some of the branches.
  SCOPED_TRACE(std::string(field));
  // The alternative held by the cell decides which JSON getter is used, so a figure written with
  // the wrong JSON type fails even when its digits match. The branches must be `if constexpr`:
  // members such as value.value or value.size() exist only for some alternatives, and an ordinary
  // if would not compile.
  std::visit(
      [&](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          EXPECT_EQ(text(json, field), value);
        } else if constexpr (std::is_same_v<Value, std::uint64_t>) {
          EXPECT_EQ(number(json, field), value);
        } else if constexpr (std::is_same_v<Value, std::int64_t>) {
          // The fixture's number() goes through get_uint64(), which rejects a negative number, so
          // a signed cell is read with get_int64() here. `found` stays 0 if the field is missing
          // or of another type, and the error check above the comparison reports that.
          std::int64_t found = 0;
          EXPECT_EQ(json[field].get_int64().get(found), simdjson::SUCCESS);
          EXPECT_EQ(found, value);
        } else if constexpr (std::is_same_v<Value, kadu_tool::Real>) {
          // Exact equality is intended: the JSON form carries enough digits for a double to read
          // back unchanged. get_double() also accepts a JSON integer, which matters because a
          // whole real is written without a fraction, for example a mean of 25.0 as 25.
          EXPECT_EQ(real(json, field), value.value);
        } else if constexpr (std::is_same_v<Value, kadu_tool::Unknown>) {
          // is_null() on a failed lookup is false, so this demands a field that is present and
          // null; leaving the field out does not pass for an unknown figure.
          EXPECT_TRUE(json[field].is_null());
        } else {
          // What remains is a list of name and value entries, as in a sample's metadata. They are
          // compared by position, so a changed order or a dropped duplicate name is a failure.
          const auto entries = list(json, field);
          // ASSERT returns only from this lambda, which is enough to keep value[entry] below from
          // being indexed past its end; the caller goes on with the next column.
          ASSERT_EQ(entries.size(), value.size());
          for (std::size_t entry = 0; entry < entries.size(); ++entry) {
            EXPECT_EQ(text(entries[entry], "name"), value[entry].name);
            EXPECT_EQ(text(entries[entry], "value"), value[entry].value);
          }
        }
      },
      want);
}

// `shown`, the text the tool wrote for one cell, against `want`: texts and
// integers exactly; reals exactly when not `rounded` (CSV), else within half
// a unit of the last place the aligned table shows; unknown figures as an
// empty CSV cell or a "-" in the table.
void expect_shown_cell(const std::string& shown, const Cell& want, bool rounded) {
  // `rounded` stands for the output form as a whole: true for the aligned table, false for CSV. It
  // changes how reals and unknown figures are compared, while texts, integers and entry lists must
  // match to the letter in both.
  std::visit(
      [&](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          EXPECT_EQ(shown, value);
        } else if constexpr (std::is_same_v<Value, std::uint64_t> ||
                             std::is_same_v<Value, std::int64_t>) {
          EXPECT_EQ(shown, std::to_string(value));
        } else if constexpr (std::is_same_v<Value, kadu_tool::Real>) {
          if (rounded) {
            // The tolerance follows the column's own number of decimals. With one decimal it is
            // 0.051: a share of 50670 / 57618 = 87.941 % is shown as 87.9, which is 0.041 away and
            // passes, while 88.0 would be 0.059 away and fail. The factor is 0.51 and not 0.50 so
            // that a value halfway between two shown figures does not fail through floating-point
            // error.
            EXPECT_NEAR(std::stod(shown), value.value, 0.51 * std::pow(10.0, -value.decimals));
          } else {
            EXPECT_EQ(std::stod(shown), value.value);  // every digit needed to read back exactly
          }
        } else if constexpr (std::is_same_v<Value, kadu_tool::Unknown>) {
          EXPECT_EQ(shown, rounded ? "-" : "");
        } else {
          EXPECT_EQ(shown, kadu_tool::entries_text(value));
        }
      },
      want);
}

// Every field of `report`, as the library computed it, against the tool's JSON.
void expect_same_report(simdjson::dom::element json, const QueryReport& report) {
  // The top-level figures are listed by hand, while groups and samples go through the tool's
  // column lists. A figure added to the top level of QueryReport is therefore compared only once a
  // line is added here, whereas a new group or sample column is picked up by the loops.
  EXPECT_EQ(number(json, "clock_hz"), report.clock_hz);
  EXPECT_EQ(number(json, "tile_count"), report.tile_count);
  EXPECT_EQ(number(json, "sample_count"), report.sample_count);
  EXPECT_EQ(number(json, "matched_sample_count"), report.matched_sample_count);
  EXPECT_EQ(number(json, "profile_span_cycles"), report.profile_span_cycles);
  EXPECT_EQ(real(json, "profile_span_ms"), report.profile_span_ms);
  // A query without a cycle must give null and not 0, because offset 0 is itself a valid cycle to
  // ask for.
  if (report.at_offset) {
    EXPECT_EQ(number(json, "at_offset"), *report.at_offset);
  } else {
    EXPECT_TRUE(json["at_offset"].is_null());
  }
  const auto groups = list(json, "groups");
  // The sizes must agree before the loop, which indexes report.groups by the JSON's length. Groups
  // are then matched by position, so the sort order is checked along with the figures.
  ASSERT_EQ(groups.size(), report.groups.size());
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const auto& want = report.groups[index];
    SCOPED_TRACE("group " + want.name);
    // Dimensions are not among the group columns, so they are compared as a whole map; an extra or
    // a missing dimension fails too.
    EXPECT_EQ(dimensions(groups[index]), want.dimensions);
    for (const kadu_tool::GroupColumn& column : kadu_tool::group_columns()) {
      // Only columns shown everywhere have a JSON field. The others belong to the table alone and
      // have nothing to compare against here.
      if (column.shown == Shown::Everywhere) {
        expect_json_cell(groups[index], column.column.field, column.cell(want, report.clock_hz));
      }
    }
  }
  const auto samples = list(json, "samples");
  ASSERT_EQ(samples.size(), report.samples.size());
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const auto& want = report.samples[index];
    SCOPED_TRACE("sample " + std::to_string(index));
    for (const kadu_tool::SampleColumn& column : kadu_tool::sample_columns()) {
      if (column.shown == Shown::Everywhere) {
        expect_json_cell(samples[index], column.column.field, column.cell(want, report.clock_hz));
      } else {
        // A column that is not shown everywhere must be absent from the JSON, not null or empty.
        // The milliseconds of a sample are such a figure: the sample table has an "ms" column,
        // while the JSON sample objects carry only the duration in cycles.
        EXPECT_EQ(samples[index][column.column.field].error(), simdjson::NO_SUCH_FIELD);
      }
    }
  }
}

// The columns are written out separately from the records, and this test ties the two together.
// The names are collected into vectors, so order counts as well as presence: a field added to
// GroupSummary or SampleRecord, or moved within it, fails here until the column list follows.
TEST(KaduToolColumns, FollowTheRecordsFieldLists) {
  std::vector<std::string> group_fields;
  kadu_package::for_each_field<kadu_profile::GroupSummary>([&](const auto& field) {
    if (field.name != "dimensions") {  // placed by each form itself
      group_fields.emplace_back(field.name);
    }
  });
  std::vector<std::string> shown;
  // Group columns are taken without looking at where they are shown, so each of them has to
  // correspond to a field of the record. The sample columns below are filtered first, because the
  // table has a sample column that the record lacks.
  for (const kadu_tool::GroupColumn& column : kadu_tool::group_columns()) {
    shown.push_back(column.column.field);
  }
  EXPECT_EQ(shown, group_fields);
  std::vector<std::string> sample_fields;
  kadu_package::for_each_field<kadu_profile::SampleRecord>(
      [&](const auto& field) { sample_fields.emplace_back(field.name); });
  // The vector is reused for the sample columns; without the clear the group names would still
  // lead it and the comparison could not hold.
  shown.clear();
  for (const kadu_tool::SampleColumn& column : kadu_tool::sample_columns()) {
    if (column.shown == Shown::Everywhere) {
      shown.push_back(column.column.field);
    }
  }
  EXPECT_EQ(shown, sample_fields);
}

// The table has its own left-to-right order, kept apart from the column list that JSON follows.
// Each field counted exactly once, together with equal sizes, makes that order a permutation of
// the columns: none missing, none twice, and no name that no column has.
TEST(KaduToolColumns, SampleTableShowsEveryColumnOnce) {
  for (const kadu_tool::SampleColumn& column : kadu_tool::sample_columns()) {
    SCOPED_TRACE(column.column.field);
    EXPECT_EQ(std::ranges::count(kadu_tool::sample_table_order(), column.column.field), 1);
  }
  EXPECT_EQ(kadu_tool::sample_table_order().size(), kadu_tool::sample_columns().size());
}

// The two checked-in examples, one JSON and one binary, are compared byte for byte with what the
// tool generates from the same settings. A change to the generator or to either writer shows up
// here, and the example files then have to be generated again, as many tests in this file take
// their expected figures from them.
TEST_F(KaduTool, ExampleIsWhatGenerateMakes) {
  const fs::path generated = scratch_ / "example.json";
  // `--indent 2` is needed because the JSON example is stored indented and the comparison is of
  // bytes, not of parsed values. output_of() also requires status 0 and an empty standard error.
  output_of({"generate", "--tiles", "8", "--samples-per-tile", "50", "--seed", "7", "--indent", "2",
             "-o", generated.string()});
  EXPECT_EQ(contents(generated), contents(k_example));
  // The binary example is the same profile.
  const fs::path binary = scratch_ / "example.kadu";
  output_of({"generate", "--tiles", "8", "--samples-per-tile", "50", "--seed", "7", "-o",
             binary.string()});
  // Three routes to the binary form have to meet: generated directly, stored as the example, and
  // converted from the JSON example. Equality of the last two means that conversion from JSON
  // loses nothing the binary form holds.
  EXPECT_EQ(contents(binary), contents(k_example.parent_path() / "synthetic-8x50.kadu"));
  const fs::path converted = scratch_ / "converted.kadu";
  output_of({"convert", k_example.string(), "-o", converted.string()});
  EXPECT_EQ(contents(binary), contents(converted));
  // The first four bytes mark the binary form, so this pins the file format itself and not only
  // the agreement of the writers with each other.
  EXPECT_EQ(contents(binary).substr(0, 4), "KADU");
  // The comparisons of files would hold even if reading went wrong in some consistent way. This
  // one compares the profile as read with the library's own result for the same three settings.
  EXPECT_EQ(example(),
            kadu_synth::synthetic_profile({.tiles = 8, .samples_per_tile = 50, .seed = 7}));
}

TEST_F(KaduTool, GenerateWritesTheSyntheticProfileCompressedOrNot) {
  // These options must repeat the command-line flags used in the loop below, value for value. The
  // clock of 1000 Hz differs from the example's 1850000000, so a `--clock-hz` that was ignored
  // would show.
  const kadu_synth::SyntheticProfileOptions options{
      .tiles = 5, .samples_per_tile = 20, .seed = 42, .clock_hz = 1000};
  // The output name alone selects compression; the flags are the same for both files, and both
  // must read back as the same profile.
  for (const std::string name : {"g.json", "g.json.zst"}) {
    SCOPED_TRACE(name);
    output_of({"generate", "--tiles", "5", "--samples-per-tile", "20", "--seed", "42", "--clock-hz",
               "1000", "-o", (scratch_ / name).string()});
    const auto read = kadu_json::read_profile(scratch_ / name);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, kadu_synth::synthetic_profile(options));
  }
  // Reading back correctly would not reveal a .zst file that was really plain JSON, so the leading
  // bytes of the two files must differ.
  EXPECT_NE(contents(scratch_ / "g.json").substr(0, 4),
            contents(scratch_ / "g.json.zst").substr(0, 4));
}

TEST_F(KaduTool, QueryTableShowsTheLibraryReport) {
  const QueryReport want = kadu_profile::query(example(), Query{});
  const auto lines = lines_of(output_of({"query", k_example.string()}));
  // Three lines come before the groups: the heading, an empty line and the column titles. The
  // plain query lists no samples, so nothing follows the last group.
  ASSERT_EQ(lines.size(), 3 + want.groups.size());
  // The heading is rebuilt from the library's figures, with the milliseconds at six fixed
  // decimals: 57618 cycles at 1850000000 Hz are 0.031145 ms. The cropped entry span comes from a
  // separate library call, because QueryReport is not where this test takes it from.
  EXPECT_EQ(lines[0],
            k_example.string() + ": 8 tiles, 400 samples, " +
                std::to_string(want.matched_sample_count) + " matched; span " +
                std::to_string(want.profile_span_cycles) + " cycles = " +
                (std::ostringstream() << std::fixed << std::setprecision(6) << want.profile_span_ms)
                    .str() +
                " ms at 1850000000 Hz; offsets from the common origin, entry span of " +
                std::to_string(kadu_profile::initial_sample_entry_span(
                    example(), kadu_profile::cycle_origin(example()))) +
                " cycles cropped");
  // Columns are padded with spaces, and words_of() splits at runs of them, so a title of several
  // words falls apart: "% of span" gives three entries and "phase cycles" two. Comparing words
  // keeps the check independent of column widths.
  EXPECT_EQ(
      words_of(lines[2]),
      (std::vector<std::string>{"group", "%",      "of",     "span",  "samples", "tiles",  "phases",
                                "phase", "cycles", "phase",  "ms",    "work",    "cycles", "avg",
                                "tiles", "mean",   "cycles", "p50",   "cycles",  "p95",    "cycles",
                                "max",   "cycles", "first",  "cycle", "last",    "cycle"}));
  for (std::size_t index = 0; index < want.groups.size(); ++index) {
    const auto& group = want.groups[index];
    SCOPED_TRACE(group.name);
    // Rows follow the order of the library's groups, so the row for a group is found by position,
    // and its name is then required at the start of the line.
    const std::string& line = lines[3 + index];
    // The first column is the name, which may hold spaces; the figures follow.
    ASSERT_EQ(line.rfind(group.name, 0), 0U);
    // The share of the span leads them, then every column in its order.
    const auto figures = words_of(line.substr(group.name.size()));
    const auto& columns = kadu_tool::group_columns();
    // The two lists have equal length by an exchange: the name was cut off the row, and the share,
    // which is no column of the record, was put in front. For i from 1 on, figures[i] therefore
    // belongs to columns[i], while figures[0] is the share and columns[0] is the name.
    ASSERT_EQ(figures.size(), columns.size());
    // The share is computed by the table and not stored in the report, so the expected cell is
    // built here: phase cycles over the profile's whole span, with one decimal. For 50670 of 57618
    // cycles the table shows 87.9.
    expect_shown_cell(figures[0],
                      kadu_tool::Real{100.0 * static_cast<double>(group.phase_cycles) /
                                          static_cast<double>(want.profile_span_cycles),
                                      1},
                      true);
    for (std::size_t column = 1; column < columns.size(); ++column) {
      SCOPED_TRACE(columns[column].column.field);
      expect_shown_cell(figures[column], columns[column].cell(group, want.clock_hz), true);
    }
  }
}

// Figures cut to a window are shared out of the window, and every output
// says which window they were cut to; an open side stays open.
TEST_F(KaduTool, QueryUnderAWindowNamesItAndSharesOutOfIt) {
  // Each case has to give a start, because the loop dereferences it without asking; only the end
  // may be left open. The heading is the complete second line of the table.
  struct Case {
    std::string window;
    std::optional<std::uint64_t> start, end;
    std::string heading;
  };
  // The cycle counts in the headings are the part of the span that the window covers. The closed
  // window gives 20000 - 10000 = 10000. The open one runs to the end of the profile's span of
  // 57618 cycles, giving 57618 - 50000 = 7618.
  const std::vector<Case> cases = {
      {"10000:20000", 10000, 20000,
       "samples cut to the window 10000:20000 (10000 cycles of the span)"},
      {"50000:", 50000, std::nullopt, "samples cut to the window 50000: (7618 cycles of the span)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    Query query;
    query.window_start = c.start;
    query.window_end = c.end;
    // One group is enough for the share check and fixes which line holds it; the same limit is
    // passed to the tool below so that both sides keep the same group.
    query.limit = 1;
    const QueryReport want = kadu_profile::query(example(), query);
    ASSERT_EQ(want.groups.size(), 1U);
    const auto lines = lines_of(
        output_of({"query", k_example.string(), "--window", c.window, "--limit", "1", "--wide"}));
    // With a window the table starts with two heading lines, then the empty line and the titles,
    // so the first group is lines[4]. The assertion guards that index.
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(lines[1], c.heading);
    // The divisor for the share is the window's length and not the profile's span. Dividing by the
    // span would give a figure that is too small whenever the window leaves cycles out.
    const std::uint64_t covered = c.end.value_or(want.profile_span_cycles) - *c.start;
    // The row is split at spaces, so the share's position moves by the number of spaces in the
    // group's name. For "(no kernel)" the words are "(no", "kernel)" and then the share, at index
    // 1 + 1 = 2.
    EXPECT_EQ(
        words_of(
            lines[4])[1 + static_cast<std::size_t>(std::ranges::count(want.groups[0].name, ' '))],
        (std::ostringstream() << std::fixed << std::setprecision(1)
                              << 100.0 * static_cast<double>(want.groups[0].phase_cycles) /
                                     static_cast<double>(covered))
            .str());
    const auto json = parse_json(output_of(
        {"query", k_example.string(), "--window", c.window, "--limit", "1", "--format", "json"}));
    EXPECT_EQ(number(json["window"].value_unsafe(), "start"), *c.start);
    // An open end is written as null and is not filled in with the end of the span, so a reader of
    // the JSON can tell an open window from one that happens to end there.
    EXPECT_EQ(json["window"]["end"].is_null(), !c.end.has_value());
  }
  // The window field is present in the JSON even when no window was given, and is then null.
  EXPECT_TRUE(
      parse_json(output_of({"query", k_example.string(), "--format", "json"}))["window"].is_null());
}

// The expected figures can be checked against each other. The first group has 145409 work cycles
// over 50670 phase cycles, which is 2.87 tiles on average, and over 153 samples, which is a mean
// of 950.4. The listed sample is number 62 because it is local 12 on tile 1, and tile 0 holds 50
// samples before it. A change to the example profile means working out this text again.
TEST_F(KaduTool, QueryTableShowsEachFigureUnderItsTitle) {
  // The tests above walk the tool's own column list; this one holds figures
  // that all differ, so a column that shows the wrong field cannot pass.
  EXPECT_EQ(
      output_of({"query", k_example.string(), "--limit", "1", "--samples", "1"}),
      k_example.string() +
          R"(: 8 tiles, 400 samples, 375 matched; span 57618 cycles = 0.031145 ms at 1850000000 Hz; offsets from the common origin, entry span of 6913 cycles cropped

group        % of span  samples  tiles  phases  phase cycles  phase ms  work cycles  avg tiles  mean cycles  p50 cycles  p95 cycles  max cycles  first cycle  last cycle
(no kernel)       87.9      153      8       6         50670  0.027389       145409       2.87        950.4         890        1829        1980          371       57618

longest 1 sample
sample  tile  local  offset  cycles        ms  phase  epoch  kind     kernel        operation        metadata
    62     1     12    9564    1984  0.001072      0      1  compute  attention_qk  op/attention_qk  block=10 invocations=4
)");
}

TEST_F(KaduTool, QueryOfASmallProfileInEachFormat) {
  // Tiles 2 and 3 enter together at cycle 100; "add" runs on both at once.
  CycleSample third = sample(2, ProfileStepKind::Exchange, "", 130, 140);
  third.step.operation = "x\x1b[31m";  // a terminal colour code, shown escaped
  third.step.metadata.clear();         // empty last cells leave no trailing spaces
  // At 1 GHz a cycle is a nanosecond, so the span of 40 cycles is 0.000040 ms. Both tiles enter at
  // cycle 100, which makes the entry span 0 and turns counter values into offsets by subtracting
  // 100: the exchange at 130 to 140 is listed at offset 30.
  const fs::path path = write(
      "small.json",
      {.clock_hz = 1000000000,
       .tiles = {
           {.physical_tile = 2, .samples = {sample(0, ProfileStepKind::Compute, "add", 100, 120)}},
           {.physical_tile = 3,
            .samples = {sample(1, ProfileStepKind::Compute, "add", 100, 130), third}}}});
  // `want` is the complete standard output of one run, so spacing, key order and the final line
  // break are all part of what is checked.
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    std::string want;
  };
  // The two "add" samples last 20 and 30 cycles and overlap from offset 0. They occupy 30 phase
  // cycles but 50 work cycles, hence 50 / 30 = 1.67 tiles on average and 30 / 40 = 75.0 % of the
  // span. With only two durations, p50 and p95 both come out as 20 and just the maximum shows 30.
  // Samples are listed longest first: 30, 20, 10.
  const Case cases[] = {
      {"table",
       {},
       path.string() +
           R"(: 2 tiles, 3 samples, 3 matched; span 40 cycles = 0.000040 ms at 1000000000 Hz; offsets from the common origin, entry span of 0 cycles cropped

group        % of span  samples  tiles  phases  phase cycles  phase ms  work cycles  avg tiles  mean cycles  p50 cycles  p95 cycles  max cycles  first cycle  last cycle
add               75.0        2      2       2            30  0.000030           50       1.67         25.0          20          20          30            0          30
(no kernel)       25.0        1      1       1            10  0.000010           10       1.00         10.0          10          10          10           30          40

longest 3 samples
sample  tile  local  offset  cycles        ms  phase  epoch  kind      kernel  operation    metadata
     1     3      1       0      30  0.000030      1      0  compute   add     operation 1  block=1
     0     2      0       0      20  0.000020      0      0  compute   add     operation 0  block=0
     2     3      2      30      10  0.000010      2      0  exchange          x\x1b[31m
)"},
      // Full precision, key order and integers as integers: what programs read.
      {"json", {"--format", "json"}, R"json({
  "clock_hz": 1000000000,
  "tile_count": 2,
  "sample_count": 3,
  "matched_sample_count": 3,
  "profile_span_cycles": 40,
  "profile_span_ms": 4e-05,
  "at_offset": null,
  "window": null,
  "time_base": {
    "description": "offsets from the common origin, entry span of 0 cycles cropped",
    "shared_clock": false,
    "cropped_cycles": 0
  },
  "groups": [
    {
      "name": "add",
      "dimensions": {},
      "sample_count": 2,
      "tile_count": 2,
      "phase_count": 2,
      "phase_cycles": 30,
      "phase_ms": 3e-05,
      "work_cycles": 50,
      "average_active_tiles": 1.6666666666666667,
      "mean_cycles": 25,
      "p50_cycles": 20,
      "p95_cycles": 20,
      "maximum_cycles": 30,
      "first_offset": 0,
      "last_offset": 30
    },
    {
      "name": "(no kernel)",
      "dimensions": {},
      "sample_count": 1,
      "tile_count": 1,
      "phase_count": 1,
      "phase_cycles": 10,
      "phase_ms": 1e-05,
      "work_cycles": 10,
      "average_active_tiles": 1,
      "mean_cycles": 10,
      "p50_cycles": 10,
      "p95_cycles": 10,
      "maximum_cycles": 10,
      "first_offset": 30,
      "last_offset": 40
    }
  ],
  "samples": [
    {
      "physical_tile": 3,
      "offset": 0,
      "duration": 30,
      "phase": 1,
      "epoch": 0,
      "kind": "compute",
      "operation": "operation 1",
      "kernel": "add",
      "metadata": [
        {
          "name": "block",
          "value": "1"
        }
      ],
      "sample": 1,
      "local_index": 1
    },
    {
      "physical_tile": 2,
      "offset": 0,
      "duration": 20,
      "phase": 0,
      "epoch": 0,
      "kind": "compute",
      "operation": "operation 0",
      "kernel": "add",
      "metadata": [
        {
          "name": "block",
          "value": "0"
        }
      ],
      "sample": 0,
      "local_index": 0
    },
    {
      "physical_tile": 3,
      "offset": 30,
      "duration": 10,
      "phase": 2,
      "epoch": 0,
      "kind": "exchange",
      "operation": "x\u001b[31m",
      "kernel": "",
      "metadata": [],
      "sample": 2,
      "local_index": 2
    }
  ]
}
)json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three samples are requested in both forms, which is all the profile has, so the sample list
    // is complete. The flags of the case are appended after this common part.
    std::vector<std::string> arguments = {"query", path.string(), "--samples", "3"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(output_of(arguments), c.want);
  }
}

// The Query that the tool builds from its flags cannot be seen from outside the process, so the
// report it leads to stands in for it: the library runs the same query directly and the two
// reports are compared in full. A new flag gets a case here with the equivalent assignment on a
// Query.
TEST_F(KaduTool, QueryJsonCarriesEveryFlagIntoTheQuery) {
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // one changes only the settings its flags stand for and leaves the rest of the default Query
    // alone.
    void (*set)(Query&);  // the same settings on the library's query
  };
  const Case cases[] = {
      {"defaults", {}, [](Query&) {}},
      {"kind", {"--kind", "compute"}, [](Query& q) { q.kind = ProfileStepKind::Compute; }},
      {"kernel", {"--kernel", "gemm_f16"}, [](Query& q) { q.kernel = "gemm_f16"; }},
      {"empty kernel", {"--kernel", ""}, [](Query& q) { q.kernel = ""; }},
      {"operation",
       {"--operation", "exchange/"},
       [](Query& q) { q.operation_contains = "exchange/"; }},
      {"tiles repeated and listed",
       {"--tile", "1", "--tile", "3,5"},
       [](Query& q) {
         // Repeating a flag adds to the list and does not replace it, and each occurrence may
         // itself be a comma-separated list: "1" and then "3,5" give three tiles.
         q.tiles = {1, 3, 5};
       }},
      {"phases",
       {"--phase", "0,1"},
       [](Query& q) {
         q.phases = {0, 1};
       }},
      {"metadata filters",
       {"--metadata", "block=3", "--metadata", "invocations"},
       [](Query& q) {
         // Repeated filters are kept together in one list. A name without '=' leaves the value
         // unset, which is different from the empty value that "block=" asks for in the next case.
         q.metadata = {{"block", "3"}, {"invocations", std::nullopt}};
       }},
      {"metadata with an empty value",
       {"--metadata", "block="},
       [](Query& q) {
         q.metadata = {{"block", ""}};
       }},
      {"value holding '='",
       {"--metadata", "a=b=c"},
       [](Query& q) {
         // The split is at the first '=', so later ones belong to the value: "a=b=c" is the name
         // "a" with the value "b=c".
         q.metadata = {{"a", "b=c"}};
       }},
      {"group by kind", {"--group-by", "kind"}, [](Query& q) { q.group_by = GroupBy::Kind; }},
      {"group by operation",
       {"--group-by", "operation"},
       [](Query& q) { q.group_by = GroupBy::Operation; }},
      {"group by phase", {"--group-by", "phase"}, [](Query& q) { q.group_by = GroupBy::Phase; }},
      {"group by tile", {"--group-by", "tile"}, [](Query& q) { q.group_by = GroupBy::Tile; }},
      {"group by metadata",
       {"--group-by", "metadata", "--metadata-key", "block"},
       [](Query& q) {
         // Both settings belong together: the tool turns down metadata grouping without a key, and
         // a key without metadata grouping, as the cases of BadInputGetsAClearMessageAndNoOutput
         // show.
         q.group_by = GroupBy::Metadata;
         q.metadata_key = "block";
       }},
      {"at", {"--at", "5000"}, [](Query& q) { q.at_offset = 5000; }},
      {"shared clock", {"--shared-clock"}, [](Query& q) { q.shared_clock = true; }},
      {"sort by name", {"--sort-by", "name"}, [](Query& q) { q.sort_by = SortBy::Name; }},
      {"sort by samples", {"--sort-by", "samples"}, [](Query& q) { q.sort_by = SortBy::Samples; }},
      {"sort by work",
       {"--sort-by", "work-cycles"},
       [](Query& q) { q.sort_by = SortBy::WorkCycles; }},
      {"sort by maximum",
       {"--sort-by", "maximum-cycles"},
       [](Query& q) { q.sort_by = SortBy::MaximumCycles; }},
      {"limit", {"--limit", "2"}, [](Query& q) { q.limit = 2; }},
      {"limit zero", {"--limit", "0"}, [](Query& q) { q.limit = 0; }},
      {"samples", {"--samples", "7"}, [](Query& q) { q.sample_limit = 7; }},
      {"kinds listed",
       {"--kind", "compute,exchange"},
       [](Query& q) {
         // More than one kind goes into the list `kinds`, while a single kind is expressed through
         // `kind`. The case with "idle,idle" shows that duplicates are dropped before that choice
         // matters.
         q.kinds = {ProfileStepKind::Compute, ProfileStepKind::Exchange};
       }},
      {"kinds repeated",
       {"--kind", "idle", "--kind", "compute"},
       [](Query& q) {
         q.kinds = {ProfileStepKind::Compute, ProfileStepKind::Idle};
       }},
      {"one kind twice is that kind",
       {"--kind", "idle,idle"},
       [](Query& q) { q.kind = ProfileStepKind::Idle; }},
      {"kernels listed and repeated",
       {"--kernel", "gemm_f16,softmax", "--kernel", "add"},
       [](Query& q) {
         // Listed and repeated names are merged into one set of three; the order in which they
         // were given on the command line has no bearing on the report.
         q.kernels = {"add", "gemm_f16", "softmax"};
       }},
      {"a comma and a backslash in a kernel",
       {"--kernel", "a\\,b\\\\", "--quiet"},  // quiet: no such kernel, so a note
       [](Query& q) { q.kernel = "a,b\\"; }},
      {"the empty kernel in a list",
       {"--kernel", "add,"},
       [](Query& q) {
         // A trailing comma is not ignored: "add," is a list of two names, "add" and the empty
         // one, which selects the samples without a kernel along with "add".
         q.kernels = {"", "add"};
       }},
      {"excluded kinds, kernels and tiles",
       {"--exclude-kind", "idle", "--exclude-kernel", "add,softmax", "--exclude-tile", "0-2,7"},
       [](Query& q) {
         // A range includes both of its ends, so "0-2,7" excludes tiles 0, 1, 2 and 7. Each kind
         // of exclusion has a list of its own in the Query.
         q.excluded_kinds = {ProfileStepKind::Idle};
         q.excluded_kernels = {"add", "softmax"};
         q.excluded_tiles = {0, 1, 2, 7};
       }},
      {"tile ranges",
       {"--tile", "1-3,6", "--tile", "5-5"},
       [](Query& q) {
         // Ranges and single numbers mix within a list and across repeated flags, and a range may
         // start and end at the same tile: "5-5" is just tile 5.
         q.tiles = {1, 2, 3, 5, 6};
       }},
      {"window",
       {"--window", "1000:5000"},
       [](Query& q) {
         q.window_start = 1000;
         q.window_end = 5000;
       }},
      {"window open at its end", {"--window", "20000:"}, [](Query& q) { q.window_start = 20000; }},
      {"window open at its start", {"--window", ":3000"}, [](Query& q) { q.window_end = 3000; }},
      {"window and a cycle inside it",
       {"--window", "1000:5000", "--at", "4999", "--samples", "3"},
       [](Query& q) {
         // The end of a window is exclusive, so 4999 is the last cycle inside 1000:5000. Using it
         // places the queried cycle right at that edge.
         q.window_start = 1000;
         q.window_end = 5000;
         q.at_offset = 4999;
         q.sample_limit = 3;
       }},
      {"all together",
       {"--kind", "exchange", "--tile", "2", "--group-by", "phase", "--shared-clock", "--sort-by",
        "name", "--samples", "4", "--at", "20000"},
       [](Query& q) {
         // Settings that pass one at a time could still overwrite each other when parsed together,
         // so this case sets filters, grouping, order, time base, cycle and sample limit in a
         // single run.
         q.group_by = GroupBy::Phase;
         q.sort_by = SortBy::Name;
         q.kind = ProfileStepKind::Exchange;
         q.tiles = {2};
         q.at_offset = 20000;
         q.shared_clock = true;
         q.sample_limit = 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"query", k_example.string(), "--format", "json"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    // A fresh Query for each case keeps the settings of one case from leaking into the next.
    Query query;
    c.set(query);
    const QueryReport want = kadu_profile::query(example(), query);
    // The elements compared here point into a simdjson parser. parse_json() keeps each parser in
    // the fixture's documents_, so they stay valid although the printed text passed to it is a
    // temporary.
    expect_same_report(parse_json(output_of(arguments)), want);
  }
}

TEST_F(KaduTool, QueryCsvHoldsOneRowPerGroupWithItsDimensions) {
  // The lambda is called on the spot, so the query can be written as one argument with just its
  // grouping changed from the default.
  const QueryReport want = kadu_profile::query(example(), [] {
    Query query;
    query.group_by = GroupBy::Phase;
    return query;
  }());
  const auto lines =
      lines_of(output_of({"query", k_example.string(), "--group-by", "phase", "--format", "csv"}));
  // CSV has a single title line and no heading or empty line, so group rows start at lines[1],
  // where the table has them from lines[3] on.
  ASSERT_EQ(lines.size(), 1 + want.groups.size());
  EXPECT_EQ(
      lines[0],
      "name,sample_count,tile_count,phase_count,phase_cycles,phase_ms,work_cycles,average_active_"
      "tiles,"
      "mean_cycles,p50_cycles,p95_cycles,maximum_cycles,first_offset,last_offset,dimensions.epoch,"
      "dimensions.phase");
  for (std::size_t index = 0; index < want.groups.size(); ++index) {
    const auto& group = want.groups[index];
    SCOPED_TRACE(group.name);
    std::vector<std::string> cells;
    std::istringstream in(lines[1 + index]);
    // Splitting at bare commas is enough here because names and dimensions of a grouping by phase
    // hold no comma or quote. Cells that do are covered by QueryCsvQuotesTextsThatNeedIt, which
    // compares whole lines instead.
    for (std::string cell; std::getline(in, cell, ',');) {
      cells.push_back(cell);
    }
    const auto& columns = kadu_tool::group_columns();
    // The two extra cells are the dimensions of a phase group. They come after the record's
    // columns, in the key order of the map: epoch, then phase.
    ASSERT_EQ(cells.size(), columns.size() + 2);
    for (std::size_t column = 0; column < columns.size(); ++column) {
      SCOPED_TRACE(columns[column].column.field);
      // Unlike in the table, reals here must read back exactly, which is what passing false asks
      // for.
      expect_shown_cell(cells[column], columns[column].cell(group, want.clock_hz), false);
    }
    EXPECT_EQ(cells[columns.size()], group.dimensions.at("epoch"));
    EXPECT_EQ(cells[columns.size() + 1], group.dimensions.at("phase"));
  }
}

TEST_F(KaduTool, QueryCsvQuotesTextsThatNeedIt) {
  // The first kernel name needs quoting for its comma and its quotes, and each quote inside is
  // doubled. The second holds a line break, which is written as a backslash and an n; that keeps a
  // row on one line, and the cell then needs no quotes. The groups come out by phase cycles, 10
  // before 4.
  const fs::path path =
      write("quoting.json",
            {.clock_hz = 1000000000,
             .tiles = {{.physical_tile = 0,
                        .samples = {sample(0, ProfileStepKind::Compute, "a,\"b\"", 0, 10),
                                    sample(0, ProfileStepKind::Compute, "line\nbreak", 10, 14)}}}});
  EXPECT_EQ(output_of({"query", path.string(), "--format", "csv"}),
            "name,sample_count,tile_count,phase_count,phase_cycles,phase_ms,work_cycles,average_"
            "active_tiles,"
            "mean_cycles,p50_cycles,p95_cycles,maximum_cycles,first_offset,last_offset\n"
            "\"a,\"\"b\"\"\",1,1,1,10,1e-05,10,1,10,10,10,10,0,10\n"
            "line\\nbreak,1,1,1,4,4e-06,4,1,4,4,4,4,10,14\n");
}

// A step as `roles --steps` lists it: its number, offset, window and roles.
struct RoleRow {
  // Only the fields that the cases below sort by or need to identify a step are kept; the other
  // roles are checked through the totals in RolesShowTheLibraryTotals.
  std::uint64_t sample = 0;
  std::uint64_t offset = 0;
  std::uint64_t window_cycles = 0;
  std::uint64_t send = 0;
  std::uint64_t idle = 0;
  // Defaulted comparison lets whole vectors of rows be compared in one expectation, which covers
  // their order and number as well.
  bool operator==(const RoleRow&) const = default;
};

std::vector<RoleRow> role_rows(simdjson::dom::element json) {
  std::vector<RoleRow> rows;
  for (const simdjson::dom::element step : list(json, "steps")) {
    // The role cycles sit in an object of their own within each step, beside the step's number,
    // offset and window.
    const simdjson::dom::element cycles = step["cycles"].value_unsafe();
    rows.push_back({number(step, "sample"), number(step, "offset"), number(step, "window_cycles"),
                    number(cycles, "send"), number(cycles, "idle")});
  }
  return rows;
}

TEST_F(KaduTool, RoleStepsAreTheLibrarysFilteredWalkOrderedAndCut) {
  // The walk over exchange role steps takes the columnar form of a profile, so the example is
  // converted once and used for all the cases.
  const kadu_profile::ColumnarProfile columns = kadu_package::to_columnar(example());
  // The example's longest exchange, as a user finds it with query.
  const auto listed = parse_json(output_of(
      {"query", k_example.string(), "--kind", "exchange", "--samples", "1", "--format", "json"}));
  // The sample's number is looked up through query and not written out as a constant. It is then
  // used twice: as the argument of `--sample`, and at the end of the test as the number expected
  // for the step with the longest window.
  const std::uint64_t longest = number(list(listed, "samples")[0], "sample");
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    void (*set)(Query&);
    std::optional<std::uint64_t> only;
    // A pointer to a member serves as the sort projection, so one sort call handles all the orders
    // that the cases ask for.
    std::uint64_t RoleRow::*by;  // larger first, ties by sample
    std::optional<std::size_t> limit;
  };
  const Case cases[] = {
      {"every step", {"--steps"}, [](Query&) {}, {}, &RoleRow::window_cycles, {}},
      {"filtered, by idle, cut",
       {"--steps", "--kind", "exchange", "--tile", "0-3", "--sort", "idle", "--limit", "5"},
       [](Query& q) {
         q.kind = ProfileStepKind::Exchange;
         q.tiles = {0, 1, 2, 3};
       },
       {},
       &RoleRow::idle,
       5},
      {"in a window, by send",
       {"--steps", "--window", "1000:20000", "--sort", "send"},
       [](Query& q) {
         q.window_start = 1000;
         q.window_end = 20000;
       },
       {},
       &RoleRow::send,
       {}},
      {"the longest window",
       {"--steps", "--limit", "1"},
       [](Query&) {},
       {},
       &RoleRow::window_cycles,
       1},
      {"one sample by its number",
       {"--sample", std::to_string(longest)},
       [](Query&) {},
       longest,
       &RoleRow::window_cycles,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query query;
    c.set(query);
    std::vector<RoleRow> want;
    // The library does the filtering, and the callback only collects. The window's length is not
    // part of the step itself: it is looked up in the step's chunk at the step's position.
    kadu_profile::for_each_exchange_role_step(
        columns, query,
        [&](const kadu_profile::ExchangeRoleStep& step, const kadu_profile::SamplePlacement& at) {
          // `--sample` has no counterpart in Query, so the expected side applies it by hand during
          // the walk. Cases without it leave `only` empty and keep all the steps.
          if (!c.only || step.sample == *c.only) {
            want.push_back({step.sample, at.offset,
                            step.chunk->exchange_event_cycles[step.position], step.cycles.send,
                            step.cycles.idle});
          }
        });
    // Stability matters here: steps with equal figures keep their order from the walk, which is
    // what makes ties come out by sample number. A plain sort could leave them in another order
    // than the tool's.
    std::ranges::stable_sort(want, std::ranges::greater{}, c.by);  // the walk is by sample
    // The cut comes after the sort, so a limit of 5 keeps the five largest steps and not the first
    // five of the walk. The size check stops resize() from adding empty rows when there are fewer.
    if (c.limit && want.size() > *c.limit) {
      want.resize(*c.limit);
    }
    // A filter that matched nothing would compare two empty lists and prove nothing, so each case
    // has to produce at least one row.
    ASSERT_FALSE(want.empty());
    std::vector<std::string> arguments = {"roles", k_example.string(), "--format", "json"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(role_rows(parse_json(output_of(arguments))), want);
  }
  // The longest exchange's step is the step of the longest window.
  const auto top = role_rows(parse_json(
      output_of({"roles", k_example.string(), "--steps", "--limit", "1", "--format", "json"})));
  ASSERT_EQ(top.size(), 1U);
  // This joins two separate outputs: the longest exchange according to query must be the step that
  // roles puts first by window length.
  EXPECT_EQ(top[0].sample, longest);
}

// Sorting and limiting apply to the listed tiles only. The total must still cover each tile that
// passed the filters, so the expected total is taken from the library untouched while its tile
// list is sorted and cut.
TEST_F(KaduTool, RoleTilesSortedAndCutKeepTheirTotal) {
  Query exchange;
  exchange.kind = ProfileStepKind::Exchange;
  exchange.excluded_tiles = {0};
  kadu_profile::ExchangeRoleTotals want =
      kadu_profile::exchange_role_totals(kadu_package::to_columnar(example()), exchange);
  std::ranges::stable_sort(want.tiles, std::ranges::greater{},
                           [](const auto& tile) { return tile.sum.cycles.send; });
  // The count has to be taken before the resize below, since the heading of the table is expected
  // to name all the tiles with steps and not just the two that are kept.
  const std::size_t tiles_with_steps = want.tiles.size();
  want.tiles.resize(2);
  const auto json =
      parse_json(output_of({"roles", k_example.string(), "--kind", "exchange", "--exclude-tile",
                            "0", "--sort", "send", "--limit", "2", "--format", "json"}));
  const auto tiles = list(json, "tiles");
  ASSERT_EQ(tiles.size(), 2U);
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    EXPECT_EQ(number(tiles[index], "physical_tile"), want.tiles[index].physical_tile);
  }
  // With two tiles listed, a total summed from the visible rows would be too small; this compares
  // it with the library's total over all the filtered tiles.
  EXPECT_EQ(number(json["total"].value_unsafe(), "steps"), want.total.steps);
  const auto csv =
      lines_of(output_of({"roles", k_example.string(), "--kind", "exchange", "--exclude-tile", "0",
                          "--sort", "send", "--limit", "2", "--format", "csv"}));
  // Four lines are the titles, two tiles and the total. The total row survives the limit and does
  // not count towards it.
  ASSERT_EQ(csv.size(), 4U);
  EXPECT_EQ(csv[0],
            "physical_tile,steps,window_cycles,send,receive,simultaneous,partner_busy,idle");
  EXPECT_EQ(csv[1].substr(0, csv[1].find(',')), std::to_string(want.tiles[0].physical_tile));
  EXPECT_EQ(csv[3].substr(0, csv[3].find(',')), "total");
  // The heading counts every tile with steps, not only the rows --limit keeps.
  const auto table = lines_of(output_of({"roles", k_example.string(), "--kind", "exchange",
                                         "--exclude-tile", "0", "--sort", "send", "--limit", "2"}));
  EXPECT_EQ(table[0], k_example.string() + ": exchange roles of " +
                          std::to_string(want.total.steps) + " steps on " +
                          std::to_string(tiles_with_steps) + " tiles, in cycles");
}

// An empty role table says why, and a kernel the profile lacks gets the
// same note as in query.
TEST_F(KaduTool, EmptyRoleTablesSayWhy) {
  // `line` is the text after the profile's path on standard output, and `note` is the whole of
  // standard error, where an empty string demands that nothing was printed there.
  struct Case {
    std::vector<std::string> flags;
    std::string line;
    std::string note;
  };
  // A limit of 0 and filters that match nothing both leave the table empty but are told apart in
  // the message. Asking for compute steps falls under the second, since such steps have no
  // exchange activities. The unknown kernel gets its explanation on standard error as well, so the
  // line on standard output stays the same.
  const std::vector<Case> cases = {
      {{"--limit", "0"}, "no row shown: --limit 0", ""},
      {{"--steps", "--limit", "0"}, "no row shown: --limit 0", ""},
      {{"--kind", "compute"}, "no step with exchange activities matches the filters", ""},
      {{"--steps", "--kernel", "gemm"},
       "no step with exchange activities matches the filters",
       "kadu: note: no kernel is named \"gemm\"; nearest: \"gelu\", \"relu\", \"gemm_i8\", "
       "\"copy\", \"fill\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.back());
    std::vector<std::string> arguments = {"roles", k_example.string()};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    // output_of() cannot be used because it insists on an empty standard error, and one of the
    // cases expects a note there. An empty result is still a success, so the status is 0.
    const auto run = kadu(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, k_example.string() + ": " + c.line + "\n");
    EXPECT_EQ(run.err, c.note);
  }
}

TEST_F(KaduTool, RoleStepsNameTheirOrderAndTimeBase) {
  const auto lines = lines_of(output_of({"roles", k_example.string(), "--steps", "--limit", "1"}));
  ASSERT_FALSE(lines.empty());
  // The limit leaves one row, and the heading counts in the singular, "1 step". It also names the
  // default order, because none was given with `--sort`, and the crop of 6913 cycles that the
  // offsets are counted from.
  EXPECT_EQ(lines[0], k_example.string() +
                          ": exchange roles of 1 step, longest window first, in cycles; offsets "
                          "from the common origin, entry span of 6913 cycles cropped");
  const auto shared = parse_json(
      output_of({"roles", k_example.string(), "--steps", "--shared-clock", "--format", "json"}));
  EXPECT_TRUE(shared["time_base"]["shared_clock"].get_bool().value_unsafe());
}

TEST_F(KaduTool, RolesShowTheLibraryTotals) {
  const auto totals = kadu_profile::exchange_role_totals(example());
  ASSERT_FALSE(totals.tiles.empty());

  const auto json = parse_json(output_of({"roles", k_example.string(), "--format", "json"}));
  // The same object layout is used for each tile and for the total, so one helper checks both. The
  // role figures are nested under "cycles", while steps and window length sit beside it.
  const auto expect_sum = [](simdjson::dom::element element,
                             const kadu_profile::ExchangeRoleSum& want) {
    EXPECT_EQ(number(element, "steps"), want.steps);
    EXPECT_EQ(number(element, "window_cycles"), want.window_cycles);
    const simdjson::dom::element cycles = element["cycles"].value_unsafe();
    EXPECT_EQ(number(cycles, "send"), want.cycles.send);
    EXPECT_EQ(number(cycles, "receive"), want.cycles.receive);
    EXPECT_EQ(number(cycles, "simultaneous"), want.cycles.simultaneous);
    EXPECT_EQ(number(cycles, "partner_busy"), want.cycles.partner_busy);
    EXPECT_EQ(number(cycles, "idle"), want.cycles.idle);
  };
  const auto tiles = list(json, "tiles");
  ASSERT_EQ(tiles.size(), totals.tiles.size());
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    EXPECT_EQ(number(tiles[index], "physical_tile"), totals.tiles[index].physical_tile);
    expect_sum(tiles[index], totals.tiles[index].sum);
  }
  expect_sum(json["total"].value_unsafe(), totals.total);

  const auto lines = lines_of(output_of({"roles", k_example.string()}));
  // Heading, empty line and titles make three lines, followed by one per tile and the total at the
  // end. The rows are then read from lines[3] on and the total from the last line.
  ASSERT_EQ(lines.size(), 3 + totals.tiles.size() + 1);
  EXPECT_EQ(words_of(lines[2]),
            (std::vector<std::string>{"tile", "steps", "window", "cycles", "send", "cycles",
                                      "receive", "cycles", "simultaneous", "cycles", "partner",
                                      "busy", "cycles", "idle", "cycles"}));
  // Rebuilds a row as words in the order of the titles checked above; only the first cell differs
  // between a tile's number and the word "total".
  const auto row = [](const std::string& first, const kadu_profile::ExchangeRoleSum& sum) {
    return std::vector<std::string>{first,
                                    std::to_string(sum.steps),
                                    std::to_string(sum.window_cycles),
                                    std::to_string(sum.cycles.send),
                                    std::to_string(sum.cycles.receive),
                                    std::to_string(sum.cycles.simultaneous),
                                    std::to_string(sum.cycles.partner_busy),
                                    std::to_string(sum.cycles.idle)};
  };
  for (std::size_t index = 0; index < totals.tiles.size(); ++index) {
    EXPECT_EQ(words_of(lines[3 + index]),
              row(std::to_string(totals.tiles[index].physical_tile), totals.tiles[index].sum));
  }
  EXPECT_EQ(words_of(lines.back()), row("total", totals.total));
}

TEST_F(KaduTool, CalibrateWritesTheLibraryDatabase) {
  const ProfileReport other =
      kadu_synth::synthetic_profile({.tiles = 3, .samples_per_tile = 30, .seed = 9});
  // The second profile is written compressed while the first is plain JSON, so the run also has to
  // take inputs of different forms in one command.
  const fs::path second = write("second.json.zst", other);
  const std::vector<ProfileReport> reports = {example(), other};
  const auto want = kadu_profile::calibrate_profiles(reports, "kadu5", "build 7");
  ASSERT_TRUE(want.has_value());
  // Without this the loop over measurements could run zero times and the test would pass on an
  // empty database.
  ASSERT_FALSE(want->measurements.empty());

  // The profiles are passed in the same order as in `reports`. No output file is named, so the
  // database arrives on standard output.
  const auto json = parse_json(output_of({"calibrate", "--target", "kadu5", "--build-id", "build 7",
                                          k_example.string(), second.string()}));
  EXPECT_EQ(number(json, "schema_version"), 1U);
  EXPECT_EQ(text(json, "target"), "kadu5");
  EXPECT_EQ(text(json, "build_id"), "build 7");
  EXPECT_EQ(number(json, "clock_hz"), want->clock_hz);
  const auto measurements = list(json, "measurements");
  ASSERT_EQ(measurements.size(), want->measurements.size());
  for (std::size_t index = 0; index < measurements.size(); ++index) {
    const auto& measurement = want->measurements[index];
    const simdjson::dom::element key = measurements[index]["key"].value_unsafe();
    EXPECT_EQ(text(key, "kernel"), measurement.key.kernel);
    // A measurement is identified by its kernel together with its dimensions, and both are read
    // from the nested "key" object; the statistics lie outside it.
    EXPECT_EQ(dimensions(key), measurement.key.dimensions);
    EXPECT_EQ(number(measurements[index], "samples"), measurement.samples);
    EXPECT_EQ(number(measurements[index], "minimum_cycles"), measurement.minimum_cycles);
    EXPECT_EQ(number(measurements[index], "median_cycles"), measurement.median_cycles);
    EXPECT_EQ(number(measurements[index], "p95_cycles"), measurement.p95_cycles);
    EXPECT_EQ(number(measurements[index], "maximum_cycles"), measurement.maximum_cycles);
  }
}

TEST_F(KaduTool, CalibratePrintsTheLibraryErrorOnALineOfItsOwn) {
  // Its clock of 1000 Hz against the example's 1850000000 is what makes the two profiles
  // impossible to calibrate together.
  const fs::path slower =
      write("slower.json",
            kadu_synth::synthetic_profile({.tiles = 1, .samples_per_tile = 5, .clock_hz = 1000}));
  struct Case {
    std::string_view name;
    std::vector<std::string> profiles;
    int status;
    std::string want;
  };
  // Status 2 stands for a mistake on the command line and status 1 for input that could be read as
  // a command but not processed. In the second case the library's message comes first, and the
  // tool then adds a line of its own with the frequency of each file, since the library's text
  // names neither.
  const Case cases[] = {
      {"no profile is a usage mistake",
       {},
       2,
       "kadu calibrate: PROFILE is required\nRun 'kadu calibrate --help' for usage.\n"},
      {"different clocks, then which file has which",
       {k_example.string(), slower.string()},
       1,
       "kadu: profile clock frequencies differ\nkadu: \"" + k_example.string() +
           "\" has clock_hz " + std::to_string(example().clock_hz) + ", \"" + slower.string() +
           "\" has 1000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"calibrate", "--target", "t", "--build-id", "b"};
    arguments.insert(arguments.end(), c.profiles.begin(), c.profiles.end());
    const Finished run = kadu(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.want);
    EXPECT_EQ(run.out, "");
  }
}

// The expected events are worked out from the profile itself, sample by sample, and matched by
// track and position. This depends on properties of the example: tiles numbered from 0 without
// gaps, the same number of samples on each, and no sample without a length.
TEST_F(KaduTool, TraceOfTheExampleHasOneEventPerSampleOnItsTilesTrack) {
  // On the shared clock no sample of the example lies within a crop, and
  // with --args sample each event carries every field of its sample.
  const fs::path trace = scratch_ / "trace.json";
  EXPECT_EQ(output_of({"trace", k_example.string(), "--shared-clock", "--args", "sample", "-o",
                       trace.string()}),
            "");
  const std::string document = contents(trace);
  const auto json = parse_json(document);
  std::map<std::uint64_t, std::string> thread_names;
  // Events are appended in the order of the file, so within a thread they can be matched with the
  // tile's samples by index.
  std::map<std::uint64_t, std::vector<simdjson::dom::element>> events;  // by thread
  for (const auto event : list(json, "traceEvents")) {
    EXPECT_EQ(number(event, "pid"), 1U);
    const std::string phase = text(event, "ph");
    // In the trace event format "M" marks metadata, such as the name of a track, and "X" a
    // complete event with a start and a duration. Only the second kind stands for samples, so
    // metadata events are set aside before the events are counted.
    if (phase == "M") {
      if (text(event, "name") == "thread_name") {
        thread_names[number(event, "tid")] = text(event["args"].value_unsafe(), "name");
      }
      continue;
    }
    ASSERT_EQ(phase, "X");
    events[number(event, "tid")].push_back(event);
  }
  const ProfileReport& report = example();
  ASSERT_EQ(thread_names.size(), report.tiles.size());
  ASSERT_EQ(events.size(), report.tiles.size());
  const std::uint32_t origin = kadu_profile::cycle_origin(report);
  for (const auto& tile : report.tiles) {
    SCOPED_TRACE(tile.physical_tile);
    // The example's tiles are numbered 0 to 7, one track each, in order.
    const std::uint64_t thread = tile.physical_tile + 1U;
    // Thread numbers start at 1, so tile 0 is thread 1. A track without a name fails here too, as
    // the map then yields an empty string.
    EXPECT_EQ(thread_names[thread], "tile " + std::to_string(tile.physical_tile));
    ASSERT_EQ(events[thread].size(), tile.samples.size());
    for (std::size_t index = 0; index < tile.samples.size(); ++index) {
      const CycleSample& want = tile.samples[index];
      const auto event = events[thread][index];
      // The crop is 0 because the trace was made on the shared clock; the origin is still
      // subtracted, so the earliest tile starts at offset 0.
      const auto placement = kadu_profile::place_sample(want, origin, 0);
      // The example runs at 1850000000 Hz, which is 1850 cycles in a microsecond, the unit of
      // trace times.
      const double cycles_per_microsecond = 1850.0;
      // Times are written in whole steps of a power of two of a microsecond, so they cannot equal
      // the quotient exactly. The tolerance of 0.0006 is a little more than one cycle, 1 / 1850 =
      // 0.00054; the duration below is allowed a little more than two.
      EXPECT_NEAR(real(event, "ts"), static_cast<double>(placement.offset) / cycles_per_microsecond,
                  0.0006);
      EXPECT_NEAR(real(event, "dur"),
                  static_cast<double>(placement.sample_duration) / cycles_per_microsecond, 0.0011);
      // A sample without a kernel is named after its kind, so an exchange shows as such on its
      // track and not as a blank event.
      EXPECT_EQ(text(event, "name"), want.step.kernel.empty()
                                         ? std::string(kadu_package::kind_name(want))
                                         : want.step.kernel);
      EXPECT_EQ(text(event, "cat"), kadu_package::kind_name(want));
      const simdjson::dom::element args = event["args"].value_unsafe();
      // Samples are numbered through the whole profile, tile after tile. With 50 on each tile,
      // index 12 on tile 1 is sample 1 * 50 + 12 = 62.
      EXPECT_EQ(number(args, "sample"), tile.physical_tile * tile.samples.size() + index);
      EXPECT_EQ(number(args, "phase"), want.step.phase);
      EXPECT_EQ(number(args, "epoch"), want.step.epoch);
      EXPECT_EQ(text(args, "operation"), want.step.operation);
      const auto metadata = list(args, "metadata");
      ASSERT_EQ(metadata.size(), want.step.metadata.size());
      for (std::size_t entry = 0; entry < metadata.size(); ++entry) {
        EXPECT_EQ(text(metadata[entry], "name"), want.step.metadata[entry].name);
        EXPECT_EQ(text(metadata[entry], "value"), want.step.metadata[entry].value);
      }
    }
  }
}

TEST_F(KaduTool, TraceTimesAreMicrosecondsOnTheQueryTimeBase) {
  // At 1 GHz a cycle is a nanosecond, and times are whole steps of 2^-10 us.
  // Tile 7 enters 5 cycles before the wrap of its counter, tile 3 (listed
  // second) 10 cycles later: the entry span is 10 cycles.
  CycleSample wrapped = sample(0, ProfileStepKind::Exchange, "", 4294967291U, 5);
  // Two entries share the name "block" on purpose: metadata is written as a list of pairs, so both
  // must appear in the trace, in this order. An object keyed by name would lose one.
  wrapped.step.metadata = {{"block", "0"}, {"block", "1"}};
  // The counter is 32 bits wide, so 4294967291 to 5 is a duration of 10 cycles across the wrap,
  // and the gemm follows with 2000. The idle sample on tile 3 runs from 5 to 5; having no length,
  // it gets no event and is counted as left out.
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{.physical_tile = 7,
                 .samples = {wrapped, sample(1, ProfileStepKind::Compute, "gemm", 5, 2005)}},
                {.physical_tile = 3, .samples = {sample(0, ProfileStepKind::Idle, "", 5, 5)}}}};
  const fs::path path = write("wrap.json", report);
  // The copy differs only in its clock of 0, which stands for a profile that does not know its
  // frequency. It is used once with `--clock-hz` and once without.
  ProfileReport unclocked = report;
  unclocked.clock_hz = 0;
  const fs::path no_clock = write("no-clock.json", unclocked);
  struct Case {
    std::string_view name;
    fs::path profile;
    std::vector<std::string> flags;
    std::vector<std::string> present;  // parts of the trace
    std::vector<std::string> absent;
    std::string note;  // part of standard error; empty: none
  };
  const std::string exchange = R"("name":"exchange","cat":"exchange","ph":"X",)";
  const std::string gemm = R"("name":"gemm","cat":"compute","ph":"X",)";
  // At 1 GHz a step is 2^-10 us: 10 cycles are 0.01 us or 10.24 steps, written as 10 steps =
  // 0.009765625, and 2000 cycles are exactly 2 us. At 2 GHz a step is 2^-11 us, so the gemm starts
  // at 10 steps = 0.0048828125 and lasts 1. Tile 7 is on thread 2 although it is listed first,
  // because tracks are numbered by tile number.
  const Case cases[] = {
      {"the shared clock keeps the exchange; 10 cycles are 10 steps, 2000 are 2048",
       path,
       {"--shared-clock", "--args", "sample"},
       {exchange + R"("ts":0,"dur":0.009765625,"pid":1,"tid":2)",
        gemm + R"("ts":0.009765625,"dur":2,"pid":1,"tid":2)",
        R"("metadata":[{"name":"block","value":"0"},{"name":"block","value":"1"}])",
        R"("time_base":{"description":"offsets from the common origin on the shared clock, no )"
        R"(crop","shared_clock":true,"cropped_cycles":0})",
        R"("left_out":{"within_entry_span":0,"no_length":1})"},
       {R"("cat":"idle")"},
       ""},
      {"the crop leaves the exchange out and starts the gemm at 0",
       path,
       {},
       {gemm + R"("ts":0,"dur":2,"pid":1,"tid":2,"args":{"kind":"compute","kernel":"gemm"}})",
        R"("description":"offsets from the common origin, entry span of 10 cycles cropped")",
        R"("left_out":{"within_entry_span":1,"no_length":1})"},
       {exchange, R"("cat":"idle")"},
       "left out 1 sample within the entry span (10 cycles cropped"},
      {"a clock given for a profile without one: steps of 2^-11 us at 2 GHz",
       no_clock,
       {"--clock-hz", "2000000000", "--shared-clock"},
       {gemm + R"("ts":0.0048828125,"dur":1,)", R"("clock_hz":2000000000,)",
        R"("time_step_microseconds":0.00048828125,)"},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path trace = scratch_ / "times.json";
    std::vector<std::string> arguments = {"trace", c.profile.string(), "-o", trace.string()};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    const Finished run = kadu(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.note.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      // Only part of the message is compared, but it must also tell the user which flag keeps the
      // samples that were left out.
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("--shared-clock keeps them"), std::string::npos) << run.err;
    }
    const std::string document = contents(trace);
    for (const std::string& part : c.present) {
      EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
    }
    for (const std::string& part : c.absent) {
      EXPECT_EQ(document.find(part), std::string::npos) << part;
    }
    // The checks above look for pieces of text and would accept a broken document around them;
    // parsing makes sure that the whole is valid JSON.
    parse_json(document);
  }
  // Each case overwrites times.json, so this looks at the trace of the last one. Tile 3 was listed
  // second in the profile and still gets thread 1.
  EXPECT_NE(
      contents(scratch_ / "times.json")
          .find(R"({"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{"name":"tile 3"}})"),
      std::string::npos);

  // Without a clock, times cannot be computed unless one is given.
  const fs::path refused_trace = scratch_ / "refused.json";
  // The same profile without a clock that passed with `--clock-hz` above is now refused, and the
  // refusal must come without leaving an output file behind.
  const Finished refused = kadu({"trace", no_clock.string(), "-o", refused_trace.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("clock_hz is 0"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(refused_trace));
}

// The round trip a user makes: the offset of a sample that query lists cuts
// a trace window holding exactly that sample, on either time base; and both
// outputs name the same base.
TEST_F(KaduTool, AListedSampleOffsetCutsATraceWindowHoldingThatSample) {
  // Both time bases are walked because an offset only makes sense on the base it was counted from:
  // query and trace have to receive the same flag, or the window would land on other cycles.
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    std::vector<std::string> base_flags;
    if (shared_clock) {
      base_flags.push_back("--shared-clock");
    }
    std::vector<std::string> query = {"query", k_example.string(), "--format",
                                      "json",  "--samples",        "6"};
    query.insert(query.end(), base_flags.begin(), base_flags.end());
    const std::string listing = output_of(query);
    const auto report = parse_json(listing);
    const auto samples = list(report, "samples");
    ASSERT_EQ(samples.size(), 6U);
    for (const auto listed : samples) {
      const std::uint64_t tile = number(listed, "physical_tile");
      const std::uint64_t offset = number(listed, "offset");
      SCOPED_TRACE(::testing::Message() << "tile " << tile << " offset " << offset);
      const fs::path trace = scratch_ / "one.json";
      // The window covers the single cycle at which the sample starts, and `--tile` leaves out
      // samples that run on other tiles at that cycle. What remains must be the one sample that
      // query listed.
      std::vector<std::string> cut = {
          "trace",    k_example.string(),
          "--args",   "sample",
          "--tile",   std::to_string(tile),
          "--window", std::to_string(offset) + ":" + std::to_string(offset + 1),
          "-o",       trace.string()};
      cut.insert(cut.end(), base_flags.begin(), base_flags.end());
      // kadu() is used and not output_of(), because a trace with a crop may print a note on
      // standard error while still succeeding.
      const Finished run = kadu(cut);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string document = contents(trace);
      const auto json = parse_json(document);
      std::vector<simdjson::dom::element> held;
      for (const auto event : list(json, "traceEvents")) {
        if (text(event, "ph") == "X") {
          held.push_back(event);
        }
      }
      ASSERT_EQ(held.size(), 1U);
      const auto args = held[0]["args"].value_unsafe();
      // The arguments of the event describe the whole sample. Its length must be the listed
      // duration and not the one cycle of the window that selected it.
      EXPECT_EQ(number(args, "offset_cycles"), offset);
      EXPECT_EQ(number(args, "cycles"), number(listed, "duration"));
      EXPECT_EQ(text(args, "kernel"), text(listed, "kernel"));
      const auto named = [](simdjson::dom::element parent) {
        return text(parent["time_base"].value_unsafe(), "description");
      };
      // The two outputs keep the description of the time base in different places: the trace under
      // "otherData", the query report at its top level.
      EXPECT_EQ(named(json["otherData"].value_unsafe()), named(report));
    }
  }
}

TEST_F(KaduTool, TraceNamedGzIsGzipAndLargeTracesAreWarnedAbout) {
  const fs::path plain = scratch_ / "t.json";
  const fs::path packed = scratch_ / "t.json.gz";
  output_of({"trace", k_example.string(), "--shared-clock", "-o", plain.string()});
  output_of({"trace", k_example.string(), "--shared-clock", "-o", packed.string()});
  const std::string bytes = contents(packed);
  ASSERT_GE(bytes.size(), 2U);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");  // the gzip magic number
  // The gzip mark alone could stand before poorly packed data, so the size is checked as well:
  // less than a quarter of the plain trace.
  EXPECT_LT(bytes.size(), contents(plain).size() / 4);

  using kadu_tool::k_large_trace_bytes;
  using kadu_tool::TraceArgs;
  // size_warning() is called directly with a number of events, so the limit can be tested at its
  // exact edge without producing traces of that size.
  struct Case {
    std::string_view name;
    std::uint64_t events;
    TraceArgs args;
    bool warned;
  };
  // The limit divided by 160, rounded down, is the last count without a warning for
  // TraceArgs::Work, and one more event tips it over. With TraceArgs::Sample a smaller count is
  // enough, the limit over 420 plus one, because each event carries more text.
  const Case cases[] = {
      {"the example", 400, TraceArgs::Work, false},
      {"just under 256 MB", (k_large_trace_bytes / 160), TraceArgs::Work, false},
      {"just over", (k_large_trace_bytes / 160) + 1, TraceArgs::Work, true},
      {"fewer events with every field", (k_large_trace_bytes / 420) + 1, TraceArgs::Sample, true},
      {"ten million samples", 10000000, TraceArgs::Work, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warning = kadu_tool::size_warning("big.json.gz", c.events, c.args);
    ASSERT_EQ(warning.has_value(), c.warned);
    if (c.warned) {
      // The warning must name the file and the number of events and point to the two flags that
      // make a trace smaller.
      EXPECT_NE(warning->find("\"big.json.gz\" will hold " + std::to_string(c.events) + " events"),
                std::string::npos)
          << *warning;
      EXPECT_NE(warning->find("--window START:END or --tile LIST"), std::string::npos);
    }
  }
}

// JSON holds only UTF-8: a .kadu file's text that is not (two kernels that
// differ in one such byte) would become U+FFFD and merge. Converting to JSON
// is refused, naming the text, unless the loss is asked for.
TEST_F(KaduTool, ConvertRefusesToLoseATextThatIsNotUtf8) {
  // The two kernel names differ only in their last byte, and neither 0xFE nor 0xFF can occur in
  // UTF-8. Replacing either with U+FFFD gives the same text, so two kernels would become one.
  const ProfileReport report{
      .clock_hz = 1,
      .tiles = {{.physical_tile = 0,
                 .samples = {sample(0, ProfileStepKind::Compute, "k\xfe", 0, 1),
                             sample(0, ProfileStepKind::Compute, "k\xff", 1, 2)}}}};
  // The profile is written in the binary form through the library, since a JSON file could not
  // carry these names to the tool in the first place.
  const fs::path capture = scratch_ / "texts.kadu";
  ASSERT_TRUE(kadu_json::write_kadu_file(kadu_package::to_columnar(report), capture).has_value());
  struct Case {
    std::string_view name;
    std::vector<std::string> extra;  // after the profile
    std::string output;
    int status;
    std::string_view message;  // part of standard error
  };
  // The order matters: the refused runs check that out.json does not exist, so the case that does
  // write it has to come after them. The files left by the last two cases are read again after the
  // loop.
  const Case cases[] = {
      {"to JSON", {}, "out.json", 1, "the profile holds the text \"k\\xfe\", which is not valid"},
      {"to compressed JSON", {}, "out.json.zst", 1, "or pass --replace-invalid-utf8"},
      {"to standard output", {}, "-", 1, "write a .kadu file, which keeps every byte"},
      {"to a .kadu file", {}, "out.kadu", 0, ""},
      {"the loss asked for", {"--replace-invalid-utf8"}, "out.json", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = c.output == "-" ? c.output : (scratch_ / c.output).string();
    std::vector<std::string> arguments = {"convert", capture.string(), "-o", output};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const Finished run = kadu(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty message is found at position 0 of any text, so the successful cases pass here
    // without saying anything about standard error.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");  // not a byte before the refusal
      EXPECT_FALSE(fs::exists(output));
    }
  }
  // Asked for, the loss is what the format describes: both kernels read back
  // as one text.
  const auto lossy = kadu_json::read_profile(scratch_ / "out.json");
  ASSERT_TRUE(lossy.has_value()) << lossy.error();
  // These three bytes are U+FFFD in UTF-8. Both samples must end with them, which shows that the
  // replacement merges the two kernels just as the refusal warns.
  EXPECT_EQ(lossy->tiles[0].samples[0].step.kernel, "k\xef\xbf\xbd");
  EXPECT_EQ(lossy->tiles[0].samples[1].step.kernel, "k\xef\xbf\xbd");
  const auto kept = kadu_json::read_profile_file(scratch_ / "out.kadu");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // The .kadu copy went through the tool as well, and comparing it with the original report shows
  // that both bytes survived there.
  EXPECT_EQ(kadu_package::to_report(*kept), report);
}

// Reading is checked through the commands' output and not through the files: one profile is stored
// in several forms, and query, roles, calibrate and trace must print the same for each of them.
TEST_F(KaduTool, EveryCommandReadsEveryFormAlike) {
  const fs::path json = scratch_ / "p.json";
  output_of(
      {"generate", "--tiles", "6", "--samples-per-tile", "40", "--seed", "5", "-o", json.string()});
  // Each form, converted from the last, so a conversion that loses anything
  // shows in every later form.
  const std::vector<fs::path> forms = {json, scratch_ / "p.kadu", scratch_ / "p.json.zst",
                                       scratch_ / "p2.kadu", scratch_ / "back.json"};
  for (std::size_t form = 1; form < forms.size(); ++form) {
    EXPECT_EQ(output_of({"convert", forms[form - 1].string(), "-o", forms[form].string()}), "");
  }
  // After four conversions through both binary and compressed JSON the last file must equal the
  // first byte for byte, and so must the two .kadu files made at different points of the chain.
  EXPECT_EQ(contents(forms.back()), contents(json));
  EXPECT_EQ(contents(scratch_ / "p2.kadu"), contents(scratch_ / "p.kadu"));

  // Whatever the name says, the first bytes tell the form.
  fs::copy_file(scratch_ / "p.kadu", scratch_ / "disguised.json");
  const auto outputs_for = [&](const fs::path& profile) {
    const fs::path trace = scratch_ / "trace.json";
    // On the shared clock nothing is cropped, so no note about samples left out reaches standard
    // error, which output_of() requires to be empty.
    output_of({"trace", profile.string(), "--shared-clock", "-o", trace.string()});
    // The trace names its profile; nothing else may differ.
    std::string events = contents(trace);
    // The search resumes at the place just replaced. That still ends, because the replacement does
    // not contain the profile's path, so each round removes one occurrence.
    for (std::size_t at = 0; (at = events.find(profile.string(), at)) != std::string::npos;) {
      events.replace(at, profile.string().size(), "PROFILE");
    }
    return std::vector<std::string>{
        output_of({"query", profile.string(), "--format", "json", "--samples", "4"}),
        output_of({"query", profile.string(), "--format", "csv", "--group-by", "metadata",
                   "--metadata-key", "block", "--kernel", "gemm_f16"}),
        output_of({"roles", profile.string(), "--format", "json"}),
        output_of(
            {"calibrate", profile.string(), profile.string(), "--target", "t", "--build-id", "b"}),
        events};
  };
  const std::vector<std::string> want = outputs_for(json);
  // The uncompressed JSON is the reference, so it is not listed again. The disguised file holds
  // the binary form under a .json name and would fail to read if the name decided.
  for (const fs::path& form : {forms[1], forms[2], scratch_ / "disguised.json"}) {
    SCOPED_TRACE(form.filename().string());
    const std::vector<std::string> got = outputs_for(form);
    ASSERT_EQ(got.size(), want.size());
    // The index printed on failure follows the order in outputs_for(): query as JSON, query as
    // CSV, roles, calibrate, trace.
    for (std::size_t index = 0; index < want.size(); ++index) {
      EXPECT_EQ(got[index], want[index]) << index;
    }
  }
}

TEST_F(KaduTool, ConvertRefusesToReplaceItsInputAndReportsBrokenFiles) {
  const fs::path json = write("p.json", kadu_synth::synthetic_profile({.tiles = 2}));
  const std::string before = contents(json);
  // Input and output are the same path here. This counts as a mistake in the command, hence status
  // 2, and the file's contents are compared afterwards because opening it for writing would
  // already have emptied it.
  const Finished same = kadu({"convert", json.string(), "-o", json.string()});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("is the same file as the profile"), std::string::npos) << same.err;
  EXPECT_EQ(contents(json), before);

  const fs::path kadu_file = scratch_ / "p.kadu";
  output_of({"convert", json.string(), "-o", kadu_file.string()});
  const std::string whole = contents(kadu_file);
  // The stream is a temporary, so it is closed and its bytes are on disk by the end of this
  // statement, before kadu opens the file. Half of the file still begins with the right mark, so
  // it is recognised as binary and has to fail while being read.
  std::ofstream(scratch_ / "cut.kadu", std::ios::binary) << whole.substr(0, whole.size() / 2);
  const Finished cut = kadu({"query", (scratch_ / "cut.kadu").string()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("cut.kadu"), std::string::npos) << cut.err;
  EXPECT_EQ(cut.out, "");
}

TEST_F(KaduTool, OutputFilesHoldWhatStandardOutputWouldAndNothingOnFailure) {
  const fs::path table = scratch_ / "table.txt";
  // With `-o` standard output stays empty, and the file must hold exactly what the same command
  // prints without it, as the next line checks.
  EXPECT_EQ(output_of({"query", k_example.string(), "-o", table.string()}), "");
  EXPECT_EQ(contents(table), output_of({"query", k_example.string()}));

  // A file with known contents stands at the output path, so a failed run that opened or cut it
  // short would be noticed. The profile for that run is JSON that breaks off inside its list of
  // tiles.
  std::ofstream(scratch_ / "keep.json") << "earlier";
  std::ofstream(scratch_ / "bad.json") << R"({"clock_hz":1,"tiles":[)";
  const Finished failed =
      kadu({"trace", (scratch_ / "bad.json").string(), "-o", (scratch_ / "keep.json").string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(contents(scratch_ / "keep.json"), "earlier");
  // Neither the successful query nor the failed trace may leave an entry with ".kadu-" in its name
  // beside its output.
  for (const auto& entry : fs::directory_iterator(scratch_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".kadu-"), std::string::npos) << entry.path();
  }
}

TEST_F(KaduTool, BadInputGetsAClearMessageAndNoOutput) {
  const std::string bad_document = R"({"clock_hz":1,"tiles":[{"physical_tile":-3,"samples":[]}]})";
  std::ofstream(scratch_ / "bad.json") << bad_document;
  // This local name hides the fixture's example() within the test; the cases need the path of the
  // file, not the profile read from it.
  const std::string example = k_example.string();
  const std::string missing = (scratch_ / "missing.json").string();
  const std::string bad = (scratch_ / "bad.json").string();
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    int status;
    std::string want;  // part of standard error
  };
  // Status 1 is for files that cannot be read or written, status 2 for mistakes in the arguments.
  // The limits are tried one above the largest value: 4294967296 for 32 bits and
  // 18446744073709551616 for 64 bits, so a number that silently wrapped to 0 would be caught. The
  // byte position in the second case is searched for in the document, so editing that text does
  // not upset it.
  const std::vector<Case> cases = {
      {"missing file",
       {"query", missing},
       1,
       "kadu: \"" + missing + "\": No such file or directory"},
      {"value out of place",
       {"roles", bad},
       1,
       "kadu: \"" + bad + "\": tiles[0].physical_tile (byte " +
           std::to_string(bad_document.find("-3")) +
           "): expected an unsigned 32-bit integer, found -3"},
      {"unknown kind",
       {"query", example, "--kind", "compte"},
       2,
       "--kind: compte not in {exchange,compute,synchronization,idle}"},
      {"unknown grouping",
       {"query", example, "--group-by", "colour"},
       2,
       "--group-by: colour not in {kind,kernel,operation,phase,tile,metadata}"},
      {"unknown order",
       {"query", example, "--sort-by", "size"},
       2,
       "--sort-by: size not in {phase-cycles,work-cycles,maximum-cycles,samples,name}"},
      {"unknown format",
       {"query", example, "--format", "xml"},
       2,
       "--format: xml not in {table,json,csv}"},
      {"roles in no such format",
       {"roles", example, "--format", "xml"},
       2,
       "--format: xml not in {table,json,csv}"},
      {"roles sorted by steps lists no steps",
       {"roles", example, "--steps", "--sort", "steps"},
       2,
       "--sort steps orders tiles"},
      {"negative tile",
       {"query", example, "--tile", "-1"},
       2,
       "kadu: --tile: expected an unsigned decimal number, got \"-1\""},
      {"tile beyond 32 bits",
       {"query", example, "--tile", "4294967296"},
       2,
       "kadu: --tile: 4294967296 is larger than 4294967295"},
      {"fractional cycle",
       {"query", example, "--at", "1.5"},
       2,
       "kadu: --at: expected an unsigned decimal number, got \"1.5\""},
      {"negative cycle",
       {"query", example, "--at", "-3"},
       2,
       "kadu: --at: expected an unsigned decimal number, got \"-3\""},
      {"limit beyond 64 bits",
       {"query", example, "--limit", "18446744073709551616"},
       2,
       "kadu: --limit: 18446744073709551616 is larger than 18446744073709551615"},
      {"metadata without a name",
       {"query", example, "--metadata", "=3"},
       2,
       "kadu: --metadata: expected NAME or NAME=VALUE, got \"=3\""},
      {"metadata grouping without a key",
       {"query", example, "--group-by", "metadata"},
       2,
       "kadu: --group-by metadata needs --metadata-key NAME"},
      {"key without metadata grouping",
       {"query", example, "--metadata-key", "block"},
       2,
       "kadu: --metadata-key applies only with --group-by metadata"},
      {"samples in csv",
       {"query", example, "--format", "csv", "--samples", "3"},
       2,
       "kadu: --format csv writes the group table only"},
      {"no profile", {"query"}, 2, "PROFILE is required"},
      {"unknown flag", {"query", example, "--colour"}, 2, "--colour"},
      {"unknown command",
       {"summarise", example},
       2,
       "kadu: unknown command \"summarise\"; commands: query, diff, roles, calibrate, trace, "
       "generate, "
       "convert"},
      {"no command", {}, 2, "A subcommand is required"},
      {"trace needs an output", {"trace", example}, 2, "--output is required"},
      {"output folder missing",
       {"trace", example, "-o", (scratch_ / "no" / "t.json").string()},
       1,
       "No such file or directory"},
      {"tiles not a number",
       {"generate", "--tiles", "many", "-o", (scratch_ / "g.json").string()},
       2,
       "kadu: --tiles: expected an unsigned decimal number, got \"many\""},
      {"zero clock for a trace",
       {"trace", example, "--clock-hz", "0", "-o", (scratch_ / "t.json").string()},
       2,
       "kadu: --clock-hz: must be above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = kadu(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.want), std::string::npos) << run.err;
    // Nothing may reach standard output in any of these cases, so a program reading it cannot
    // mistake part of a result for a whole one.
    EXPECT_EQ(run.out, "");
  }
  // Two cases name these files as their output but fail on a bad number, so the arguments must be
  // checked before an output file is created.
  EXPECT_FALSE(fs::exists(scratch_ / "g.json"));
  EXPECT_FALSE(fs::exists(scratch_ / "t.json"));
}

}  // namespace
