#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace kadu_profile::internal {

// The threads a query asked for `threads` runs on: 0 means the hardware's
// concurrency, and there is always at least one.
[[nodiscard]] unsigned thread_count(unsigned threads) noexcept;

// Splits the tiles into at most `parts` runs of consecutive tiles with about
// equal sample counts. Tile `t` holds samples [tile_offsets[t],
// tile_offsets[t + 1]) (an empty list: no tiles). Returns the index of each
// run's first tile, and the end.
[[nodiscard]] std::vector<std::size_t> split_tiles(std::span<const std::uint64_t> tile_offsets,
                                                   std::size_t parts);

// Calls `work()` on `threads` threads at once, the calling thread one of
// them, and returns when every call has. A failure on any thread (an
// allocation that fails in a worker, say) is not lost with its thread: the
// first one caught is thrown again on the calling thread once all have
// ended.
template <typename Work>
void on_threads(unsigned threads, Work&& work) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::scoped_lock lock(failure_mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    try {
      for (unsigned worker = 1; worker < threads; ++worker) {
        workers.emplace_back(guarded);
      }
    } catch (const std::system_error&) {
      // No thread to spare: the threads already started and this one do the
      // work between them.
    }
    guarded();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Runs of tiles per thread: two, so that a thread slowed by other work on
// its core leaves part of its share to the other. More would balance better
// but cost more: each run's partial holds the union of its groups'
// intervals, gappy over few tiles, and merging those back costs more than a
// slow core does on a 10 M-sample capture.
constexpr std::size_t k_runs_per_thread = 2;

// The partial of every run of `bounds`, in run order, made on up to
// `threads` threads (the calling thread one of them), each thread taking
// the next run not yet taken: `partial_of(first, end)` makes the partial of
// tiles [first, end).
template <typename PartialOf>
[[nodiscard]] std::vector<QueryPartial> partials_of_runs(std::span<const std::size_t> bounds,
                                                         unsigned threads, PartialOf&& partial_of) {
  const std::size_t runs = bounds.size() - 1;
  std::vector<QueryPartial> partials(runs);
  std::atomic<std::size_t> next_run{0};
  on_threads(static_cast<unsigned>(std::min<std::size_t>(threads, runs)), [&] {
    for (std::size_t run = next_run++; run < runs; run = next_run++) {
      partials[run] = partial_of(bounds[run], bounds[run + 1]);
    }
  });
  return partials;
}

// The merge of `partials`, partials of consecutive runs in order, made pair
// by pair in rounds on up to `threads` threads: a balanced tree, so each
// partial's groups are merged about log2(runs) times, not once per run after
// them.
[[nodiscard]] QueryPartial merged_in_pairs(std::vector<QueryPartial> partials, unsigned threads);

}  // namespace kadu_profile::internal
