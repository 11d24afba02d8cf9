// kadu diff end to end: its groups against two separate queries, its table
// and CSV, the gate's exit statuses, and calibration databases compared key
// by key.
#include "kadu_tool_fixture.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_json/calibration_reader.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_profile/partial.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kadu_tool::testing {
namespace {

namespace fs = std::filesystem;
using kadu_package::ProfileReport;

// The kernel the changed capture makes slower, and the one it renames.
constexpr std::string_view k_slowed = "gemm_f16";
// Renaming leaves each sample's times alone, so these samples form a group that exists in just one
// capture on either side. That exercises the missing-side paths of the diff without touching any
// figure of the other groups.
constexpr std::string_view k_renamed = "softmax";
constexpr std::string_view k_added = "softmax_fused";

// A capture of a few thousand samples.
ProfileReport base_capture() {
  // The heading test relies on these sizes: 16 tiles of 250 samples are its "16 tiles, 4000
  // samples". The fixed seed also matters, because a later test builds this capture again and
  // compares it with the database made from the file.
  return kadu_synth::synthetic_profile({.tiles = 16, .samples_per_tile = 250, .seed = 3});
}

// `base` with every sample of k_slowed five times as long (start kept) and
// k_renamed renamed to k_added: one group slower beyond doubt, one only in
// each capture, every other group the same to the cycle.
ProfileReport changed_capture(ProfileReport base) {
  // The parameter is a copy, so the caller's capture stays as it was and can still serve as the
  // other side.
  for (kadu_package::TileProfile& tile : base.tiles) {
    for (kadu_package::CycleSample& sample : tile.samples) {
      if (sample.step.kernel == k_slowed) {
        // Unsigned subtraction gives the right length even when the counter wrapped between the
        // two readings: a start of 4294967290 and an end of 10 give 16.
        const std::uint32_t length = sample.end_cycle - sample.start_cycle;  // wraps as readings do
        // Adding four lengths to the end makes five in all: a sample from 100 to 150 now ends at
        // 350 and lasts 250. Samples after it are not moved, which is what keeps the durations of
        // every other group identical.
        sample.end_cycle += 4 * length;
      } else if (sample.step.kernel == k_renamed) {
        sample.step.kernel = std::string(k_added);
      }
    }
  }
  return base;
}

// `element` as compact JSON text, to compare whole objects.
std::string minified(simdjson::dom::element element) {
  // Comparing text is stricter than comparing values: the order of the fields and the way numbers
  // are printed must match too.
  return simdjson::minify(element);
}

// Holds the pair of captures on disk that the tests compare. SetUp runs before each test, so every
// test gets freshly written files, and the calibration fixture below inherits the same pair.
class KaduDiff : public KaduTool {
 protected:
  void SetUp() override {
    const ProfileReport base = base_capture();
    base_path_ = write("base.json", base);
    changed_path_ = write("new.json.zst", changed_capture(base));
  }

  // `kadu diff` of the two captures with `flags`.
  Finished diff(std::vector<std::string> flags) const {
    // The order of the paths is the direction of the comparison: the first is the base, the second
    // the new side. Since `flags` is a copy, inserting in front of it does not affect the caller.
    flags.insert(flags.begin(), {"diff", base_path_.string(), changed_path_.string()});
    return kadu(flags);
  }

