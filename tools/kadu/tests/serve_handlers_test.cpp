// The explorer's endpoints, called as the server and the report call them,
// against the library's own answers.
#include "diff/diff_json.hpp"
#include "query_rendering.hpp"
#include "serve/handlers.hpp"
#include "serve_test_support.hpp"
#include "time_base.hpp"

#include <kadu_profile/diff.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_profile/timeline.hpp>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kadu_package::CycleSample;
using kadu_package::ProfileStepKind;
using kadu_tool::serve::Capture;
using kadu_tool::serve::Parameters;
using kadu_tool::serve::respond;
using kadu_tool::testing::compared_captures;
using kadu_tool::testing::decode_timeline;
using kadu_tool::testing::served_captures;

// The element points into the parser's memory, so the parser has to outlive it, and parsing again
// with the same parser makes earlier elements invalid. That is why tests reading several bodies
// declare several parsers. A body that is no JSON is recorded as a failure, with only its first
// 200 bytes shown.
simdjson::dom::element parsed(simdjson::dom::parser& parser, const std::string& body) {
  simdjson::dom::element root;
  EXPECT_EQ(parser.parse(body).get(root), simdjson::SUCCESS) << body.substr(0, 200);
  return root;
}

TEST(ServeQuery, AnswersExactlyWhatTheQueryCommandPrintsForTheSameSettings) {
  // The second capture is used so that the "capture" setting matters: an endpoint that ignored it
  // would answer for the first.
  const Capture& capture = served_captures()[1];
  kadu_profile::Query query;
  query.group_by = kadu_profile::GroupBy::Kind;
  kadu_profile::keep_kinds(query, {ProfileStepKind::Compute, ProfileStepKind::Idle});
  query.limit = 3;
  query.sample_limit = 4;
  query.window_start = 100;
  query.window_end = 20000;
  query.shared_clock = true;
  // The expected text goes through the same renderer the command uses, with the time base of the
  // shared clock to match query.shared_clock. If only one of the two were set, the cycles and the
  // base named beside them would disagree.
  const std::string expected =
      kadu_tool::render_json(kadu_profile::query(capture.profile, query, 1),
                             kadu_tool::time_base_of(capture.profile, true));
  const auto response = respond(served_captures(), "/api/query",
                                {{"capture", "1"},
                                 {"group-by", "kind"},
                                 {"kind", "compute,idle"},
                                 {"limit", "3"},
                                 {"samples", "4"},
                                 {"window", "100:20000"},
                                 {"shared-clock", "1"}});
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.content_type, "application/json");
  // Whole bodies are compared as text, so field order and number formatting count too.
  EXPECT_EQ(response.body, expected);
  // A repeated list setting adds to the list, as a repeated flag does.
  EXPECT_EQ(respond(served_captures(), "/api/query",
                    {{"capture", "1"},
                     {"group-by", "kind"},
                     {"kind", "compute"},
                     {"kind", "idle"},
                     {"limit", "3"},
                     {"samples", "4"},
                     {"window", "100:20000"},
                     {"shared-clock", "1"}})
                .body,
            expected);
}

// The window, tiles and group stay at their defaults unless the caller sets them.
kadu_profile::TimelineRequest buckets(std::uint32_t count) {
  kadu_profile::TimelineRequest request;
  request.max_buckets = count;
  return request;
}

