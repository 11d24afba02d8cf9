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
  query.kernel = std::string("k\0\xff", 3);
  query.metadata.push_back({"", std::string("\x80")});
  return query;
}

Bytes first_bytes(const Bytes& bytes, std::size_t count) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(QueryCodec, RoundTripsQueries) {
  Query by_tile;
  by_tile.group_by = GroupBy::Tile;
  by_tile.shared_clock = true;
  by_tile.limit = 0;
  by_tile.at_offset = ~std::uint64_t{0};
  by_tile.phases = {0, 4'294'967'295U};
  for (const Query& query : {Query{}, every_setting(), by_tile}) {
    const auto decoded = decode_query(encode_query(query));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, query);
  }
}

TEST(QueryCodec, RefusesWhatIsNoValidQuery) {
  Query keyless;
  keyless.group_by = GroupBy::Metadata;
  Query bad_order;
  bad_order.sort_by = static_cast<kadu_profile::SortBy>(7);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_query(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().starts_with(c.want)) << "got: " << decoded.error();
  }
}

TEST(QueryCodec, PartialsAreNoQueriesAndQueriesNoPartials) {
  EXPECT_EQ(decode_query_partial(encode_query(Query{})).error(),
            "a kadu query, not a query partial");
  EXPECT_EQ(decode_calibration_partial(encode_query(Query{})).error(),
            "a kadu query, not a calibration partial");
}

// Any bytes give an error or a valid query whose bytes decode to itself.
TEST(QueryCodec, SurvivesEveryTruncationAndFlippedByte) {
  const Bytes whole = encode_query(every_setting());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(decode_query(first_bytes(whole, size)));
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}, std::byte{0xFF}}) {
      SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(std::to_integer<int>(flip)));
      Bytes damaged = whole;
      damaged[at] ^= flip;
      if (const auto query = decode_query(damaged)) {
        EXPECT_TRUE(kadu_profile::validate(*query).has_value());
        EXPECT_EQ(decode_query(encode_query(*query)), query);
      }
    }
  }
}

}  // namespace
}  // namespace kadu_wire
