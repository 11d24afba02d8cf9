/*
 * Checks the JSON profile format in both directions: reports are written from records and from
 * columns, read back as both, and compared. Column reading is tried in many ways, since read_ways
 * pairs the supported parse kernels with several window sizes and with one or two threads;
 * expect_every_read_gives and error_of_every_read run a document through the whole list. Reading
 * the document as records with parse_profile sets the message that the column reads must repeat.
 * The error tests start from a small valid document, k_valid, or from a longer generated one, and
 * break one thing in it.
 */
#include "internal/document_source.hpp"
#include "internal/parse_kernels.hpp"

#include <kadu_json/kadu_json.hpp>
#include <kadu_package/testing/column_difference.hpp>
#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <zstd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kadu_package::ColumnarProfile;
using kadu_package::CycleSample;
using kadu_package::ExchangeActivityKind;
using kadu_package::ProfileReport;
using kadu_package::ProfileStepKind;
using kadu_package::to_columnar;
using kadu_package::testing::column_difference;
using kadu_package::testing::sample;

// Largest value of the 32-bit fields; one more, 4294967296, is what the range errors below use.
constexpr std::uint32_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

// Every field set, every kind, the extremes of every number and texts that
// need escaping.
ProfileReport awkward_report() {
  // The end lies below the start, as when a 32-bit cycle count wraps: 6 cycles up to the wrap and
  // 6 after it, 12 in all. Readers and writers must keep both numbers as they are and not reorder
  // or reject them.
  CycleSample wrapped = sample(3, ProfileStepKind::Exchange, "", 4294967290U, 6);
  wrapped.step.local_index = k_u32_max;
  wrapped.step.phase = 3;
  wrapped.step.epoch = k_u32_max;
  wrapped.step.operation = "exchange \"all\"\\to\\all";
  wrapped.step.metadata = {};  // an empty list
  wrapped.step.exchange_event_cycles = k_u32_max;
  // One activity of each kind. The last ends at 3 after starting at 9, so activities too may end
  // below their start.
  wrapped.step.exchange_activities = {{ExchangeActivityKind::Send, 0, 10},
                                      {ExchangeActivityKind::Receive, 5, k_u32_max},
                                      {ExchangeActivityKind::PartnerBusy, 9, 3}};
  // The kernel name holds a two-byte and a four-byte UTF-8 character, which a window may end in
  // the middle of.
  CycleSample compute = sample(1, ProfileStepKind::Compute, "gemm\xc3\xa9\xf0\x9f\x94\xa5", 0, 0);
  // The s suffix makes a std::string of known length; as a plain C string the text would stop at
  // the NUL.
  compute.step.operation = "line\nbreak\ttab\x01\x1f and NUL \0 inside"s;
  // The name "block" occurs twice with different values, so metadata has to stay an ordered list
  // of pairs; a map would lose one of them.
  compute.step.metadata = {{"block", "7"}, {"block", "8"}, {"", ""}, {"quote\"d", "back\\slash"}};
  CycleSample bare = sample(0, ProfileStepKind::Synchronization, "", 6, 5);
  bare.step.operation = "";  // empty texts and zero numbers beside the extremes
  // Physical tile 9 occurs twice, the numbers are not sorted, and two tiles have no samples. A
  // reader that merged, sorted or dropped tiles would not give an equal report.
  return ProfileReport{
      .clock_hz = std::numeric_limits<std::uint64_t>::max(),
      .tiles = {
          {.physical_tile = 9,
           .samples = {wrapped, compute, bare,
                       sample(4, ProfileStepKind::Idle, "idle", k_u32_max, 0)}},
          {.physical_tile = 0, .samples = {}},
          {.physical_tile = 9, .samples = {sample(5, ProfileStepKind::Compute, "add", 1, 2)}},
          {.physical_tile = k_u32_max, .samples = {}},
      }};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string zstd_compressed(std::string_view bytes) {
  // ZSTD_compressBound gives the worst-case size, so the compression cannot run out of room; the
  // string is cut to the real size afterwards.
  std::string compressed(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size =
      ZSTD_compress(compressed.data(), compressed.size(), bytes.data(), bytes.size(), 3);
  // ZSTD_compress returns a size or an error code in the same number, so it is tested before it is
  // used as a length.
  EXPECT_EQ(ZSTD_isError(size), 0U);
  compressed.resize(size);
  return compressed;
}

using ColumnarRead = std::expected<ColumnarProfile, std::string>;

// One way of reading a document held in memory into columns.
struct ReadWay {
  // Put into the failure trace, so that a failing read tells its kernel, window and number of
  // threads.
  std::string name;
  std::function<ColumnarRead(std::string_view)> read;
};

// Every way a document is read into columns: the public call, and each
// parse kernel this CPU runs with windows from a few bytes, which split
// every sample and text, up to the whole document.
std::vector<ReadWay> read_ways() {
  std::vector<ReadWay> ways = {{"parse_columnar_profile", [](std::string_view document) {
                                  return parse_columnar_profile(document);
                                }}};
  // The lambdas below keep references to these kernels after the loop ends, so the kernels must
  // outlive the list that is returned.
  for (const internal::ParseKernel& kernel : internal::parse_kernels()) {
    // A kernel built for features this CPU lacks could stop the process with an illegal
    // instruction, so it is left out of the list.
    if (!kernel.supported()) {
      continue;
    }
    // Five windows with one and with two threads make ten ways for each supported kernel: with two
    // supported kernels the list has 21 entries, the public call included.
    for (const std::uint64_t window : {std::uint64_t{1}, std::uint64_t{37}, std::uint64_t{300},
                                       std::uint64_t{4096}, internal::k_window_bytes}) {
      for (const bool two_threads : {false, true}) {
        ways.push_back({std::string(kernel.name) + " kernel, window " + std::to_string(window) +
                            (two_threads ? ", two threads" : ", one thread"),
                        [&kernel, window, two_threads](std::string_view document) {
                          // The source is a view of the caller's document, so the text has to stay
                          // alive until the parse returns.
                          return internal::parse_columnar(
                              internal::DocumentSource::of_view(document), {},
                              {.kernel = &kernel,
                               .window_bytes = window,
                               .two_threads = two_threads,
                               .windows_read_ahead = nullptr});
                        }});
      }
    }
  }
  return ways;
}

// Checks that every read way gives the columns of `want`.
void expect_every_read_gives(std::string_view document, const ColumnarProfile& want) {
  for (const ReadWay& way : read_ways()) {
    SCOPED_TRACE(way.name);
    const ColumnarRead read = way.read(document);
    // A failed ASSERT leaves this helper but not the test that called it: the remaining ways are
    // skipped and the caller goes on.
    ASSERT_TRUE(read.has_value()) << read.error();
    // column_difference gives nullopt for equal columns; otherwise the failure output shows the
    // difference it found.
    EXPECT_EQ(column_difference(*read, want), std::nullopt);
  }
}

// The message of reading `document` as records, after checking that every
// read way into columns fails with the same message.
std::string error_of_every_read(std::string_view document) {
  const auto report = parse_profile(document);
  // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and so cannot
  // be used in a function that returns a string.
  EXPECT_FALSE(report.has_value());
  // If the document was read after all there is no error to take; an empty text stands in, and the
  // failure is already recorded above.
  const std::string error = report.has_value() ? std::string() : report.error();
  for (const ReadWay& way : read_ways()) {
    SCOPED_TRACE(way.name);
    const ColumnarRead read = way.read(document);
    EXPECT_FALSE(read.has_value());
    if (!read.has_value()) {
      // Comparing whole messages also compares the byte offsets, so a read in small windows must
      // still count from the start of the document.
      EXPECT_EQ(read.error(), error);
    }
  }
  return error;
}

TEST(ProfileFormat, RoundTripGivesAnEqualReport) {
  const ProfileReport report = awkward_report();
  const ProfileReport synthetic =
      kadu_synth::synthetic_profile({.tiles = 4, .samples_per_tile = 30, .seed = 5});
  const kadu_package::testing::ScratchDirectory directory;
  struct Case {
    std::string_view name;
    ProfileReport report;
  };
  // The three reports go through two indents and two file names, which makes twelve files written
  // from records and twelve from columns.
  const Case cases[] = {{"awkward", report}, {"synthetic", synthetic}, {"empty", ProfileReport{}}};
  for (const Case& c : cases) {
    for (const int indent : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + " indent " + std::to_string(indent));
      const std::string document = profile_json(c.report, {.indent = indent});
      const auto parsed = parse_profile(document);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.report);
      // Columns come back as the conversion gives them, texts under the same ids.
      const ColumnarProfile columns = to_columnar(c.report);
      // The writer for columns must give the same bytes as the writer for records, not merely an
      // equivalent document.
      EXPECT_EQ(profile_json(columns, {.indent = indent}), document);
      expect_every_read_gives(document, columns);
      for (const std::string_view name : {"profile.json", "profile.json.zst"}) {
        SCOPED_TRACE(name);
        // The name's ending decides whether the file is compressed. The file is first written from
        // records and read as records.
        ASSERT_TRUE(write_profile(c.report, directory / name, {.indent = indent}).has_value());
        const auto read = read_profile(directory / name);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, c.report);
        // The same path is then overwritten from columns and read as columns, so neither reader
        // depends on which writer made the file.
        ASSERT_TRUE(write_profile(columns, directory / name, {.indent = indent}).has_value());
        const auto read_columns = read_columnar_profile(directory / name);
        ASSERT_TRUE(read_columns.has_value()) << read_columns.error();
        EXPECT_EQ(column_difference(*read_columns, columns), std::nullopt);
      }
    }
  }
  // The compressed file is zstd, not JSON under another name.
  std::ifstream compressed(directory / "profile.json.zst", std::ios::binary);
  std::string magic(4, '\0');
  compressed.read(magic.data(), 4);
  // The four bytes that open a zstd frame; JSON text could not begin with them.
  EXPECT_EQ(magic, "\x28\xb5\x2f\xfd");
}

