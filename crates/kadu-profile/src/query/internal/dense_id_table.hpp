#pragma once

// Internal to kadu_profile: not part of the public API.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadu_profile::internal {

// Numbers distinct keys densely from 0 in the order they are first seen. The
// caller keeps the keys in its own lists, indexed by id, and tells the table
// how to compare with them; the table keeps only hashes, in an open-addressed
// array at most half full. Keys come from profiles, so the hashes must be
// keyed (kadu_package::KeyedHash): probing is linear, and keys chosen to share
// a slot would make each insertion walk past all the others.
class DenseIdTable {
 public:
  // The id of the key with `hash` for which `equals(id)` holds, or a new id
  // (the current size) after `insert()` has stored the key.
  template <typename Equals, typename Insert>
  std::uint32_t find_or_insert(std::size_t hash, Equals&& equals, Insert&& insert) {
    if (2 * (hashes_.size() + 1) > slots_.size()) {
      grow();
    }
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t id = slots_[slot];
      if (id == k_empty) {
        assert(hashes_.size() < k_empty);
        slots_[slot] = static_cast<std::uint32_t>(hashes_.size());
        hashes_.push_back(hash);
        insert();
        return slots_[slot];
      }
      if (hashes_[id] == hash && equals(id)) {
        return id;
      }
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return hashes_.size(); }

 private:
  static constexpr std::uint32_t k_empty = 0xFFFFFFFF;

  std::size_t mask() const noexcept { return slots_.size() - 1; }

  void grow() {
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), k_empty);
    for (std::size_t id = 0; id < hashes_.size(); ++id) {
      std::size_t slot = hashes_[id] & mask();
      while (slots_[slot] != k_empty) {
        slot = (slot + 1) & mask();
      }
      slots_[slot] = static_cast<std::uint32_t>(id);
    }
  }

  std::vector<std::uint32_t> slots_;  // id, or k_empty
  std::vector<std::size_t> hashes_;   // by id
};

}  // namespace kadu_profile::internal
