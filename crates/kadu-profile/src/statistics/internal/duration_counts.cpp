/*
 * Turns 32-bit durations into ascending value-to-count histograms, merges them and reads order
 * statistics back. duration_counts sorts the caller's values in place, then run_lengths folds each
 * run of equal values into one entry. The readers depend on that order: value_at_rank walks up
 * from the smallest entry, and order_statistics takes the last one as the maximum. merge_counts
 * keeps the order, so a merged histogram reads the same way.
 */
#include "statistics/internal/duration_counts.hpp"

#include "statistics/internal/merge_by_key.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace kadu_profile::internal {
namespace {

constexpr std::size_t k_digit_bits = 16;
constexpr std::size_t k_buckets = std::size_t{1} << k_digit_bits;

// Below this many values a comparison sort beats clearing the counts of a
// radix pass (256 KiB).
constexpr std::size_t k_radix_threshold = k_buckets / 8;

// One stable counting pass of `from` into `to` on the 16-bit digit at `shift`.
void radix_pass(std::span<const std::uint32_t> from, std::span<std::uint32_t> to, unsigned shift,
                std::vector<std::uint32_t>& counts) {
  counts.assign(k_buckets, 0);
  for (const std::uint32_t value : from) {
    ++counts[(value >> shift) & (k_buckets - 1)];
  }
  // Turns each count into the first output index of its bucket: counts 2, 0, 3 become 0, 2, 2. The
  // loop after it advances an index with each value placed, which keeps equal digits in input
  // order, as the second pass needs.
  std::uint32_t start = 0;
  for (std::uint32_t& count : counts) {
    const std::uint32_t this_count = count;
    count = start;
    start += this_count;
  }
  for (const std::uint32_t value : from) {
    to[counts[(value >> shift) & (k_buckets - 1)]++] = value;
  }
}

// Sorts `values` ascending, by two radix passes when they are many (their
// counts fit in 32 bits); a pass whose digit is the same for every value is
// skipped, so short durations cost one pass.
void sort_values(std::span<std::uint32_t> values, HistogramScratch& scratch) {
  if (values.size() < k_radix_threshold || values.size() >= 0xFFFFFFFFULL) {
    std::ranges::sort(values);
    return;
  }
  std::uint32_t all_or = 0;
  std::uint32_t all_and = 0xFFFFFFFF;
  for (const std::uint32_t value : values) {
    all_or |= value;
    all_and &= value;
  }
  // Holds a 1 for each bit in which at least two values differ. For 5 and 7 it is 7 ^ 5 = 2, so
  // the high digit is skipped.
  const std::uint32_t varying = all_or ^ all_and;
  scratch.sorted.resize(values.size());
  std::span<std::uint32_t> from = values;
  std::span<std::uint32_t> to = scratch.sorted;
  for (unsigned shift = 0; shift < 32; shift += k_digit_bits) {
    if (((varying >> shift) & (k_buckets - 1)) == 0) {
      continue;
    }
    radix_pass(from, to, shift, scratch.bucket_counts);
    std::swap(from, to);
  }
  // After a single pass the result lies in scratch.sorted and must be copied back; after none or
  // two it is already in `values`.
  if (from.data() != values.data()) {
    std::ranges::copy(from, values.begin());
  }
}

std::vector<DurationCount> run_lengths(std::span<const std::uint32_t> sorted) {
  std::vector<DurationCount> counts;
  for (const std::uint32_t value : sorted) {
    if (counts.empty() || counts.back().cycles != value) {
      counts.push_back({value, 0});
    }
    ++counts.back().count;
  }
  return counts;
}

}  // namespace

std::vector<DurationCount> duration_counts(std::span<std::uint32_t> values,
                                           HistogramScratch& scratch) {
  sort_values(values, scratch);
  return run_lengths(values);
}

std::vector<DurationCount> merge_counts(std::vector<DurationCount> first,
                                        std::vector<DurationCount> second) {
  return merge_by_key(
      std::move(first), std::move(second), [](const DurationCount& entry) { return entry.cycles; },
      [](DurationCount& into, const DurationCount& from) { into.count += from.count; });
}

std::uint64_t total_count(std::span<const DurationCount> counts) noexcept {
  std::uint64_t total = 0;
  for (const DurationCount& entry : counts) {
    total += entry.count;
  }
  return total;
}

std::uint32_t value_at_rank(std::span<const DurationCount> counts, std::uint64_t rank) noexcept {
  for (const DurationCount& entry : counts) {
    // With entries {10, 2} and {20, 3}, rank 3 passes the first entry, becomes 1 and lands on 20.
    if (rank < entry.count) {
      return entry.cycles;
    }
    rank -= entry.count;
  }
  assert(false && "rank beyond the histogram");
  return counts.empty() ? 0 : counts.back().cycles;
}

std::uint32_t percentile_of(std::span<const DurationCount> counts, std::uint64_t total,
                            std::uint32_t percentage) noexcept {
  return value_at_rank(counts, percentile_index(total, percentage));
}

OrderStatistics order_statistics(std::span<const DurationCount> counts) noexcept {
  // percentile_index needs a count of at least 1, and back() needs an entry.
  if (counts.empty()) {
    return {};
  }
  const std::uint64_t total = total_count(counts);
  return {percentile_of(counts, total, 50), percentile_of(counts, total, 95), counts.back().cycles};
}

}  // namespace kadu_profile::internal