TEST(ProfileFormat, ReadsZstdByContentAndDocumentsOfEveryLayout) {
  const ProfileReport report = awkward_report();
  const std::string document = profile_json(report);
  const kadu_package::testing::ScratchDirectory directory;
  // A compressed file without the suffix and a plain one with it are both
  // read by what they hold.
  write_bytes(directory / "compressed.json", zstd_compressed(document));
  // The name promises zstd but the bytes are plain JSON, the opposite of the file above.
  write_bytes(directory / "plain.json.zst", document);
  for (const std::string_view name : {"compressed.json", "plain.json.zst"}) {
    SCOPED_TRACE(name);
    const auto read = read_profile(directory / name);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, report);
  }
  // Whitespace anywhere, fields in any order and escaped keys are JSON like any other.
  const std::string reordered_document = R"(  {
    "tiles" : [ { "samples" : [ { "end_cycle" : 20, "start_cycle" : 10, "step" : {
        "exchange_event_cycles":0, "exchange_activities":[], "metadata":[{"value":"1","name":"b"}],
        "kernel":"k", "kind":"compute", "operation":"op", "epoch":0, "phase":2, "local_index":1 } } ],
      "physical_tile" : 4 }, { "samples" : [], "physical_tile" : 5 } ],
    "\u0063lock_hz" : 1000 }
  )";
  const auto reordered = parse_profile(reordered_document);
  ASSERT_TRUE(reordered.has_value()) << reordered.error();
  ASSERT_EQ(reordered->tiles.size(), 2U);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(reordered->tiles[1], (kadu_package::TileProfile{.physical_tile = 5, .samples = {}}));
  // Texts get ids in the order the document names them.
  const auto reordered_columns = parse_columnar_profile(reordered_document);
  ASSERT_TRUE(reordered_columns.has_value()) << reordered_columns.error();
  // Four distinct texts are named: the metadata value "1" precedes its name "b" in this document,
  // then come the kernel "k" and the operation "op". They get the ids 0 to 3 in that order, not in
  // the order of the record's fields.
  ASSERT_EQ(reordered_columns->texts.size(), 4U);
  for (const auto& [id, text] :
       {std::pair<std::uint32_t, std::string_view>{0, "1"}, {1, "b"}, {2, "k"}, {3, "op"}}) {
    EXPECT_EQ(reordered_columns->texts[id], text);
  }
  expect_every_read_gives(reordered_document, *reordered_columns);
  EXPECT_EQ(reordered->clock_hz, 1000U);
  EXPECT_EQ(reordered->tiles[0].physical_tile, 4U);
  // Of this sample just the cycles 10 and 20 are kept; the whole step is replaced next, so that
  // each field is spelled out and no default of the helper hides a wrong value.
  CycleSample want = sample(2, ProfileStepKind::Compute, "k", 10, 20);
  want.step = {.local_index = 1,
               .phase = 2,
               .epoch = 0,
               .operation = "op",
               .kind = ProfileStepKind::Compute,
               .kernel = "k",
               .metadata = {{"b", "1"}},
               .exchange_activities = {},
               .exchange_event_cycles = 0};
  EXPECT_EQ(reordered->tiles[0].samples, std::vector<CycleSample>{want});
}

