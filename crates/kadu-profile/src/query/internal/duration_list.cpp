/*
 * Appends the list's next block, sized by the block count before the append, and points writing at
 * it.
 */
#include "query/internal/duration_list.hpp"

namespace kadu_profile::internal {

void DurationList::add_block() {
  const std::size_t capacity = block_capacity(blocks_.size());
  blocks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(capacity));
  next_ = blocks_.back().get();
  end_ = next_ + capacity;
}

}  // namespace kadu_profile::internal
