#pragma once

// Internal to kadu_json, not part of the public API: the frame around the
// message of a serialised partial (magic, format version, packed message),
// and the checked read of its bytes.

#include "kadu_file/internal/message_problem.hpp"

#include <capnp/message.h>
#include <capnp/serialize-packed.h>
#include <kj/exception.h>
#include <kj/io.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json::internal {

// The kind of a partial, which its magic tells.
struct PartialKind {
  std::array<std::byte, 8> magic;
  std::string_view name;  // "query partial"
};

// "KADU", the kind's two letters, then a byte with the high bit set and ^Z,
// which no text holds in that place.
inline constexpr PartialKind k_query_partial{
    {std::byte{'K'}, std::byte{'A'}, std::byte{'D'}, std::byte{'U'}, std::byte{'Q'}, std::byte{'P'},
     std::byte{0x89}, std::byte{0x1A}},
    "query partial"};
inline constexpr PartialKind k_calibration_partial{
    {std::byte{'K'}, std::byte{'A'}, std::byte{'D'}, std::byte{'U'}, std::byte{'C'}, std::byte{'P'},
     std::byte{0x89}, std::byte{0x1A}},
    "calibration partial"};

// The magic of `kind`, k_partial_format_version, and `message` packed.
[[nodiscard]] std::vector<std::byte> partial_bytes(const PartialKind& kind,
                                                   capnp::MessageBuilder& message);

// A message unpacked from the bytes of a partial: the library allocates its
// segments as the segment table claims, within a traversal limit of what
// the packed bytes can unpack to, and the message is then read with a limit
// of its true size, so that pointers sharing their targets stop there.
class PartialMessage {
 public:
  // Reads the message packed in `packed`, which holds `packed_bytes`.
  PartialMessage(kj::BufferedInputStream& packed, std::uint64_t packed_bytes);
  [[nodiscard]] capnp::MessageReader& reader() noexcept { return reader_; }

 private:
  capnp::PackedMessageReader unpacked_;
  std::vector<kj::ArrayPtr<const capnp::word>> segments_;
  capnp::SegmentArrayMessageReader reader_;
};

// The message after the frame of `bytes`, or what is wrong with the frame:
// another kind's magic or none, another version, or bytes after the
// message. May throw kj::Exception for a damaged message.
[[nodiscard]] std::expected<std::unique_ptr<PartialMessage>, std::string> unpack_partial(
    const PartialKind& kind, std::span<const std::byte> bytes);

// `decode(root)` of the message in `bytes`, its errors and the message
// library's prefixed with the kind's name.
template <class Root, class Decode>
auto decode_partial(const PartialKind& kind, std::span<const std::byte> bytes, Decode&& decode)
    -> decltype(decode(std::declval<typename Root::Reader>())) {
  try {
    auto message = unpack_partial(kind, bytes);
    if (!message) {
      return std::unexpected(std::move(message.error()));
    }
    auto decoded = decode((*message)->reader().template getRoot<Root>());
    if (!decoded) {
      return std::unexpected(std::string(kind.name) + ": " + decoded.error());
    }
    return decoded;
  } catch (const kj::Exception& exception) {
    return std::unexpected(std::string(kind.name) +
                           ": damaged message: " + message_problem(exception));
  }
}

}  // namespace kadu_json::internal
