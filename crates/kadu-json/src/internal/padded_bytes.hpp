#pragma once

#include "kadu_json/profile_reader.hpp"

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kadu_json::internal {

// Readable bytes the JSON parser may touch past the end of a document.
inline constexpr std::size_t k_padding = 64;

// A growable byte buffer that always keeps k_padding bytes of room after its
// contents. Growth goes through realloc, which for large blocks moves pages
// instead of copying them, so a buffer of gigabytes can grow without holding
// two copies.
class PaddedBytes {
 public:
  [[nodiscard]] const char* data() const noexcept { return data_.get(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

  // Makes room for at least `size` bytes plus the padding; false when out of memory.
  [[nodiscard]] bool reserve(std::size_t size);
  // Room after the contents, to be filled and then claimed with grow_into().
  [[nodiscard]] char* spare() noexcept { return data_.get() + size_; }
  [[nodiscard]] std::size_t spare_size() const noexcept { return capacity_ - k_padding - size_; }
  void grow_into(std::size_t bytes) noexcept;
  [[nodiscard]] bool append(std::string_view bytes);

 private:
  // The parser may read the padding, so it never holds stale bytes.
  void clear_padding() noexcept;

  struct Free {
    void operator()(char* bytes) const noexcept { std::free(bytes); }
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // including the padding
};

// The document in the file at `path`, decompressed when it is zstd. Errors
// name the file.
[[nodiscard]] std::expected<PaddedBytes, std::string> load_document(
    const std::filesystem::path& path, const ReadOptions& options);

}  // namespace kadu_json::internal