TEST(ProfileFormat, AFileReadInWindowsGivesTheColumnsOfTheWholeDocument) {
  // A plain file is read a window at a time; wherever the windows end (in a
  // sample, a text, a number, or past the top level's end, before the
  // trailing whitespace), the columns are those of the whole document.
  const ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 6, .samples_per_tile = 200, .seed = 4});
  const ColumnarProfile want = to_columnar(report);
  const kadu_package::testing::ScratchDirectory directory;
  const fs::path path = directory / "windows.json";
  // The 3000 spaces let windows end after the closing brace, where the reader must go on to the
  // end of the file without finding a fault.
  write_bytes(path, profile_json(want) + std::string(3000, ' '));
  // A fixed seed gives the same windows in each run, so a failure can be repeated.
  constexpr std::uint64_t k_seed = 17;
  std::mt19937_64 random(k_seed);
  for (int attempt = 0; attempt < 12; ++attempt) {
    // Sizes from 1 to 20000 bytes; the modulo gives 0 to 19999, and the added 1 rules out an empty
    // window.
    const std::uint64_t window = 1 + random() % 20000;
    SCOPED_TRACE(::testing::Message() << "seed " << k_seed << ", window " << window);
    // The file is opened again for each attempt, so that each parse begins at its first byte.
    auto source = internal::DocumentSource::open(path, {});
    ASSERT_TRUE(source.has_value()) << source.error();
    // Read in windows to the end, not again in one piece.
    kadu_package::ColumnarProfileBuilder builder;
    // Calls the kernel itself instead of parse_columnar, so outcome.read tells whether the read in
    // windows got to the end by itself.
    const internal::KernelOutcome outcome =
        internal::fastest_parse_kernel().parse(*source, {}, window, {.on = true}, builder);
    ASSERT_TRUE(outcome.read) << outcome.error;
    // finish takes the columns out of the builder, which is why a new builder is made for each
    // attempt.
    EXPECT_EQ(column_difference(std::move(builder).finish(), want), std::nullopt);
  }
}

