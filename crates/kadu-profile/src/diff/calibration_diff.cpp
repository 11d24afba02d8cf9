/*
 * Pairs the keys of two calibration databases and lists their changes, heaviest first.
 * diff_calibrations walks both measurement lists in step, which needs each in ascending key order,
 * and key_change builds the entry for each key. Statuses are settled over the complete list before
 * sorting, because the status breaks ties in weight.
 */
#include "kadu_profile/diff.hpp"

#include "diff/internal/noise_verdicts.hpp"
#include "diff/internal/pair_differences.hpp"

#include <algorithm>

namespace kadu_profile {
namespace {

// The histogram of `key` among `cycles` (ascending keys), or nothing.
const CalibrationCycles* cycles_of(std::span<const CalibrationCycles> cycles,
                                   const CalibrationKey& key) {
  const auto found = std::ranges::lower_bound(cycles, key, {}, &CalibrationCycles::key);
  return found != cycles.end() && found->key == key ? &*found : nullptr;
}

// A missing side counts as a median of 0, so a key found only in `changed` with median 40 is
// compared as 0 against 40. At most one pointer may be null. Same is just the starting status of a
// key on both sides, until settle_statuses has run.
KeyChange key_change(const CalibrationKey& key, const CalibrationMeasurement* base,
                     const CalibrationMeasurement* changed) {
  KeyChange change;
  change.key = key;
  const std::uint64_t base_median = base != nullptr ? base->median_cycles : 0;
  const std::uint64_t changed_median = changed != nullptr ? changed->median_cycles : 0;
  change.median_change = signed_change(base_median, changed_median);
  change.median_percent = percent_change(base_median, changed_median);
  if (base != nullptr) {
    change.base = *base;
  }
  if (changed != nullptr) {
    change.changed = *changed;
  }
  change.status = base == nullptr      ? ChangeStatus::OnlyInChanged
                  : changed == nullptr ? ChangeStatus::OnlyInBase
                                       : ChangeStatus::Same;
  return change;
}

// |median change| times the samples it applies to: the change's weight in
// the cycles all invocations of the key cost.
internal::PairCount key_weight(const KeyChange& change) noexcept {
  // A key gone from the changed database is weighed by its base samples.
  const std::uint64_t samples =
      change.changed ? change.changed->samples : (change.base ? change.base->samples : 0);
  const std::int64_t median = change.median_change;
  // Negated as unsigned because the lowest 64-bit value has no positive counterpart. A change of
  // -5 over 200 samples weighs 1000, the same as +5.
  const auto magnitude =
      median < 0 ? 0 - static_cast<std::uint64_t>(median) : static_cast<std::uint64_t>(median);
  return static_cast<internal::PairCount>(magnitude) * samples;
}

}  // namespace

CalibrationDiff diff_calibrations(const CalibrationDatabase& base,
                                  const CalibrationDatabase& changed,
                                  std::span<const CalibrationCycles> base_cycles,
                                  std::span<const CalibrationCycles> changed_cycles,
                                  const DiffOptions& options) {
  CalibrationDiff diff;
  const auto& left = base.measurements;
  const auto& right = changed.measurements;
  std::size_t b = 0;
  std::size_t c = 0;
  while (b < left.size() || c < right.size()) {
    // The end checks come before the indexing they guard. For keys A, C against B, C, this takes
    // A, the next branch B, and the last pairs both C.
    if (c == right.size() || (b < left.size() && left[b].key < right[c].key)) {
      diff.keys.push_back(key_change(left[b].key, &left[b], nullptr));
      ++b;
    } else if (b == left.size() || right[c].key < left[b].key) {
      diff.keys.push_back(key_change(right[c].key, nullptr, &right[c]));
      ++c;
    } else {
      KeyChange change = key_change(left[b].key, &left[b], &right[c]);
      const CalibrationCycles* base_histogram = cycles_of(base_cycles, change.key);
      const CalibrationCycles* changed_histogram = cycles_of(changed_cycles, change.key);
      // Without a histogram on both sides the key is still listed, but `change.test` is left as
      // key_change returned it.
      if (base_histogram != nullptr && changed_histogram != nullptr) {
        change.test =
            rank_test(base_histogram->cycles, changed_histogram->cycles, options.confidence);
      }
      diff.keys.push_back(std::move(change));
      ++b;
      ++c;
    }
  }
  diff.tested_keys = internal::settle_statuses(diff.keys, options.alpha);
  // The key comes last so that entries equal in weight and status still get a fixed order, which
  // std::ranges::sort alone does not promise.
  std::ranges::sort(diff.keys, [](const KeyChange& one, const KeyChange& other) {
    const internal::PairCount one_weight = key_weight(one);
    const internal::PairCount other_weight = key_weight(other);
    if (one_weight != other_weight) {
      return one_weight > other_weight;
    }
    if (one.status != other.status) {
      return one.status < other.status;
    }
    return one.key < other.key;
  });
  return diff;
}

}  // namespace kadu_profile
