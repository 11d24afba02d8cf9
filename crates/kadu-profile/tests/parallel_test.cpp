/*
 * Checks the helpers that spread a query over threads. on_threads runs one callable on several
 * threads, the caller's included, and passes a failure back. partials_of_runs hands out runs of
 * tiles, scans them and seals each contiguous streak into a partial; merged_in_pairs then joins
 * adjacent partials into one. CountingScanner stands in for a real scan, so the tests can compare
 * tile counts, delay a chosen run or make it throw.
 */
#include "query/engine/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace kadu_profile::internal {
namespace {

// Selects which threads throw: the one that called on_threads, the others, or both.
enum class Failing { None, Caller, Workers, Every };

TEST(OnThreads, EveryThreadRunsAndAnyFailureReachesTheCaller) {
  struct Case {
    std::string_view name;
    unsigned threads;
    Failing failing;
  };
  const Case cases[] = {
      {"no failure", 4, Failing::None},
      {"the calling thread fails", 4, Failing::Caller},
      {"the other threads fail", 4, Failing::Workers},
      {"every thread fails", 4, Failing::Every},
      {"one thread, which fails", 1, Failing::Caller},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::thread::id caller = std::this_thread::get_id();
    // The threads update these counters at the same time, so they have to be atomic.
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> calls_off_caller{0};
    const auto work = [&] {
      // Counted before the possible throw, so that failed calls appear in the total as well.
      ++calls;
      const bool on_caller = std::this_thread::get_id() == caller;
      calls_off_caller += on_caller ? 0 : 1;
      const bool fails = c.failing == Failing::Every ||
                         (c.failing == Failing::Caller && on_caller) ||
                         (c.failing == Failing::Workers && !on_caller);
      if (fails) {
        // An exception that escapes a std::thread ends the process, so on_threads has to catch it
        // there and rethrow it on the caller with its type kept.
        throw std::bad_alloc();
      }
    };
    if (c.failing == Failing::None) {
      EXPECT_NO_THROW(on_threads(c.threads, work));
    } else {
      EXPECT_THROW(on_threads(c.threads, work), std::bad_alloc);
    }
    // Every call ended before on_threads did, the failed ones too.
    EXPECT_EQ(calls.load(), c.threads);
    // The caller takes one share of the work itself, so 4 threads mean 3 calls elsewhere, and 1
    // thread means none.
    EXPECT_EQ(calls_off_caller.load(), c.threads - 1);
  }
}

// Scans a run by counting its tiles into the totals, and seals a streak
// into a partial of its tiles that says how many it scanned; a run may be
// made to fail, or to take long.
struct CountingScanner {
  // The default is the largest size_t, which is no run's first tile in these tests, so nothing
  // fails or sleeps unless a test sets the field.
  std::size_t failing_first_tile = static_cast<std::size_t>(-1);
  std::size_t slow_first_tile = static_cast<std::size_t>(-1);