TEST(ServeTimeline, TheBodyHoldsTheLibrarysSummaryInTheDocumentedLayout) {
  // No case passes "capture", so this also checks that the first capture is the default.
  const Capture& capture = served_captures()[0];
  struct Case {
    Parameters parameters;
    kadu_profile::TimelineRequest request;
    kadu_profile::Query query;
  };
  // The filter belongs to the query and the buckets to the request, so a case needs both to
  // describe one set of parameters.
  kadu_profile::Query compute;
  kadu_profile::keep_kinds(compute, {ProfileStepKind::Compute});
  kadu_profile::Query by_phase;
  by_phase.group_by = kadu_profile::GroupBy::Phase;
  const std::vector<Case> cases = {
      {{}, buckets(1000), {}},
      {{{"start", "500"}, {"end", "9000"}, {"buckets", "37"}, {"rows", "5,0-2,11"}},
       [] {
         auto request = buckets(37);
         request.window_start = 500;
         request.window_end = 9000;
         // Ranges are spread out in place and the order asked is kept: "5,0-2,11" gives 5, 0, 1,
         // 2, 11, not a sorted list.
         request.tiles = {5, 0, 1, 2, 11};
         return request;
       }(),
       {}},
      {{{"buckets", "1"}, {"kind", "compute"}}, buckets(1), compute},
      {{{"buckets", "64"}, {"group-by", "phase"}, {"group", "phase 1/0"}},
       [] {
         auto request = buckets(64);
         // The group is named by its stored name, "phase 1/0", not by the words the query table
         // prints. The query's group_by has to be Phase as well, which by_phase supplies.
         request.group = kadu_profile::TimelineGroup{kadu_profile::GroupBy::Phase, "phase 1/0"};
         return request;
       }(),
       by_phase},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(testing::PrintToString(item.parameters));
    // The library is asked with the same query and request that the parameters should turn into,
    // so a setting that is parsed wrongly shows up as a difference in the tables below.
    const auto summary = kadu_profile::timeline_summary(capture.profile, item.query, item.request);
    ASSERT_TRUE(summary.has_value());
    const auto response = respond(served_captures(), "/api/timeline", item.parameters);
    // The status is asserted before decoding, because an error body is JSON and not the binary
    // layout.
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.content_type, "application/octet-stream");
    const auto body = decode_timeline(response.body);
    EXPECT_EQ(body.rows, summary->tiles.size());
    EXPECT_EQ(body.buckets, summary->buckets);
    EXPECT_EQ(body.kinds, 4U);
    // The narrowest width that holds every value, so a table of small and
    // large cells checks both.
    const auto widest = [](const auto& values) {
      // Without a group the group table has no cells, and the maximum of an empty range must not
      // be dereferenced.
      return values.empty() ? 0 : *std::ranges::max_element(values);
    };
    // Kind and group cycles share one width, so the larger of the two tables decides for both.
    const std::uint64_t cycles =
        std::max(widest(summary->kind_cycles), widest(summary->group_cycles));
    // 65535 still fits 2 bytes, while 65536 needs 4. The third width, 8 bytes, has a test of its
    // own below, as these captures are expected to stay under 32 bits.
    EXPECT_EQ(body.value_bytes, cycles <= 0xFFFF ? 2U : 4U);
    // Sample counts and longest cycles share a second width, chosen apart from the first: cycles
    // may need 4 bytes while the counts still take 2.
    const std::uint32_t counts =
        std::max(widest(summary->sample_counts), widest(summary->longest_cycles));
    EXPECT_EQ(body.count_bytes, counts <= 0xFFFF ? 2U : 4U);
    // The flag tells a reader of the body whether the group table is there.
    EXPECT_EQ(body.flags, item.request.group ? 1U : 0U);
    EXPECT_EQ(body.first_cycle, summary->first_cycle);
    EXPECT_EQ(body.bucket_cycles, summary->bucket_cycles);
    EXPECT_EQ(body.crop, summary->frame.crop);
    EXPECT_EQ(body.shared_base, summary->frame.shared_base);
    // The tiles come back in the order of the rows asked, and the tables below follow that order,
    // so a sorted list here would put cells on the wrong rows.
    EXPECT_EQ(body.tiles, summary->tiles);
    EXPECT_EQ(body.kind_cycles, summary->kind_cycles);
    EXPECT_EQ(body.group_cycles, summary->group_cycles);
    EXPECT_EQ(body.sample_counts, summary->sample_counts);
    EXPECT_EQ(body.longest_cycles, summary->longest_cycles);
  }
}

// One tile of three samples that overlap, each about 2^31 cycles long: a
// bucket of the whole holds more cycles than 32 bits count.
std::vector<Capture> long_overlapping_capture() {
  kadu_package::ProfileReport report;
  report.tiles.emplace_back().physical_tile = 0;
  for (int index = 0; index < 3; ++index) {
    CycleSample sample;
    sample.step.kind = ProfileStepKind::Compute;
    // The starts are 0, 10 and 20, so the last end is 2^31 + 20, which still fits the 32 bits of a
    // cycle stamp. Only the sum of the three is too large.
    sample.start_cycle = 10U * static_cast<std::uint32_t>(index);
    sample.end_cycle = sample.start_cycle + (std::uint32_t{1} << 31);
    report.tiles[0].samples.push_back(sample);
  }
  return {kadu_tool::serve::indexed_capture("long.kadu", kadu_package::to_columnar(report))};
}

