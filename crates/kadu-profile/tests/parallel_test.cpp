#include "query/engine/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace kadu_profile::internal {
namespace {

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
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> calls_off_caller{0};
    const auto work = [&] {
      ++calls;
      const bool on_caller = std::this_thread::get_id() == caller;
      calls_off_caller += on_caller ? 0 : 1;
      const bool fails = c.failing == Failing::Every ||
                         (c.failing == Failing::Caller && on_caller) ||
                         (c.failing == Failing::Workers && !on_caller);
      if (fails) {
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
    EXPECT_EQ(calls_off_caller.load(), c.threads - 1);
  }
}

TEST(PartialsOfRuns, AFailureInAnyRunReachesTheCaller) {
  const std::vector<std::size_t> bounds = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (const unsigned threads : {1U, 2U, 4U}) {
    for (std::size_t failing_run = 0; failing_run + 1 < bounds.size(); ++failing_run) {
      SCOPED_TRACE(testing::Message() << threads << " threads, run " << failing_run << " fails");
      const auto partial_of = [&](std::size_t begin, std::size_t) {
        if (begin == bounds[failing_run]) {
          throw std::length_error("no room");
        }
        return QueryPartial{};
      };
      EXPECT_THROW((void)partials_of_runs(bounds, threads, partial_of), std::length_error);
    }
  }
}

}  // namespace
}  // namespace kadu_profile::internal
