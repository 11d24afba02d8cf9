/*
 * Builds the 16 bytes that open a capture file and, on reading, checks them before handing on what
 * follows. The checks run magic, length, version, padding, and the first to fail gives the error.
 */
#include "kadu_file/internal/file_header.hpp"

#include <kadu_io/little_endian.hpp>

#include <algorithm>

namespace kadu_json::internal {
namespace {

constexpr std::size_t k_version_at = k_kadu_magic.size();
constexpr std::size_t k_padding_at = k_version_at + sizeof(std::uint32_t);

}  // namespace

std::array<std::byte, k_kadu_header_bytes> kadu_file_header(std::uint32_t version) noexcept {
  // Zero-filled, so bytes 12 to 15, which nothing below writes, pass the padding check in
  // message_after_header.
  std::array<std::byte, k_kadu_header_bytes> header{};
  std::ranges::copy(k_kadu_magic, header.begin());
  kadu_io::write_u32_le(version, std::span(header).subspan(k_version_at));
  return header;
}

std::expected<std::span<const std::byte>, std::string> message_after_header(
    std::span<const std::byte> file) {
  // A file shorter than the magic is compared on the bytes it has: "KAD" passes here and is
  // reported as truncated below, while "KAX" is not a capture.
  const std::size_t magic_seen = std::min(file.size(), k_kadu_magic.size());
  if (file.empty() ||
      !std::ranges::equal(file.first(magic_seen), std::span(k_kadu_magic).first(magic_seen))) {
    return std::unexpected(std::string(file.empty() ? "the file is empty, " : "") +
                           "not a kadu capture file");
  }
  if (file.size() < k_kadu_header_bytes) {
    return std::unexpected("truncated: the header takes " + std::to_string(k_kadu_header_bytes) +
                           " bytes, the file holds " + std::to_string(file.size()));
  }
  const std::uint32_t version = kadu_io::read_u32_le(file.subspan(k_version_at));
  if (version > k_kadu_format_version) {
    return std::unexpected("was written by a newer kadu (format " + std::to_string(version) +
                           "); this kadu reads format " + std::to_string(k_kadu_format_version));
  }
  // Larger numbers have returned above, so with format 1 only version 0 fails here.
  if (version != k_kadu_format_version) {
    return std::unexpected("format version " + std::to_string(version) +
                           " is not one that kadu has written");
  }
  const auto padding = file.subspan(k_padding_at, k_kadu_header_bytes - k_padding_at);
  if (std::ranges::any_of(padding, [](std::byte value) { return value != std::byte{0}; })) {
    return std::unexpected(std::string("the header's last four bytes are not zero"));
  }
  // A view into the caller's bytes, not a copy; empty when the file holds exactly 16.
  return file.subspan(k_kadu_header_bytes);
}

}  // namespace kadu_json::internal
