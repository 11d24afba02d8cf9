/*
 * Counts durations in bulk, a buffer at a time, and keeps them in three places: dense 32-bit
 * counts, the counts spilled out of those, and a plain list of durations the dense array did not
 * grow to hold. A duration may end up in more than one of them, so counts() empties the buffer and
 * then merges all three into one ascending histogram.
 */
#include "query/internal/duration_histogram.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

namespace kadu_profile::internal {
namespace {

// Appends the nonzero counts of `dense`, by duration, to `out`.
void append_dense(std::span<const std::uint32_t> dense, std::vector<DurationCount>& out) {
  for (std::size_t duration = 0; duration < dense.size(); ++duration) {
    if (dense[duration] != 0) {
      out.push_back({static_cast<std::uint32_t>(duration), dense[duration]});
    }
  }
}

}  // namespace

void DurationHistogram::count_buffer() {
  count_buffered();
  if (buffer_size_ < k_most_buffer) {
    // The old buffer has just been counted, so nothing is copied. Sizes run 16, 32, 64 and so on
    // to 2048, after which the same buffer is reused.
    buffer_size_ = std::max(k_least_buffer, 2 * buffer_size_);
    buffer_ = std::make_unique_for_overwrite<std::uint32_t[]>(buffer_size_);
  }
  next_ = buffer_.get();
  end_ = next_ + buffer_size_;
}

void DurationHistogram::count_buffered() {
  const std::uint32_t* const first = buffer_.get();
  const auto buffered = static_cast<std::uint64_t>(next_ - first);
  if (since_spill_ + buffered <= spill_every_) {
    // No count can overflow on the way: the plain loop, with the array at
    // hand until a duration past it may move it.
    std::uint32_t* dense = dense_.data();
    std::size_t dense_size = dense_.size();
    std::uint64_t counted = 0;
    for (const std::uint32_t* place = first; place != next_; ++place) {
      if (*place < dense_size) [[likely]] {
        ++dense[*place];
        ++counted;
      } else {
        // The call below may count into the dense array and spill, so it needs since_spill_ up to
        // date.
        since_spill_ += counted;
        counted = 0;
        count_beyond_dense(*place);
        dense = dense_.data();
        dense_size = dense_.size();
      }
    }
    since_spill_ += counted;
  } else {
    for (const std::uint32_t* place = first; place != next_; ++place) {
      if (*place < dense_.size()) [[likely]] {
        count_dense(*place);
      } else {
        count_beyond_dense(*place);
      }
    }
  }
  counted_ += buffered;
  next_ = buffer_.get();
}

void DurationHistogram::count_dense(std::uint32_t duration) {
  // Spilling before the increment keeps each dense count at or below spill_every_, which fits 32
  // bits.
  if (since_spill_ == spill_every_) [[unlikely]] {
    spill();
  }
  ++since_spill_;
  ++dense_[duration];
}

void DurationHistogram::count_beyond_dense(std::uint32_t duration) {
  const std::size_t wanted = std::max(k_least_dense, std::bit_ceil(std::size_t{duration} + 1));
  // Duration 1000 wants 1024 entries, allowed once 64 + 4 * members() reaches 1024, at 240
  // members. members() already includes the whole buffer being counted.
  if (wanted <= k_most_dense && wanted <= k_least_dense + k_dense_per_member * members()) {
    dense_.resize(wanted, 0);
    count_dense(duration);
    return;
  }
  beyond_.push_back(duration);
}

void DurationHistogram::spill() {
  std::vector<DurationCount> dense;
  append_dense(dense_, dense);
  spilled_ = merge_counts(std::move(spilled_), std::move(dense));
  // Only the counts are cleared; the array keeps its size, so callers may still index it by the
  // same duration.
  std::ranges::fill(dense_, 0);
  since_spill_ = 0;
}

std::vector<DurationCount> DurationHistogram::counts(HistogramScratch& scratch) && {
  count_buffered();
  std::vector<DurationCount> counts;
  append_dense(dense_, counts);
  if (!spilled_.empty()) {
    counts = merge_counts(std::move(spilled_), std::move(counts));
  }
  if (beyond_.empty()) {
    return counts;
  }
  return merge_counts(std::move(counts), duration_counts(std::span(beyond_), scratch));
}

}  // namespace kadu_profile::internal
