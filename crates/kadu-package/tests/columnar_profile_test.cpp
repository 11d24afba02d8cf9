/*
 * Checks columnar profiles from three sides. Random and hand-made reports go through to_columnar
 * or columnar_with_bounds and back through to_report, which must give the same report whatever the
 * chunking. Valid profiles are then broken in one place at a time, and validate must say what is
 * wrong. Offsets that disagree with their columns are also given straight to the tile walk and to
 * activity_span, which must stay in range without validate having run first.
 */
#include "kadu_package/columnar_profile.hpp"
#include "kadu_package/columnar_builder.hpp"
#include "kadu_package/testing/columnar_reports.hpp"
#include "kadu_package/testing/sample_builder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_package {
namespace {

using testing::columnar_with_bounds;
using testing::random_report;
using testing::report_of;
using testing::sample;

TEST(ColumnarProfile, RoundTripsEveryReport) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    const ProfileReport report = random_report(seed);
    const ColumnarProfile profile = to_columnar(report);
    // Equal reports alone would not reveal a profile that reads back well but breaks a rule
    // validate checks.
    EXPECT_EQ(validate(profile), std::nullopt);
    EXPECT_EQ(profile.tile_count(), report.tiles.size());
    EXPECT_EQ(to_report(profile), report);
  }
}

TEST(ColumnarProfile, RoundTripsWhateverTheChunkBounds) {
  // Small chunks split inside tiles (the value bound) and at tile starts;
  // every piece must come back in place.
  for (const auto& [samples, max_values] :
       std::array<std::pair<std::uint64_t, std::uint64_t>, 4>{{{1, 2}, {3, 2}, {5, 4}, {2, 100}}}) {
    SCOPED_TRACE(::testing::Message() << samples << " samples, " << max_values << " values");
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
      SCOPED_TRACE(seed);
      const ProfileReport report = random_report(seed);
      const ColumnarProfile profile =
          columnar_with_bounds(report, {.samples = samples, .max_values = max_values});
      ASSERT_EQ(validate(profile), std::nullopt);
      for (const SampleChunk& chunk : profile.chunks) {
        // Both counts are held to max_values and not to `samples`, because inside a tile only the
        // value bound splits. With bounds of 1 and 2, two samples of one tile may share a chunk.
        EXPECT_LE(chunk.size(), max_values);
        EXPECT_LE(chunk.activity_kind.size(), max_values);
      }
      EXPECT_EQ(to_report(profile), report);
      // Sample numbers run on through the tiles: if the first tile has 3 samples, the second
      // starts at number 3. An empty tile uses up no number.
      std::uint64_t number = 0;
      for (const TileProfile& tile : report.tiles) {
        for (const CycleSample& drawn : tile.samples) {
          ASSERT_EQ(sample_record(profile, number++), drawn);
        }
      }
    }
  }
}

TEST(ColumnarProfile, StoresEachTextAndMetadataListOnce) {
  const ProfileReport report = report_of({{sample(1, ProfileStepKind::Compute, "add", 0, 5),
                                           sample(1, ProfileStepKind::Compute, "add", 5, 9)},
                                          {sample(2, ProfileStepKind::Compute, "mul", 0, 4)}});
  const ColumnarProfile profile = to_columnar(report);
  // "add", "operation 1", "block", "1", "mul", "operation 2", "2"
  EXPECT_EQ(profile.texts.size(), 7U);
  // Both samples of phase 1 carry the list block=1 and share one id; the sample of phase 2 adds
  // block=2.
  EXPECT_EQ(profile.metadata.size(), 2U);
  // The default bounds leave both tiles in one chunk, so row 2 is the first sample of the second
  // tile.
  EXPECT_EQ(profile.texts.find("mul"), profile.chunks[0].kernel[2]);
  EXPECT_EQ(profile.texts.find("absent"), std::nullopt);
}

