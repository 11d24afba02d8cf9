#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "statistics/internal/duration_counts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kadu_profile::internal {

// The durations of one group's members, counted as they arrive. A member
// costs one store into a small buffer; a full buffer is counted at once into
// a dense array indexed by the duration, so that the array, which may be
// larger than the first level of cache, is walked by one tight loop rather
// than touched between the other work of every member. Memory goes by the
// range of durations, not by the members: the dense array grows to the next
// power of two above a duration only while it stays within a few words a
// member, and a duration past it is listed instead and sorted once, when the
// histogram is taken.
class DurationHistogram {
 public:
  DurationHistogram() = default;
  // A histogram whose dense array holds at most `spill_every` members (at
  // least 1) before its counts move aside into 64-bit ones; by default
  // 2^32 - 1, so that no 32-bit count overflows.
  explicit DurationHistogram(std::uint32_t spill_every) : spill_every_(std::max(spill_every, 1U)) {}

  DurationHistogram(DurationHistogram&&) noexcept = default;
  DurationHistogram& operator=(DurationHistogram&&) noexcept = default;
  DurationHistogram(const DurationHistogram&) = delete;
  DurationHistogram& operator=(const DurationHistogram&) = delete;
  ~DurationHistogram() = default;

  [[gnu::always_inline]] void add(std::uint32_t duration) {
    if (next_ == end_) [[unlikely]] {
      count_buffer();
    }
    *next_++ = duration;
  }

  // Members added since the histogram began.
  [[nodiscard]] std::uint64_t members() const noexcept {
    return counted_ + static_cast<std::uint64_t>(next_ - buffer_.get());
  }

  // The histogram of every duration added, ascending by duration.
  [[nodiscard]] std::vector<DurationCount> counts(HistogramScratch& scratch) &&;

 private:
  // Counts the buffer's durations and makes room for more.
  [[gnu::noinline]] void count_buffer();
  // Counts the buffer's durations and empties it.
  void count_buffered();
  void count_dense(std::uint32_t duration);
  void count_beyond_dense(std::uint32_t duration);
  // Moves the dense counts into 64-bit ones.
  void spill();

  // The buffer doubles from k_least_buffer up to k_most_buffer durations.
  static constexpr std::size_t k_least_buffer = 16;
  static constexpr std::size_t k_most_buffer = 2048;
  // The dense array never passes 2^16 durations (256 KiB).
  static constexpr std::size_t k_most_dense = std::size_t{1} << 16;
  static constexpr std::size_t k_least_dense = 64;
  // Dense counts a member may pay for, past the first k_least_dense.
  static constexpr std::size_t k_dense_per_member = 4;

  // Kept first, as every member writes them.
  std::uint32_t* next_ = nullptr;  // the next free place in the buffer
  std::uint32_t* end_ = nullptr;   // the buffer's end
  std::unique_ptr<std::uint32_t[]> buffer_;
  std::size_t buffer_size_ = 0;
  std::vector<std::uint32_t> dense_;    // by duration: members of it since the last spill
  std::vector<std::uint32_t> beyond_;   // durations past the dense array, unsorted
  std::vector<DurationCount> spilled_;  // ascending
  std::uint64_t counted_ = 0;           // members counted out of the buffer
  std::uint64_t since_spill_ = 0;       // members counted into dense_ since the last spill
  std::uint64_t spill_every_ = 0xFFFFFFFF;
};

}  // namespace kadu_profile::internal