TEST(ServeTimeline, CyclesOf32BitsOrMoreWidenEveryValueTo8Bytes) {
  const std::vector<Capture> captures = long_overlapping_capture();
  // One bucket puts all three samples into the same cell: 3 * 2^31 = 6442450944, more than 2^32 =
  // 4294967296.
  const auto response = respond(captures, "/api/timeline", {{"buckets", "1"}});
  ASSERT_EQ(response.status, 200) << response.body;
  const auto body = decode_timeline(response.body);
  EXPECT_EQ(body.value_bytes, 8U);
  const auto summary = kadu_profile::timeline_summary(captures[0].profile, {}, buckets(1));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(body.kind_cycles, summary->kind_cycles);
  // With one tile and one bucket, the index is just the number of the kind, and 1 is compute. This
  // guards the fixture: if the sum fell to 32 bits, the width check above would prove nothing.
  EXPECT_GT(body.kind_cycles[1], std::uint64_t{1} << 32);
}

// Tile 0: A (compute, metadata) and B (exchange with activities) overlap,
// C later; tile 1 starts first.
std::vector<Capture> overlapping_capture() {
  kadu_package::ProfileReport report;
  // Builds one sample from its raw start and end; phase, epoch, metadata and exchange details are
  // set by the caller where a test needs them.
  const auto sample = [](ProfileStepKind kind, std::string kernel, std::uint32_t start,
                         std::uint32_t end) {
    CycleSample made;
    made.step.kind = kind;
    made.step.kernel = std::move(kernel);
    // Reads the stored kernel, since the parameter was moved from one line above and can no longer
    // be relied on.
    made.step.operation = "op/" + made.step.kernel;
    made.start_cycle = start;
    made.end_cycle = end;
    return made;
  };
  // The physical numbers 7 and 3 differ from the positions 0 and 1, so a test can tell when an
  // answer mixes up the two.
  report.tiles.emplace_back().physical_tile = 7;
  report.tiles.emplace_back().physical_tile = 3;
  auto a = sample(ProfileStepKind::Compute, "matmul", 100, 400);
  // The note holds markup on purpose: it has to come back from the JSON unchanged, however the
  // body escapes it.
  a.step.metadata = {{"block", "5"}, {"note", "</script>"}};
  a.step.phase = 2;
  a.step.epoch = 1;
  auto b = sample(ProfileStepKind::Exchange, "", 150, 250);
  // The event is as long as the sample itself, 250 - 150 = 100 cycles.
  b.step.exchange_event_cycles = 100;
  b.step.exchange_activities = {{kadu_package::ExchangeActivityKind::Send, 0, 50},
                                {kadu_package::ExchangeActivityKind::Receive, 20, 80}};
  // Samples are numbered through the whole capture, tile after tile: these are 0, 1 and 2, and the
  // one on the next tile is 3.
  report.tiles[0].samples = {a, b, sample(ProfileStepKind::Idle, "", 500, 600)};
  report.tiles[1].samples = {sample(ProfileStepKind::Compute, "conv", 90, 300)};
  return {kadu_tool::serve::indexed_capture("overlap.kadu", kadu_package::to_columnar(report))};
}