TEST(ColumnarProfile, TextsNamedByAColumnAreThoseItsSamplesNameOnce) {
  // Kernels and operations share the dictionary with metadata texts; each
  // column names only its own, whatever chunks the samples fall in.
  const ProfileReport report = report_of({{sample(1, ProfileStepKind::Compute, "add", 0, 5),
                                           sample(1, ProfileStepKind::Compute, "add", 5, 9),
                                           sample(2, ProfileStepKind::Compute, "", 9, 12)},
                                          {sample(2, ProfileStepKind::Compute, "mul", 0, 4)}});
  for (const std::uint64_t samples : {1U, 2U, 100U}) {
    SCOPED_TRACE(samples);
    const ColumnarProfile profile =
        columnar_with_bounds(report, {.samples = samples, .max_values = 100});
    // A pointer to member lets one lambda read either column. Turning ids into texts keeps the
    // expected lists free of the order in which the builder handed out ids.
    const auto texts_of = [&](Column<std::uint32_t> SampleChunk::*column) {
      std::vector<std::string_view> texts;
      for (const std::uint32_t id : texts_named_by(profile, column)) {
        texts.push_back(profile.texts[id]);
      }
      return texts;
    };
    // Texts come in the order the samples first name them: the repeated "add" counts once, and the
    // empty kernel is a text of its own. "block", "1" and "2" are in the dictionary too, but
    // neither column names them.
    EXPECT_EQ(texts_of(&SampleChunk::kernel), (std::vector<std::string_view>{"add", "", "mul"}));
    EXPECT_EQ(texts_of(&SampleChunk::operation),
              (std::vector<std::string_view>{"operation 1", "operation 2"}));
  }
  EXPECT_TRUE(texts_named_by(to_columnar(ProfileReport{}), &SampleChunk::kernel).empty());
}

TEST(ColumnarProfileBuilder, RefusesASampleWithMoreActivitiesThanAChunkHolds) {
  ColumnarProfileBuilder builder({.samples = 4, .max_values = 2});
  builder.begin_tile(0);
  for (int activity = 0; activity < 3; ++activity) {
    builder.add_activity({ExchangeActivityKind::Send, 0, 1});
  }
  // Three activities stand against a limit of 2. The sample is dropped along with them, which is
  // why the finished profile counts 1 sample and not 2.
  EXPECT_FALSE(builder.add_sample({}));
  builder.add_activity({ExchangeActivityKind::Receive, 0, 1});
  EXPECT_TRUE(builder.add_sample({}));  // the refused sample's activities are gone
  const ColumnarProfile profile = std::move(builder).finish();
  ASSERT_EQ(profile.sample_count(), 1U);
  EXPECT_EQ(profile.chunks[0].activity_kind.size(), 1U);
}

// A profile whose columns a case may break, each on a copy of its own.
struct MutableProfile {
  // Owned copies of the columns the cases edit. The remaining columns, such as the cycles, stay as
  // the copied profile has them.
  std::string bytes;
  std::vector<std::uint64_t> text_offsets, list_offsets, tile_offsets;
  std::vector<std::uint32_t> names, values, physical, kernel, operation, metadata, activity_offsets;
  std::vector<ProfileStepKind> kind;
  std::vector<ExchangeActivityKind> activity_kind;
  ColumnarProfile profile;

