// Hints for a slip of the keyboard: the nearest names a filter, a flag or a
// command could have meant, and the notes and messages that offer them.
#include "name_hints.hpp"
#include "kadu_tool_fixture.hpp"

#include <kadu_package/testing/sample_builder.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kadu_package::ProfileStepKind;
using kadu_package::testing::report_of;
using kadu_package::testing::sample;
using kadu_tool::edit_distance;
using kadu_tool::likely_name;
using kadu_tool::nearest_names;
using kadu_tool::Reach;
using kadu_tool::testing::k_example;
using kadu_tool::testing::KaduTool;

// The calls go typed text first, name second. Under Reach::Whole both must be used up; under
// Reach::Within the letters of the name before and after the matched run cost nothing, so
// exchanging the two arguments changes the answer: "" within "anything" is 0, while "abc" within
// "" is 3.
TEST(EditDistance, CountsEachInsertionDeletionChangeAndSwapOnce) {
  struct Case {
    std::string_view typed;
    std::string_view name;
    Reach reach;
    std::size_t distance;
  };
  // In "kitten" to "sitting" two letters change and one is added, which makes 3. For "ca" to
  // "abc", swapping to "ac" and then putting "b" between the pair would take 2, but a swapped pair
  // may not be split, so the answer is 3. Within "exchange/1", "exchnage" costs one swap and the
  // trailing "/1" is free.
  const Case cases[] = {
      {"", "", Reach::Whole, 0},
      {"", "abc", Reach::Whole, 3},
      {"abc", "", Reach::Whole, 3},
      {"gemm_f16", "gemm_f16", Reach::Whole, 0},
      {"gemm_f61", "gemm_f16", Reach::Whole, 1},  // neighbours swapped
      {"gemm_f1", "gemm_f16", Reach::Whole, 1},   // one left out
      {"gemm_f166", "gemm_f16", Reach::Whole, 1},
      {"gemm_f32", "gemm_f16", Reach::Whole, 2},
      {"kitten", "sitting", Reach::Whole, 3},
      {"ca", "abc", Reach::Whole, 3},  // a swap is not edited again
      // Within a name, the nearest run of it counts, wherever it starts.
      {"gemm", "op/gemm_f16", Reach::Within, 0},
      {"gmem", "op/gemm_f16", Reach::Within, 1},
      {"exchnage", "exchange/1", Reach::Within, 1},
      {"", "anything", Reach::Within, 0},
      {"abc", "", Reach::Within, 3},
      {"xyz", "op/gemm_f16", Reach::Within, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " -> " + std::string(c.name));
    EXPECT_EQ(edit_distance(c.typed, c.name, c.reach), c.distance);
  }
}

