#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kadu_package {

// Hashes of texts and numbers read from profiles, keyed by a secret. A profile
// is untrusted input: under a fixed hash it could name many texts that land
// in one slot of a hash table, and every look-up would walk past all of them.
// Without the secret it cannot choose such texts. (XXH3 under a secret drawn
// from the key; a few nanoseconds for a short text.)
class KeyedHash {
 public:
  // A hash keyed by the 64 bits of `key`, for tests that need two known keys.
  explicit KeyedHash(std::uint64_t key) noexcept;

  // The hash of this process, keyed by 128 random bits drawn when it is first
  // used. Equal inputs hash equal within a process and differ between
  // processes, so nothing may store these hashes or order anything by them.
  [[nodiscard]] static const KeyedHash& of_process() noexcept;

  [[nodiscard]] std::uint64_t operator()(std::string_view text) const noexcept;
  [[nodiscard]] std::uint64_t operator()(std::uint64_t number) const noexcept;

 private:
  KeyedHash(const void* key, std::size_t size) noexcept;

  static constexpr std::size_t k_secret_size = 192;
  alignas(64) std::array<unsigned char, k_secret_size> secret_{};
};

// The process's keyed hash for unordered containers of std::string, found by
// any view of a text's bytes.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(KeyedHash::of_process()(text));
  }
};

}  // namespace kadu_package