TEST(ServeSample, GivesEverySampleRunningAtTheCycleLongestFirstWithEveryFieldAndItsRoles) {
  const std::vector<Capture> captures = overlapping_capture();
  const auto& profile = captures[0].profile;
  // Offsets in answers are counted from the frame's base and crop, not from the raw stamps, so the
  // test derives them through the library rather than writing them down.
  const auto frame = kadu_profile::query_time_frame(profile, kadu_profile::Query{});
  const auto a = kadu_profile::place_sample(100, 400, frame.shared_base, frame.crop);
  const auto b = kadu_profile::place_sample(150, 250, frame.shared_base, frame.crop);
  // Ten cycles into B is raw cycle 160, which lies inside A (100 to 400) and inside B (150 to
  // 250).
  const std::uint64_t both = b.offset + 10;
  const auto response =
      respond(captures, "/api/sample", {{"tile", "0"}, {"cycle", std::to_string(both)}});
  ASSERT_EQ(response.status, 200) << response.body;
  simdjson::dom::parser parser;
  const auto samples = parsed(parser, response.body)["samples"].get_array();
  ASSERT_EQ(samples.size(), 2U);
  const auto first = samples.at(0);
  // A comes first with 300 cycles against 100 for B. Its number is its place in the capture, not
  // its place in this answer.
  EXPECT_EQ(first["sample"].get_uint64().value(), 0U);
  EXPECT_EQ(first["tile"].get_uint64().value(), 0U);
  // The request named tile 0, the position; the physical number is given beside it.
  EXPECT_EQ(first["physical_tile"].get_uint64().value(), 7U);
  EXPECT_EQ(first["kind"].get_string().value(), "compute");
  EXPECT_EQ(first["kernel"].get_string().value(), "matmul");
  EXPECT_EQ(first["operation"].get_string().value(), "op/matmul");
  EXPECT_EQ(first["phase"].get_uint64().value(), 2U);
  EXPECT_EQ(first["epoch"].get_uint64().value(), 1U);
  // The offset and length are in the query's time frame, whereas start_cycle and end_cycle below
  // are the raw stamps, so a reader can find the sample in the capture.
  EXPECT_EQ(first["offset"].get_uint64().value(), a.offset);
  EXPECT_EQ(first["cycles"].get_uint64().value(), a.sample_duration);
  EXPECT_EQ(first["start_cycle"].get_uint64().value(), 100U);
  EXPECT_EQ(first["end_cycle"].get_uint64().value(), 400U);
  EXPECT_EQ(first["metadata"]["note"].get_string().value(), "</script>");
  // A compute step has no exchange roles, and the field is then absent rather than filled with
  // zeros.
  EXPECT_TRUE(first["roles"].error() == simdjson::NO_SUCH_FIELD);
  const auto second = samples.at(1);
  EXPECT_EQ(second["sample"].get_uint64().value(), 1U);
  EXPECT_EQ(second["exchange_event_cycles"].get_uint64().value(), 100U);
  // The activities repeat those of sample B in overlapping_capture, and the 100 is its event
  // length; change them together.
  const auto roles = kadu_profile::exchange_role_cycles(
      std::vector<kadu_package::ProfileExchangeActivity>{
          {kadu_package::ExchangeActivityKind::Send, 0, 50},
          {kadu_package::ExchangeActivityKind::Receive, 20, 80}},
      100);
  EXPECT_EQ(second["roles"]["send"].get_uint64().value(), roles.send);
  EXPECT_EQ(second["roles"]["receive"].get_uint64().value(), roles.receive);
  EXPECT_EQ(second["roles"]["simultaneous"].get_uint64().value(), roles.simultaneous);
  EXPECT_EQ(second["roles"]["idle"].get_uint64().value(), roles.idle);
  // The query's filters apply: only the exchange step is left.
  const auto exchange =
      respond(captures, "/api/sample",
              {{"tile", "0"}, {"cycle", std::to_string(both)}, {"kind", "exchange"}});
  simdjson::dom::parser other;
  EXPECT_EQ(parsed(other, exchange.body)["samples"].get_array().size(), 1U);
  // The end of a sample is no longer inside it.
  const auto after =
      respond(captures, "/api/sample",
              {{"tile", "0"}, {"cycle", std::to_string(b.offset + b.sample_duration)}});
  // At raw cycle 250 B has ended and A still runs up to 400, so one sample is left. If ends
  // counted as inside, there would be two.
  simdjson::dom::parser third;
  EXPECT_EQ(parsed(third, after.body)["samples"].get_array().size(), 1U);
}

TEST(ServeSamples, ListsRowsInTheOrderAskedThenByOffsetAndSaysWhenCut) {
  const std::vector<Capture> captures = overlapping_capture();
  const auto whole =
      respond(captures, "/api/samples", {{"rows", "1,0"}, {"start", "0"}, {"end", "100000"}});
  ASSERT_EQ(whole.status, 200) << whole.body;
  simdjson::dom::parser parser;
  const auto root = parsed(parser, whole.body);
  std::vector<std::uint64_t> numbers;
  for (const auto sample : root["samples"].get_array()) {
    numbers.push_back(sample["sample"].get_uint64().value());
  }
  // Row 1 was asked first, so its sample 3 leads; row 0 follows with samples 0, 1 and 2, which
  // start at 100, 150 and 500.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{3, 0, 1, 2}));
  EXPECT_TRUE(root["complete"].get_bool().value());
  const auto cut = respond(captures, "/api/samples",
                           {{"rows", "1,0"}, {"start", "0"}, {"end", "100000"}, {"limit", "2"}});
  simdjson::dom::parser other;
  const auto cut_root = parsed(other, cut.body);
  EXPECT_EQ(cut_root["samples"].get_array().size(), 2U);
  // Four samples match and two are allowed, so the answer must say that it is not the whole.
  EXPECT_FALSE(cut_root["complete"].get_bool().value());
}