  // Only the first chunk's columns are copied, so the source should have just one chunk; at()
  // throws when it has none.
  explicit MutableProfile(const ColumnarProfile& source) : profile(source) {
    const SampleChunk& chunk = source.chunks.at(0);
    bytes.assign(source.texts.bytes.begin(), source.texts.bytes.end());
    text_offsets.assign(source.texts.offsets.begin(), source.texts.offsets.end());
    list_offsets.assign(source.metadata.offsets.begin(), source.metadata.offsets.end());
    tile_offsets.assign(source.tiles.offsets.begin(), source.tiles.offsets.end());
    names.assign(source.metadata.names.begin(), source.metadata.names.end());
    values.assign(source.metadata.values.begin(), source.metadata.values.end());
    physical.assign(source.tiles.physical_tile.begin(), source.tiles.physical_tile.end());
    kernel.assign(chunk.kernel.begin(), chunk.kernel.end());
    operation.assign(chunk.operation.begin(), chunk.operation.end());
    metadata.assign(chunk.metadata.begin(), chunk.metadata.end());
    activity_offsets.assign(chunk.activity_offsets.begin(), chunk.activity_offsets.end());
    kind.assign(chunk.kind.begin(), chunk.kind.end());
    activity_kind.assign(chunk.activity_kind.begin(), chunk.activity_kind.end());
  }

  // Points the profile at the vectors as they are now. Call it after the break: a push_back or
  // clear changes a vector's length and perhaps its buffer, and a column set earlier would not
  // follow. The result is a reference into this object and must not outlive it.
  const ColumnarProfile& view() {
    profile.texts = {bytes, text_offsets};
    profile.metadata = {names, values, list_offsets};
    profile.tiles = {physical, tile_offsets};
    SampleChunk& chunk = profile.chunks.at(0);
    chunk.kernel = kernel;
    chunk.operation = operation;
    chunk.metadata = metadata;
    chunk.activity_offsets = activity_offsets;
    chunk.kind = kind;
    chunk.activity_kind = activity_kind;
    return profile;
  }
};

TEST(ValidateColumnarProfile, NamesWhatIsBroken) {
  ProfileReport report = report_of({{sample(1, ProfileStepKind::Compute, "add", 0, 5),
                                     sample(1, ProfileStepKind::Exchange, "", 5, 9)}});
  report.tiles[0].samples[1].step.exchange_activities = {{ExchangeActivityKind::Send, 0, 4}};
  const ColumnarProfile valid = to_columnar(report);
  ASSERT_EQ(validate(valid), std::nullopt);

  // `breaks` edits the owned vectors, not the profile, whose matching columns view() overwrites.
  // `message` need only occur somewhere in the answer, so a case can give just the telling part.
  struct Case {
    std::string_view name;
    std::function<void(MutableProfile&)> breaks;
    std::string_view message;
  };
  // An offset table has one entry more than the things it divides. Setting text_offsets[1] to 1000
  // stretches text 0 to byte 1000, and it is text 1, now starting there, that ends before it
  // starts. A second physical tile leaves 2 offsets where 3 are needed.
  const std::vector<Case> cases = {
      {"text past the bytes", [](MutableProfile& p) { p.text_offsets.back() += 1; },
       "the texts end at"},
      {"text ends before it starts", [](MutableProfile& p) { p.text_offsets[1] = 1000; },
       "text 1 ends before it starts"},
      {"kernel id", [](MutableProfile& p) { p.kernel[1] = 99; },
       "sample 1 names kernel text 99, but there are"},
      {"operation id", [](MutableProfile& p) { p.operation[0] = 4000000000U; },
       "sample 0 names operation text 4000000000"},
      {"metadata list id", [](MutableProfile& p) { p.metadata[0] = 7; },
       "sample 0 names metadata list 7, but there are 1"},
      {"metadata value id", [](MutableProfile& p) { p.values[0] = 50; },
       "metadata entry 0 has value text 50"},
      {"metadata names and values", [](MutableProfile& p) { p.values.push_back(0); },
       "metadata entries have 1 names but 2 values"},
      {"step kind", [](MutableProfile& p) { p.kind[1] = static_cast<ProfileStepKind>(4); },
       "sample 1 has kind 4, which is not one"},
      {"activity kind",
       [](MutableProfile& p) { p.activity_kind[0] = static_cast<ExchangeActivityKind>(9); },
       "chunk activity 0 has kind 9"},
      {"activity offsets", [](MutableProfile& p) { p.activity_offsets[1] = 5; },
       "ends before it starts"},
      {"tile offsets past the samples", [](MutableProfile& p) { p.tile_offsets.back() = 3; },
       "the tiles hold 3 samples but the chunks 2"},
      {"tiles without offsets", [](MutableProfile& p) { p.physical.push_back(1); },
       "2 tiles have 2 offsets"},
      {"no text offsets", [](MutableProfile& p) { p.text_offsets.clear(); },
       "text offsets are missing"},
  };
  for (const Case& broken : cases) {
    SCOPED_TRACE(broken.name);
    // Each case starts from the valid columns, so faults do not pile up from one to the next.
    MutableProfile copy(valid);
    broken.breaks(copy);
    const std::optional<std::string> problem = validate(copy.view());
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(broken.message), std::string::npos) << *problem;
  }
}

