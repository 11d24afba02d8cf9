#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "query/engine/scan_totals.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace kadu_profile::internal {

// The threads a query asked for `threads` runs on: 0 means the hardware's
// concurrency, and there is always at least one.
[[nodiscard]] unsigned thread_count(unsigned threads) noexcept;

// Splits the tiles into at most `parts` runs of consecutive tiles with about
// equal sample counts, as a cluster's tasks are cut (tile_runs). Tile `t`
// holds samples [tile_offsets[t], tile_offsets[t + 1]) (an empty list: no
// tiles). Returns the index of each run's first tile, and the end.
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

// Calls `work(index)` once for every index in [0, count), on up to
// `threads` threads (at least one), each taking the next index as it is
// free: for items of uneven cost, such as groups of very different sizes.
template <typename Work>
void for_each_index(std::size_t count, unsigned threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  on_threads(static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count))),
             [&] {
               for (std::size_t index = next++; index < count; index = next++) {
                 work(index);
               }
             });
}

// Runs of tiles per thread: enough that a thread slowed by other work on its
// core leaves most of its share to the others, few enough that each run's
// fixed costs stay small.
constexpr std::size_t k_runs_per_thread = 8;

// The runs still to scan of one thread's block. Its owner takes them from
// one end, the back when `backward`, and a thread done with its own block
// takes them from the other: with two threads the owner of the first block
// scans forward and the owner of the second backward, so whichever finishes
// first takes the runs next to those it scanned, and its partial grows on
// instead of a new one beginning (each begins with empty unions of
// intervals, which cost the most while they are fragmented).
struct RunBlock {
  std::mutex mutex;
  std::size_t front = 0;
  std::size_t back = 0;
  bool backward = false;
};

// Takes the run its owner scans next from `block`, or nothing when none is
// left.
[[nodiscard]] std::optional<std::size_t> take_own(RunBlock& block);
// Takes a run from the end its owner does not scan, of the block with the
// most runs left, or nothing when every block is done.
[[nodiscard]] std::optional<std::size_t> take_other(std::span<RunBlock> blocks);

// The partials of every run of `bounds` (tile indices, as split_tiles gives
// them) on up to `threads` threads, in tile order, each covering a streak of
// consecutive runs that one thread scanned into one set of totals. Each
// thread owns a block of consecutive runs and scans it from one end; once
// done it takes runs from the other end of the block with the most left, so
// a thread slowed by other work on its core holds no one up. A streak is a
// thread's own block and the runs it took next to it, or runs it took from
// one block one after the other: few partials, of long streaks, whose unions
// of intervals are compact. `scanner` is a ReportScanner or a
// ColumnarScanner.
template <typename Scanner>
[[nodiscard]] std::vector<QueryPartial> partials_of_runs(std::span<const std::size_t> bounds,
                                                         unsigned threads,
                                                         std::uint64_t sample_limit,
                                                         const Scanner& scanner) {
  const std::size_t runs = bounds.size() - 1;
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, runs));
  std::vector<RunBlock> blocks(workers);
  for (std::size_t block = 0; block < workers; ++block) {
    blocks[block].front = runs * block / workers;
    blocks[block].back = runs * (block + 1) / workers;
    blocks[block].backward = block % 2 == 1;
  }
  std::vector<std::optional<QueryPartial>> by_first_run(runs);
  std::atomic<std::size_t> next_block{0};
  on_threads(static_cast<unsigned>(workers), [&] {
    RunBlock& own = blocks[next_block++];
    std::optional<ScanTotals> found;
    std::size_t first_run = 0;  // the streak in `found`: runs [first_run, end_run)
    std::size_t end_run = 0;
    const auto seal_streak = [&] {
      if (found) {
        by_first_run[first_run] = scanner.seal(*found, bounds[first_run], bounds[end_run]);
        found.reset();
      }
    };
    const auto scan_run = [&](std::size_t run) {
      if (found && run == end_run) {
        ++end_run;
      } else if (found && run + 1 == first_run) {
        --first_run;
      } else {
        seal_streak();
        found.emplace(sample_limit);
        first_run = run;
        end_run = run + 1;
      }
      scanner.scan(*found, bounds[run], bounds[run + 1]);
    };
    while (const std::optional<std::size_t> run = take_own(own)) {
      scan_run(*run);
    }
    while (const std::optional<std::size_t> run = take_other(blocks)) {
      scan_run(*run);
    }
    seal_streak();
  });
  std::vector<QueryPartial> partials;
  for (std::optional<QueryPartial>& partial : by_first_run) {
    if (partial) {
      partials.push_back(std::move(*partial));
    }
  }
  return partials;
}

// The merge of `partials`, partials of consecutive runs in order, made pair
// by pair in rounds on up to `threads` threads: a balanced tree, so each
// partial's groups are merged about log2(runs) times, not once per run after
// them.
[[nodiscard]] QueryPartial merged_in_pairs(std::vector<QueryPartial> partials, unsigned threads);

}  // namespace kadu_profile::internal