TEST(ServeRoles, TotalsPerPhysicalTileAreTheLibrarys) {
  const Capture& capture = served_captures()[0];
  kadu_profile::Query query;
  // The setting "1-3" includes both ends, so it stands for the tiles 1, 2 and 3.
  query.tiles = {1, 2, 3};
  const auto totals = kadu_profile::exchange_role_totals(capture.profile, query);
  const auto response = respond(served_captures(), "/api/roles", {{"tile", "1-3"}});
  ASSERT_EQ(response.status, 200) << response.body;
  simdjson::dom::parser parser;
  const auto root = parsed(parser, response.body);
  const auto tiles = root["tiles"].get_array();
  // The lengths must agree before the loop, which indexes both lists by the same number.
  ASSERT_EQ(tiles.size(), totals.tiles.size());
  for (std::size_t index = 0; index < totals.tiles.size(); ++index) {
    const auto tile = tiles.at(index);
    EXPECT_EQ(tile["physical_tile"].get_uint64().value(), totals.tiles[index].physical_tile);
    EXPECT_EQ(tile["steps"].get_uint64().value(), totals.tiles[index].sum.steps);
    EXPECT_EQ(tile["send"].get_uint64().value(), totals.tiles[index].sum.cycles.send);
    EXPECT_EQ(tile["partner_busy"].get_uint64().value(),
              totals.tiles[index].sum.cycles.partner_busy);
  }
  EXPECT_EQ(root["total"]["window_cycles"].get_uint64().value(), totals.total.window_cycles);
}

TEST(ServeCaptures, NamesEveryCaptureWithItsFacts) {
  const auto response = respond(served_captures(), "/api/captures", {});
  ASSERT_EQ(response.status, 200) << response.body;
  simdjson::dom::parser parser;
  const auto captures = parsed(parser, response.body)["captures"].get_array();
  ASSERT_EQ(captures.size(), 2U);
  for (std::size_t index = 0; index < 2; ++index) {
    const auto& profile = served_captures()[index].profile;
    const auto facts = captures.at(index);
    // The span depends on where time starts, so it is taken in the frame of a default query, the
    // one a view gets before it sets anything.
    const auto frame = kadu_profile::query_time_frame(profile, kadu_profile::Query{});
    EXPECT_EQ(facts["index"].get_uint64().value(), index);
    EXPECT_EQ(facts["name"].get_string().value(), served_captures()[index].name);
    EXPECT_EQ(facts["tiles"].get_uint64().value(), profile.tile_count());
    EXPECT_EQ(facts["samples"].get_uint64().value(), profile.sample_count());
    EXPECT_EQ(facts["span"].get_uint64().value(),
              kadu_profile::profile_span(profile, frame.shared_base, frame.crop));
    EXPECT_EQ(facts["physical_tiles"].get_array().size(), profile.tile_count());
    // Checks the place as well as the name: a list in another order would label the kinds wrongly.
    EXPECT_EQ(facts["kinds"].get_array().at(2).get_string().value(), "synchronization");
    EXPECT_EQ(facts["time_base"]["cropped_cycles"].get_uint64().value(), frame.crop);
  }
}

TEST(ServeDiff, AnswersExactlyWhatTheDiffCommandPrintsForTheSameSettings) {
  const auto& captures = compared_captures();
  struct Case {
    Parameters parameters;
    kadu_profile::Query query;
    // A case that leaves alpha out expects 0.05, so the endpoint's default is pinned to this
    // value.
    double alpha = 0.05;
  };
  kadu_profile::Query by_tile;
  by_tile.group_by = kadu_profile::GroupBy::Tile;
  by_tile.sort_by = kadu_profile::SortBy::WorkCycles;
  kadu_profile::Query compute;
  compute.group_by = kadu_profile::GroupBy::Kind;
  kadu_profile::keep_kinds(compute, {ProfileStepKind::Compute, ProfileStepKind::Idle});
  compute.limit = 1;
  compute.shared_clock = true;
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"group-by", "tile"}, {"sort-by", "work-cycles"}, {"alpha", "0.2"}}, by_tile, 0.2},
      // The capture a view shows plays no part: the pair is the server's.
      {{{"capture", "1"},
        {"group-by", "kind"},
        {"kind", "compute,idle"},
        {"limit", "1"},
        {"shared-clock", "1"},
        {"alpha", "1e-3"}},
       compute,
       1e-3},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(testing::PrintToString(item.parameters));
    kadu_profile::DiffOptions options;
    options.alpha = item.alpha;
    options.threads = 1;
    // The first capture is the base and the second the changed one; swapping them would turn every
    // difference around. The names are part of the output, so they must match those the server
    // holds.
    const std::string expected = kadu_tool::render_diff_json(
        kadu_profile::diff_captures(captures[0].profile, captures[1].profile, item.query, options),
        {.base = "base.kadu", .changed = "new.kadu"});
    const auto response = respond(captures, "/api/diff", item.parameters);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.body, expected);
  }
}

