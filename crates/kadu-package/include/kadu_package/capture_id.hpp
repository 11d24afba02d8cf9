#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kadu_package {

// Which capture some data came from: 16 bytes of a 128-bit hash over the
// capture's contents, which a .kadu file records as it is written. Two
// copies of one capture share it; a capture with any byte changed has
// another. All zero means none is known (a capture built or read in memory).
struct CaptureId {
  std::array<std::uint8_t, 16> bytes{};

  [[nodiscard]] bool known() const noexcept;
  // 32 lower-case hex digits, for messages.
  [[nodiscard]] std::string text() const;
  bool operator==(const CaptureId&) const = default;
};

// The identity stored as `bytes`, or why they are none ("the capture
// identity holds 3 bytes, not 16").
[[nodiscard]] std::expected<CaptureId, std::string> capture_id_from(
    std::span<const std::uint8_t> bytes);

// Builds a CaptureId (XXH3-128, canonical byte order) from the parts added
// in order. Each block is hashed with its length, so that no two lists of
// blocks hash as one.
class CaptureIdHasher {
 public:
  CaptureIdHasher() noexcept;
  void add(std::uint64_t number) noexcept;
  void add(std::span<const std::byte> block) noexcept;
  [[nodiscard]] CaptureId finish() const noexcept;

 private:
  // xxHash's streaming state, kept opaque: its header is not installed.
  static constexpr std::size_t k_state_bytes = 640;
  alignas(64) std::array<unsigned char, k_state_bytes> state_{};
};

}  // namespace kadu_package
