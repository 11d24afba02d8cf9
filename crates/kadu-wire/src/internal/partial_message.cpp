#include "internal/partial_message.hpp"

#include <kadu_io/little_endian.hpp>
#include "kadu_wire/partial_codec.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kadu_wire::internal {
namespace {

constexpr std::size_t k_magic_bytes = 8;
constexpr std::size_t k_header_bytes = k_magic_bytes + sizeof(std::uint32_t);
// A packed run of zero words, a zero tag and a count of up to 255 more,
// takes two bytes, so packed bytes could claim up to 128 words each: a 1 MB
// input a GiB. A partial this kadu writes is mostly pointers, counts and
// differences, none of them zero words, and its zero words (empty fields)
// come a few at a time, each run packing to two bytes: it unpacks to far
// fewer than 8 words per packed byte, beyond a few small structs of zeros
// that any partial has. A message claiming more is refused before anything
// is allocated. (Only texts holding kilobytes of NUL bytes would pack
// tighter, which no capture's names do.)
constexpr std::uint64_t k_words_per_packed_byte = 8;
constexpr std::uint64_t k_words_of_any_partial = 1024;
// The segment table's first word, and at most 256 more for 512 segments.
constexpr std::size_t k_max_table_words = 257;
// The schema nests five deep (partial, group list, group, entry list, entry).
constexpr int k_nesting_limit = 8;
// Reading every part of a message once costs about its size in words, a
// little more as the library counts each list's tag word again; a message
// whose pointers share their targets stops at twice its size.
constexpr std::uint64_t k_reads_per_word = 2;
// A message this kadu writes has a few segments; the library allows 512.
constexpr unsigned k_max_segments = 512;

bool starts_with(std::span<const std::byte> bytes, std::span<const std::byte> magic) {
  return bytes.size() >= magic.size() && std::ranges::equal(bytes.first(magic.size()), magic);
}

std::optional<std::string> frame_problem(const PartialKind& kind,
                                         std::span<const std::byte> bytes) {
  if (!starts_with(bytes, kind.magic)) {
    for (const PartialKind* other : {&k_query_partial, &k_calibration_partial, &k_query}) {
      if (other != &kind && starts_with(bytes, other->magic)) {
        return "a kadu " + std::string(other->name) + ", not a " + std::string(kind.name);
      }
    }
    return "not a kadu " + std::string(kind.name);
  }
  if (bytes.size() < k_header_bytes) {
    return std::string(kind.name) + ": truncated: the header takes " +
           std::to_string(k_header_bytes) + " bytes, there are " + std::to_string(bytes.size());
  }
  const std::uint32_t version = kadu_io::read_u32_le(bytes.subspan(k_magic_bytes));
  if (version != k_partial_format_version) {
    return std::string(kind.name) + " format version " + std::to_string(version) +
           "; this kadu reads version " + std::to_string(k_partial_format_version);
  }
  return std::nullopt;
}

std::uint64_t most_words(std::uint64_t packed_bytes) noexcept {
  return packed_bytes * k_words_per_packed_byte + k_words_of_any_partial;
}

capnp::ReaderOptions limits(std::uint64_t words) {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = words;
  options.nestingLimit = k_nesting_limit;
  return options;
}

// Every segment, up to the last that holds words. Asking for them all has
// the library read them all now, so that none is left to read (and to fail
// on) as the reader is destroyed.
std::vector<kj::ArrayPtr<const capnp::word>> segments_of(capnp::MessageReader& reader) {
  std::vector<kj::ArrayPtr<const capnp::word>> segments;
  std::size_t used = 0;
  for (unsigned id = 0; id < k_max_segments; ++id) {
    segments.push_back(reader.getSegment(id));
    if (segments.back().size() > 0) {
      used = segments.size();
    }
  }
  segments.resize(used);
  return segments;
}

std::uint64_t words_of(const std::vector<kj::ArrayPtr<const capnp::word>>& segments) {
  std::uint64_t words = 0;
  for (const auto& segment : segments) {
    words += segment.size();
  }
  return words;
}

}  // namespace

std::optional<std::string> claimed_size_problem(std::span<const std::byte> packed) {
  kj::ArrayInputStream input(
      kj::arrayPtr(reinterpret_cast<const kj::byte*>(packed.data()), packed.size()));
  capnp::_::PackedInputStream unpacked(input);
  // Read as the message reader reads it: the first word, then the rest.
  std::array<capnp::word, k_max_table_words> table{};
  unpacked.read(table.data(), sizeof(capnp::word));
  const std::uint64_t segments =
      std::uint64_t{kadu_io::read_u32_le(std::as_bytes(std::span(table)))} + 1;
  if (segments > k_max_segments) {
    return std::to_string(segments) + " segments, more than a partial has";
  }
  const std::size_t table_words = static_cast<std::size_t>(segments / 2 + 1);
  if (table_words > 1) {
    unpacked.read(table.data() + 1, (table_words - 1) * sizeof(capnp::word));
  }
  const std::uint64_t claimed =
      capnp::expectedSizeInWordsFromPrefix(kj::arrayPtr(table.data(), table_words));
  if (claimed > most_words(packed.size())) {
    return "its segments claim " + std::to_string(claimed) + " words, more than the " +
           std::to_string(most_words(packed.size())) + " a partial of " +
           std::to_string(packed.size()) + " packed bytes unpacks to";
  }
  return std::nullopt;
}

void QuietMessageLibrary::logMessage(kj::LogSeverity, const char*, int, int, kj::String&&) {}

PartialMessage::PartialMessage(kj::BufferedInputStream& packed, std::uint64_t packed_bytes)
    : unpacked_(packed, limits(most_words(packed_bytes))),
      segments_(segments_of(unpacked_)),
      reader_(kj::arrayPtr(segments_.data(), segments_.size()),
              limits(k_reads_per_word * words_of(segments_))) {}

std::vector<std::byte> partial_bytes(const PartialKind& kind, capnp::MessageBuilder& message) {
  kj::VectorOutputStream packed;
  capnp::writePackedMessage(packed, message);
  const kj::ArrayPtr<kj::byte> body = packed.getArray();
  std::vector<std::byte> bytes(k_header_bytes + body.size());
  std::ranges::copy(kind.magic, bytes.begin());
  kadu_io::write_u32_le(k_partial_format_version, std::span(bytes).subspan(k_magic_bytes));
  if (body.size() > 0) {
    std::memcpy(bytes.data() + k_header_bytes, body.begin(), body.size());
  }
  return bytes;
}

std::expected<std::span<const std::byte>, std::string> packed_message(
    const PartialKind& kind, std::span<const std::byte> bytes) {
  if (auto problem = frame_problem(kind, bytes)) {
    return std::unexpected(std::move(*problem));
  }
  return bytes.subspan(k_header_bytes);
}

std::optional<std::string> bytes_after_message(const PartialKind& kind,
                                               kj::BufferedInputStream& packed) {
  if (const std::size_t left = packed.tryGetReadBuffer().size(); left > 0) {
    return std::string(kind.name) + ": " + std::to_string(left) +
           " bytes follow the end of the message";
  }
  return std::nullopt;
}

}  // namespace kadu_wire::internal
