/*
 * Tests the encoding of query and calibration partials from both sides. Valid partials, taken from
 * examples, seeded random generators and the query engine, must come back equal. Hand-built,
 * truncated and bit-flipped bytes must give an error or a partial that is itself valid. Several
 * tests take a good encoding and alter it, keeping or patching the 12-byte header in front of the
 * packed message; others compare error texts, so a change of wording in the decoders shows up
 * here.
 */
#include <kadu_profile/partial.hpp>
#include <kadu_wire/partial_codec.hpp>
#include <testing/partial_examples.hpp>
#include <testing/varied_reports.hpp>

#include <capnp/common.h>
#include <capnp/serialize-packed.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_wire {
namespace {

using kadu_profile::CalibrationPartial;
using kadu_profile::QueryPartial;
using kadu_profile::testing::example_calibration_partial;
using kadu_profile::testing::example_query_partial;
using Bytes = std::vector<std::byte>;

// The packed message starts right after these bytes, so cutting an encoding to this size leaves a
// header with no message.
constexpr std::size_t k_header_bytes = 12;

// Picks the decoder by the type of the partial, while encode_partial is overloaded for both.
template <class Partial>
void expect_round_trip(const Partial& partial) {
  // The decoders refuse invalid partials, so an invalid input would otherwise look like a fault of
  // the encoding. An ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(kadu_profile::validate(partial), std::nullopt);
  const Bytes bytes = encode_partial(partial);
  if constexpr (std::is_same_v<Partial, QueryPartial>) {
    const auto decoded = decode_query_partial(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, partial);
  } else {
    const auto decoded = decode_calibration_partial(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, partial);
  }
}

// Whatever `bytes` hold, decoding them gives an error or a valid partial
// that encodes back to bytes decoding to itself.
void expect_error_or_valid(const Bytes& bytes) {
  // Both decoders are tried on the same bytes. The bytes are not compared with the new encoding,
  // because different bytes may decode to the same partial, for example when a value under a false
  // flag has changed.
  if (const auto query = decode_query_partial(bytes)) {
    EXPECT_EQ(kadu_profile::validate(*query), std::nullopt);
    // Compares two expected objects, so a second decode that fails counts as unequal and fails the
    // test without being dereferenced.
    EXPECT_EQ(decode_query_partial(encode_partial(*query)), query);
  }
  if (const auto calibration = decode_calibration_partial(bytes)) {
    EXPECT_EQ(kadu_profile::validate(*calibration), std::nullopt);
    EXPECT_EQ(decode_calibration_partial(encode_partial(*calibration)), calibration);
  }
}

// The header of an encoded query partial followed by `words` packed as the
// message.
Bytes query_partial_with_message(std::span<const capnp::word> words) {
  // Encoding any partial yields a correct header, and the resize then drops its message.
  Bytes bytes = encode_partial(QueryPartial{});
  bytes.resize(k_header_bytes);
  const kj::ArrayPtr<const capnp::word> segment(words.data(), words.size());
  kj::VectorOutputStream packed;
  // Writes the segment table for the one segment before its words, so callers supply only the
  // words of the message.
  capnp::writePackedMessage(packed, kj::arrayPtr(&segment, 1));
  for (const kj::byte byte : packed.getArray()) {
    bytes.push_back(static_cast<std::byte>(byte));
  }
  return bytes;
}

// Keeps the host's byte order. The shifts used with it follow the wire format, which is
// little-endian, so the two agree on a little-endian host.
capnp::word word_of(std::uint64_t value) {
  return std::bit_cast<capnp::word>(value);
}

TEST(PartialCodec, RoundTripsQueryPartials) {
  expect_round_trip(example_query_partial());
  // A default partial is a case of its own: it must not be mistaken for an empty root, which the
  // decoder refuses.
  expect_round_trip(QueryPartial{});
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    // Names the seed in a failure, so that the one partial can be generated again.
    SCOPED_TRACE(seed);
    expect_round_trip(kadu_profile::testing::random_query_partial(seed, 8));
  }
}

TEST(PartialCodec, RoundTripsCalibrationPartials) {
  expect_round_trip(example_calibration_partial());
  expect_round_trip(CalibrationPartial{});
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    expect_round_trip(kadu_profile::testing::random_calibration_partial(seed));
  }
}

