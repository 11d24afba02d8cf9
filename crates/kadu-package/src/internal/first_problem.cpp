#include "internal/first_problem.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kadu_package::internal {
namespace {

// The parts' problems, and which part each worker takes next. A part's slot
// is written only by the worker that checked it, and read after every worker
// has joined.
class PartQueue {
 public:
  PartQueue(std::size_t count, const PartCheck& check)
      : check_(check), problems_(count), earliest_(count) {}

  // Checks parts in order until none is left or every part left comes after
  // one found faulty. Parts are handed out in increasing order, so each part
  // before the earliest faulty one is checked by someone.
  void work() noexcept {
    try {
      take_parts();
    } catch (...) {
      // A check that cannot finish (out of memory for its message) ends
      // the checks; the caller rethrows it from its own thread.
      const std::scoped_lock lock(failure_mutex_);
      if (!failure_) {
        failure_ = std::current_exception();
      }
      earliest_.store(0, std::memory_order_relaxed);
    }
  }

  [[nodiscard]] std::optional<std::string> first() && {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    const std::size_t earliest = earliest_.load(std::memory_order_relaxed);
    if (earliest == problems_.size()) {
      return std::nullopt;
    }
    return std::move(problems_[earliest]);
  }

 private:
  void take_parts() {
    for (;;) {
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= problems_.size() || index > earliest_.load(std::memory_order_relaxed)) {
        return;
      }
      if (std::optional<std::string> problem = check_(index)) {
        problems_[index] = std::move(problem);
        std::size_t seen = earliest_.load(std::memory_order_relaxed);
        while (index < seen &&
               !earliest_.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
        }
      }
    }
  }

  const PartCheck& check_;
  std::vector<std::optional<std::string>> problems_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> earliest_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace

std::optional<std::string> first_problem(std::size_t count, std::size_t workers,
                                         const PartCheck& check) {
  PartQueue queue(count, check);
  std::vector<std::thread> helpers;
  const std::size_t helper_count = std::min(workers, count) > 1 ? std::min(workers, count) - 1 : 0;
  helpers.reserve(helper_count);
  for (std::size_t helper = 0; helper < helper_count; ++helper) {
    try {
      helpers.emplace_back([&queue] { queue.work(); });
    } catch (const std::exception&) {
      // No thread to be had: the workers already started, this one among
      // them, check every part all the same.
      break;
    }
  }
  queue.work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  return std::move(queue).first();
}

std::size_t check_workers(std::size_t count, std::uint64_t samples) noexcept {
  const std::uint64_t most = std::min<std::uint64_t>(
      {std::thread::hardware_concurrency(), count, samples / k_samples_per_check_worker});
  return static_cast<std::size_t>(std::max<std::uint64_t>(most, 1));
}

}  // namespace kadu_package::internal
