#include "kadu_package/keyed_hash.hpp"

#include <sys/random.h>

#include <cassert>
#include <chrono>
#include <cstring>

// Every xxHash function inline in this file: nothing to link, and nothing a
// consumer of the installed library needs.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kadu_package {
namespace {

struct RandomKey {
  std::array<std::uint64_t, 2> words{};
};

// 128 bits from the system's random source. Should it fail (no entropy yet,
// a sandbox that forbids the call), the clock and where this process was
// placed in memory still differ from run to run.
RandomKey random_key() noexcept {
  RandomKey key;
  if (::getrandom(key.words.data(), sizeof key.words, 0) !=
      static_cast<ssize_t>(sizeof key.words)) {
    key.words[0] =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.words[1] =
        reinterpret_cast<std::uintptr_t>(&key) ^ reinterpret_cast<std::uintptr_t>(&random_key);
  }
  return key;
}

}  // namespace

KeyedHash::KeyedHash(const void* key, std::size_t size) noexcept {
  // A secret made from the key by xxHash's own derivation, which spreads
  // every key bit over the whole secret.
  static_assert(k_secret_size >= XXH3_SECRET_SIZE_MIN);
  [[maybe_unused]] const XXH_errorcode made =
      XXH3_generateSecret(secret_.data(), secret_.size(), key, size);
  assert(made == XXH_OK);
}

KeyedHash::KeyedHash(std::uint64_t key) noexcept : KeyedHash(&key, sizeof key) {}

const KeyedHash& KeyedHash::of_process() noexcept {
  static const KeyedHash hash = [] {
    const RandomKey key = random_key();
    return KeyedHash(key.words.data(), sizeof key.words);
  }();
  return hash;
}

std::uint64_t KeyedHash::operator()(std::string_view text) const noexcept {
  return XXH3_64bits_withSecret(text.data(), text.size(), secret_.data(), secret_.size());
}

std::uint64_t KeyedHash::operator()(std::uint64_t number) const noexcept {
  return XXH3_64bits_withSecret(&number, sizeof number, secret_.data(), secret_.size());
}

}  // namespace kadu_package
