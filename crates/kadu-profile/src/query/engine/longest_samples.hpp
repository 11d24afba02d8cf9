#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/records.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace kadu_profile::internal {

// A matched sample kept for listing. `visit` is its place in visiting order,
// the last tie-break, so selecting the first few gives the stable order; in
// a columnar profile it is also the sample's number.
struct Candidate {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t sample_duration = 0;
  const CycleSample* sample = nullptr;  // the record, when scanning a report
  std::uint64_t visit = 0;
};

// The listing order: longest first, then by tile, offset and visit.
inline bool lists_before(const Candidate& left, const Candidate& right) noexcept {
  if (left.sample_duration != right.sample_duration) {
    return left.sample_duration > right.sample_duration;
  }
  if (left.tile != right.tile) {
    return left.tile < right.tile;
  }
  if (left.offset != right.offset) {
    return left.offset < right.offset;
  }
  return left.visit < right.visit;
}

// The first `limit` candidates in listing order, kept as a heap whose top is
// the one listed last, so most samples cost one comparison.
class CandidateList {
 public:
  explicit CandidateList(std::uint64_t limit) : limit_(limit) {}

  // Called for every matched sample when samples are listed: kept inline in
  // the scan, where most calls end at the first comparison.
  [[gnu::always_inline]] void offer(const Candidate& candidate) {
    if (heap_.size() < limit_) {
      heap_.push_back(candidate);
      std::ranges::push_heap(heap_, lists_before);
    } else if (!heap_.empty() && lists_before(candidate, heap_.front())) {
      std::ranges::pop_heap(heap_, lists_before);
      heap_.back() = candidate;
      std::ranges::push_heap(heap_, lists_before);
    }
  }

  std::vector<Candidate> take_in_order() && {
    std::ranges::sort_heap(heap_, lists_before);
    return std::move(heap_);
  }

 private:
  std::uint64_t limit_;
  std::vector<Candidate> heap_;
};

}  // namespace kadu_profile::internal
