#pragma once

// Internal to kadu_profile: not part of the public API.

#include "query/internal/dense_id_table.hpp"

#include <kadu_package/keyed_hash.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace kadu_profile::internal {

// Numbers the distinct (phase, epoch) keys of one scan densely from 0, so a
// group can note its phases as small numbers and count them with a bitset.
class PhaseIndex {
 public:
  std::uint32_t id_of(std::uint64_t key) {
    return ids_.find_or_insert((*hash_)(key), [&](std::uint32_t id) { return keys_[id] == key; },
                               [&] { keys_.push_back(key); });
  }

  // The id of `key`, met right after a run of id `previous`. Scans meet
  // the phases of tile after tile in the same order, so the id that followed
  // `previous` the last time is tried first, before any lookup.
  [[gnu::always_inline]] std::uint32_t id_after(std::uint32_t previous, std::uint64_t key) {
    if (previous < successors_.size()) {
      const std::uint32_t guess = successors_[previous];
      if (guess < keys_.size() && keys_[guess] == key) {
        return guess;
      }
    }
    return id_after_looked_up(previous, key);
  }

  std::uint64_t key_of(std::uint32_t id) const noexcept { return keys_[id]; }
  std::size_t size() const noexcept { return keys_.size(); }

 private:
  static constexpr std::uint32_t k_none = 0xFFFFFFFF;

  [[gnu::noinline]] std::uint32_t id_after_looked_up(std::uint32_t previous, std::uint64_t key) {
    if (previous >= successors_.size()) {
      successors_.resize(std::size_t{previous} + 1, k_none);
    }
    const std::uint32_t id = id_of(key);
    successors_[previous] = id;
    return id;
  }

  const kadu_package::KeyedHash* hash_ = &kadu_package::KeyedHash::of_process();
  DenseIdTable ids_;
  std::vector<std::uint64_t> keys_;        // by id
  std::vector<std::uint32_t> successors_;  // by id: the id met after it last, or k_none
};

// The phases one group's members ran in, as PhaseIndex ids. A bitset while
// it stays small against the group's size (phases are few in a profile), and
// a list of ids once it would not, so memory stays bounded per member.
class PhaseMembership {
 public:
  void add(std::uint32_t id, std::uint64_t members) {
    if (const std::size_t word = id / 64; !listing_ && word < bits_.size()) {
      bits_[word] |= std::uint64_t{1} << (id % 64);
      return;
    }
    add_beyond_bits(id, members);
  }

  // Calls `visit` with each id noted, in no particular order; an id may
  // come more than once.
  template <typename Visit>
  void for_each_id(Visit&& visit) const {
    if (listing_) {
      std::ranges::for_each(ids_, visit);
      return;
    }
    for (std::size_t word = 0; word < bits_.size(); ++word) {
      for (std::uint64_t rest = bits_[word]; rest != 0; rest &= rest - 1) {
        visit(static_cast<std::uint32_t>(word * 64 +
                                         static_cast<std::size_t>(std::countr_zero(rest))));
      }
    }
  }

 private:
  [[gnu::noinline]] void add_beyond_bits(std::uint32_t id, std::uint64_t members) {
    if (listing_) {
      if (ids_.empty() || ids_.back() != id) {
        ids_.push_back(id);
      }
      return;
    }
    const std::size_t word = id / 64;
    if (word >= bits_.size()) {
      // Eight bytes of bits per member, past a small allowance, at most.
      if (word >= 32 + members) {
        switch_to_list();
        ids_.push_back(id);
        return;
      }
      bits_.resize(std::min<std::size_t>(std::max(word + 1, 2 * bits_.size()), 32 + members));
    }
    bits_[word] |= std::uint64_t{1} << (id % 64);
  }

  void switch_to_list() {
    for_each_id([this](std::uint32_t id) { ids_.push_back(id); });
    bits_ = {};
    listing_ = true;
  }

  bool listing_ = false;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> ids_;  // when listing_: ids, repeats allowed
};

}  // namespace kadu_profile::internal