  fs::path base_path_;
  fs::path changed_path_;
};

// Treats kadu query as the reference. Each capture is queried alone with the same settings, and
// the diff must then repeat both headings and every group, adding only the change, percentage,
// status and test.
TEST_F(KaduDiff, JsonGroupsEqualTwoSeparateQueriesForEveryGrouping) {
  // The last two entries name no grouping, so they check the default one with another ranking
  // figure; the very last also adds a filter, which must apply to both captures alike.
  const std::vector<std::vector<std::string>> groupings = {
      {"--group-by", "kind"},       {"--group-by", "kernel"},
      {"--group-by", "operation"},  {"--group-by", "phase"},
      {"--group-by", "tile"},       {"--group-by", "metadata", "--metadata-key", "block"},
      {"--sort-by", "work-cycles"}, {"--sort-by", "samples", "--kind", "compute"}};
  for (const std::vector<std::string>& settings : groupings) {
    SCOPED_TRACE(settings[1]);
    const auto query_of = [&](const fs::path& capture) {
      std::vector<std::string> arguments = {"query", capture.string(), "--format", "json"};
      arguments.insert(arguments.end(), settings.begin(), settings.end());
      return parse_json(output_of(arguments));
    };
    // These elements point into parsed documents and are still read after later calls of
    // parse_json, so that helper has to keep earlier documents alive.
    const simdjson::dom::element base = query_of(base_path_);
    const simdjson::dom::element changed = query_of(changed_path_);
    std::vector<std::string> flags = {"--format", "json"};
    flags.insert(flags.end(), settings.begin(), settings.end());
    const Finished run = diff(flags);
    ASSERT_EQ(run.status, 0) << run.err;
    const simdjson::dom::element report = parse_json(run.out);

    // Each side's heading is its query's.
    for (const auto& [side, query] : {std::pair{"base", base}, std::pair{"new", changed}}) {
      const simdjson::dom::element heading = report[side].value_unsafe();
      for (const std::string_view field : {"clock_hz", "tile_count", "sample_count",
                                           "matched_sample_count", "profile_span_cycles"}) {
        EXPECT_EQ(number(heading, field), number(query, field)) << side << " " << field;
      }
    }
    // The report itself names the field it ranks by. Reading that same field from the query's
    // groups spares the test a table from --sort-by values to field names, and fails if the two
    // commands disagree.
    const std::string figure = text(report, "ranking_figure");
    std::map<std::string, std::string> base_groups;
    std::map<std::string, std::string> new_groups;
    std::map<std::string, std::uint64_t> base_figures;
    std::map<std::string, std::uint64_t> new_figures;
    // The tuples carry pointers to the maps so that one loop body can fill either side's; maps
    // stored by value would be copies lost after each pass.
    for (const auto& [query, groups, figures] : {std::tuple{base, &base_groups, &base_figures},
                                                 std::tuple{changed, &new_groups, &new_figures}}) {
      for (const simdjson::dom::element group : list(query, "groups")) {
        (*groups)[text(group, "name")] = minified(group);
        (*figures)[text(group, "name")] = number(group, figure);
      }
    }
    // Serves two checks. A failed insert shows a group listed twice, and the final size shows
    // whether any group was left out.
    std::set<std::string> seen;
    for (const simdjson::dom::element group : list(report, "groups")) {
      const std::string name = text(group, "name");
      SCOPED_TRACE(name);
      EXPECT_TRUE(seen.insert(name).second) << "listed twice";
      const bool in_base = base_groups.contains(name);
      const bool in_new = new_groups.contains(name);
      ASSERT_TRUE(in_base || in_new);
      // A side that has the group must hold exactly the query's object. For a side without it both
      // operands become "null", and the map is not indexed, so no empty entry is added.
      EXPECT_EQ(in_base ? minified(group["base"].value_unsafe()) : "null",
                in_base ? base_groups[name] : "null");
      EXPECT_EQ(in_new ? minified(group["new"].value_unsafe()) : "null",
                in_new ? new_groups[name] : "null");
      // A missing side counts as 0, so a group only in the base changes by minus its whole figure.
      // The casts come before the subtraction because a drop from 500 to 300 must give -200, not a
      // wrapped unsigned value.
      const std::int64_t base_figure = in_base ? static_cast<std::int64_t>(base_figures[name]) : 0;
      const std::int64_t new_figure = in_new ? static_cast<std::int64_t>(new_figures[name]) : 0;
      EXPECT_EQ(number(group, "base_figure"), static_cast<std::uint64_t>(base_figure));
      EXPECT_EQ(number(group, "new_figure"), static_cast<std::uint64_t>(new_figure));
      std::int64_t change = 0;
      // Read as a signed integer, unlike the two figures above, because a change can be negative.
      EXPECT_EQ(group["change"].get_int64().get(change), simdjson::SUCCESS);
      EXPECT_EQ(change, new_figure - base_figure);
      // With samples on one side only there is nothing to compare by rank, so the status says
      // where the group is and the test is null.
      if (!in_base || !in_new) {
        EXPECT_EQ(text(group, "status"), in_base ? "only in base" : "only in new");
        EXPECT_TRUE(group["test"].is_null());
      }
      // The percentage is relative to the base, so 200 growing to 250 is 25. A base of 0 has no
      // such ratio and is skipped; the small tolerance allows for rounding in doubles.
      if (base_figure != 0) {
        EXPECT_NEAR(real(group, "percent"),
                    100.0 * static_cast<double>(new_figure - base_figure) /
                        static_cast<double>(base_figure),
                    1e-9);
      }
    }
    // Counts the union of both sides' names. Every listed name was found in one of the maps and
    // none came twice, so equal sizes mean that no group is missing from the report.
    EXPECT_EQ(seen.size(), [&] {
      std::set<std::string> names;
      for (const auto& [name, group] : base_groups)
        names.insert(name);
      for (const auto& [name, group] : new_groups)
        names.insert(name);
      return names.size();
    }());
  }
}

TEST_F(KaduDiff, FlagsTheSlowedKernelAndNothingElse) {
  const Finished run = diff({"--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const simdjson::dom::element report = parse_json(run.out);
  std::map<std::string, std::string> statuses;
  for (const simdjson::dom::element group : list(report, "groups")) {
    statuses[text(group, "name")] = text(group, "status");
  }
  // Indexing a name the report lacks yields an empty string, so a missing group fails here as
  // surely as a wrong status does.
  EXPECT_EQ(statuses[std::string(k_slowed)], "slower");
  EXPECT_EQ(statuses[std::string(k_renamed)], "only in base");
  EXPECT_EQ(statuses[std::string(k_added)], "only in new");
  for (const auto& [name, status] : statuses) {
    if (name != k_slowed && name != k_renamed && name != k_added) {
      EXPECT_EQ(status, "same within noise") << name;
    }
  }
  // Largest |change| first.
  std::int64_t previous = std::numeric_limits<std::int64_t>::max();
  // Starting from the largest value lets the first group pass whatever its change; each later one
  // may equal but not exceed the one before. Absolute values are used so that speedups and
  // slowdowns share one ranking.
  for (const simdjson::dom::element group : list(report, "groups")) {
    std::int64_t change = 0;
    ASSERT_EQ(group["change"].get_int64().get(change), simdjson::SUCCESS);
    EXPECT_LE(std::abs(change), previous) << text(group, "name");
    previous = std::abs(change);
    if (text(group, "name") == k_slowed) {
      std::int64_t shift_low = 0;
      EXPECT_EQ(group["test"]["shift_low"].get_int64().get(shift_low), simdjson::SUCCESS);
      EXPECT_GT(shift_low, 0) << "the whole interval lies above 0";
    }
  }
}

// Takes the number and order of groups from the JSON report, then checks that the table and the
// CSV show the same groups.
TEST_F(KaduDiff, TableAndCsvHoldOneRowPerGroup) {
  const simdjson::dom::element report = parse_json(diff({"--format", "json"}).out);
  const std::vector<simdjson::dom::element> listed = list(report, "groups");
  const std::size_t groups = listed.size();

  const Finished table = diff({"--wide"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = lines_of(table.out);
  ASSERT_GE(lines.size(), groups + 6);
  // A search with rfind that may only start at position 0 is a prefix test, so the rest of the
  // line is free to change.
  EXPECT_EQ(lines[0].rfind("base " + base_path_.string() + ": 16 tiles, 4000 samples", 0), 0U)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("new  " + changed_path_.string() + ": 16 tiles", 0), 0U) << lines[1];
  const std::vector<std::string> heading = words_of(lines[5]);
  for (const std::string_view title : {"group", "status", "change", "adj.", "p50", "p95", "max"}) {
    EXPECT_NE(std::ranges::find(heading, title), heading.end()) << title;
  }
  // Rows start at index 6, right below the column titles, and the first one must be the group that
  // the JSON lists first.
  EXPECT_EQ(words_of(lines[6]).front(), text(listed.front(), "name"));
  EXPECT_EQ(lines[6 + groups], "");
  EXPECT_EQ(lines[7 + groups].rfind("total phase cycles: ", 0), 0U) << lines[7 + groups];

  // Every row and its columns are there on an 80-column terminal too, bar
  // those the last line names.
  const Finished narrow = diff({"--output", "-"});
  EXPECT_EQ(narrow.out, table.out) << "output to a pipe shows every column";

  const Finished csv = diff({"--format", "csv", "--group-by", "tile"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> rows = lines_of(csv.out);
  const std::size_t tiles =
      list(parse_json(diff({"--format", "json", "--group-by", "tile"}).out), "groups").size();
  ASSERT_EQ(rows.size(), tiles + 1);
  // Fields are separators plus one: "a,b,c" has two commas and three fields. This holds as long as
  // no value contains a comma itself.
  const auto fields = [](const std::string& row) {
    return static_cast<std::size_t>(std::ranges::count(row, ',')) + 1;
  };
  for (const std::string& row : rows) {
    EXPECT_EQ(fields(row), fields(rows.front())) << row;
  }
  // The commas around a name make the match cover a whole column title and not part of a longer
  // one. The first entry also fixes the order of the leading columns.
  for (const std::string_view column :
       {"name,status,base_figure,new_figure,change,percent,base_sample_count,", ",base_p95_cycles,",
        ",new_maximum_cycles,", ",adjusted_p_value,", "dimensions.physicalTile"}) {
    EXPECT_NE(rows.front().find(column), std::string::npos) << column;
  }
}

TEST_F(KaduDiff, GateExitsThreeWithOnlyTheGroupsThatTripIt) {
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    int status;
  };
  // Each slowed sample gains four times its own length, or 400 percent. The percentage thresholds
  // lie on both sides of that, 5 and 1000.5, and the cycle thresholds likewise, 100 and 100000000.
  const Case cases[] = {
      {"no gate: changes are no failure", {}, 0},
      {"percent above the threshold", {"--fail-if", "slower > 5%"}, 3},
      {"spaces left out", {"--fail-if", "slower>5%"}, 3},
      {"spaces anywhere", {"--fail-if", "  slower >5 % "}, 3},
      {"cycles above the threshold", {"--fail-if", "slower > 100"}, 3},
      {"percent below the change", {"--fail-if", "slower > 1000.5%"}, 0},
      {"cycles below the change", {"--fail-if", "slower > 100000000"}, 0},
      {"a limit cuts the printout, not the gate", {"--fail-if", "slower > 5%", "--limit", "0"}, 3},
      {"nothing slower under a filter", {"--fail-if", "slower > 0", "--kernel", "relu"}, 0},
      // Ranked by samples the slowed kernel's figure does not move; the gate
      // looks at its samples' shift all the same.
      {"the shift, whatever the ranking", {"--fail-if", "slower > 5%", "--sort-by", "samples"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--format", "json"});
    const Finished run = diff(flags);
    EXPECT_EQ(run.status, c.status) << run.err;
    const simdjson::dom::element report = parse_json(run.out);
    const std::vector<simdjson::dom::element> groups = list(report, "groups");
    // Once the gate fires, the report holds just the groups that tripped it. With --limit 0 even
    // those are cut, so there only the exit status and the message can be checked.
    if (c.status == 3) {
      EXPECT_NE(run.err.find("1 group slower beyond noise"), std::string::npos) << run.err;
      if (std::ranges::find(c.flags, "--limit") == c.flags.end()) {
        ASSERT_EQ(groups.size(), 1U);
        EXPECT_EQ(text(groups.front(), "name"), k_slowed);
      }
    } else {
      // A gate that looked and found nothing slower stays silent, unlike the one further down that
      // had nothing to test.
      EXPECT_EQ(run.err, "");
    }
  }
  // The table names the selection.
  const Finished table = diff({"--fail-if", "slower > 5%"});
  EXPECT_EQ(table.status, 3);
  EXPECT_NE(table.out.find("only the groups that trip --fail-if \"slower > 5%\""),
            std::string::npos)
      << table.out;

  // A gate over no group it could test passes, and says it could not look.
  const Finished blind = diff({"--fail-if", "slower > 5%", "--kernel", "absent"});
  EXPECT_EQ(blind.status, 0) << blind.err;
  EXPECT_NE(blind.err.find("none was tested and the gate cannot fire"), std::string::npos)
      << blind.err;
}

// Both captures are valid, so status 2 must come from the flags alone. Standard output has to stay
// empty, so a script never takes a partial report for a result.
TEST_F(KaduDiff, RefusesMalformedGatesAndSettingsAsUsageMistakes) {
  struct Case {
    std::vector<std::string> flags;
    std::string_view message;
  };
  const std::string_view gate_forms =
      "expected 'slower > N%' (a sample's shift in percent of the base median) or 'slower > N'";
  // Forms such as 1e3, inf and .5 are numbers to common parsers, yet the gate refuses them; it
  // takes plain digits, with a fraction as in 1000.5. For --alpha both ends are excluded, so 0 and
  // 1 fail as well as nan and trailing text.
  const Case cases[] = {
      {{"--fail-if", "faster > 5%"}, gate_forms},
      {{"--fail-if", "slower >= 5%"}, gate_forms},
      {{"--fail-if", "slower < 5%"}, gate_forms},
      {{"--fail-if", "slower > -5%"}, gate_forms},
      {{"--fail-if", "slower > 5%%"}, gate_forms},
      {{"--fail-if", "slower >"}, gate_forms},
      {{"--fail-if", ""}, gate_forms},
      {{"--fail-if", "slower > 1e3"}, gate_forms},
      {{"--fail-if", "slower > inf"}, gate_forms},
      {{"--fail-if", "slower > .5"}, gate_forms},
      {{"--fail-if", "slower > 5% and faster"}, gate_forms},
      {{"--fail-if", "SLOWER > 5%"}, gate_forms},
      {{"--alpha", "0"}, "--alpha: expected a number between 0 and 1"},
      {{"--alpha", "1"}, "--alpha: expected a number between 0 and 1"},
      {{"--alpha", "nan"}, "--alpha: expected a number between 0 and 1"},
      {{"--alpha", "0.05x"}, "--alpha: expected a number between 0 and 1"},
      {{"--samples", "3"}, "The following arguments were not expected: 3 --samples"},
      {{"--group-by", "metadata"}, "--group-by metadata needs --metadata-key NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.back());
    const Finished run = diff(c.flags);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Runs kadu directly, since diff() would add the two capture files. Standard input can be read
  // through only once, so it cannot supply both sides.
  const Finished twice = kadu({"diff", "-", "-"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "kadu: standard input (-) may be named once\n");
}

TEST_F(KaduDiff, ReadsEitherCaptureFromStandardInput) {
  // Through the pipe kadu gets the bytes of the new capture but not its file name, so nothing can
  // be concluded from the .json.zst ending.
  const Finished piped = kadu_reading({"diff", base_path_.string(), "-", "--format", "json"},
                                      changed_path_, Feed::Pipe);
  ASSERT_EQ(piped.status, 0) << piped.err;
  const Finished named = diff({"--format", "json"});
  // Only the name of the new side differs.
  EXPECT_EQ(text(parse_json(piped.out)["new"].value_unsafe(), "capture"), "-");
  EXPECT_EQ(list(parse_json(piped.out), "groups").size(),
            list(parse_json(named.out), "groups").size());
}

// Calibration databases, written by kadu calibrate.
class KaduKeyDiff : public KaduDiff {
 protected:
  // The name is used both for the file and as the build id, so each database can be told apart in
  // a report by the id that the tests expect.
  fs::path calibrate(const fs::path& capture, const std::string& name, bool histograms) const {
    const fs::path database = scratch_ / name;
    std::vector<std::string> arguments = {"calibrate", capture.string(), "--target",
                                          "t",         "--build-id",     name,
                                          "-o",        database.string()};
    if (histograms) {
      arguments.push_back("--histograms");
    }
    output_of(arguments);
    return database;
  }
};

TEST_F(KaduKeyDiff, HistogramsAreTheLibraryPartialsAndTheDefaultIsUnchanged) {
  // Builds the capture again instead of reading the file; the fixed seed makes it equal to the one
  // that SetUp wrote.
  const ProfileReport capture = base_capture();
  const auto want = kadu_profile::calibrate_profiles(std::vector{capture}, "t", "plain-db.json");
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(contents(calibrate(base_path_, "plain-db.json", false)), kadu_json::render_json(*want))
      << "the default document is byte for byte what it was";

  const fs::path with = calibrate(base_path_, "with-db.json", true);
  auto read = kadu_json::read_calibration_document(with, 1U << 30);
  ASSERT_TRUE(read.has_value()) << read.error();
  kadu_package::CalibrationDatabase database = *want;
  // Only the build id is changed before comparing, which shows that asking for histograms alters
  // nothing else in the database part.
  database.build_id = "with-db.json";
  EXPECT_EQ(read->database, database);
  EXPECT_EQ(read->cycles, kadu_profile::calibration_partial(capture).keys);
}

// Goes through the cases in turn: histograms on both sides, a gate on a larger capture, histograms
// on one side only, one side from standard input, and the flags that key comparison accepts or
// refuses.
TEST_F(KaduKeyDiff, ComparesKeysWithTheRankTestOnlyWhereBothHoldHistograms) {
  const fs::path base = calibrate(base_path_, "base-db.json", true);
  const fs::path changed = calibrate(changed_path_, "new-db.json", true);
  const fs::path plain = calibrate(changed_path_, "plain-db.json", false);

  const Finished run = kadu({"diff", base.string(), changed.string(), "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const simdjson::dom::element report = parse_json(run.out);
  EXPECT_EQ(text(report["base"].value_unsafe(), "database"), base.string());
  EXPECT_EQ(text(report["new"].value_unsafe(), "build_id"), "new-db.json");
  // At least one key must have been tested; otherwise "same within noise" below could not be a
  // result of the rank test.
  EXPECT_GT(number(report["test"].value_unsafe(), "tested_keys"), 0U);
  std::set<std::string> statuses;
  for (const simdjson::dom::element key : list(report, "keys")) {
    const std::string kernel = text(key, "kernel");
    const std::string status = text(key, "status");
    SCOPED_TRACE(kernel + " " + status);
    statuses.insert(status);
    if (kernel == k_renamed) {
      EXPECT_EQ(status, "only in base");
      EXPECT_TRUE(key["new"].is_null());
    } else if (kernel == k_added) {
      EXPECT_EQ(status, "only in new");
      EXPECT_TRUE(key["base"].is_null());
    } else if (kernel != k_slowed) {
      EXPECT_EQ(status, "same within noise");
      // Starts at 1 so that a failed read cannot pass for the expected change of 0.
      std::int64_t change = 1;
      EXPECT_EQ(key["median_change"].get_int64().get(change), simdjson::SUCCESS);
      EXPECT_EQ(change, 0);
    }
  }
  // The checks in the loop run only for keys that are present, so this makes sure that both
  // one-sided cases really occurred.
  EXPECT_TRUE(statuses.contains("only in base"));
  EXPECT_TRUE(statuses.contains("only in new"));

  // The gate fires on the slowed kernel's keys alone; keys of a few
  // invocations go untested, so this takes a larger capture.
  const ProfileReport larger =
      kadu_synth::synthetic_profile({.tiles = 64, .samples_per_tile = 500, .seed = 5});
  const fs::path larger_base =
      calibrate(write("larger-base.kadu.json", larger), "larger-base-db.json", true);
  const fs::path larger_new =
      calibrate(write("larger-new.kadu.json", changed_capture(larger)), "larger-new-db.json", true);
  const Finished fired = kadu({"diff", larger_base.string(), larger_new.string(), "--format",
                               "json", "--fail-if", "slower > 5%"});
  EXPECT_EQ(fired.status, 3) << fired.err;
  const std::vector<simdjson::dom::element> tripped = list(parse_json(fired.out), "keys");
  // Without this, an empty list would let the loop below pass without checking anything.
  EXPECT_FALSE(tripped.empty());
  for (const simdjson::dom::element key : tripped) {
    EXPECT_EQ(text(key, "kernel"), k_slowed);
    EXPECT_EQ(text(key, "status"), "slower");
  }

  // Without histograms on one side: figures only, no test, and no gate.
  const Finished figures = kadu({"diff", base.string(), plain.string(), "--format", "json"});
  ASSERT_EQ(figures.status, 0) << figures.err;
  const simdjson::dom::element untested = parse_json(figures.out);
  EXPECT_EQ(number(untested["test"].value_unsafe(), "tested_keys"), 0U);
  for (const simdjson::dom::element key : list(untested, "keys")) {
    EXPECT_TRUE(key["test"].is_null());
  }
  // This is stricter than for captures: a gate whose filter matches no group passes with a
  // warning, while a gate over databases that lack histograms on one side is refused as a usage
  // mistake.
  const Finished gated = kadu({"diff", base.string(), plain.string(), "--fail-if", "slower > 5%"});
  EXPECT_EQ(gated.status, 2);
  EXPECT_NE(gated.err.find("calibrate both builds with 'kadu calibrate --histograms'"),
            std::string::npos)
      << gated.err;

  // Standard input takes the other side's kind.
  const Finished piped =
      kadu_reading({"diff", base.string(), "-", "--format", "json"}, changed, Feed::Pipe);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(list(parse_json(piped.out), "keys").size(), list(report, "keys").size());

  // Output settings work for keys as they do for groups, and a slowdown without --fail-if still
  // exits with 0. Filters and groupings are refused with 2 when the inputs are databases.
  for (const auto& [flags, status] :
       {std::pair{std::vector<std::string>{"--format", "csv"}, 0},
        std::pair{std::vector<std::string>{"--limit", "2"}, 0},
        std::pair{std::vector<std::string>{"--wide"}, 0},
        std::pair{std::vector<std::string>{"--kernel", "relu"}, 2},
        std::pair{std::vector<std::string>{"--group-by", "tile"}, 2}}) {
    std::vector<std::string> arguments = {"diff", base.string(), changed.string()};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    const Finished other = kadu(arguments);
    EXPECT_EQ(other.status, status) << flags.front() << other.err;
  }
}

// Separates two kinds of failure: a pair that cannot be compared is a usage mistake with status 2,
// while a database that cannot be read is a failure of the input with status 1.
TEST_F(KaduKeyDiff, RefusesADatabaseAgainstACaptureAndMalformedDatabases) {
  const fs::path database = calibrate(base_path_, "db.json", true);
  const Finished mixed = kadu({"diff", database.string(), changed_path_.string()});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.err, "kadu: \"" + database.string() + "\" is a calibration database but \"" +
                           changed_path_.string() +
                           "\" is a capture; kadu diff compares two captures or two calibration "
                           "databases\n");
  const fs::path broken = scratch_ / "broken.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before kadu opens it. The document is valid JSON but stops after "target", so "build_id"
  // is the field reported.
  std::ofstream(broken) << R"({"schema_version": 1, "target": "t"})";
  const Finished malformed = kadu({"diff", database.string(), broken.string()});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err,
            "kadu: \"" + broken.string() + "\": the top level: missing field \"build_id\"\n");
}

}  // namespace
}  // namespace kadu_tool::testing
