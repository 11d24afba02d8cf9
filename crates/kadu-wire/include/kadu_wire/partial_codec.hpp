#pragma once

// Partial query and calibration results (kadu_profile/partial.hpp) as bytes
// that cross process and machine boundaries: an 8-byte magic, distinct for
// each kind of partial, a format version (u32, little-endian), then a Cap'n
// Proto message in the packed encoding. Ascending lists are stored as
// differences, so a partial takes a few bytes per distinct duration, tile,
// phase and interval of each group, and per listed sample.

#include <kadu_profile/partial.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kadu_wire {

// The layout of the message this kadu writes and reads; a change that an
// older reader would misread takes the next number.
inline constexpr std::uint32_t k_partial_format_version = 1;

// The bytes of `partial`, which decode to a partial equal to it in every
// field when it passes validate(). A partial that does not pass gives bytes
// that decode to an error.
[[nodiscard]] std::vector<std::byte> encode_partial(const kadu_profile::QueryPartial& partial);
[[nodiscard]] std::vector<std::byte> encode_partial(
    const kadu_profile::CalibrationPartial& partial);

// The partial held in `bytes`, checked as a file is: any bytes give either a
// partial that passes validate() or a message saying what is wrong ("not a
// kadu query partial", "query partial format version 9; this kadu reads
// version 1", "query partial: group 3 (\"gemm\"): ..."). Never throws, and
// never writes to stderr. The packed message may unpack to at most 8 words
// (64 bytes) per byte of `bytes`, and 8 KiB more: a segment table claiming
// more, which no partial this kadu writes has, is refused before anything
// is allocated; so is a message whose root is empty. The message is read
// with a traversal limit of twice its size, and no list may hold more than
// its partial's counts allow, so memory and time stay within a constant
// times the size of `bytes` (a few hundred bytes per byte at most).
[[nodiscard]] std::expected<kadu_profile::QueryPartial, std::string> decode_query_partial(
    std::span<const std::byte> bytes);
[[nodiscard]] std::expected<kadu_profile::CalibrationPartial, std::string>
decode_calibration_partial(std::span<const std::byte> bytes);

}  // namespace kadu_wire
