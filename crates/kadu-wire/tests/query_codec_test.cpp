/*
 * Exercises encode_query and decode_query from both sides: queries at the edges of their fields
 * must come back equal, while malformed bytes and broken rules must be refused with a particular
 * message. The encoder writes even an invalid query, and the decoder is what turns it down, so bad
 * cases are built by encoding bad queries. A 12-byte header precedes the message body, and the
 * tests cut at or within it to tell header errors from body errors.
 */
#include <kadu_profile/query_definition.hpp>
#include <kadu_wire/partial_codec.hpp>
#include <kadu_wire/query_codec.hpp>
#include <testing/partial_examples.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_wire {
namespace {

using kadu_profile::GroupBy;
using kadu_profile::Query;
using Bytes = std::vector<std::byte>;

// Every setting given, texts holding bytes no UTF-8 text holds.
Query every_setting() {
  Query query = kadu_profile::testing::example_query_partial().query;
  // The explicit length 3 keeps the zero byte and what follows; without it the text would end
  // after "k".
  query.kernel = std::string("k\0\xff", 3);
  query.metadata.push_back({"", std::string("\x80")});
  return query;
}

// `count` must not exceed bytes.size(), or the end iterator would run past the buffer.
Bytes first_bytes(const Bytes& bytes, std::size_t count) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(QueryCodec, RoundTripsQueries) {
  Query by_tile;
  by_tile.group_by = GroupBy::Tile;
  by_tile.shared_clock = true;
  // A limit of 0 is a limit that is set, so it must not come back as no limit.
  by_tile.limit = 0;
  by_tile.at_offset = ~std::uint64_t{0};
  by_tile.phases = {0, 4'294'967'295U};
  for (const Query& query : {Query{}, every_setting(), by_tile}) {
    const auto decoded = decode_query(encode_query(query));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, query);
  }
}

// Bytes written before the sets of kinds, kernels and tiles and the window
// were stored read as a query without them.
TEST(QueryCodec, QueriesWrittenBeforeTheSetFiltersReadWithoutThem) {
  // The packed message of an older writer (capnp encode --packed) holding
  // group_by tile, sort_by work-cycles, kind compute, kernel "gemm", tiles 3
  // and 7 (stored as differences: 3, 4), at_offset 120, the shared clock and
  // a sample limit of 2.
  const unsigned char older_message[] = {0x10, 0x0e, 0x40, 0x01, 0x50, 0x04, 0x06, 0x0f, 0x04,
                                         0x01, 0x33, 0x01, 0x01, 0x78, 0x00, 0x00, 0x01, 0x02,
                                         0x11, 0x15, 0x22, 0x00, 0x00, 0x11, 0x11, 0x14, 0x00,
                                         0x02, 0x0f, 0x67, 0x65, 0x6d, 0x6d, 0x11, 0x03, 0x04};
  // These 12 bytes come from a different query than the body below, so the test passes only while
  // decoding checks nothing in the header against the body.
  Bytes bytes = first_bytes(encode_query(Query{}), 12);  // the header
  for (const unsigned char byte : older_message) {
    bytes.push_back(std::byte{byte});
  }
  Query want;
  want.group_by = GroupBy::Tile;
  want.sort_by = kadu_profile::SortBy::WorkCycles;
  want.kind = kadu_profile::ProfileStepKind::Compute;
  want.kernel = "gemm";
  // The stored differences add up again: 3, then 3 + 4 = 7.
  want.tiles = {3, 7};
  want.at_offset = 120;
  want.shared_clock = true;
  want.sample_limit = 2;
  const auto decoded = decode_query(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Whole queries are compared, so fields left alone in `want` must come back with their defaults.
  EXPECT_EQ(*decoded, want);
}

TEST(QueryCodec, RefusesWhatIsNoValidQuery) {
  Query keyless;
  keyless.group_by = GroupBy::Metadata;
  Query bad_order;
  bad_order.sort_by = static_cast<kadu_profile::SortBy>(7);
  Query bad_kinds;
  bad_kinds.excluded_kinds = {static_cast<kadu_profile::ProfileStepKind>(5)};
  Query empty_window;
  // Equal bounds are the tightest bad window: the end must lie strictly after the start.
  empty_window.window_start = 9;
  empty_window.window_end = 9;
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "not a kadu query"},
      {"a partial", encode_partial(kadu_profile::QueryPartial{}),
       "a kadu query partial, not a query"},
      {"cut in its header", first_bytes(encode_query(Query{}), 10),
       "query: truncated: the header takes 12 bytes, there are 10"},
      {"no message", first_bytes(encode_query(Query{}), 12), "query: damaged message: "},
      {"broken rule", encode_query(keyless), "query: group_by metadata needs a metadata_key"},
      {"order out of range", encode_query(bad_order), "query: sort_by 7 is not an order"},
      {"excluded kind out of range", encode_query(bad_kinds),
       "query: excluded_kinds 5 is not a step kind"},
      {"empty window", encode_query(empty_window),
       "query: window_end 9 must lie after window_start 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_query(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    // Only the start is compared, which leaves the detail after "damaged message: " free to
    // change.
    EXPECT_TRUE(decoded.error().starts_with(c.want)) << "got: " << decoded.error();
  }
}

TEST(QueryCodec, PartialsAreNoQueriesAndQueriesNoPartials) {
  // The message names what the bytes are, then what was asked for. The opposite direction, a
  // partial given to decode_query, is the "a partial" case above.
  EXPECT_EQ(decode_query_partial(encode_query(Query{})).error(),
            "a kadu query, not a query partial");
  EXPECT_EQ(decode_calibration_partial(encode_query(Query{})).error(),
            "a kadu query, not a calibration partial");
}

// Any bytes give an error or a valid query whose bytes decode to itself.
TEST(QueryCodec, SurvivesEveryTruncationAndFlippedByte) {
  const Bytes whole = encode_query(every_setting());
  // Stops one byte short of the whole, since the full encoding is valid.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(decode_query(first_bytes(whole, size)));
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // Flips the lowest bit, the highest bit and all eight: 0x04 becomes 0x05, 0x84 and 0xFB.
    for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}, std::byte{0xFF}}) {
      SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(std::to_integer<int>(flip)));
      Bytes damaged = whole;
      damaged[at] ^= flip;
      // Damage may still leave a valid query, such as one with another letter in a text, so
      // success is allowed but must hold up.
      if (const auto query = decode_query(damaged)) {
        EXPECT_TRUE(kadu_profile::validate(*query).has_value());
        EXPECT_EQ(decode_query(encode_query(*query)), query);
      }
    }
  }
}

}  // namespace
}  // namespace kadu_wire