  void scan(ScanTotals& found, std::size_t first_tile, std::size_t end_tile) const {
    if (first_tile == failing_first_tile) {
      throw std::length_error("no room");
    }
    if (first_tile == slow_first_tile) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Adds to the totals instead of replacing them, since several runs of one streak are scanned
    // into the same totals before they are sealed.
    found.sample_count += end_tile - first_tile;
  }
  // The bounds come from the arguments but the count from the totals, so a streak sealed with the
  // wrong bounds shows up as a mismatch.
  QueryPartial seal(ScanTotals& found, std::size_t first_tile, std::size_t end_tile) const {
    QueryPartial partial;
    partial.first_tile = first_tile;
    partial.end_tile = end_tile;
    partial.sample_count = found.sample_count;
    return partial;
  }
};

TEST(PartialsOfRuns, CoverEveryTileOnceInOrderWhoeverScansWhat) {
  for (const std::size_t runs : {1U, 2U, 7U, 64U}) {
    std::vector<std::size_t> bounds;
    // There is one more bound than there are runs, and each run has 3 tiles: 2 runs give the
    // bounds 0, 3 and 6.
    for (std::size_t run = 0; run <= runs; ++run) {
      bounds.push_back(run * 3);
    }
    for (const unsigned threads : {1U, 2U, 3U, 8U}) {
      // A slow first run leaves the rest of its block to the other threads.
      for (const std::size_t slow : {std::size_t{0}, runs * 3, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message()
                     << runs << " runs, " << threads << " threads, slow " << slow);
        const std::vector<QueryPartial> partials =
            partials_of_runs(bounds, threads, 0, CountingScanner{.slow_first_tile = slow});
        std::size_t next_tile = 0;
        for (const QueryPartial& partial : partials) {
          // Starting where the previous partial ended rules out gaps and overlaps, and the count
          // check below shows that as many tiles were scanned as the partial spans.
          EXPECT_EQ(partial.first_tile, next_tile);
          EXPECT_LT(partial.first_tile, partial.end_tile);
          EXPECT_EQ(partial.sample_count, partial.end_tile - partial.first_tile);
          next_tile = partial.end_tile;
        }
        EXPECT_EQ(next_tile, runs * 3);
      }
    }
  }
}

// Two threads scan their blocks from opposite ends, so whichever finishes
// first goes on with the runs next to its own: two partials at most, however
// slow either side is.
TEST(PartialsOfRuns, TwoThreadsMakeAtMostTwoPartials) {
  std::vector<std::size_t> bounds;
  for (std::size_t run = 0; run <= 16; ++run) {
    bounds.push_back(run);
  }
  // The 17 bounds make 16 runs of one tile. The delayed run is at either outer end, inside the
  // first half, or at tile 8, where the second half starts.
  for (const std::size_t slow : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{15}}) {
    const std::vector<QueryPartial> partials =
        partials_of_runs(bounds, 2, 0, CountingScanner{.slow_first_tile = slow});
    EXPECT_LE(partials.size(), 2U) << "slow " << slow;
    EXPECT_EQ(partials.back().end_tile, 16U);
  }
}

TEST(PartialsOfRuns, AFailureInAnyRunReachesTheCaller) {
  const std::vector<std::size_t> bounds = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (const unsigned threads : {1U, 2U, 4U}) {
    // Run i starts at tile i with these bounds, so the run number also serves as the failing first
    // tile. The 9 bounds make 8 runs, hence the + 1 in the condition.
    for (std::size_t failing_run = 0; failing_run + 1 < bounds.size(); ++failing_run) {
      SCOPED_TRACE(testing::Message() << threads << " threads, run " << failing_run << " fails");
      EXPECT_THROW((void)partials_of_runs(bounds, threads, 0,
                                          CountingScanner{.failing_first_tile = failing_run}),
                   std::length_error);
    }
  }
}

TEST(MergedInPairs, GivesTheLeftFoldOfAdjacentPartials) {
  // A count of 1 has nothing to merge, and odd counts such as 3 and 9 leave a partial without a
  // partner when they are paired.
  for (const std::size_t count : {1U, 2U, 3U, 9U}) {
    std::vector<QueryPartial> partials(count);
    for (std::size_t index = 0; index < count; ++index) {
      partials[index].capture_tiles = count;
      partials[index].first_tile = index;
      partials[index].end_tile = index + 1;
      // Different counts make a lost or repeated partial visible in the sum: 9 partials must give
      // 1 + 2 + ... + 9 = 45.
      partials[index].sample_count = index + 1;
    }
    const QueryPartial merged = merged_in_pairs(partials, 2);
    EXPECT_EQ(merged.first_tile, 0U);
    EXPECT_EQ(merged.end_tile, count);
    EXPECT_EQ(merged.sample_count, count * (count + 1) / 2);
  }
}

}  // namespace
}  // namespace kadu_profile::internal
