#pragma once

// Internal to kadu_json, not part of the public API.

#include <kadu_package/columnar_builder.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kadu_json::internal {

// Interns texts through a ColumnarProfileBuilder, remembering the ids of
// recently seen short texts in a small table in front of it: a capture names
// the same few kernels, operations and metadata over and over, and a look-up
// here costs a fraction of the builder's hash-map look-up. Texts longer than
// a table entry holds go to the builder every time.
class TextCache {
 public:
  explicit TextCache(kadu_package::ColumnarProfileBuilder& builder) noexcept : builder_(builder) {}

  [[nodiscard]] std::uint32_t intern(std::string_view text) {
    if (text.size() > k_longest) {
      return builder_.intern(text);
    }
    Entry& entry = entries_[slot_of(text)];
    if (entry.length == text.size() && std::equal(text.begin(), text.end(), entry.bytes.begin())) {
      return entry.id;
    }
    entry.id = builder_.intern(text);
    entry.length = static_cast<std::uint8_t>(text.size());  // at most k_longest
    std::copy(text.begin(), text.end(), entry.bytes.begin());
    return entry.id;
  }

 private:
  static constexpr std::size_t k_longest = 27;  // an entry fills 32 bytes
  static constexpr std::size_t k_slot_bits = 9;
  static constexpr std::uint8_t k_empty = 0xFF;

  struct Entry {
    std::uint32_t id = 0;
    std::uint8_t length = k_empty;
    std::array<char, k_longest> bytes{};
  };

  // A hash of the text's length and of its first and last eight bytes.
  static std::size_t slot_of(std::string_view text) noexcept {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (text.size() >= sizeof(head)) {
      std::memcpy(&head, text.data(), sizeof(head));
      std::memcpy(&tail, text.data() + text.size() - sizeof(tail), sizeof(tail));
    } else if (!text.empty()) {
      std::memcpy(&head, text.data(), text.size());
    }
    const std::uint64_t mixed =
        (head ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ text.size()) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> (64 - k_slot_bits));
  }

  kadu_package::ColumnarProfileBuilder& builder_;
  std::array<Entry, std::size_t{1} << k_slot_bits> entries_{};
};

}  // namespace kadu_json::internal