// Here the answer must open with the expected words, so the table's name and wording are checked
// from the first letter. One activity is stored, so a last offset of 9 reads "end at 9 of 1".
TEST(ValidateColumnarProfile, SaysHowManyEntriesAnOffsetTableCoversInPlainWords) {
  ProfileReport report = report_of({{sample(1, ProfileStepKind::Compute, "add", 0, 5),
                                     sample(1, ProfileStepKind::Exchange, "", 5, 9)}});
  report.tiles[0].samples[1].step.exchange_activities = {{ExchangeActivityKind::Send, 0, 4}};
  const ColumnarProfile valid = to_columnar(report);
  struct Case {
    std::string_view name;
    std::function<void(MutableProfile&)> breaks;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"activities", [](MutableProfile& p) { p.activity_offsets.back() = 9; },
       "the chunk 0 sample activities end at 9 of 1"},
      {"texts", [](MutableProfile& p) { p.text_offsets.back() += 1; }, "the texts end at"},
      {"metadata lists", [](MutableProfile& p) { p.list_offsets.back() = 7; },
       "the metadata lists end at 7 of "},
  };
  for (const Case& broken : cases) {
    SCOPED_TRACE(broken.name);
    MutableProfile copy(valid);
    broken.breaks(copy);
    const std::optional<std::string> problem = validate(copy.view());
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->starts_with(broken.message)) << *problem;
  }
}

TEST(ValidateColumnarProfile, ChecksChunksCoverTheSamplesInOrder) {
  // A bound of one sample closes the first chunk at the next tile start, which gives two chunks
  // beginning at samples 0 and 1.
  const ColumnarProfile valid =
      columnar_with_bounds(report_of({{sample(1, ProfileStepKind::Compute, "a", 0, 1)},
                                      {sample(1, ProfileStepKind::Compute, "b", 1, 2)}}),
                           {.samples = 1, .max_values = 10});
  ASSERT_EQ(valid.chunks.size(), 2U);
  ColumnarProfile gap = valid;
  // Chunk 0 holds only sample 0, so chunk 1 has to start at 1; a start of 2 would leave sample 1
  // in no chunk.
  gap.chunks[1].first_sample = 2;
  EXPECT_EQ(validate(gap), "chunk 1 starts at sample 2, not 1");
  ColumnarProfile missing = valid;
  // The tile offsets still end at 2, while the one chunk left holds a single sample.
  missing.chunks.pop_back();
  EXPECT_EQ(validate(missing), "the tiles hold 2 samples but the chunks 1");
  ColumnarProfile ragged = valid;
  // The per-sample columns of a chunk must have equal lengths. The others still hold 1 value here,
  // so the message gives both counts.
  ragged.chunks[0].epoch = {};
  EXPECT_EQ(validate(ragged), "chunk 0 has columns of 1 and 0 samples");
}

