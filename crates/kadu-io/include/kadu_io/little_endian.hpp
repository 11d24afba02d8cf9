#pragma once

// The u32 a binary header stores little-endian, whatever the machine's order.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kadu_io {

// The u32 in the first four of `bytes`.
inline std::uint32_t read_u32_le(std::span<const std::byte> bytes) noexcept {
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < sizeof(value); ++index) {
    value |= std::to_integer<std::uint32_t>(bytes[index]) << (8 * index);
  }
  return value;
}

// `value` into the first four of `bytes`.
inline void write_u32_le(std::uint32_t value, std::span<std::byte> bytes) noexcept {
  for (std::size_t index = 0; index < sizeof(value); ++index) {
    bytes[index] = static_cast<std::byte>((value >> (8 * index)) & 0xFFU);
  }
}

}  // namespace kadu_io
