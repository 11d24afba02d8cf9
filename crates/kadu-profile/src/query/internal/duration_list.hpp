#pragma once

// Internal to kadu_profile: not part of the public API.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kadu_profile::internal {

// The member durations of one group, in blocks that double from a small
// first one up to a fixed size: a group of a few members holds a few bytes,
// growing never copies what is stored, and never asks the system for one
// large fresh mapping.
class DurationList {
 public:
  void push_back(std::uint32_t value) {
    if (next_ == end_) {
      add_block();
    }
    *next_++ = value;
    ++size_;
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Calls `visit` with each block's filled part, in order.
  template <typename Visit>
  void for_each_block(Visit&& visit) const {
    std::size_t left = size_;
    for (std::size_t index = 0; index < blocks_.size(); ++index) {
      const std::size_t capacity = block_capacity(index);
      const std::size_t filled = left < capacity ? left : capacity;
      visit(std::span<std::uint32_t>(blocks_[index].get(), filled));
      left -= filled;
    }
  }

 private:
  static constexpr std::size_t k_first_block = 4;
  static constexpr std::size_t k_block = 4096;
  static constexpr std::size_t k_doublings = 10;  // 4 << 10 == 4096
  static_assert(k_first_block << k_doublings == k_block);

  static constexpr std::size_t block_capacity(std::size_t index) noexcept {
    return index < k_doublings ? k_first_block << index : k_block;
  }

  void add_block();

  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::uint32_t* next_ = nullptr;
  std::uint32_t* end_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kadu_profile::internal