TEST(ProfileFormat, EveryKernelReadsAlike) {
  // The kernels are the same reader compiled for other CPU features; each one
  // this machine runs must read every document to the same columns.
  std::vector<std::string_view> supported;
  for (const internal::ParseKernel& kernel : internal::parse_kernels()) {
    if (kernel.supported()) {
      supported.push_back(kernel.name);
    }
  }
  // Relies on parse_kernels listing the kernels from slowest to fastest: the last supported one
  // must be the one that is picked. A kernel added to the list has to keep that order.
  EXPECT_EQ(internal::fastest_parse_kernel().name, supported.back());
  const ProfileReport synthetic =
      kadu_synth::synthetic_profile({.tiles = 5, .samples_per_tile = 300, .seed = 9});
  for (const ProfileReport& report : {awkward_report(), synthetic}) {
    // An indent of 1 adds line breaks and spaces between the tokens, so the kernels also meet
    // windows that end in whitespace.
    expect_every_read_gives(profile_json(report, {.indent = 1}), to_columnar(report));
  }
}

TEST(ProfileFormat, ExampleOfTheFormatDocumentReads) {
  std::ifstream in(fs::path(KADU_SOURCE_DIR) / "docs" / "profile-format.md");
  // Braces are used because the same line with parentheses would be parsed as a function
  // declaration.
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t start = page.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = page.find("```", start + 8);
  // The opening fence with its line break is 8 characters long: the JSON starts at start + 8 and
  // runs up to the closing fence, hence the length end - start - 8.
  const auto read = parse_profile(page.substr(start + 8, end - start - 8));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->tiles.size(), 1U);
  ASSERT_EQ(read->tiles[0].samples.size(), 2U);
  const CycleSample& wrapped = read->tiles[0].samples[0];
  // The documented sample passes the 32-bit limit: 6 cycles up to the wrap and 10 after it, 16 in
  // all.
  EXPECT_EQ(wrapped.start_cycle, 4294967290U);
  EXPECT_EQ(wrapped.end_cycle, 10U);
  EXPECT_EQ(wrapped.step.exchange_activities.back().kind, ExchangeActivityKind::PartnerBusy);
  EXPECT_EQ(read->tiles[0].samples[1].step.kind, ProfileStepKind::Compute);
}

TEST(ProfileFormat, WritesInvalidUtf8AsReplacementCharacters) {
  // The byte 0xFF cannot occur in UTF-8. The writer puts U+FFFD in its place, three bytes in
  // UTF-8, so the document is valid but the text does not come back equal.
  ProfileReport report{
      .clock_hz = 1,
      .tiles = {
          {.physical_tile = 0, .samples = {sample(0, ProfileStepKind::Compute, "k\xff", 0, 1)}}}};
  const auto read = parse_profile(profile_json(report));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->tiles[0].samples[0].step.kernel, "k\xef\xbf\xbd");
}

// `text` with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // When the text is not found, the failure names it, and the replace that follows throws
  // std::out_of_range for the position npos, which ends the test.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// A profile of one tile with one sample, every field valid; the error cases
// below break one thing in it.
const std::string k_valid =
    R"({"clock_hz":1000,"tiles":[{"physical_tile":0,"samples":[{"step":{"local_index":0,)"
    R"("phase":0,"epoch":0,"operation":"op","kind":"compute","kernel":"k","metadata":[],)"
    R"("exchange_activities":[],"exchange_event_cycles":0},"start_cycle":1,"end_cycle":2}]}]})";

// Guards the error tests: as the unchanged fixture parses, a failure there comes from the one
// thing that a case breaks.
TEST(ProfileFormat, ValidFixtureParses) {
  EXPECT_TRUE(parse_profile(k_valid).has_value());
}

