#pragma once

// Internal to kadu_json, not part of the public API: the fixed header that
// comes before the message of a .kadu capture file (docs/kadu-format.md).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kadu_json::internal {

// "KADU", then a byte with the high bit set that no UTF-8 text holds after
// an ASCII letter (so no text or JSON file starts this way, and a 7-bit
// transfer spoils it), CR LF (which a line-end conversion spoils) and ^Z.
inline constexpr std::array<std::byte, 8> k_kadu_magic = {
    std::byte{'K'},  std::byte{'A'},  std::byte{'D'},  std::byte{'U'},
    std::byte{0x89}, std::byte{'\r'}, std::byte{'\n'}, std::byte{0x1A}};

// The layout of the message this kadu writes and reads; a change that an
// older reader would misread takes the next number.
inline constexpr std::uint32_t k_kadu_format_version = 1;

// Magic, the format version (u32, little-endian) and four zero bytes, so
// that the message after it starts on an 8-byte boundary of the file.
inline constexpr std::size_t k_kadu_header_bytes = 16;

[[nodiscard]] std::array<std::byte, k_kadu_header_bytes> kadu_file_header(
    std::uint32_t version = k_kadu_format_version) noexcept;

// The bytes after the header of `file`, or what is wrong with the header:
// not a kadu capture file at all, cut short, or of another format version.
[[nodiscard]] std::expected<std::span<const std::byte>, std::string> message_after_header(
    std::span<const std::byte> file);

}  // namespace kadu_json::internal
