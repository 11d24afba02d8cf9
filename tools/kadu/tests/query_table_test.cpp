// The query table as people read it: a share column for the ranking figure,
// a table that fits the terminal (every column elsewhere), phase groups
// named in words.
#include "kadu_tool_fixture.hpp"
#include "output.hpp"
#include "query_rendering.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kadu_profile::Query;
using kadu_profile::QueryReport;
using kadu_profile::SortBy;
using kadu_tool::render_table;
using kadu_tool::TableLayout;
using kadu_tool::TimeBase;
using kadu_tool::testing::k_example;
using kadu_tool::testing::KaduTool;
using kadu_tool::testing::lines_of;
using kadu_tool::testing::words_of;

// The layout tests look at the table, not at the time base it names.
const TimeBase k_base{};

// The rules hold in this order: no limit when the output is no terminal or when --wide is given,
// then COLUMNS if all of it is a positive number, then the window's own width, then 80. Each case
// sets the later sources as well, so a wrong order shows up as a wrong number.
TEST(TableWidth, FitsATerminalOnlyAndTakesItsWidthFromColumnsFirst) {
  struct Case {
    std::string name;
    bool wide;
    bool to_terminal;
    // Null stands for a COLUMNS that is not set.
    const char* columns;
    // A window of 0 means the terminal told no width, so the fallback of 80 has to show.
    unsigned window;
    // Empty means no limit, which is different from any number: no column is then left out.
    std::optional<std::size_t> width;
  };
  const Case cases[] = {
      {"a pipe or file sees every column", false, false, "80", 100, std::nullopt},
      {"--wide", true, true, "80", 100, std::nullopt},
      {"COLUMNS first", false, true, "120", 100, 120},
      {"the terminal's own", false, true, nullptr, 100, 100},
      {"COLUMNS that is no number", false, true, "wide", 100, 100},
      {"COLUMNS 0", false, true, "0", 0, 80},
      {"COLUMNS with a tail", false, true, "90x", 0, 80},
      {"nothing known", false, true, nullptr, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kadu_tool::table_width(c.wide, c.to_terminal, c.columns, c.window), c.width);
  }
}

class QueryTable : public KaduTool {
 protected:
  QueryReport report_of(Query query) const { return kadu_profile::query(example(), query); }
  // The heading row and the first group's row of the group table.
  static std::pair<std::string, std::string> first_rows(const std::string& table) {
    const auto lines = lines_of(table);
    // Two lines stand before the heading. at() throws on a shorter table, so a missing row fails
    // the test instead of reading past the end.
    return {lines.at(2), lines.at(3)};
  }
};

TEST_F(QueryTable, TheShareColumnSaysWhatWholeTheRankingFigureIsShareOf) {
  const auto phase_share = [](const kadu_profile::GroupSummary& g, const QueryReport& r) {
    // The two cycle counts are cast before dividing, as whole numbers would round each share down
    // to 0.
    return 100.0 * static_cast<double>(g.phase_cycles) / static_cast<double>(r.profile_span_cycles);
  };
  struct Case {
    SortBy sort_by;
    std::string heading;
    // A plain function pointer is enough because no lambda here captures anything; one that did
    // would not convert.
    double (*share)(const kadu_profile::GroupSummary&, const QueryReport&);
  };
  const Case cases[] = {
      {SortBy::PhaseCycles, "% of span", phase_share},
      {SortBy::WorkCycles, "% of tile time",
       [](const auto& g, const QueryReport& r) {
         // Work adds up over tiles, so the whole is the span once for each tile: with a span of
         // 1000 cycles on 4 tiles, 2000 work cycles are 50.0%.
         return 100.0 * static_cast<double>(g.work_cycles) /
                static_cast<double>(r.profile_span_cycles * r.tile_count);
       }},
      {SortBy::Samples, "% of matched",
       [](const auto& g, const QueryReport& r) {
         return 100.0 * static_cast<double>(g.sample_count) /
                static_cast<double>(r.matched_sample_count);
       }},
      {SortBy::MaximumCycles, "% of span", phase_share},  // a maximum shares out nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    // --limit leaves the whole as it is: the share of a group is the same
    // whatever else is shown.
    Query query;
    // The order is given twice: here it ranks the groups, and in the layout below it picks the
    // share column. Both must agree, or the heading would describe another figure than the one
    // ranked by.
    query.sort_by = c.sort_by;
    query.limit = 2;
    const QueryReport report = report_of(query);
    const auto [heading, row] = first_rows(
        render_table(report, "p", k_base, {.sort_by = c.sort_by, .width = std::nullopt}));
    EXPECT_TRUE(heading.starts_with("group ")) << heading;
    // Two spaces part the columns, so this also pins the share column's place, directly before the
    // samples.
    EXPECT_NE(heading.find("  " + c.heading + "  samples  "), std::string::npos) << heading;
    const std::string& name = report.groups.front().name;
    // The name is cut off by its length, not by splitting at spaces, since a name may hold spaces
    // itself. That needs the row to start with it, hence the ASSERT.
    ASSERT_TRUE(row.starts_with(name));
    EXPECT_EQ(words_of(row.substr(name.size())).front(),
              fmt::format("{:.1f}", c.share(report.groups.front(), report)));
  }
}