// Partials the engine gives, of tile ranges and of whole captures.
TEST(PartialCodec, RoundTripsThePartialsOfAQuery) {
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    const kadu_profile::ProfileReport report =
        kadu_profile::testing::varied_report(seed, 1'000'000'000);
    for (const auto group_by : {kadu_profile::GroupBy::Kernel, kadu_profile::GroupBy::Tile,
                                kadu_profile::GroupBy::Metadata}) {
      SCOPED_TRACE(::testing::Message()
                   << "seed " << seed << ", grouping " << static_cast<int>(group_by));
      kadu_profile::Query query;
      query.group_by = group_by;
      query.metadata_key = "value";
      query.sample_limit = 5;
      const auto frame = kadu_profile::query_time_frame(report, query);
      const std::size_t tiles = report.tiles.size();
      expect_round_trip(kadu_profile::query_partial(report, query, frame, 0, tiles));
      // The upper half of the tiles: with 5 tiles this covers 2 up to 5. With a single tile, tiles
      // / 2 is 0 and the range is the whole capture again.
      expect_round_trip(kadu_profile::query_partial(report, query, frame, tiles / 2, tiles));
    }
    expect_round_trip(kadu_profile::calibration_partial(report));
  }
}

TEST(PartialCodec, TellsTheKindsApart) {
  const Bytes query = encode_partial(example_query_partial());
  const Bytes calibration = encode_partial(example_calibration_partial());
  // Shorter than the header, as is the empty input below, so both must be refused before any
  // header field is read.
  const Bytes text = {std::byte{'{'}, std::byte{'}'}};
  EXPECT_EQ(decode_query_partial(calibration).error(),
            "a kadu calibration partial, not a query partial");
  EXPECT_EQ(decode_calibration_partial(query).error(),
            "a kadu query partial, not a calibration partial");
  EXPECT_EQ(decode_query_partial(text).error(), "not a kadu query partial");
  // Too few bytes and foreign bytes get the same error, while a partial of the other kind is named
  // for what it is.
  EXPECT_EQ(decode_query_partial(Bytes{}).error(), "not a kadu query partial");
  EXPECT_EQ(decode_calibration_partial(Bytes{}).error(), "not a kadu calibration partial");
}