TEST(ServeDiff, AServerThatComparesNothingAnswers404WithASentence) {
  const auto response = respond(served_captures(), "/api/diff", {});
  // The settings are fine here, so this is a 404 and not a 400: the server has no pair to answer
  // about.
  EXPECT_EQ(response.status, 404);
  simdjson::dom::parser parser;
  // The view points into the parser's memory, so it may be read only while the parser lives.
  std::string_view error;
  ASSERT_EQ(parsed(parser, response.body)["error"].get(error), simdjson::SUCCESS);
  // The sentence has to name the flag that would make the endpoint work.
  EXPECT_NE(error.find("--compare"), std::string_view::npos) << error;
}

TEST(ServeCaptures, AComparedPairSaysWhichCaptureIsBaseAndWhichNew) {
  const auto response = respond(compared_captures(), "/api/captures", {});
  ASSERT_EQ(response.status, 200) << response.body;
  simdjson::dom::parser parser;
  const auto captures = parsed(parser, response.body)["captures"].get_array();
  ASSERT_EQ(captures.size(), 2U);
  EXPECT_EQ(captures.at(0)["side"].get_string().value(), "base");
  EXPECT_EQ(captures.at(0)["name"].get_string().value(), "base.kadu");
  EXPECT_EQ(captures.at(1)["side"].get_string().value(), "new");
  EXPECT_EQ(captures.at(1)["tiles"].get_uint64().value(), 8U);
  // Captures served side by side have no side.
  simdjson::dom::parser other;
  const auto plain = respond(served_captures(), "/api/captures", {});
  // The field is missing, not empty, so a client can test for its presence.
  EXPECT_TRUE(parsed(other, plain.body)["captures"].get_array().at(0)["side"].error() ==
              simdjson::NO_SUCH_FIELD);
}

