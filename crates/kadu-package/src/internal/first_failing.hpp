#pragma once

// Internal to kadu_package, not part of the public API.

#include <algorithm>
#include <cstddef>
#include <span>

namespace kadu_package::internal {

// Values tested at once by first_failing: a whole block is tested without a
// branch per value, which the compiler turns into vector compares; only a
// block that fails is searched value by value.
inline constexpr std::size_t k_test_block = 4096;

// The position of the first value of `values` for which `fails(value)` holds,
// or values.size() when none does. `fails` is called on every value of each
// block up to the first failing one, so it must be cheap and side-free.
template <class Value, class Fails>
std::size_t first_failing(std::span<const Value> values, Fails fails) {
  for (std::size_t start = 0; start < values.size(); start += k_test_block) {
    const std::span<const Value> block =
        values.subspan(start, std::min(k_test_block, values.size() - start));
    unsigned failed = 0;
    for (const Value value : block) {
      failed |= static_cast<unsigned>(fails(value));
    }
    if (failed != 0) {
      return start + static_cast<std::size_t>(std::ranges::find_if(block, fails) - block.begin());
    }
  }
  return values.size();
}

// The position of the first value of `values` below the one before it, or
// values.size() when they never decrease (an empty column or a single value
// included).
template <class Value>
std::size_t first_decrease(std::span<const Value> values) {
  for (std::size_t start = 1; start < values.size(); start += k_test_block) {
    const std::size_t end = std::min(start + k_test_block, values.size());
    unsigned failed = 0;
    for (std::size_t position = start; position < end; ++position) {
      failed |= static_cast<unsigned>(values[position] < values[position - 1]);
    }
    if (failed != 0) {
      for (std::size_t position = start;; ++position) {
        if (values[position] < values[position - 1]) {
          return position;
        }
      }
    }
  }
  return values.size();
}

}  // namespace kadu_package::internal