TEST(PartialCodec, NamesWhatIsWrongWithDamagedBytes) {
  const Bytes good = encode_partial(example_query_partial());
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string_view message;  // a piece of the error
  };
  Bytes version = good;
  // The version starts at byte 8 of the header, and the errors expected below quote the number put
  // there.
  version[8] = std::byte{9};
  Bytes trailing = good;
  // Even a zero byte must be refused: the end of the message follows from its segment table, not
  // from the end of the input.
  trailing.push_back(std::byte{0});
  Bytes header_only = good;
  header_only.resize(k_header_bytes);
  // A segment table claiming 2^31 - 1 words, and nothing after it.
  Bytes huge_segment = good;
  huge_segment.resize(k_header_bytes);
  // In the packed form the first byte says which bytes of a word follow. 0xF0 selects the upper
  // four, so the word's lower half is 0, meaning one segment, and its upper half is 0x7FFFFFFF,
  // the segment's size in words.
  for (const int byte : {0xF0, 0xFF, 0xFF, 0xFF, 0x7F}) {
    huge_segment.push_back(static_cast<std::byte>(byte));
  }
  // A root whose group list claims 2^29 - 1 words in a message of three.
  const std::array<capnp::word, 3> long_list = {
      word_of(std::uint64_t{3} << 48),  // a struct of no data and three pointers
      word_of(0), word_of(1 | std::uint64_t{7} << 32 | ((std::uint64_t{1} << 29) - 1) << 35)};
  // A group list of 2^29 - 1 empty structs, taking no words at all.
  const std::array<capnp::word, 4> empty_structs = {word_of(std::uint64_t{3} << 48), word_of(0),
                                                    word_of(1 | std::uint64_t{7} << 32),
                                                    word_of(((std::uint64_t{1} << 29) - 1) << 2)};
  // Two segments, the first empty and the second of five words cut off: the
  // library reads the second only when asked, and must not fail on it as
  // it is destroyed.
  Bytes second_segment_cut = good;
  second_segment_cut.resize(k_header_bytes);
  // Two packed words of one byte each: the first holds 1, the segment count less one, and the
  // second holds 5, the size of the second segment. None of those five words follow.
  for (const int byte : {0x01, 0x01, 0x01, 0x05}) {
    second_segment_cut.push_back(static_cast<std::byte>(byte));
  }
  // 1 000 empty groups in a message of 1 004 words, most of them zeros that
  // pack to a few bytes: within the reader's traversal limit, but not within
  // what the bytes hold.
  std::vector<capnp::word> zero_padded_empty_structs(1004, word_of(0));
  // The root's first pointer, the query, stays zero. The error expected is still the one about the
  // groups, so the decoder has to charge the list lengths before it reports a missing query.
  zero_padded_empty_structs[0] = word_of(std::uint64_t{2} << 48);  // query and groups
  zero_padded_empty_structs[2] = word_of(1 | std::uint64_t{7} << 32);
  // The tag word of the list: 1000 elements with no data and no pointers, so the elements
  // themselves take up no words.
  zero_padded_empty_structs[3] = word_of(std::uint64_t{1000} << 2);
  Bytes version_zero = good;
  version_zero[8] = std::byte{0};
  const Case cases[] = {
      {"another version", version, "query partial format version 9; this kadu reads version 1"},
      {"version 0", version_zero, "query partial format version 0; this kadu reads version 1"},
      {"a byte after the message", trailing, "query partial: 1 bytes follow the end"},
      {"no message", header_only, "query partial: damaged message"},
      {"a huge segment", huge_segment, "query partial: damaged message"},
      {"a list longer than the message", query_partial_with_message(long_list),
       "query partial: damaged message"},
      {"a list of empty structs", query_partial_with_message(empty_structs),
       "query partial: damaged message"},
      {"empty structs the message's zeros would let through",
       query_partial_with_message(zero_padded_empty_structs),
       "query partial: the groups claim 1000 elements"},
      {"a second segment cut short", second_segment_cut, "query partial: damaged message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_query_partial(c.bytes);
    // Must be an ASSERT, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(decoded.has_value());
    // Looks for a piece of the error only, because some texts go on with details that these cases
    // do not fix.
    EXPECT_NE(decoded.error().find(c.message), std::string::npos) << decoded.error();
  }
}

// Bytes as written in hex.
Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  // Takes two digits at a time, so "4b41" gives 0x4b, 0x41. A single digit left over at the end is
  // ignored, and a pair that does not start with a hex digit makes std::stoi throw.
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(PartialCodec, RefusesWhatNoPartialPacksTo) {
  const std::string query = "4b4144555150891a01000000";  // the headers
  const std::string calibration = "4b4144554350891a01000000";
  std::string zero_runs;  // 2^20 zero words, packed in 8 KiB: 256 take two bytes
  // Each "00ff" is a zero word followed by a count of 255 more, so 4096 runs make 4096 * 256 = 1
  // 048 576 words out of 8192 bytes.
  for (int run = 0; run < 4096; ++run) {
    zero_runs += "00ff";
  }
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string message;
  };
  // The first case has 2 bytes of segment table and 8192 of runs, the 8194 its error names. The 1
  // 048 577 words it claims are the 2^20 of the segment and one for the table.
  const Case cases[] = {
      {"a segment of zero words", from_hex(query + "4010" + zero_runs),
       "query partial: damaged message: its segments claim 1048577 words, more than the 66576 a "
       "partial of 8194 packed bytes unpacks to"},
      {"one zero word", from_hex(query + "10010000"),
       "query partial: the message's root is empty: it holds no partial"},
      {"a calibration partial of one zero word", from_hex(calibration + "10010000"),
       "calibration partial: the message's root is empty: it holds no partial"},
      {"a calibration partial of zero words", from_hex(calibration + "4010" + zero_runs),
       "calibration partial: damaged message: its segments claim 1048577 words, more than the "
       "66576 a partial of 8194 packed bytes unpacks to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text starts with the kind of partial, and that picks the decoder.
    const std::string error = c.message.starts_with("query")
                                  ? decode_query_partial(c.bytes).error()
                                  : decode_calibration_partial(c.bytes).error();
    // The whole text is compared here, so the numbers in it, the word limit included, are part of
    // what is tested.
    EXPECT_EQ(error, c.message);
  }
}