TEST_F(QueryTable, OnANarrowTerminalWideColumnsGoAndALineNamesThem) {
  const QueryReport report = report_of(Query{});
  const std::string whole = render_table(report, "p", k_base);
  EXPECT_EQ(render_table(report, "p", k_base, {.sort_by = SortBy::PhaseCycles, .width = 1000}),
            whole);  // room for all
  struct Case {
    std::size_t width;
    std::string heading;
    std::string left_out;
  };
  const Case cases[] = {
      {120,
       "group         % of span  samples  phase cycles  phase ms  work cycles  avg tiles  "
       "mean cycles  p95 cycles  max cycles",
       "left out to fit 120 characters: first cycle, last cycle, p50 cycles, phases, tiles "
       "(--wide shows them)"},
      // Narrower than what is never left out: the rest still shows.
      {20,
       "group         % of span  samples  phase cycles  work cycles  mean cycles  p95 cycles  "
       "max cycles",
       "left out to fit 20 characters: first cycle, last cycle, p50 cycles, phases, tiles, "
       "phase ms, avg tiles (--wide shows them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto lines = lines_of(
        render_table(report, "p", k_base, {.sort_by = SortBy::PhaseCycles, .width = c.width}));
    // The 4 are the two lines before the heading, the heading, and the closing line on what was
    // left out; 3 groups would make 7 lines.
    ASSERT_EQ(lines.size(), 4 + report.groups.size());
    EXPECT_EQ(lines[2], c.heading);
    EXPECT_EQ(lines.back(), c.left_out);
    // Only group rows are measured, from index 3 up to the line before the last. At width 20 the
    // loop does not run, because the columns that always stay are wider than that.
    for (std::size_t index = 3; c.width >= 100 && index + 1 < lines.size(); ++index) {
      EXPECT_LE(lines[index].size(), c.width) << lines[index];
    }
  }
}

TEST_F(QueryTable, ListedSamplesFitTooLeavingOutTheirMetadataFirst) {
  Query query;
  // A limit of 0 lists no group at all, which leaves the sample listing as the part that has to
  // fit.
  query.limit = 0;
  query.sample_limit = 2;
  const QueryReport report = report_of(query);
  const auto lines = lines_of(render_table(
      report, "p", k_base, {.sort_by = SortBy::PhaseCycles, .width = std::size_t{90}}));
  // The heading, "no group shown", then the listing.
  ASSERT_EQ(lines.size(), 9U);
  EXPECT_EQ(lines[4], "longest 2 samples");
  // Nine columns stay; the three missing ones are those the last line names.
  EXPECT_EQ(words_of(lines[5]),
            (std::vector<std::string>{"sample", "tile", "offset", "cycles", "phase", "epoch",
                                      "kind", "kernel", "operation"}));
  EXPECT_LE(lines[6].size(), 90U);
  EXPECT_LE(lines[7].size(), 90U);
  EXPECT_EQ(lines.back(), "left out to fit 90 characters: metadata, local, ms (--wide shows them)");
}

TEST_F(QueryTable, PhaseGroupsReadAsWordsInTheTableOnly) {
  const std::string example = k_example.string();
  const auto table = lines_of(output_of({"query", example, "--group-by", "phase", "--limit", "1"}));
  // The same group is "phase 0/2" in the CSV below: the number after the slash is the epoch.
  EXPECT_TRUE(table.at(3).starts_with("phase 0 epoch 2  ")) << table.at(3);
  // Programs keep the name stored files and scripts rely on.
  const auto csv = lines_of(
      output_of({"query", example, "--group-by", "phase", "--limit", "1", "--format", "csv"}));
  EXPECT_TRUE(csv.at(1).starts_with("phase 0/2,")) << csv.at(1);
  // The share is worked out for readers only, so neither its name nor a percent sign may reach the
  // CSV heading.
  EXPECT_EQ(csv.at(0).find("share"), std::string::npos);
  EXPECT_EQ(csv.at(0).find('%'), std::string::npos);
}

}  // namespace