// Every one a 400 with a sentence, whatever it holds.
TEST(ServeParameters, HostileQueryStringsGetA400WithASentence) {
  struct Case {
    const char* path;
    Parameters parameters;
  };
  // Long enough to show whether a message repeats the whole value; the size limit at the end of
  // the test depends on it.
  const std::string long_value(100000, 'k');
  // Many cases differ from an accepted request in one point. Row 11 is served in the timeline
  // test, row 12 is refused here. "0-65535,65536-131071" is two ranges of 65536 tiles, 131072
  // together. A repeated "kind" adds to a list, but a repeated "limit" is refused. "samples" suits
  // a query, not a diff. The explicit length 8 keeps the zero byte in "comp\0ute", which would
  // otherwise end the string after "comp".
  const std::vector<Case> cases = {
      {"/api/timeline", {{"buckets", "99999999999999999999999"}}},
      {"/api/timeline", {{"buckets", "-1"}}},
      {"/api/timeline", {{"buckets", "0"}}},
      {"/api/timeline", {{"buckets", "16385"}}},
      {"/api/timeline", {{"buckets", "NaN"}}},
      {"/api/timeline", {{"buckets", "1e3"}}},
      {"/api/timeline", {{"start", "5000"}, {"end", "100"}}},
      {"/api/timeline", {{"start", "5"}, {"end", "5"}}},
      {"/api/timeline", {{"rows", "0-1000000"}}},
      {"/api/timeline", {{"rows", "5-2"}}},
      {"/api/timeline", {{"rows", "0,0"}}},
      {"/api/timeline", {{"rows", "12"}}},
      {"/api/timeline", {{"rows", ""}}},
      {"/api/timeline", {{"rows", "1,,2"}}},
      {"/api/timeline", {{"buckets", "10"}, {"buckets", "20"}}},
      {"/api/timeline", {{"group", "x"}, {"group-by", "tile"}}},
      {"/api/timeline", {{"frobnicate", "1"}}},
      {"/api/query", {{"tile", "0-65535,65536-131071"}}},
      {"/api/query", {{"tile", "0-4000000000"}}},
      {"/api/query", {{"window", "9:3"}}},
      {"/api/query", {{"window", "nan:inf"}}},
      {"/api/query", {{"at", "-5"}}},
      {"/api/query", {{"kind", "%ZZ"}}},
      {"/api/query", {{"kind", std::string("comp\0ute", 8)}}},
      {"/api/query", {{"group-by", long_value}}},
      {"/api/query", {{"limit", "1"}, {"limit", "2"}}},
      {"/api/query", {{"samples", "1000000"}}},
      {"/api/query", {{"shared-clock", "2"}}},
      {"/api/query", {{"help", ""}}},
      {"/api/query", {{"-kind", "compute"}}},
      {"/api/query", {{"kind=compute", ""}}},
      {"/api/query", {{"", ""}}},
      {"/api/query", {{"format", "csv"}}},
      {"/api/query", {{"capture", "2"}}},
      {"/api/query", {{"capture", "-1"}}},
      {"/api/query", {{"metadata", "=x"}}},
      {"/api/query", {{"group-by", "metadata"}}},
      {"/api/sample", {{"tile", "0"}}},
      {"/api/sample", {{"tile", "12"}, {"cycle", "0"}}},
      {"/api/samples", {{"rows", "0"}, {"start", "0"}, {"end", "10"}, {"limit", "20001"}}},
      {"/api/samples", {{"rows", "0,1,0"}, {"start", "0"}, {"end", "10"}}},
      {"/api/samples", {{"rows", "0"}, {"start", "10"}, {"end", "10"}}},
      {"/api/captures", {{"kind", "compute"}}},
      {"/api/roles", {{"kernel", "a\\"}}},
      {"/api/diff", {{"alpha", "0"}}},
      {"/api/diff", {{"alpha", "1"}}},
      {"/api/diff", {{"alpha", "-0.05"}}},
      {"/api/diff", {{"alpha", "nan"}}},
      {"/api/diff", {{"alpha", "inf"}}},
      {"/api/diff", {{"alpha", "0.05x"}}},
      {"/api/diff", {{"alpha", ""}}},
      {"/api/diff", {{"alpha", long_value}}},
      {"/api/diff", {{"alpha", "0.05"}, {"alpha", "0.01"}}},
      {"/api/diff", {{"samples", "5"}}},
      {"/api/diff", {{"format", "json"}}},
      {"/api/diff", {{"fail-if", "slower > 5%"}}},
      {"/api/diff", {{"group-by", "tile"}, {"limit", "x"}}},
      {"/api/diff", {{"tile", "0-65535,65536-131071"}}},
      {"/api/diff", {{"capture", "2"}}},
  };
  for (const Case& item : cases) {
    // Cut to 200 characters, or the cases with the long value would flood the log.
    SCOPED_TRACE(item.path + (" " + testing::PrintToString(item.parameters).substr(0, 200)));
    // The diff is answered only by a server that compares two captures.
    const auto& captures =
        std::string_view(item.path) == "/api/diff" ? compared_captures() : served_captures();
    const auto response = respond(captures, item.path, item.parameters);
    // EXPECT lets the message be checked even when the status is wrong.
    EXPECT_EQ(response.status, 400);
    simdjson::dom::parser parser;
    std::string_view error;
    ASSERT_EQ(parsed(parser, response.body)["error"].get(error), simdjson::SUCCESS);
    // A few characters are enough to rule out an empty or token message; the wording itself is
    // left free.
    EXPECT_GT(error.size(), 5U);
    EXPECT_LT(error.size(), 1200U) << "a message repeats what it refuses only in part";
  }
}

// Paths are matched as they stand: a trailing slash, an added letter or a ".." that would lead
// back to a known path each make it unknown. No parameters are passed, so the path alone decides
// the status.
TEST(ServeParameters, UnknownPathsAre404) {
  for (const char* path : {"/api/", "/api/querys", "/api/query/", "/", "/api/../api/query"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(respond(served_captures(), path, {}).status, 404);
  }
}

}  // namespace