TEST(PartialCodec, WritesNothingToStderr) {
  // A packed run past the end of its segment: the message library reports
  // it while the decoder's own error unwinds.
  const Bytes runs_past =
      from_hex("4b4144555150891a01000000010101bb02000095ff00ff0b01020000010000ff02");
  Bytes calibration = runs_past;
  // Byte 4 of the header tells the kinds apart, so this gives the same damaged message under a
  // calibration header.
  calibration[4] = std::byte{'C'};
  // Each input goes to both decoders: one gets as far as the damaged message, and the other meets
  // a partial of the wrong kind.
  for (const Bytes& bytes : {runs_past, calibration}) {
    ::testing::internal::CaptureStderr();
    // EXPECT and not ASSERT: leaving the test here would skip the call that ends the capture, and
    // GoogleTest allows only one capture of stderr at a time.
    EXPECT_FALSE(decode_query_partial(bytes).has_value());
    EXPECT_FALSE(decode_calibration_partial(bytes).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST(PartialCodec, RefusesEveryTruncation) {
  for (const Bytes& whole :
       {encode_partial(example_query_partial()), encode_partial(example_calibration_partial())}) {
    // Runs from no bytes at all to one byte short of the whole, so cuts inside the header, the
    // segment table and the packed words are all covered.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE(size);
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(decode_query_partial(cut).has_value());
      EXPECT_FALSE(decode_calibration_partial(cut).has_value());
    }
  }
}

TEST(PartialCodec, SurvivesEveryFlippedByte) {
  for (const Bytes& whole :
       {encode_partial(example_query_partial()), encode_partial(example_calibration_partial())}) {
    for (std::size_t at = 0; at < whole.size(); ++at) {
      // Flips the lowest bit, the highest bit and all eight: 0x2A becomes 0x2B, 0xAA and 0xD5.
      for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}, std::byte{0xFF}}) {
        SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(std::to_integer<int>(flip)));
        Bytes damaged = whole;
        damaged[at] ^= flip;
        // A flip may merely change a number and leave a valid partial, so a refusal is not
        // demanded.
        expect_error_or_valid(damaged);
      }
    }
  }
}

TEST(PartialCodec, RefusesPartialsThatAreNotValid) {
  QueryPartial partial = example_query_partial();
  // The step from 7 to 1 wraps to 4294967290 in 32 bits, and adding that to 7 passes 4294967295.
  // The list reader finds this itself, before validate() runs.
  partial.groups[1].tiles = {7, 1};
  const auto decoded = decode_query_partial(encode_partial(partial));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            "query partial: group 1: the tiles, stored as differences, run past 4294967295");

  partial = example_query_partial();
  // Each list still reads correctly here, so it is validate() that refuses the partial, by
  // comparing the figure with the durations.
  partial.groups[1].work_cycles = 1;
  EXPECT_EQ(decode_query_partial(encode_partial(partial)).error(),
            "query partial: group 1 (\"gemm\"): work cycles are 1, the durations add up to 251");

  // A name with a terminal escape in it is shown escaped.
  partial = example_query_partial();
  partial.groups[2].name = "z\x1b[2J";
  // The name alone is no fault. Clearing the tiles makes the group invalid, so that the error
  // quotes the name and shows the escape byte written out as \x1b.
  partial.groups[2].tiles.clear();
  EXPECT_EQ(decode_query_partial(encode_partial(partial)).error(),
            "query partial: group 2 (\"z\\x1b[2J\"): has members but no tiles, phases or "
            "intervals");

  CalibrationPartial calibration = example_calibration_partial();
  // Only the count is cleared, so the keys and the clock that remain contradict it.
  calibration.profile_count = 0;
  EXPECT_EQ(decode_calibration_partial(encode_partial(calibration)).error(),
            "calibration partial: holds no captures but has keys, a clock or differing clocks");
}

}  // namespace
}  // namespace kadu_wire