TEST(NearestNames, OfferTheFewestEditsFirstThenTheClosestLengthThenByteOrder) {
  // The names stand in no useful order and the empty one sits in the middle, so the expected
  // results can come only from the ranking, not from the order of this list.
  const std::vector<std::string_view> kernels = {"gemm_f32", "gemm_i8",   "",   "softmax",
                                                 "gemm_f16", "gemm_f16x", "add"};
  struct Case {
    std::string_view typed;
    // An upper limit: 10 asked of six names that can be offered returns six, and 0 returns none.
    std::size_t count;
    std::vector<std::string_view> nearest;
  };
  // Each tie-break decides a case. For "gemm_f61", "gemm_f32" and "gemm_f16x" both take 2 edits,
  // and the first wins because its length is also 8. For "ad", "softmax" takes 6 edits and
  // "gemm_i8" 7, since only the former has an "a" to keep. For the empty text, "gemm_i8" and
  // "softmax" tie at 7 edits and equal length, so byte order picks "gemm_i8". No distance is too
  // great here, unlike in likely_name.
  const Case cases[] = {
      {"gemm_f61", 3, {"gemm_f16", "gemm_f32", "gemm_f16x"}},  // 1, 2 and 2 edits
      {"gemm_f61", 1, {"gemm_f16"}},
      // The empty text ("no kernel") is never offered.
      {"ad", 10, {"add", "softmax", "gemm_i8", "gemm_f16", "gemm_f32", "gemm_f16x"}},
      {"x", 0, {}},
      {std::string_view("a very long name").substr(0, 0), 2, {"add", "gemm_i8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(nearest_names(c.typed, kernels, c.count, Reach::Whole), c.nearest);
  }
  // A text longer than anyone types gets no suggestions rather than costing
  // its length times every name.
  EXPECT_TRUE(nearest_names(std::string(5000, 'g'), kernels, 5, Reach::Whole).empty());
}

TEST(LikelyName, SuggestsTheFlagOrCommandMeantAndNothingFarOff) {
  const std::vector<std::string_view> flags = {"-h",        "--help",   "--group-by",
                                               "--sort-by", "--kind",   "--kernel",
                                               "-o",        "--output", "--samples"};
  const std::vector<std::string_view> commands = {"query", "roles",    "calibrate",
                                                  "trace", "generate", "convert"};
  struct Case {
    std::string_view typed;
    // Points to one of the two lists above, which must therefore outlive the cases.
    const std::vector<std::string_view>* names;
    std::optional<std::string_view> meant;
  };
  // Most hits are one edit away. "--sort" is three short of "--sort-by" and is accepted only as
  // its beginning; yet "-" begins all the flags and gets nothing, so a shared beginning is not
  // enough by itself. In "--kernal=gemm" the value from "=" on has to be left out of the
  // comparison, or its five characters would swamp the single wrong letter.
  const Case cases[] = {
      {"--grup-by", &flags, "--group-by"},
      {"--groupby", &flags, "--group-by"},
      {"-group-by", &flags, "--group-by"},
      {"--kernal=gemm", &flags, "--kernel"},
      {"--smaples", &flags, "--samples"},
      {"--sort", &flags, "--sort-by"},  // begins the flag
      {"--kid", &flags, "--kind"},
      {"--colour", &flags, std::nullopt},
      {"--x", &flags, std::nullopt},  // one-letter flags are never offered
      {"-", &flags, std::nullopt},
      {"qeury", &commands, "query"},
      {"rols", &commands, "roles"},
      {"convrt", &commands, "convert"},
      {"summarise", &commands, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(likely_name(c.typed, *c.names), c.meant);
  }
}

TEST(UnknownNameNotes, NameEachFilterTextTheProfileLacksWithItsNearestNames) {
  // The sample without a kernel is there to show that its empty text is never offered: the notes
  // below list three kernels at most. sample(1, ...) occurs in both lists, yet "operation 1" is
  // expected once in a note.
  const kadu_package::ColumnarProfile profile = kadu_package::to_columnar(
      report_of({{sample(1, ProfileStepKind::Compute, "gemm_f16", 0, 5),
                  sample(2, ProfileStepKind::Compute, "gemm_f32", 5, 9),
                  sample(3, ProfileStepKind::Compute, "", 9, 12)},
                 {sample(1, ProfileStepKind::Compute, "softmax", 0, 4)}}));
  struct Case {
    std::string name;
    std::vector<std::string> kernels;
    // Matched as parts of operation names, so "operation" and "2" both count as found, whereas a
    // kernel has to match in full.
    std::vector<std::string> operations;
    std::vector<std::string> notes;
  };
  // Only texts that match nothing earn a note, so "softmax" beside "sofmtax" stays silent. In the
  // last case the typed text holds a real escape byte, while the raw string expects a backslash,
  // "x1b" and the rest as plain characters: the note must not send control bytes to a terminal.
  const Case cases[] = {
      {"every name found", {"gemm_f16", "softmax"}, {"operation", "2"}, {}},
      {"no filter", {}, {}, {}},
      {"a kernel spelt wrong",
       {"gemm_f61"},
       {},
       {R"(no kernel is named "gemm_f61"; nearest: "gemm_f16", "gemm_f32", "softmax")"}},
      {"one of several kernels",
       {"softmax", "sofmtax"},
       {},
       {R"(no kernel is named "sofmtax"; nearest: "softmax", "gemm_f16", "gemm_f32")"}},
      // A metadata text is no kernel, however it is spelt.
      {"a text that is no kernel",
       {"block"},
       {},
       {R"(no kernel is named "block"; nearest: "softmax", "gemm_f16", "gemm_f32")"}},
      {"an operation no name contains",
       {},
       {"opreation 3"},
       {R"(no operation contains "opreation 3"; nearest: "operation 3", "operation 1", )"
        R"("operation 2")"}},
      {"names that repeat untrusted bytes",
       {"\x1b[2J"},
       {},
       {R"(no kernel is named "\x1b[2J"; nearest: "softmax", "gemm_f16", "gemm_f32")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kadu_tool::unknown_name_notes(profile, c.kernels, c.operations), c.notes);
  }
  // With only an empty kernel text there is nothing to offer, so the note has to say that instead
  // of ending in an empty "nearest" list.
  const kadu_package::ColumnarProfile no_kernels =
      kadu_package::to_columnar(report_of({{sample(1, ProfileStepKind::Compute, "", 0, 5)}}));
  EXPECT_EQ(kadu_tool::unknown_name_notes(no_kernels, std::vector<std::string>{"add"}, {}),
            std::vector<std::string>{R"(no kernel is named "add"; the profile names no kernel)"});
}

TEST_F(KaduTool, AFilterThatNamesNothingSaysSoWithoutChangingTheAnswer) {
  // The note goes to standard error; the report and the exit status are
  // those of any query that matches nothing.
  const std::string example = k_example.string();
  struct Case {
    std::vector<std::string> flags;
    std::string note;  // how the one line of the note begins; five names in all
  };
  // Only the leading names are spelt out; the count of commas further down covers the rest.
  const Case cases[] = {
      {{"--kernel", "gemm_f61"},
       "kadu: note: no kernel is named \"gemm_f61\"; nearest: \"gemm_f16\", \"gemm_f32\", "
       "\"gemm_i8\", "},
      {{"--operation", "exchnage"},
       "kadu: note: no operation contains \"exchnage\"; nearest: \"exchange/0\", "
       "\"exchange/1\", "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.front());
    for (const std::string format : {"table", "json", "csv"}) {
      SCOPED_TRACE(format);
      std::vector<std::string> arguments = {"query", example, "--format", format};
      arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
      const kadu_tool::testing::Finished noted = kadu(arguments);
      EXPECT_EQ(noted.status, 0);
      EXPECT_TRUE(noted.err.starts_with(c.note)) << noted.err;
      EXPECT_EQ(std::ranges::count(noted.err, '\n'), 1);
      // Four commas separate five names. The count works because the note's own wording has a
      // semicolon before "nearest" and no comma.
      EXPECT_EQ(std::ranges::count(noted.err, ','), 4);
      // Added to the same arguments, so that --quiet is the sole difference between the two runs
      // and their standard output can be compared byte for byte.
      arguments.push_back("--quiet");
      const kadu_tool::testing::Finished quiet = kadu(arguments);
      EXPECT_EQ(quiet.status, 0);
      EXPECT_EQ(quiet.err, "");
      EXPECT_EQ(quiet.out, noted.out);
    }
  }
  // A name the profile holds gets no note.
  EXPECT_EQ(kadu({"query", example, "--kernel", "gemm_f16"}).err, "");
}

TEST_F(KaduTool, AMistypedFlagOrCommandGetsTheNearestOne) {
  const std::string example = k_example.string();
  struct Case {
    std::vector<std::string> arguments;
    std::string hint;  // empty: none
  };
  // "--sort=samples" is reported as "--sort", without its value. A --quiet put before the command
  // is a known flag in the wrong place, so the message shows where it belongs, using the command
  // that was typed: query in one case, roles in the other.
  const Case cases[] = {
      {{"query", example, "--grup-by", "kind"},
       "kadu query: \"--grup-by\" is no option here; did you mean --group-by?\n"},
      {{"query", example, "--sort=samples"},
       "kadu query: \"--sort\" is no option here; did you mean --sort-by?\n"},
      {{"roles", example, "--fromat", "json"},
       "kadu roles: \"--fromat\" is no option here; did you mean --format?\n"},
      {{"qeury", example}, "did you mean query?"},
      {{"--verison"}, "kadu: unknown option \"--verison\"; did you mean --version? "},
      {{"--quiet", "query", example},
       "kadu: unknown option \"--quiet\"; --quiet belongs after the command, as in 'kadu "
       "query --quiet'; "},
      {{"--quiet", "roles", example},
       "--quiet belongs after the command, as in 'kadu roles --quiet'; "},
      {{"query", example, "--colour"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const kadu_tool::testing::Finished run = kadu(c.arguments);
    // A mistyped flag or command ends with 2 and prints no report, whereas a filter that matches
    // nothing ends with 0.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // An empty hint needs its own branch: find("") succeeds at position 0 in any text, so the
    // search below would pass whatever was printed.
    if (c.hint.empty()) {
      EXPECT_EQ(run.err.find("did you mean"), std::string::npos) << run.err;
    } else {
      // Searched for anywhere in the message, because some hints are only a part of it, such as
      // "did you mean query?".
      EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
    }
  }
}

}  // namespace
