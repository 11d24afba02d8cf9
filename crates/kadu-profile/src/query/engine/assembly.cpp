#include "query/engine/assembly.hpp"

#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/timebase.hpp"
#include "query/engine/parallel.hpp"
#include "query/internal/durations.hpp"
#include "query/internal/phase_membership.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <vector>

namespace kadu_profile::internal {
namespace {

// Each group's summary, by index, computed on up to `threads` threads.
std::vector<GroupSummary> summaries(GroupTable& groups, std::size_t phase_ids,
                                    std::uint64_t clock_hz, unsigned threads) {
  std::vector<GroupSummary> summaries(groups.size());
  // Largest groups first, so that no thread is left with a large one at the
  // end while the others wait.
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Ties by index keep the order total (a plain sort: clang's libstdc++ 12
  // headers warn of the buffer a stable sort takes).
  std::ranges::sort(order, [&groups](std::size_t left, std::size_t right) {
    const std::size_t left_size = groups.group(left).durations.size();
    const std::size_t right_size = groups.group(right).durations.size();
    return left_size != right_size ? left_size > right_size : left < right;
  });
  std::atomic<std::size_t> next{0};
  on_threads(static_cast<unsigned>(std::min<std::size_t>(threads, groups.size())), [&] {
    PhaseCounter phases(phase_ids);
    SelectionScratch scratch;
    for (std::size_t taken = next++; taken < order.size(); taken = next++) {
      const std::size_t index = order[taken];
      summaries[index] = std::move(groups.group(index))
                             .summary(std::move(groups.name(index)), phases, scratch, clock_hz);
      // Summaries and states are not held at once, as memory goes.
      groups.group(index) = GroupState{};
    }
  });
  return summaries;
}

std::vector<GroupSummary> ordered_groups(GroupTable& groups, std::size_t phase_ids,
                                         const Query& query, std::uint64_t clock_hz,
                                         unsigned threads) {
  std::vector<GroupSummary> ordered = summaries(groups, phase_ids, clock_hz, threads);
  // compare_groups is total over distinct names, so the order in which the
  // groups were found cannot show through.
  std::ranges::sort(ordered, [&query](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(query.sort_by, left, right) < 0;
  });
  if (query.limit && *query.limit < ordered.size()) {
    ordered.resize(static_cast<std::size_t>(*query.limit));
  }
  return ordered;
}

}  // namespace

QueryReport summarize_found(const Query& query, const CaptureTotals& capture, Partial& found,
                            unsigned threads) {
  QueryReport result;
  result.clock_hz = capture.clock_hz;
  result.tile_count = capture.tile_count;
  result.sample_count = found.sample_count;
  result.matched_sample_count = found.matched_sample_count;
  result.profile_span_cycles = found.profile_span;
  result.profile_span_ms = cycles_to_ms(found.profile_span, capture.clock_hz);
  result.at_offset = query.at_offset;
  result.groups =
      ordered_groups(found.groups, found.phases.size(), query, capture.clock_hz, threads);
  return result;
}

SampleRecord listed_sample(const Candidate& candidate, const CycleSample& sample) {
  const ProfileStep& step = sample.step;
  SampleRecord record{
      .physical_tile = candidate.tile,
      .offset = candidate.offset,
      .duration = candidate.sample_duration,
      .phase = step.phase,
      .epoch = step.epoch,
      .kind = std::string(kind_name(sample)),
      .operation = step.operation,
      .kernel = step.kernel,
      .metadata = {},
  };
  record.metadata.reserve(step.metadata.size());
  for (const ProfileMetadata& entry : step.metadata) {
    record.metadata.push_back({entry.name, entry.value});
  }
  return record;
}

}  // namespace kadu_profile::internal
