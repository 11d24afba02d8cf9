#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"
#include "query/engine/longest_samples.hpp"
#include "query/engine/scan_totals.hpp"

#include <cstdint>
#include <utility>

namespace kadu_profile::internal {

// Where the tiles a scan covered sit in the whole capture.
struct ScanPlace {
  std::uint64_t clock_hz = 0;
  std::uint64_t capture_tiles = 0;
  std::uint64_t first_tile = 0;
  std::uint64_t end_tile = 0;
  std::uint64_t visit_base = 0;  // added to a candidate's visit for the capture's number
};

// The partial of what a scan found, without the listed samples: the counts
// and the groups, ascending by name. Takes the groups out of `found`.
[[nodiscard]] QueryPartial sealed_totals(ScanTotals& found, const Query& query,
                                         const TimeFrame& frame, const ScanPlace& place);

// The listing of `candidate`, whose sample is `sample`, number
// `sample_number` of the capture.
[[nodiscard]] SampleRecord listed_sample(const Candidate& candidate, const CycleSample& sample,
                                         std::uint64_t sample_number);

// The whole partial: sealed_totals, then the kept candidates in listing
// order, `sample_of(candidate)` giving each one's CycleSample.
template <typename SampleOf>
[[nodiscard]] QueryPartial seal(ScanTotals& found, const Query& query, const TimeFrame& frame,
                                const ScanPlace& place, SampleOf&& sample_of) {
  QueryPartial partial = sealed_totals(found, query, frame, place);
  for (const Candidate& candidate : std::move(found.candidates).take_in_order()) {
    const std::uint64_t number = candidate.visit + place.visit_base;
    partial.samples.push_back({number, listed_sample(candidate, sample_of(candidate), number)});
  }
  return partial;
}

}  // namespace kadu_profile::internal
