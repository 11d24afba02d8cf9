#pragma once

// A query (kadu_profile/query_definition.hpp) as bytes that cross process and
// machine boundaries, framed as a partial is (kadu_wire/partial_codec.hpp):
// an 8-byte magic of its own, the format version (u32, little-endian), then
// a Cap'n Proto message in the packed encoding. A few dozen bytes, and a few
// more per tile, phase and metadata filter.

#include <kadu_profile/query_definition.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kadu_wire {

// The bytes of `query`, which decode to a query equal to it in every field
// when it passes kadu_profile::validate(); one that does not gives bytes that
// decode to an error.
[[nodiscard]] std::vector<std::byte> encode_query(const kadu_profile::Query& query);

// The query held in `bytes`, checked as a partial is: any bytes give either
// a query that passes kadu_profile::validate() or a message saying what is
// wrong ("not a kadu query", "query: group_by metadata needs a
// metadata_key"). Never throws, never writes to stderr; memory and time stay
// within a constant times the size of `bytes`, as decode_query_partial's do.
[[nodiscard]] std::expected<kadu_profile::Query, std::string> decode_query(
    std::span<const std::byte> bytes);

}  // namespace kadu_wire