TEST(ProfileFormat, NamesTheByteOfMalformedJson) {
  struct Case {
    std::string_view name;
    std::string document;
    // Counted in bytes from 0 at the start of the document.
    std::size_t offset;
    std::string_view want;
  };
  // Dropping the last three characters leaves the tile, the tiles array and the top level open.
  // The fault is placed at the end of the text, where a closing bracket was due.
  const std::string truncated = k_valid.substr(0, k_valid.size() - 3);
  // A space takes the comma's place, so the length stays the same; the fault is at the key after
  // the space, hence the + 1 in its case.
  const std::string missing_comma = replaced(k_valid, R"(,"tiles")", R"( "tiles")");
  const std::string control = replaced(k_valid, R"("op")", "\"o\tp\"");
  const std::string not_utf8 = replaced(k_valid, R"("op")", "\"o\xff\"");
  // Ends in a quote and two letters. The fault is placed at that opening quote, three bytes before
  // the end, not at the end of the document.
  const std::string unclosed = k_valid.substr(0, k_valid.find(R"("kernel")") + 3);
  const std::string bad_literal = replaced(k_valid, R"("start_cycle":1)", R"("start_cycle":tru)");
  const std::string bad_number = replaced(k_valid, R"("start_cycle":1)", R"("start_cycle":01)");
  // For a bad escape the offset is that of the string's opening quote, not of the backslash.
  const std::string bad_escape = replaced(k_valid, R"("op")", R"("o\qp")");
  // The position matters for closing brackets: one too many after the complete document is
  // unexpected text, while one before it has no opening partner. Whitespace after the document is
  // skipped, so " {}" and a line break with a word are reported one byte past the document's end.
  const Case cases[] = {
      {"document ends inside the tiles", truncated, truncated.size(),
       "malformed JSON: the document ends inside an object or array"},
      {"bracket after the document", k_valid + "]", k_valid.size(),
       "malformed JSON: unexpected text after the end of the document"},
      {"bracket closing a brace", replaced(k_valid, "1000,", "1000],"), k_valid.find("1000,") + 4,
       "malformed JSON: a ']' closes an object"},
      {"closing bracket without an opening one", "}" + k_valid, 0,
       "malformed JSON: a closing bracket or brace has no opening one"},
      {"text after the document", k_valid + " {}", k_valid.size() + 1,
       "malformed JSON: unexpected text after the end of the document"},
      {"word after the document", k_valid + "\nx", k_valid.size() + 1,
       "malformed JSON: unexpected text after the end of the document"},
      {"missing comma", missing_comma, missing_comma.find(R"( "tiles")") + 1,
       "malformed JSON: a comma, colon, bracket, brace or key is missing or out of place"},
      {"raw control character in a string", control, control.find('\t'),
       "malformed JSON: a control character inside a string is not escaped"},
      {"invalid UTF-8", not_utf8, not_utf8.find('\xff'), "the document is not valid UTF-8"},
      {"unclosed string", unclosed, unclosed.size() - 3,
       "malformed JSON: a string is never closed"},
      {"backslash outside a string", replaced(k_valid, R"(:"compute")", R"(:\"compute")"),
       k_valid.find(R"(:"compute")") + 1, "malformed JSON: a backslash outside a string"},
      {"garbage before the document", "x" + k_valid, 0,
       "malformed JSON: a comma, colon, bracket, brace or key is missing or out of place"},
      {"bad literal", bad_literal, bad_literal.find("tru"),
       "malformed JSON: invalid literal (expected true, false or null)"},
      {"number with a leading zero", bad_number, bad_number.find("01"),
       "malformed JSON: invalid number"},
      {"unknown escape", bad_escape, bad_escape.find(R"("o\qp")"),
       "malformed JSON: invalid escape sequence in a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The colon, or the parenthesis and colon, after the number is part of the search, so that an
    // expected byte 12 is not satisfied by byte 123.
    const std::string error = error_of_every_read(c.document);
    // "byte N: ..." or, inside the profile, "tiles[0]... (byte N): ..."
    const std::string at = "byte " + std::to_string(c.offset);
    EXPECT_TRUE(error.find(at + ": ") != std::string::npos ||
                error.find(at + "): ") != std::string::npos)
        << error;
    // The reason must end the message, with nothing added after it.
    EXPECT_TRUE(error.ends_with(c.want)) << error;
  }
  // A document of whitespace alone counts as empty and gets a message without a byte offset.
  for (const std::string_view blank : {"", "  \n"}) {
    EXPECT_EQ(error_of_every_read(blank), "the document is empty");
  }
}

TEST(ProfileFormat, RejectsValuesThatDoNotFitTheRecords) {
  struct Case {
    std::string_view name;
    std::string document;
    std::string_view marker;  // the offending value starts where this text first occurs
    std::string want;         // the whole message, {} standing for the byte offset
  };
  // Range cases use the first number that no longer fits, 2^32 or 2^64. For an unknown or repeated
  // field the offset is that of its value, so the marker is the value and not the key; for a field
  // that is absent it is the object that should hold it. Quoted texts are cut to 64 bytes: "1."
  // with 62 of its 10000 fives is shown, and the total is given as 10002.
  const std::vector<Case> cases = {
      {"number as a string", replaced(k_valid, "1000", R"("1000")"), R"("1000")",
       "clock_hz (byte {}): expected an unsigned 64-bit integer, found a string"},
      {"32-bit field past its range",
       replaced(k_valid, R"("start_cycle":1)", R"("start_cycle":4294967296)"), "4294967296",
       "tiles[0].samples[0].start_cycle (byte {}): number 4294967296 is out of range for an "
       "unsigned "
       "32-bit integer"},
      {"largest 32-bit value is fine but the next is not",
       replaced(replaced(k_valid, R"("end_cycle":2)", R"("end_cycle":4294967295)"), R"("phase":0)",
                R"("phase":4294967296)"),
       "4294967296",
       "tiles[0].samples[0].step.phase (byte {}): number 4294967296 is out of range for an "
       "unsigned "
       "32-bit integer"},
      {"64-bit field past its range", replaced(k_valid, "1000", "18446744073709551616"), "1844",
       "clock_hz (byte {}): number 18446744073709551616 is out of range for an unsigned 64-bit "
       "integer"},
      {"negative number", replaced(k_valid, R"("phase":0)", R"("phase":-1)"), "-1",
       "tiles[0].samples[0].step.phase (byte {}): expected an unsigned 32-bit integer, found -1"},
      {"fraction", replaced(k_valid, R"("start_cycle":1)", R"("start_cycle":1.5)"), "1.5",
       "tiles[0].samples[0].start_cycle (byte {}): expected an unsigned 32-bit integer, found 1.5"},
      {"exponent", replaced(k_valid, R"("epoch":0)", R"("epoch":1e3)"), "1e3",
       "tiles[0].samples[0].step.epoch (byte {}): expected an unsigned 32-bit integer, found 1e3"},
      {"boolean for a number", replaced(k_valid, R"("epoch":0)", R"("epoch":true)"), "true",
       "tiles[0].samples[0].step.epoch (byte {}): expected an unsigned 32-bit integer, found a "
       "boolean"},
      {"unknown step kind", replaced(k_valid, R"("compute")", R"("comput")"), R"("comput")",
       R"(tiles[0].samples[0].step.kind (byte {}): unknown kind "comput"; expected one of "exchange", )"
       R"("compute", "synchronization", "idle")"},
      {"kind in capitals", replaced(k_valid, R"("compute")", R"("Compute")"), R"("Compute")",
       R"(tiles[0].samples[0].step.kind (byte {}): unknown kind "Compute"; expected one of "exchange", )"
       R"("compute", "synchronization", "idle")"},
      {"unknown activity kind",
       replaced(k_valid, R"("exchange_activities":[])",
                R"("exchange_activities":[{"kind":"send","start_cycle":0,"end_cycle":1},)"
                R"({"kind":"sending","start_cycle":0,"end_cycle":1}])"),
       R"("sending")",
       R"(tiles[0].samples[0].step.exchange_activities[1].kind (byte {}): unknown kind "sending"; )"
       R"(expected one of "send", "receive", "partner_busy")"},
      {"missing field", replaced(k_valid, R"("kind":"compute",)", ""), R"({"local_index")",
       R"(tiles[0].samples[0].step (byte {}): missing field "kind")"},
      {"unknown field",
       replaced(k_valid, R"("clock_hz":1000,)", R"("clock_hz":1000,"clock_mhz":1,)"),
       R"(1,"tiles")", R"(byte {}: unknown field "clock_mhz")"},
      {"field twice", replaced(k_valid, R"("end_cycle":2)", R"("end_cycle":2,"end_cycle":3)"), "3}",
       R"(tiles[0].samples[0] (byte {}): field "end_cycle" appears twice)"},
      {"text where a list belongs", replaced(k_valid, R"("metadata":[])", R"("metadata":"none")"),
       R"("none")",
       "tiles[0].samples[0].step.metadata (byte {}): expected an array, found a string"},
      {"metadata value as a number",
       replaced(k_valid, R"("metadata":[])", R"("metadata":[{"name":"block","value":7}])"), "7}",
       "tiles[0].samples[0].step.metadata[0].value (byte {}): expected a string, found a number"},
      {"null sample", replaced(k_valid, R"("samples":[)", R"("samples":[null,)"), "null",
       "tiles[0].samples[0] (byte {}): expected an object, found null"},
      {"newer format", replaced(k_valid, R"("clock_hz")", R"("format_version":2,"clock_hz")"), "2,",
       "format_version (byte {}): format version 2 is not supported; this reader knows version 1"},
      {"top level is an array", "[" + k_valid + "]", "[",
       "byte {}: expected an object at the top level, found an array"},
      // Texts of the document that a message repeats are escaped and cut.
      {"unknown field with an escape sequence",
       replaced(k_valid, R"("clock_hz":1000,)", R"("clock_hz":1000,"clock\u001b[2Jhz":1,)"),
       R"(1,"tiles")", R"(byte {}: unknown field "clock\x1b[2Jhz")"},
      {"unknown field ten thousand bytes long",
       replaced(k_valid, R"("clock_hz":1000,)",
                R"("clock_hz":1000,")" + std::string(10000, 'x') + R"(":1,)"),
       R"(1,"tiles")",
       R"(byte {}: unknown field ")" + std::string(64, 'x') +
           "\xE2\x80\xA6\" (cut; 10000 bytes in all)"},
      {"unknown field with a quote and a backslash",
       replaced(k_valid, R"("clock_hz":1000,)", R"("clock_hz":1000,"a\"b\\c":1,)"), R"(1,"tiles")",
       R"(byte {}: unknown field "a\"b\\c")"},
      {"kind with a right-to-left override",
       replaced(k_valid, R"("compute")", "\"comp\xe2\x80\xaeute\""), "\"comp\xe2",
       R"(tiles[0].samples[0].step.kind (byte {}): unknown kind "comp\u202eute"; expected one )"
       R"(of "exchange", "compute", "synchronization", "idle")"},
      {"kind with a C1 control",
       replaced(k_valid, R"("compute")",
                "\"\xc2\x9b"
                "31m\""),
       "\"\xc2\x9b",
       R"(tiles[0].samples[0].step.kind (byte {}): unknown kind "\u009b31m"; expected one of )"
       R"("exchange", "compute", "synchronization", "idle")"},
      {"fraction ten thousand digits long",
       replaced(k_valid, R"("start_cycle":1)", R"("start_cycle":1.)" + std::string(10000, '5')),
       "1.55",
       "tiles[0].samples[0].start_cycle (byte {}): expected an unsigned 32-bit integer, found 1." +
           std::string(62, '5') + "\xE2\x80\xA6 (cut; 10002 bytes in all)"},
      {"integer a thousand digits long",
       replaced(k_valid, R"("clock_hz":1000)", R"("clock_hz":)" + std::string(1000, '9')), "999",
       "clock_hz (byte {}): number " + std::string(64, '9') +
           "\xE2\x80\xA6 (cut; 1000 bytes in all) is out of range for an unsigned 64-bit integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want;
    // Puts the marker's offset into the message. In the first case the value follows the opening
    // brace, the 10 characters of the quoted key and a colon, so it starts at byte 12 and the
    // message begins "clock_hz (byte 12)".
    want.replace(want.find("{}"), 2, std::to_string(c.document.find(c.marker)));
    // Whole messages are compared here, so a change of wording in the reader has to be made in
    // these cases too.
    EXPECT_EQ(error_of_every_read(c.document), want);
  }
}

TEST(ProfileFormat, EveryReadNamesAFaultFarIntoADocumentAlike) {
  // Faults past the first window, in samples and in the objects around
  // them: each read names the one a read in one piece names.
  const std::string valid =
      profile_json(kadu_synth::synthetic_profile({.tiles = 3, .samples_per_tile = 40, .seed = 6}));
  // Searching from the back finds the third of the three tiles.
  const std::size_t last_tile = valid.rfind(R"({"physical_tile":)");
  // The search backwards from the last tile finds the "]}" that closes the second tile's samples
  // and the tile itself.
  const std::size_t second_tile_end = valid.rfind("]}", last_tile);
  struct Case {
    std::string_view name;
    std::string document;
  };
  // The repeated fields are added after the samples, so the reader meets them when it has already
  // taken in the columns before them. The 19 characters removed from the last tile are its opening
  // brace, the key with its colon, a one-digit number and a comma; the replacement puts the brace
  // back. The 9 and 10 skipped elsewhere are the lengths of the quoted texts being replaced.
  const Case cases[] = {
      {"unknown kind in the last sample", valid.substr(0, valid.rfind(R"("compute")")) +
                                              R"("comput")" +
                                              valid.substr(valid.rfind(R"("compute")") + 9)},
      {"a tile's number twice", valid.substr(0, second_tile_end) + R"(],"physical_tile":9})" +
                                    valid.substr(second_tile_end + 2)},
      {"the clock twice", valid.substr(0, valid.rfind("]}")) + R"(],"clock_hz":5})" + "\n"},
      {"a tile without its number", replaced(valid, valid.substr(last_tile, 19), "{")},
      {"invalid UTF-8 near the end", valid.substr(0, valid.rfind(R"("exchange/)")) + "\"\xff/" +
                                         valid.substr(valid.rfind(R"("exchange/)") + 10)},
      {"the document cut short", valid.substr(0, valid.size() - 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs no expected text: error_of_every_read has already compared the column reads with the
    // message of parse_profile.
    EXPECT_FALSE(error_of_every_read(c.document).empty());
  }
}

// A name ending in .gz would give gzip, which no profile reader takes back:
// refused before a byte is written.
TEST(ProfileFormat, RefusesToWriteAProfileAsGzip) {
  const kadu_package::testing::ScratchDirectory directory;
  const auto written = write_profile(awkward_report(), directory / "p.json.gz");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("never gzip; give a name that does not end in .gz"),
            std::string::npos)
      << written.error();
  // The refusal comes back as an error and must leave no file under the refused name.
  EXPECT_FALSE(fs::exists(directory / "p.json.gz"));
}

TEST(ProfileFormat, NamesTheFileWhenReadingFails) {
  const kadu_package::testing::ScratchDirectory directory;
  ASSERT_TRUE(write_profile(awkward_report(), directory / "written.json.zst").has_value());
  std::ifstream written(directory / "written.json.zst", std::ios::binary);
  const std::string compressed{std::istreambuf_iterator<char>(written),
                               std::istreambuf_iterator<char>()};
  // Half of a real compressed file: the start is valid zstd, so the fault appears when the data
  // runs out.
  write_bytes(directory / "truncated.json.zst",
              std::string_view(compressed).substr(0, compressed.size() / 2));
  // One flipped bit inside the data: the frame's checksum no longer matches.
  std::string corrupt = compressed;
  // XOR with 0x10 changes one bit of the middle byte and leaves the length alone; the cast is
  // needed because XOR works on int.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x10);
  write_bytes(directory / "corrupt.json.zst", corrupt);
  write_bytes(directory / "empty.json", "");
  // The clock takes bytes 1 to 12, the comma is 13, the key "tiles" takes 14 to 20, the colon is
  // 21 and the bracket 22, so the wrong brace is byte 23.
  write_bytes(directory / "bad.json", R"({"clock_hz":1,"tiles":[}])");
  fs::create_directory(directory / "folder.json");
  struct Case {
    std::string_view name;
    std::string want;
  };
  const Case cases[] = {
      {"missing.json", "No such file or directory"},
      {"folder.json", "Is a directory"},
      {"truncated.json.zst", "the zstd data ends early"},
      {"corrupt.json.zst", "corrupt zstd data"},
      {"empty.json", "the document is empty"},
      {"bad.json", "byte 23: malformed JSON: a '}' closes an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_profile(directory / c.name);
    ASSERT_FALSE(read.has_value());
    // rfind with position 0 tests the start of the text alone, so the message must open with the
    // quoted path.
    EXPECT_EQ(read.error().rfind("\"" + (directory / c.name).string() + "\": ", 0), 0U)
        << read.error();
    EXPECT_NE(read.error().find(c.want), std::string::npos) << read.error();
  }
}

TEST(ProfileFormat, ReportsProgressThroughReadingAndParsing) {
  const kadu_package::testing::ScratchDirectory directory;
  const ColumnarProfile profile =
      kadu_synth::synthetic_columnar_profile({.tiles = 3, .samples_per_tile = 40000, .seed = 2});
  // Either file is parsed as it is read, in windows (about 40 MB here, so
  // three of them); a compressed one counts the file's bytes read.
  for (const std::string_view name : {"large.json.zst", "large.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_profile(profile, directory / name).has_value());
    std::vector<ReadProgress> seen;
    // The callback stores a copy of each report; the order in which they arrive is checked below.
    const auto read = read_columnar_profile(
        directory / name,
        {.progress = [&](const ReadProgress& progress) { seen.push_back(progress); }});
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().stage, "parsing");
    EXPECT_EQ(seen.back().stage, "parsing");
    // The total is the size on disk, so for the compressed file it is the compressed size and not
    // the length of the JSON.
    EXPECT_EQ(seen.back().total, fs::file_size(directory / name));
    EXPECT_EQ(seen.back().done, seen.back().total);  // the last call reports the whole document
    // Becomes true when a parsing report lies strictly between nothing and the whole; a reader
    // that reported just the start and the end would fail.
    bool parsed_midway = false;
    for (std::size_t index = 1; index < seen.size(); ++index) {
      // The count is compared within one stage, as another stage may start counting again. Equal
      // values are allowed, smaller ones are not.
      if (seen[index].stage == seen[index - 1].stage) {
        EXPECT_GE(seen[index].done, seen[index - 1].done);
      }
      parsed_midway = parsed_midway || (seen[index].stage == "parsing" && seen[index].done > 0 &&
                                        seen[index].done < seen[index].total);
    }
    EXPECT_TRUE(parsed_midway);  // 120000 samples pass the every-65536 mark
  }
}

TEST(ProfileFormat, ReportsProgressWhileWritingUpToTheWholeDocument) {
  const kadu_package::testing::ScratchDirectory directory;
  const ColumnarProfile profile =
      kadu_synth::synthetic_columnar_profile({.tiles = 3, .samples_per_tile = 10000, .seed = 2});
  // Measured on the plain text in memory, so it is the expected last report for the compressed
  // file as well.
  const std::uint64_t document = profile_json(profile).size();  // several MiB
  // The document's bytes are counted before compression, whatever the file.
  for (const std::string_view name : {"large.json", "large.json.zst"}) {
    SCOPED_TRACE(name);
    std::vector<std::uint64_t> seen;
    ASSERT_TRUE(write_profile(profile, directory / name,
                              {.progress = [&](std::uint64_t bytes) { seen.push_back(bytes); }})
                    .has_value());
    // More than two reports, so the writer has to report on the way and not just at both ends.
    ASSERT_GT(seen.size(), 2U);
    // Repeated values pass; a count that goes back does not.
    EXPECT_TRUE(std::ranges::is_sorted(seen));
    EXPECT_LT(seen.front(), document);
    // The last report must reach the full length, so that a progress display ends complete.
    EXPECT_EQ(seen.back(), document);
  }
}

}  // namespace
}  // namespace kadu_json
