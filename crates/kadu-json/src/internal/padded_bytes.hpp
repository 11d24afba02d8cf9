#pragma once

// Internal to kadu_json, not part of the public API.

#include <cstddef>
#include <string_view>

namespace kadu_json::internal {

// Readable bytes the JSON parser may touch past the end of a document.
inline constexpr std::size_t k_padding = 64;

// A growable byte buffer that always keeps k_padding bytes of room after its
// contents. It is a private memory mapping: growing remaps pages instead of
// copying them, so a buffer of gigabytes never exists twice, and the kernel
// is asked to back it with huge pages, which cuts the page faults of filling
// it about five-hundredfold where transparent huge pages are on request.
class PaddedBytes {
 public:
  PaddedBytes() = default;
  PaddedBytes(PaddedBytes&& other) noexcept;
  PaddedBytes& operator=(PaddedBytes&& other) noexcept;
  PaddedBytes(const PaddedBytes&) = delete;
  PaddedBytes& operator=(const PaddedBytes&) = delete;
  ~PaddedBytes();

  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }

  // Makes room for at least `size` bytes plus the padding; false when out of memory.
  [[nodiscard]] bool reserve(std::size_t size);
  // Room after the contents, to be filled and then claimed with grow_into().
  [[nodiscard]] char* spare() noexcept { return data_ + size_; }
  [[nodiscard]] std::size_t spare_size() const noexcept { return capacity_ - k_padding - size_; }
  void grow_into(std::size_t bytes) noexcept;
  [[nodiscard]] bool append(std::string_view bytes);
  // Empties the buffer, keeping its room.
  void clear() noexcept { truncate(0); }
  // Drops the contents past `size`, which must not exceed size().
  void truncate(std::size_t size) noexcept;

 private:
  // The parser may read the padding, so it never holds stale bytes.
  void clear_padding() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // including the padding
};

}  // namespace kadu_json::internal
