#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"
#include "query/engine/longest_samples.hpp"
#include "query/engine/partial.hpp"

#include <cstdint>
#include <utility>

namespace kadu_profile::internal {

// What a query's report says of the whole capture, whatever its form.
struct CaptureTotals {
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;
};

// The report of `query` from what its scans found, without the listed
// samples: the totals, and the groups summarised (on up to `threads`
// threads), ordered and cut to the query's limit. Takes the groups out of
// `found`.
[[nodiscard]] QueryReport summarize_found(const Query& query, const CaptureTotals& capture,
                                          Partial& found, unsigned threads);

// The listing of `candidate`, whose sample is `sample`.
[[nodiscard]] SampleRecord listed_sample(const Candidate& candidate, const CycleSample& sample);

// The whole report: summarize_found, then the listed samples in listing
// order, `sample_of(candidate)` giving each one's CycleSample.
template <typename SampleOf>
[[nodiscard]] QueryReport assemble(const Query& query, const CaptureTotals& capture, Partial& found,
                                   unsigned threads, SampleOf&& sample_of) {
  QueryReport result = summarize_found(query, capture, found, threads);
  for (const Candidate& candidate : std::move(found.candidates).take_in_order()) {
    result.samples.push_back(listed_sample(candidate, sample_of(candidate)));
  }
  return result;
}

}  // namespace kadu_profile::internal
