/*
 * Feeds numbers and byte blocks into one running 128-bit XXH3 hash and returns the result as plain
 * bytes, which can be printed as hex or taken back from stored bytes. The hash state is built in
 * place in the hasher's own buffer. The result depends on the order of the add calls as well as on
 * their contents.
 */
#include "kadu_package/capture_id.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kadu_package {
namespace {

static_assert(alignof(XXH3_state_t) <= 64);

// The buffer holds a state only once the constructor has built one there; launder turns the byte
// pointer into a pointer to that object.
XXH3_state_t* state_of(unsigned char* bytes) noexcept {
  return std::launder(reinterpret_cast<XXH3_state_t*>(bytes));
}

const XXH3_state_t* state_of(const unsigned char* bytes) noexcept {
  return std::launder(reinterpret_cast<const XXH3_state_t*>(bytes));
}

}  // namespace

bool CaptureId::known() const noexcept {
  return std::ranges::any_of(bytes, [](std::uint8_t byte) { return byte != 0; });
}

std::string CaptureId::text() const {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    hex.push_back(k_digits[byte >> 4]);
    hex.push_back(k_digits[byte & 0xF]);
  }
  return hex;
}

std::expected<CaptureId, std::string> capture_id_from(std::span<const std::uint8_t> bytes) {
  CaptureId id;
  if (bytes.size() != id.bytes.size()) {
    return std::unexpected("the capture identity holds " + std::to_string(bytes.size()) +
                           " bytes, not " + std::to_string(id.bytes.size()));
  }
  std::ranges::copy(bytes, id.bytes.begin());
  return id;
}

CaptureIdHasher::CaptureIdHasher() noexcept {
  static_assert(sizeof(XXH3_state_t) <= k_state_bytes);
  XXH3_state_t* state = new (state_.data()) XXH3_state_t;
  // The new above leaves the fields unset, so the reset must precede any update or digest.
  [[maybe_unused]] const XXH_errorcode reset = XXH3_128bits_reset(state);
  assert(reset == XXH_OK);
}

void CaptureIdHasher::add(std::uint64_t number) noexcept {
  // Little-endian whatever the machine, so that the hash names the bytes.
  if constexpr (std::endian::native == std::endian::big) {
    number = std::byteswap(number);
  }
  XXH3_128bits_update(state_of(state_.data()), &number, sizeof number);
}

void CaptureIdHasher::add(std::span<const std::byte> block) noexcept {
  // The length goes in first so that block boundaries count: "ab" then "c" hashes differently from
  // "a" then "bc".
  add(std::uint64_t{block.size()});
  if (!block.empty()) {
    XXH3_128bits_update(state_of(state_.data()), block.data(), block.size());
  }
}

CaptureId CaptureIdHasher::finish() const noexcept {
  // The canonical form is big-endian on every machine. The digest leaves the state unchanged, so
  // more may be added afterwards.
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_of(state_.data())));
  CaptureId id;
  std::ranges::copy(canonical.digest, id.bytes.begin());
  return id;
}

}  // namespace kadu_package