// Tile offsets that no longer agree with the chunks, as those of a mapped
// file rewritten under its profile: the walk ends, and every piece it
// visits lies inside its chunk.
TEST(ForEachTileSegment, EndsWhenTheTileOffsetsDisagreeWithTheChunks) {
  // Three samples fall into two chunks, so the walk has a chunk border to cross as well as the
  // borders between tiles.
  const ColumnarProfile valid =
      columnar_with_bounds(report_of({{sample(1, ProfileStepKind::Compute, "a", 0, 1)},
                                      {sample(1, ProfileStepKind::Compute, "b", 1, 2)},
                                      {sample(1, ProfileStepKind::Compute, "c", 1, 2)}}),
                           {.samples = 2, .max_values = 10});
  ASSERT_EQ(valid.chunks.size(), 2U);
  struct Case {
    std::string_view name;
    std::vector<std::uint64_t> offsets;
  };
  // The table keeps four entries for three tiles in each case; only the values change. With 0, 3,
  // 1, 2 the first tile claims all three samples and the second runs backwards, from 3 to 1.
  const std::vector<Case> cases = {
      {"as built", {0, 1, 2, 3}},
      {"past the last chunk", {0, 1, 2, 40}},
      {"far past every chunk", {0, 1000, 2000, 3000}},
      {"back before the chunk reached", {0, 3, 1, 2}},
      {"all zero", {0, 0, 0, 0}},
  };
  for (const Case& changed : cases) {
    SCOPED_TRACE(changed.name);
    ColumnarProfile profile = valid;
    // validate is not called on the result: the walk has to cope with these offsets by itself.
    profile.tiles.offsets = changed.offsets;
    // Three tiles and two chunks allow at most 5 pieces, so a walk that visits chunks repeatedly
    // fails even when each piece lies in range.
    std::size_t pieces = 0;
    for_each_tile_segment(profile, 0, profile.tile_count(), [&](const TileSegment& segment) {
      ++pieces;
      // A segment may come without a chunk. It then has no rows to check, but it still counts
      // towards the limit.
      if (segment.chunk != nullptr) {
        EXPECT_LE(segment.begin, segment.end);
        EXPECT_LE(segment.end, segment.chunk->size());
      }
    });
    // A piece per tile at least, a piece per chunk at most beyond that.
    EXPECT_LE(pieces, profile.tile_count() + profile.chunks.size());
  }
}

TEST(SampleChunk, AnActivitySpanStaysInsideTheActivityColumns) {
  const std::vector<ExchangeActivityKind> kinds(3, ExchangeActivityKind::Send);
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> offsets;
    std::pair<std::size_t, std::size_t> want;
  };
  // Sample 1 lies between offsets 1 and 2, and both are cut to the 3 stored activities: 9 and 12
  // become 3 and 3, an empty span. An end below its start is raised to the start, so 2 and 1 give
  // 2 and 2, and end minus start cannot wrap around.
  const std::vector<Case> cases = {
      {"as stored", {0, 1, 3}, {1, 3}},
      {"end past the columns", {0, 1, 4000000000U}, {1, 3}},
      {"both past the columns", {0, 9, 12}, {3, 3}},
      {"end before start", {0, 2, 1}, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleChunk chunk;
    chunk.activity_offsets = c.offsets;
    // Only the kind column is filled, so its length is what the span is held to.
    chunk.activity_kind = kinds;
    EXPECT_EQ(chunk.activity_span(1), c.want);
  }
}

TEST(ColumnarProfile, EmptyReportHasNoTilesAndNoChunks) {
  // Without tiles there is nothing to put in a chunk, yet the clock of 5 must still come back from
  // to_report.
  const ColumnarProfile profile = to_columnar(ProfileReport{.clock_hz = 5, .tiles = {}});
  EXPECT_EQ(validate(profile), std::nullopt);
  EXPECT_EQ(profile.sample_count(), 0U);
  EXPECT_TRUE(profile.chunks.empty());
  EXPECT_EQ(to_report(profile), (ProfileReport{.clock_hz = 5, .tiles = {}}));
}

}  // namespace
}  // namespace kadu_package
