#pragma once

// Internal to kadu_profile: not part of the public API.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kadu_profile::internal {

inline std::uint64_t load_word(const char* bytes, std::size_t size) noexcept {
  // Short names read whole words; only the low `size` bytes are filled.
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, size);
  return word;
}

// A group name reduced to its length and two words that between them cover
// every byte of a name up to 16 bytes long: such names are told apart from
// these alone, without a call to compare bytes.
struct NameFingerprint {
  std::uint64_t size = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  explicit NameFingerprint(std::string_view name) noexcept : size(name.size()) {
    const char* bytes = name.data();
    if (size >= 8) {
      first = load_word(bytes, 8);
      last = load_word(bytes + size - 8, 8);
    } else if (size >= 4) {
      first = load_word(bytes, 4);
      last = load_word(bytes + size - 4, 4);
    } else if (size > 0) {
      first = std::uint64_t{static_cast<unsigned char>(bytes[0])} << 16 |
              std::uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8 |
              static_cast<unsigned char>(bytes[size - 1]);
    }
  }

  bool covers_name() const noexcept { return size <= 16; }
  bool operator==(const NameFingerprint&) const = default;
};

}  // namespace kadu_profile::internal
