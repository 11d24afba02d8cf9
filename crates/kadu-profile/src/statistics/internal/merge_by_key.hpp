#pragma once

// Internal to kadu_profile: not part of the public API.

#include <iterator>
#include <utility>
#include <vector>

namespace kadu_profile::internal {

// The items of `earlier` and `later`, each ascending by `key_of` with keys
// distinct, in one list ascending by key: two items of one key become one,
// `earlier`'s, with `later`'s folded in by `fold(earlier_item, later_item)`.
template <typename Item, typename KeyOf, typename Fold>
[[nodiscard]] std::vector<Item> merge_by_key(std::vector<Item> earlier, std::vector<Item> later,
                                             KeyOf&& key_of, Fold&& fold) {
  std::vector<Item> merged;
  merged.reserve(earlier.size() + later.size());
  auto left = earlier.begin();
  auto right = later.begin();
  while (left != earlier.end() && right != later.end()) {
    if (key_of(*left) < key_of(*right)) {
      merged.push_back(std::move(*left++));
    } else if (key_of(*right) < key_of(*left)) {
      merged.push_back(std::move(*right++));
    } else {
      fold(*left, *right++);
      merged.push_back(std::move(*left++));
    }
  }
  std::move(left, earlier.end(), std::back_inserter(merged));
  std::move(right, later.end(), std::back_inserter(merged));
  return merged;
}

}  // namespace kadu_profile::internal
